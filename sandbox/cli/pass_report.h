// What one run of boardtest-sim found, as every report shows it: the
// summary, the JSON and the JUnit XML are all rendered from one PassReport.
//
// A test's verdict is the result word's when the pass completed; otherwise
// it is what the console showed, so a pass that stops (time limit, bus
// fault, core halted, interrupted) keeps every verdict printed before it
// and names the test that was running. A test has started once the
// firmware has cleared its request bit in the mailbox.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/board.h"
#include "core/runner.h"

namespace sim {

// What the run left behind, gathered by the command line.
struct PassInput {
	std::string console;              // as the board printed it
	std::vector<uint64_t> charTicks;  // board time of each console character
	uint32_t request = 0;
	bool completed = false;
	uint32_t result = 0;              // the result word, when completed
	// The firmware's writes of the request register after the request:
	// board time and value (each clears the bit of the test it starts).
	std::vector<std::pair<uint64_t, uint32_t>> requestWrites;
	RunOutcome outcome{StopReason::Completed, "", 0};
	int signal = 0;                   // the signal that interrupted the run, if any
	uint64_t endTick = 0;
	std::vector<UnusedFault> unusedFaults;
	// The data cache's hazards (core/cache_hazards.h): one line each kind.
	std::vector<std::string> cacheHazards;
};

struct TestOutcome {
	enum class State { Passed, Failed, Stopped, NotRun };
	uint32_t bit = 0;
	std::string name;
	State state = State::NotRun;
	uint64_t startTick = 0, endTick = 0;   // header to verdict; a stopped test to the end of the run
	std::string message;                    // a failure: the failure line the console showed
	std::string text;                       // the console from the header to the verdict or the end

	bool done() const { return state == State::Passed || state == State::Failed; }
	double seconds() const { return ticksToSeconds(endTick - startTick); }
};

struct PassReport {
	std::string boardName;     // as the banner printed it
	bool named = false;        // a banner was printed
	uint32_t request = 0;
	bool completed = false;
	uint32_t result = 0;
	StopReason stop = StopReason::Completed;
	std::string stopName;      // "time limit", "bus fault", ...
	std::string stopDetail;    // the stop's message without a leading "<stop name>: "
	std::string stopText;      // for people: names the stop once
	int exitCode = 0;
	uint64_t endTick = 0;
	std::vector<TestOutcome> tests;   // every requested test, in table order
	std::vector<UnusedFault> unusedFaults;
	// A pass with a cache hazard is a failed one whatever its verdicts
	// (exit status 1; the JUnit report's case "cache hazards" fails).
	std::vector<std::string> cacheHazards;
	std::string console;

	// The test that was running when the pass stopped, if one was.
	const TestOutcome *stopped() const;
};

PassReport makePassReport(const PassInput &in);

// The summary: a line on the pass, one per requested test, one on the
// injected faults that never acted (when there are any).
std::vector<std::string> summaryLines(const PassReport &report);
// The JSON object, the parts' members after boardtest-sim's own.
std::string jsonReport(const PassReport &report, const Report &parts);

// The text's lines, each with its runs of blanks folded to one space and
// trimmed; empty lines left out: the lines as a person reads them.
std::vector<std::string> foldedLines(const std::string &text);

// The failure line of a test's console text (from its header to its
// verdict): the first line that says something failed, timed out or was in
// error, blanks folded; when there is none, a note with the last line.
std::string failureLine(const std::string &text);

} // namespace sim
