// boardtest-sim: runs the firmware's main on the emulated board for one test
// pass and reports it as the system controller sees it.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>

#include "cli/junit.h"
#include "core/board.h"
#include "core/runner.h"
#include "trace/board_trace.h"
#include "supervisor.h"

namespace {

const std::vector<sim::OptionSpec> &baseOptions()
{
	static const std::vector<sim::OptionSpec> opts = {
		{"request", "WORD", "request word written to PGGS_REG1 once the banner is out (default 0x1FF: every test)"},
		{"no-host", "", "nothing drains the debug channel (each character then waits out the channel time-out)"},
		{"board-time-limit", "SECONDS", "give up when no pass has completed by this board time (default 3600)"},
		{"json", "FILE", "write the result word, verdicts, board time and console text to FILE"},
		{"junit", "FILE", "write a JUnit XML report of the pass to FILE (one testcase per requested test)"},
		{"vcd", "FILE", "write the pass's board signals to FILE as a value change dump (IEEE 1364) for waveform viewers"},
		{"quiet", "", "do not print the console text"},
		{"fault", "NAME", "inject a fault (repeatable; see the list below)", true},
		{"help", "", "show this text"},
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
		    "(hang, bus fault, time limit, bad option).\n\nOptions:\n");
	for (const auto *list : {&baseOptions(), &sim::registeredOptions()})
		for (const sim::OptionSpec &o : *list) {
			std::string left = "--" + o.name + (o.arg.empty() ? "" : " " + o.arg);
			std::printf("  %-28s %s\n", left.c_str(), o.help.c_str());
		}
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

} // namespace

int main(int argc, char **argv)
{
	sim::Config config;
	for (int i = 1; i < argc; i++) {
		std::string arg = argv[i];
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

	uint32_t request;
	uint64_t limit;
	try {
		request = static_cast<uint32_t>(sim::parseUnsigned("request", config.get("request", "0x1FF"), 0xFFFFFFFFULL));
		limit = sim::secondsToTicks(sim::parseDecimal("board-time-limit", config.get("board-time-limit", "3600")));
	} catch (const sim::ConfigError &e) {
		return fail(e.what());
	}

	// Opened before the run, so a bad path costs no run.
	std::ofstream json, junit, vcd;
	if (config.has("json")) {
		json.open(config.get("json"));
		if (!json)
			return fail("--json: cannot write '" + config.get("json") + "'");
	}
	if (config.has("junit")) {
		junit.open(config.get("junit"));
		if (!junit)
			return fail("--junit: cannot write '" + config.get("junit") + "'");
	}
	if (config.has("vcd")) {
		vcd.open(config.get("vcd"));
		if (!vcd)
			return fail("--vcd: cannot write '" + config.get("vcd") + "'");
	}

	std::unique_ptr<sim::Board> boardp;
	try {
		boardp = std::make_unique<sim::Board>(config);
	} catch (const sim::ConfigError &e) {
		return fail(e.what());
	}
	sim::Board &board = *boardp;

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

	const sim::RunOutcome out = sim::runFirmware();
	std::fflush(stdout);
	if (!quiet && last != '\n')
		std::fputc('\n', stdout);

	const sim::Completion *done = board.controller.finalCompletion();
	const double seconds = sim::ticksToSeconds(board.clock.now());
	std::string summary;
	std::string tests = "[";
	bool allPassed = true;
	if (done != nullptr) {
		summary = "pass complete: result " + sim::hex(done->word) + " at " + std::to_string(seconds) + " s board time:";
		bool first = true;
		for (uint32_t i = 0; i < NUMBER_OF_TESTS; i++) {
			if ((request & (1U << i)) == 0)
				continue;
			const bool failed = (done->word >> (2 * i)) & 1U;
			allPassed = allPassed && !failed;
			summary += std::string(first ? " " : ", ") + Tests[i].name + (failed ? " FAILED" : " PASSED");
			tests += std::string(first ? "" : ",") + "{\"bit\":" + std::to_string(i) +
				 ",\"name\":" + sim::jsonString(Tests[i].name) + ",\"verdict\":\"" +
				 (failed ? "FAILED" : "PASSED") + "\"}";
			first = false;
		}
		if (first)
			summary += " no test requested";
	} else {
		summary = "no pass completed: " + out.message + " at " + std::to_string(seconds) + " s board time";
	}
	tests += "]";
	std::printf("boardtest-sim: %s\n", summary.c_str());

	sim::Report report;
	for (const auto &p : board.parts())
		p->report(report);
	for (const std::string &line : report.lines)
		std::printf("boardtest-sim: %s\n", line.c_str());

	const int code = done == nullptr ? 2 : (allPassed ? 0 : 1);

	if (junit.is_open()) {
		sim::PassRecord pass;
		pass.console = host ? board.dcc.transcript() : board.uart.sent();
		pass.charTicks = std::move(charTicks);
		pass.completed = done != nullptr;
		pass.result = done != nullptr ? done->word : 0;
		pass.request = request;
		pass.stopReason = sim::stopReasonName(out.reason);
		pass.stopMessage = out.message;
		pass.endTick = board.clock.now();
		junit << sim::junitReport(pass);
		junit.flush();
		if (!junit)
			return fail("--junit: cannot write '" + config.get("junit") + "'");
	}

	if (json.is_open()) {
		std::ofstream &f = json;
		f << "{\"completed\":" << (done != nullptr ? "true" : "false");
		f << ",\"result\":" << (done != nullptr ? std::to_string(done->word) : "null");
		f << ",\"result_hex\":" << (done != nullptr ? sim::jsonString(sim::hex(done->word)) : "null");
		f << ",\"request\":" << request;
		f << ",\"stop\":" << sim::jsonString(sim::stopReasonName(out.reason));
		f << ",\"message\":" << sim::jsonString(out.message);
		f << ",\"board_time_s\":" << seconds;
		f << ",\"exit_code\":" << code;
		f << ",\"tests\":" << tests;
		f << ",\"console\":" << sim::jsonString(host ? board.dcc.transcript() : board.uart.sent());
		for (const auto &kv : report.json)
			f << "," << sim::jsonString(kv.first) << ":" << kv.second;
		f << "}\n";
		f.flush();
		if (!f)
			return fail("--json: cannot write '" + config.get("json") + "'");
	}
	if (vcd.is_open() && !sim::writeBoardTrace(board, vcd))
		return fail("--vcd: cannot write '" + config.get("vcd") + "'");
	return code;
}
