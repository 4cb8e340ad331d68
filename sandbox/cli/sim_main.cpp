// boardtest-sim: runs the firmware's main on the emulated board for one test
// pass and reports it as the system controller sees it.
//
// Nothing is lost: every option is checked (and the board built from them)
// before a report file is touched, the reports are distinct files and none
// of them is an input, and a run's reports replace the earlier ones all
// together, once all are written whole (cli/report_file.h). SIGINT, SIGTERM
// and SIGHUP stop the run where it is; the summary and the reports then say
// what completed and that the run was interrupted. The same signal again
// within a quarter of a second is the same interruption; another one, or
// one while the reports are written, ends the program at once and leaves
// the earlier reports as they were. A console or summary that cannot be written
// (a full device, a closed pipe) costs no report: exit status 2.
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <sstream>
#include <string>

#include "campaign/campaign.h"
#include "cli/junit.h"
#include "cli/pass_report.h"
#include "cli/report_file.h"
#include "core/board.h"
#include "core/cache_report.h"
#include "core/runner.h"
#include "image/gdb_server.h"
#include "image/image_core.h"
#include "sim_version.h"
#include "trace/board_trace.h"
#include "supervisor.h"

namespace {

constexpr uint32_t kTableBits = (1U << NUMBER_OF_TESTS) - 1U;

// What each row of the test table needs from the person at the board.
const char *const kNeeds[NUMBER_OF_TESTS] = {
	"nothing",
	"nothing",
	"nothing",
	"nothing",
	"nothing",
	"nothing (the far end of the PL UART receives two lines)",
	"nothing (someone watching sees the LED patterns)",
	"SW4, SW5, then either, pressed and released at each prompt (about 5 s of board time each)",
	"all four DIP switches on, then all off (up to 50 s each)",
};

// A test's name for --test: the table's name in lower case, a dash for a
// space ("PL UART" is pl-uart).
std::string testOptionName(const char *tableName)
{
	std::string s;
	for (const char *p = tableName; *p != '\0'; p++)
		s.push_back(*p == ' ' ? '-' : static_cast<char>(*p >= 'A' && *p <= 'Z' ? *p - 'A' + 'a' : *p));
	return s;
}

std::string testNames()
{
	std::string s;
	for (uint32_t i = 0; i < NUMBER_OF_TESTS; i++)
		s += (i != 0 ? ", " : "") + testOptionName(Tests[i].name);
	return s;
}

const std::vector<sim::OptionSpec> &baseOptions()
{
	static const std::vector<sim::OptionSpec> opts = {
		{"request", "WORD",
		 "request word written to PGGS_REG1 once the banner is out: bit i asks for row i of the test table "
		 "(0x1 to " + sim::hex(kTableBits, 1) + "; default " + sim::hex(kTableBits, 1) + ", every test)"},
		{"test", "NAME", "ask for the test NAME (repeatable, any case; the names below), instead of --request", true},
		{"no-host", "", "nothing drains the debug channel (each character then waits out the channel time-out)"},
		{"board-time-limit", "SECONDS", "give up when no pass has completed by this board time (default 3600, at most 1e10)"},
		{"json", "FILE", "write the result word, verdicts, board time and console text to FILE (- for standard output)"},
		{"junit", "FILE", "write a JUnit XML report of the pass to FILE (one testcase per requested test; - for standard output)"},
		{"vcd", "FILE", "write the pass's board signals to FILE as a value change dump (IEEE 1364) for waveform viewers (- for standard output)"},
		{"quiet", "", "do not print the console text"},
		{"image", "FILE", "run the firmware image FILE (an AArch64 ELF, e.g. build/target/boardtest.elf) instruction "
				  "by instruction on the board's core, instead of the firmware built into the simulator"},
		{"gdb", "[HOST:]PORT", "with --image: wait at the image's reset entry for gdb to attach at HOST:PORT "
				       "(HOST 127.0.0.1 unless named; PORT 0 takes a free one) and let it control the run "
				       "(docs/debugging.md)"},
		{"fault", "NAME", "inject a fault (repeatable; see the list below)", true},
		{"campaign-run", "ID", "mark the JSON report as a case of the failure campaign's run ID (the campaign's "
				       "command lines give it)"},
		{"help", "", "show this text (also -h)"},
		{"version", "", "show the simulator's version"},
	};
	return opts;
}

const sim::OptionSpec *findOption(const std::string &name)
{
	for (const auto *list : {&baseOptions(), &sim::registeredOptions()})
		for (const sim::OptionSpec &o : *list)
			if (o.name == name)
				return &o;
	return nullptr;
}

void usage()
{
	std::printf("usage: boardtest-sim [OPTION]...\n"
		    "Runs the board test firmware on an emulated board: the system controller asks\n"
		    "for one pass, the console text is printed as the board prints it, then a summary.\n"
		    "Exit status: 0 every requested test passed, 1 a test failed, 2 no pass completed\n"
		    "(hang, bus fault, time limit, bad option), 130, 143 or 129 interrupted (SIGINT, SIGTERM,\n"
		    "SIGHUP).\n"
		    "Numbers are decimal, or hexadecimal after 0x (a leading zero is still decimal).\n"
		    "Each option and fault in full, the reports, the waveform and --image: docs/ in\n"
		    "the source tree, docs/boardtest-sim.md first; the campaign: docs/campaign.md.\n\n"
		    "Options:\n");
	for (const auto *list : {&baseOptions(), &sim::registeredOptions()})
		for (const sim::OptionSpec &o : *list) {
			std::string left = "--" + o.name + (o.arg.empty() ? "" : " " + o.arg);
			std::printf("  %-28s %s\n", left.c_str(), o.help.c_str());
		}
	std::printf("\nTests (--test NAME, or bit of --request WORD):\n  %-4s %-6s %-13s %s\n", "row", "bit", "name",
		    "needs from the operator");
	for (uint32_t i = 0; i < NUMBER_OF_TESTS; i++)
		std::printf("  %-4u %-6s %-13s %s\n", i, sim::hex(1U << i, 3).c_str(), testOptionName(Tests[i].name).c_str(),
			    kNeeds[i]);
	std::printf("\nThe failure campaign (on their own, with no option above):\n%s", sim::campaignUsage().c_str());
	if (!sim::registeredFaults().empty()) {
		std::printf("\nFaults:\n");
		for (const sim::FaultSpec &f : sim::registeredFaults())
			std::printf("  %-28s %s\n", f.name.c_str(), f.help.c_str());
	}
}

// An error: one line on standard error, its text made printable.
int fail(const std::string &msg)
{
	std::fprintf(stderr, "boardtest-sim: %s\n", sim::printable(msg).c_str());
	return 2;
}

// The request word of --request, or of the --test names.
uint32_t requestWord(const sim::Config &config)
{
	if (config.has("test")) {
		if (config.has("request"))
			throw sim::ConfigError("--request and --test both choose the tests: give one of them");
		uint32_t word = 0;
		for (const std::string &name : config.all("test")) {
			const std::string wanted = testOptionName(name.c_str());
			uint32_t i = 0;
			while (i < NUMBER_OF_TESTS && testOptionName(Tests[i].name) != wanted)
				i++;
			if (i == NUMBER_OF_TESTS)
				throw sim::ConfigError("--test: no test named '" + name + "' (" + testNames() + ")");
			word |= 1U << i;
		}
		return word;
	}
	const std::string text = config.get("request", sim::hex(kTableBits, 1));
	const std::string table = "the table's bits 0 to " + std::to_string(NUMBER_OF_TESTS - 1) + ", 0x1 to " +
				  sim::hex(kTableBits, 1);
	uint64_t v = 0;
	if (!sim::readUnsigned(text, v))
		throw sim::ConfigError("--request: '" + text + "' is not a number (decimal, or hexadecimal after 0x)");
	if ((v & ~static_cast<uint64_t>(kTableBits)) != 0) {
		unsigned bit = NUMBER_OF_TESTS;
		while (((v >> bit) & 1U) == 0)
			bit++;
		throw sim::ConfigError("--request: '" + text + "' sets bit " + std::to_string(bit) + ", above the test table (" +
				       table + ")");
	}
	if (v == 0)
		throw sim::ConfigError("--request: '" + text + "' asks for no test (" + table + ")");
	return static_cast<uint32_t>(v);
}

// Signals. The handlers are in place before any work. SIGINT, SIGTERM
// and SIGHUP (a closed terminal or SSH session) are noted while the run is
// set up or running, and the run stops at the next board millisecond; one
// after the run, or a second interruption, ends the program at once,
// removing the hidden report files so the earlier reports stay. While the
// reports are renamed into place these signals are held, and one that
// comes then ends the program once every report is in place. SIGPIPE and
// SIGXFSZ are ignored: a closed pipe or a file size limit is a write
// error, reported as one.
//
// Signals that arrive together are one interruption. GNU timeout sends
// its signal to the program and then to its process group, and so does a
// job runner that kills a process and its group: the same signal twice,
// microseconds apart (milliseconds on a loaded machine). So the signal
// noted, again within kSameInterruptionNs of its first arrival, has no
// effect in any phase. A quarter of a second is far beyond those gaps and
// shorter than a person takes to press Ctrl-C again to abort the stop.
// Any other signal after the first, or the same one later, aborts.
constexpr int64_t kSameInterruptionNs = 250000000;   // a quarter of a second
enum Phase : sig_atomic_t { kSetUp, kRunning, kReporting, kCommitted };
volatile sig_atomic_t g_signal = 0;
volatile sig_atomic_t g_phase = kSetUp;
int64_t g_signalNs = 0;   // when g_signal first came; the handler's alone
char g_temp[3][PATH_MAX];

const char *signalName(int sig)
{
	return sig == SIGINT ? "SIGINT" : sig == SIGHUP ? "SIGHUP" : "SIGTERM";
}

// Async-signal-safe.
int64_t monotonicNs()
{
	timespec t{};
	clock_gettime(CLOCK_MONOTONIC, &t);
	return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// Ends the program for sig: after the renames with the new reports, before
// them with the earlier ones.
[[noreturn]] void endNow(int sig)
{
	if (g_phase == kCommitted) {
		static const char msg[] = "boardtest-sim: stopped by a signal; the reports were written\n";
		const ssize_t ignored = write(STDERR_FILENO, msg, sizeof msg - 1);
		(void)ignored;
		_exit(128 + sig);
	}
	for (char *t : g_temp)
		if (t[0] != '\0')
			unlink(t);
	static const char msg[] = "boardtest-sim: stopped by a signal; the reports were left as they were\n";
	const ssize_t ignored = write(STDERR_FILENO, msg, sizeof msg - 1);
	(void)ignored;
	_exit(128 + sig);
}

// The handler of all three; they are held while it runs, so it never
// interrupts itself.
extern "C" void onSignal(int sig)
{
	const int64_t now = monotonicNs();
	if (g_signal == sig && now - g_signalNs < kSameInterruptionNs)
		return;   // the interruption noted, delivered once more
	if (g_phase <= kRunning && g_signal == 0) {
		g_signal = sig;
		g_signalNs = now;
		return;
	}
	endNow(sig);
}

// The handlers go in before the static objects of the program are built
// (the board parts' registrations), as early as the program runs at all.
__attribute__((constructor(101))) void catchSignalsEarly();

void committed()
{
	g_phase = kCommitted;
}

void catchSignals()
{
	struct sigaction sa = {};
	sa.sa_handler = onSignal;
	sigemptyset(&sa.sa_mask);
	for (int sig : {SIGINT, SIGTERM, SIGHUP})
		sigaddset(&sa.sa_mask, sig);
	for (int sig : {SIGINT, SIGTERM, SIGHUP})
		sigaction(sig, &sa, nullptr);
	signal(SIGPIPE, SIG_IGN);
	signal(SIGXFSZ, SIG_IGN);
}

void catchSignalsEarly()
{
	catchSignals();
}

// Descriptors 0 to 2 closed at start are opened on /dev/null, so that no
// file the program opens (a report) takes their place.
bool openStandardDescriptors()
{
	for (int fd = 0; fd <= 2; fd++) {
		if (fcntl(fd, F_GETFD) != -1 || errno != EBADF)
			continue;
		const int n = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
		if (n < 0)
			return false;
		if (n != fd) {
			if (dup2(n, fd) < 0)
				return false;
			close(n);
		}
	}
	return true;
}

// Looks for a noted signal every millisecond of board time and stops the
// run with it.
class InterruptWatch {
public:
	explicit InterruptWatch(sim::Board &board) : board_(board) { arm(); }

private:
	void arm()
	{
		board_.clock.at(board_.clock.now() + sim::kTicksPerSecond / 1000, [this] {
			if (g_signal != 0)
				throw sim::RunStop{sim::StopReason::Interrupted,
						   std::string("interrupted by ") + signalName(static_cast<int>(g_signal))};
			arm();
		});
	}
	sim::Board &board_;
};

// The console text and the summary, to standard output (standard error when
// a report goes to standard output). A write that fails (a full device, a
// closed pipe) stops the text, never the run; the first failure's reason is
// kept.
class TextOut {
public:
	explicit TextOut(std::FILE *f) : f_(f) {}
	void put(char c)
	{
		if (failed_)
			return;
		if (std::fputc(c, f_) == EOF)
			failure();
		else if (c == '\n')
			flush();
	}
	void line(const std::string &s)
	{
		for (char c : s)
			put(c);
		put('\n');
	}
	void flush()
	{
		if (!failed_ && (std::fflush(f_) == EOF || std::ferror(f_)))
			failure();
	}
	bool failed() const { return failed_; }
	const std::string &why() const { return why_; }
	const char *name() const { return f_ == stdout ? "standard output" : "standard error"; }

private:
	void failure()
	{
		failed_ = true;
		why_ = std::strerror(errno != 0 ? errno : EIO);
	}
	std::FILE *f_;
	bool failed_ = false;
	std::string why_;
};

} // namespace

namespace {

// The reports and the inputs they must not overwrite.
const char *const kReports[] = {"json", "junit", "vcd"};
const char *const kInputs[] = {"flash-image", "eeprom", "operator", "image"};

// Any two reports naming one file, or a report naming an input file (by
// device and inode, whatever the spelling): the error, or "".
std::string clashingFiles(const sim::Config &config)
{
	std::vector<std::pair<const char *, sim::FileIdentity>> outs;
	for (const char *r : kReports)
		if (config.has(r))
			outs.emplace_back(r, sim::identify(config.get(r)));
	for (size_t i = 0; i < outs.size(); i++)
		for (size_t j = i + 1; j < outs.size(); j++)
			if (outs[i].second.same(outs[j].second))
				return std::string("--") + outs[i].first + " and --" + outs[j].first + " name the same file '" +
				       config.get(outs[j].first) + "'";
	for (const char *in : kInputs) {
		if (!config.has(in))
			continue;
		const sim::FileIdentity input = sim::identify(config.get(in));
		for (const auto &o : outs)
			if (input.exists && o.second.same(input))
				return std::string("--") + o.first + " names the --" + in + " file '" + config.get(o.first) +
				       "': a report must not overwrite an input";
	}
	return "";
}

int simMain(int argc, char **argv)
{
	// --campaign, --campaign-list, --campaign-merge: many runs (campaign/campaign.h).
	if (const int status = sim::campaignCommand(argc, argv); status >= 0)
		return status;
	sim::Config config;
	for (int i = 1; i < argc; i++) {
		std::string arg = argv[i];
		if (arg == "-h")
			arg = "--help";
		if (arg.rfind("--", 0) != 0)
			return fail("unexpected argument '" + arg + "' (see --help)");
		std::string name = arg.substr(2), value;
		const size_t eq = name.find('=');
		const bool inlineValue = eq != std::string::npos;
		if (inlineValue) {
			value = name.substr(eq + 1);
			name = name.substr(0, eq);
		}
		const sim::OptionSpec *opt = findOption(name);
		if (opt == nullptr)
			return fail("unknown option '--" + name + "' (see --help)");
		if (opt->arg.empty()) {
			if (inlineValue)
				return fail("option '--" + name + "' takes no value");
			config.set(name, "1");
			continue;
		}
		if (!inlineValue) {
			if (i + 1 >= argc)
				return fail("option '--" + name + "' needs a value " + opt->arg);
			value = argv[++i];
		}
		if (!opt->repeatable && config.has(name))
			return fail("option '--" + name + "' given twice");
		if (name == "fault")
			config.addFault(value);
		else
			config.set(name, value);
	}
	if (config.has("help") || config.has("version")) {
		if (config.has("help"))
			usage();
		else
			std::printf("boardtest-sim %s\n", BOARDTEST_VERSION);
		if (std::fflush(stdout) == EOF || std::ferror(stdout))
			return fail(std::string("cannot write to standard output: ") + std::strerror(errno));
		return 0;
	}

	uint32_t request;
	uint64_t limit;
	try {
		request = requestWord(config);
		limit = sim::parseSeconds("board-time-limit", config.get("board-time-limit", "3600"));
	} catch (const sim::ConfigError &e) {
		return fail(e.what());
	}
	if (config.has("campaign-run") && !sim::isCampaignRunId(config.get("campaign-run")))
		return fail("--campaign-run: '" + config.get("campaign-run") +
			    "' is not a campaign run (16 hexadecimal digits, as --campaign-list gives them)");
	const std::string clash = clashingFiles(config);
	if (!clash.empty())
		return fail(clash);

	if (config.has("gdb") && !config.has("image"))
		return fail("--gdb needs --image FILE: the built-in firmware is a host program, which the host's gdb "
			    "debugs (gdb --args boardtest-sim ...)");

	std::unique_ptr<sim::Board> boardp;
	std::unique_ptr<sim::ElfImage> image;
	std::unique_ptr<sim::gdb::Server> debugger;
	try {
		if (config.has("image"))
			image = std::make_unique<sim::ElfImage>(sim::ElfImage::load(config.get("image")));
		boardp = std::make_unique<sim::Board>(config);
		if (config.has("gdb"))
			debugger = std::make_unique<sim::gdb::Server>(config.get("gdb"));
	} catch (const sim::ConfigError &e) {
		return fail(e.what());
	}
	sim::Board &board = *boardp;

	// Every option is good: the reports' hidden files, before the run,
	// so a path that cannot be written costs no run.
	sim::ReportFile json, junit, vcd;
	sim::ReportFile *files[] = {&json, &junit, &vcd};
	bool reportToStdout = false;
	for (size_t k = 0; k < 3; k++) {
		std::string why;
		if (config.has(kReports[k]) && !files[k]->open(config.get(kReports[k]), why))
			return fail(std::string("--") + kReports[k] + ": cannot write '" + config.get(kReports[k]) + "': " + why);
		std::snprintf(g_temp[k], sizeof g_temp[k], "%s", files[k]->tempPath().c_str());
		reportToStdout = reportToStdout || files[k]->toStdout();
	}
	// A report on standard output has it to itself: the console text and
	// the summary go to standard error.
	TextOut text(reportToStdout ? stderr : stdout);

	const bool quiet = config.has("quiet");
	const bool host = !config.has("no-host");
	board.dcc.setHost(host);
	// The console as the board prints it: the debug channel's host, or with
	// no host the UART copy (which gets every character).
	char last = '\n';
	std::vector<uint64_t> charTicks;   // when each console character arrived
	auto show = [&](char c) {
		charTicks.push_back(board.clock.now());
		if (!quiet)
			text.put(c);
		last = c;
	};
	if (host)
		board.dcc.onChar(show);
	else
		board.uart.onByte = show;

	board.controller.requestAfterFirstPoll(request);
	board.setTimeLimit(limit);
	InterruptWatch watch(board);

	// The pass as the summary tells it, so far or at the end.
	auto passInput = [&](const sim::RunOutcome &out) {
		sim::PassInput in;
		in.console = host ? board.dcc.transcript() : board.uart.sent();
		in.charTicks = charTicks;
		in.request = request;
		const sim::Completion *done = board.controller.finalCompletion();
		in.completed = done != nullptr;
		in.result = done != nullptr ? done->word : 0;
		bool asked = false;
		for (const sim::MailboxWrite &w : board.controller.history()) {
			asked = asked || (w.who == sim::Writer::Controller && w.reg == 1);
			if (asked && w.who == sim::Writer::Firmware && w.reg == 1)
				in.requestWrites.emplace_back(w.tick, w.value);
		}
		in.outcome = out;
		in.signal = out.reason == sim::StopReason::Interrupted ? static_cast<int>(g_signal) : 0;
		in.endTick = board.clock.now();
		in.unusedFaults = board.unusedFaults();
		in.cacheHazards = sim::cacheHazardLines(board.memory.hazards());
		return in;
	};
	if (debugger) {
		debugger->summary = [&] {
			// The verdicts so far under a line of its own (the summary's
			// first would tell of a run's end).
			char head[96];
			std::snprintf(head, sizeof head, "boardtest-sim: the run so far, at %.3f s board time:\n",
				      sim::ticksToSeconds(board.clock.now()));
			std::string text = head;
			const std::vector<std::string> lines =
				sim::summaryLines(sim::makePassReport(passInput({sim::StopReason::Interrupted, "", 0})));
			for (size_t i = 1; i < lines.size(); i++)
				text += "boardtest-sim: " + lines[i] + "\n";
			sim::Report parts;
			for (const auto &p : board.parts())
				p->report(parts);
			for (const std::string &line : parts.lines)
				text += "boardtest-sim: " + line + "\n";
			return text;
		};
		debugger->socket().signalPending = [] { return g_signal != 0; };
		std::fprintf(stderr, "boardtest-sim: %s\n", debugger->attachLine(config.get("image")).c_str());
		std::fflush(stderr);
	}

	g_phase = kRunning;
	sim::ImageStats imageStats;
	sim::RunOutcome out;
	try {
		out = image ? sim::runImage(*image, imageStats, debugger.get()) : sim::runFirmware();
	} catch (const sim::ConfigError &e) {
		return fail(e.what());
	}
	g_phase = kReporting;
	// A signal noted after the run's last board millisecond: as one while
	// the reports are written.
	if (g_signal != 0 && out.reason != sim::StopReason::Interrupted)
		endNow(static_cast<int>(g_signal));
	if (!quiet && last != '\n')
		text.put('\n');

	const sim::PassInput in = passInput(out);
	sim::PassReport pass = sim::makePassReport(in);

	const std::vector<std::string> summary = sim::summaryLines(pass);
	for (const std::string &line : summary)
		text.line("boardtest-sim: " + line);
	// The debugger, still attached, is told how the run ended.
	if (debugger)
		debugger->ended("boardtest-sim: " + summary.front(), pass.exitCode);
	sim::Report report;
	for (const auto &p : board.parts())
		p->report(report);
	sim::cacheReport(board.memory, report);
	if (image)
		sim::imageReport(*image, imageStats, report);
	if (config.has("campaign-run"))
		report.json.emplace_back("campaign", sim::campaignReportMember(config.get("campaign-run"),
									      config.has("image") ? config.get("image") : "",
									      std::vector<std::string>(argv + 1, argv + argc)));
	for (const std::string &line : report.lines)
		text.line("boardtest-sim: " + line);
	text.flush();
	// Text that could not be written loses no report; the status says so
	// unless a signal ended the run.
	if (text.failed() && in.signal == 0)
		pass.exitCode = 2;

	sim::ReportSet reports;
	if (junit.isOpen())
		reports.add(junit, "junit", sim::junitReport(pass));
	if (json.isOpen())
		reports.add(json, "json", sim::jsonReport(pass, report));
	if (vcd.isOpen()) {
		std::ostringstream trace;
		sim::writeBoardTrace(board, trace);
		reports.add(vcd, "vcd", trace.str());
	}
	std::string option, why;
	const bool written = reports.commit(option, why, committed);
	if (text.failed())
		fail("cannot write the console text and summary to " + std::string(text.name()) + ": " + text.why());
	if (!written)
		return fail("--" + option + ": cannot write '" + config.get(option) + "': " + why +
			    " (the earlier reports were left as they were)");
	return pass.exitCode;
}

} // namespace

int main(int argc, char **argv)
{
	catchSignals();
	if (!openStandardDescriptors())
		return 2;
	try {
		return simMain(argc, argv);
	} catch (const std::bad_alloc &) {
		// The reports' hidden files are gone with the stack.
		return fail("out of host memory (see ulimit -v)");
	} catch (const std::exception &e) {
		return fail(std::string("internal error: ") + e.what());
	}
}
