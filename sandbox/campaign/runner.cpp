#include "campaign/runner.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "campaign/directory.h"

namespace sim::campaign {

namespace {

volatile sig_atomic_t g_campaignSignal = 0;

extern "C" void onCampaignSignal(int sig)
{
	g_campaignSignal = sig;
}

std::string signalWord(int sig)
{
	const char *abbrev = sigabbrev_np(sig);
	return abbrev != nullptr ? "SIG" + std::string(abbrev) : "signal " + std::to_string(sig);
}

double now()
{
	return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// How long a SIGINT sent to the campaign alone waits before it is passed
// on to the cases (those Ctrl-C reached stop well within it).
constexpr double kPassOnAfter = 1.0;
// The cases whose wall times the time left is estimated from.
constexpr size_t kRecent = 16;

} // namespace

double timeLeft(const std::vector<double> &recent, size_t toRun, unsigned jobs)
{
	if (recent.empty() || toRun == 0)
		return 0;
	double sum = 0;
	for (double t : recent)
		sum += t;
	// The cases still to run, each taking what the latest took, jobs at a
	// time (the last ones fewer).
	const double each = sum / static_cast<double>(recent.size());
	const double atOnce = static_cast<double>(std::min<size_t>(toRun, jobs));
	return each * static_cast<double>(toRun) / atOnce;
}

const char *campaignSignalName(int sig)
{
	return sig == SIGINT ? "SIGINT" : sig == SIGHUP ? "SIGHUP" : "SIGTERM";
}

void catchCampaignSignals()
{
	struct sigaction sa = {};
	sa.sa_handler = onCampaignSignal;
	sigemptyset(&sa.sa_mask);
	for (int sig : {SIGINT, SIGTERM, SIGHUP})
		sigaction(sig, &sa, nullptr);
}

std::string selfPath()
{
	char buf[4096];
	const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
	if (n <= 0)
		return "boardtest-sim";
	buf[n] = '\0';
	return buf;
}

std::vector<std::string> caseCommand(const std::string &program, const std::string &dir, const RunIdentity &own,
				     const Case &c)
{
	std::vector<std::string> argv = {program};
	for (const std::string &a : c.args)
		argv.push_back(inDir(a, dir));
	if (!own.image.empty()) {
		argv.push_back("--image");
		argv.push_back(own.image);
	}
	argv.push_back("--campaign-run");
	argv.push_back(own.run);
	argv.push_back("--quiet");
	argv.push_back("--json");
	argv.push_back(reportPath(dir, c));
	return argv;
}

RunTotals runCases(const std::string &dir, const RunIdentity &own, const std::vector<Case> &cases,
		   const std::vector<size_t> &which, unsigned jobs)
{
	RunTotals totals;
	totals.jobs = jobs;
	const std::string program = selfPath();
	const bool progress = isatty(STDERR_FILENO) != 0;
	const double start = now();
	std::map<pid_t, size_t> running;
	std::map<pid_t, double> started;
	std::vector<double> recent;   // the wall times of the cases that ended last
	size_t next = 0, done = 0, failed = 0, limits = 0;
	double interruptedAt = 0;
	bool passedOn = false;
	while (done < which.size()) {
		if (g_campaignSignal != 0 && running.empty())
			break;
		// Ctrl-C reaches the cases with the campaign (one process group); a
		// SIGINT sent to the campaign alone is passed on to the cases still
		// running a moment later, so that it too stops them at once. (Passed
		// on at once, a case Ctrl-C reached would take it for a second one.)
		if (g_campaignSignal == SIGINT && !passedOn) {
			if (interruptedAt == 0)
				interruptedAt = now();
			if (now() - interruptedAt >= kPassOnAfter) {
				for (const auto &r : running)
					kill(r.first, SIGINT);
				passedOn = true;
			}
		}
		while (running.size() < jobs && next < which.size() && g_campaignSignal == 0) {
			const size_t index = which[next++];
			const Case &c = cases[index];
			// An old report must not stand in for one this case did not write.
			std::remove(reportPath(dir, c).c_str());
			const std::vector<std::string> argv = caseCommand(program, dir, own, c);
			const std::string log = dir + "/cases/" + c.name + ".log";
			std::fflush(nullptr);
			const pid_t pid = fork();
			if (pid == 0) {
				const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
				if (fd >= 0) {
					dup2(fd, STDOUT_FILENO);
					dup2(fd, STDERR_FILENO);
					close(fd);
				}
				const int null = open("/dev/null", O_RDONLY);
				if (null >= 0) {
					dup2(null, STDIN_FILENO);
					close(null);
				}
				std::vector<char *> args;
				for (const std::string &a : argv)
					args.push_back(const_cast<char *>(a.c_str()));
				args.push_back(nullptr);
				execv(program.c_str(), args.data());
				std::fprintf(stderr, "boardtest-sim: cannot run '%s': %s\n", program.c_str(), std::strerror(errno));
				_exit(127);
			}
			if (pid < 0) {
				std::fprintf(stderr, "boardtest-sim: --campaign: cannot start case %s: %s\n", c.name.c_str(),
					     std::strerror(errno));
				totals.lost[index] = std::string("not started: ") + std::strerror(errno);
				done++;
				continue;
			}
			running[pid] = index;
			started[pid] = now();
		}
		if (running.empty())
			continue;
		int status = 0;
		struct rusage ru = {};
		// Waiting to pass a SIGINT on, the wait looks every 10 ms.
		const bool polling = g_campaignSignal == SIGINT && !passedOn;
		const pid_t pid = wait4(-1, &status, polling ? WNOHANG : 0, &ru);
		if (pid == 0) {
			usleep(10000);
			continue;
		}
		if (pid < 0) {
			if (errno == EINTR)
				continue;
			break;
		}
		const auto it = running.find(pid);
		if (it == running.end())
			continue;
		const size_t index = it->second;
		running.erase(it);
		recent.push_back(now() - started[pid]);
		started.erase(pid);
		if (recent.size() > kRecent)
			recent.erase(recent.begin());
		done++;
		totals.coreSeconds += static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
				      static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
		if (WIFSIGNALED(status))
			totals.lost[index] = "killed by " + signalWord(WTERMSIG(status));
		else if (WIFEXITED(status) && WEXITSTATUS(status) == 127)
			totals.lost[index] = "boardtest-sim could not be run (see its log)";
		const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
		failed += code != 0 ? 1 : 0;
		limits += code == 2 ? 1 : 0;
		if (progress) {
			const double left = timeLeft(recent, which.size() - done, jobs);
			std::fprintf(stderr, "\rcampaign: %zu of %zu cases done, %zu failing so far (%zu without a completed pass), about %.0f s left\033[K",
				     done, which.size(), failed, limits, left);
			std::fflush(stderr);
		}
	}
	if (progress)
		std::fprintf(stderr, "\r\033[K");
	totals.wallSeconds = now() - start;
	totals.signal = g_campaignSignal;
	return totals;
}

} // namespace sim::campaign
