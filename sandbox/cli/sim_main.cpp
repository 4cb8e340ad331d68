// boardtest-sim: runs the firmware's main on the emulated board for one test
// pass and reports it as the system controller sees it.
//
// Nothing is lost: every option is checked (and the board built from them)
// before a report file is touched, and a report replaces its file only
// once written whole. SIGINT and SIGTERM stop the run where it is; the
// summary and the reports then say what completed and that the run was
// interrupted. A second signal, or one while the reports are written, ends
// the program at once and leaves the earlier reports as they were.
#include <limits.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <sstream>
#include <string>

#include "cli/campaign.h"
#include "cli/junit.h"
#include "cli/pass_report.h"
#include "cli/report_file.h"
#include "core/board.h"
#include "core/runner.h"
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
		{"board-time-limit", "SECONDS", "give up when no pass has completed by this board time (default 3600)"},
		{"json", "FILE", "write the result word, verdicts, board time and console text to FILE"},
		{"junit", "FILE", "write a JUnit XML report of the pass to FILE (one testcase per requested test)"},
		{"vcd", "FILE", "write the pass's board signals to FILE as a value change dump (IEEE 1364) for waveform viewers"},
		{"quiet", "", "do not print the console text"},
		{"fault", "NAME", "inject a fault (repeatable; see the list below)", true},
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
		    "(hang, bus fault, time limit, bad option), 130 or 143 interrupted (SIGINT, SIGTERM).\n"
		    "Numbers are decimal, or hexadecimal after 0x (a leading zero is still decimal).\n\n"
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
	if (!sim::registeredFaults().empty()) {
		std::printf("\nFaults:\n");
		for (const sim::FaultSpec &f : sim::registeredFaults())
			std::printf("  %-28s %s\n", f.name.c_str(), f.help.c_str());
	}
}

int fail(const std::string &msg)
{
	std::fprintf(stderr, "boardtest-sim: %s\n", msg.c_str());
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

// Signals. While the firmware runs, the first one is noted and the run
// stops at the next board millisecond; any other one ends the program at
// once, removing the temporary report files so the old reports stay.
volatile sig_atomic_t g_signal = 0;
volatile sig_atomic_t g_running = 0;
char g_temp[3][PATH_MAX];

extern "C" void onSignal(int sig)
{
	if (g_running != 0 && g_signal == 0) {
		g_signal = sig;
		return;
	}
	for (char *t : g_temp)
		if (t[0] != '\0')
			unlink(t);
	static const char msg[] = "boardtest-sim: stopped by a signal; the reports were left as they were\n";
	const ssize_t ignored = write(STDERR_FILENO, msg, sizeof msg - 1);
	(void)ignored;
	_exit(128 + sig);
}

void catchSignals(const sim::ReportFile &json, const sim::ReportFile &junit, const sim::ReportFile &vcd)
{
	std::snprintf(g_temp[0], sizeof g_temp[0], "%s", json.tempPath().c_str());
	std::snprintf(g_temp[1], sizeof g_temp[1], "%s", junit.tempPath().c_str());
	std::snprintf(g_temp[2], sizeof g_temp[2], "%s", vcd.tempPath().c_str());
	struct sigaction sa = {};
	sa.sa_handler = onSignal;
	sigemptyset(&sa.sa_mask);
	sigaction(SIGINT, &sa, nullptr);
	sigaction(SIGTERM, &sa, nullptr);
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
						   std::string("interrupted by ") + (g_signal == SIGINT ? "SIGINT" : "SIGTERM")};
			arm();
		});
	}
	sim::Board &board_;
};

} // namespace

int main(int argc, char **argv)
{
	// --campaign, --campaign-list, --campaign-merge: many runs (cli/campaign.h).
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
	if (config.has("help")) {
		usage();
		return 0;
	}
	if (config.has("version")) {
		std::printf("boardtest-sim %s\n", BOARDTEST_VERSION);
		return 0;
	}

	uint32_t request;
	uint64_t limit;
	try {
		request = requestWord(config);
		limit = sim::secondsToTicks(sim::parseDecimal("board-time-limit", config.get("board-time-limit", "3600")));
	} catch (const sim::ConfigError &e) {
		return fail(e.what());
	}
	if (config.has("json") && config.has("junit") && sim::sameFile(config.get("json"), config.get("junit")))
		return fail("--json and --junit name the same file '" + config.get("junit") + "'");

	std::unique_ptr<sim::Board> boardp;
	try {
		boardp = std::make_unique<sim::Board>(config);
	} catch (const sim::ConfigError &e) {
		return fail(e.what());
	}
	sim::Board &board = *boardp;

	// Every option is good: the reports' temporary files, before the run,
	// so a path that cannot be written costs no run.
	sim::ReportFile json, junit, vcd;
	for (auto [option, file] : {std::pair<const char *, sim::ReportFile *>{"json", &json}, {"junit", &junit},
				    {"vcd", &vcd}}) {
		std::string why;
		if (config.has(option) && !file->open(config.get(option), why))
			return fail(std::string("--") + option + ": cannot write '" + config.get(option) + "': " + why);
	}
	catchSignals(json, junit, vcd);

	const bool quiet = config.has("quiet");
	const bool host = !config.has("no-host");
	board.dcc.setHost(host);
	// The console as the board prints it: the debug channel's host, or with
	// no host the UART copy (which gets every character).
	char last = '\n';
	std::vector<uint64_t> charTicks;   // when each console character arrived
	auto show = [&](char c) {
		charTicks.push_back(board.clock.now());
		if (!quiet) {
			std::fputc(c, stdout);
			if (c == '\n')
				std::fflush(stdout);
		}
		last = c;
	};
	if (host)
		board.dcc.onChar(show);
	else
		board.uart.onByte = show;

	board.controller.requestAfterFirstPoll(request);
	board.setTimeLimit(limit);
	InterruptWatch watch(board);

	g_running = 1;
	const sim::RunOutcome out = sim::runFirmware();
	g_running = 0;
	std::fflush(stdout);
	if (!quiet && last != '\n')
		std::fputc('\n', stdout);

	sim::PassInput in;
	in.console = host ? board.dcc.transcript() : board.uart.sent();
	in.charTicks = std::move(charTicks);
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
	const sim::PassReport pass = sim::makePassReport(in);

	for (const std::string &line : sim::summaryLines(pass))
		std::printf("boardtest-sim: %s\n", line.c_str());
	sim::Report report;
	for (const auto &p : board.parts())
		p->report(report);
	for (const std::string &line : report.lines)
		std::printf("boardtest-sim: %s\n", line.c_str());
	std::fflush(stdout);

	for (auto [option, file] : {std::pair<const char *, sim::ReportFile *>{"junit", &junit}, {"json", &json}}) {
		if (!file->isOpen())
			continue;
		std::string why;
		const std::string text = file == &junit ? sim::junitReport(pass) : sim::jsonReport(pass, report);
		if (!file->commit(text, why))
			return fail(std::string("--") + option + ": cannot write '" + file->path() + "': " + why);
	}
	if (vcd.isOpen()) {
		std::ostringstream trace;
		std::string why;
		if (!sim::writeBoardTrace(board, trace) || !vcd.commit(trace.str(), why))
			return fail("--vcd: cannot write '" + vcd.path() + "': " + why);
	}
	return pass.exitCode;
}
