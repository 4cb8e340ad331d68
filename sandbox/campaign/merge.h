// The merge's input: each case's JSON report read as the tables need it.
// A report of this run whole and of this build is read; one of another
// run, or of none, or interrupted, leaves the case missing (still to run);
// any other is broken, with what is wrong with it.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "campaign/catalogue.h"
#include "campaign/directory.h"

namespace sim::campaign {

struct TestResult {
	std::string name, verdict, message;
};

struct CaseResult {
	enum class State { Read, Missing, Broken } state = State::Missing;
	std::string why;   // a broken report: what is wrong with it
	bool completed = false;
	std::string result;   // the result word, or the stop
	std::string stop, stopMessage;
	double boardTime = 0;
	int exitCode = 0;
	std::vector<TestResult> tests;
	std::string inProgress;   // the test running when the run stopped
	std::vector<std::string> unused, unusedWhy;   // the faults that never acted, and why
	std::string flash;   // "yes", "no (...)" or "" (the OSPI test was not asked for)
	std::string rtc;     // likewise for the clock's time
	std::vector<std::string> consoleLines;   // folded, the verdict lines left out
	std::vector<std::string> shownLines;     // the same lines as the console shows them
	// The same lines by test, from its header to its verdict ("" before the
	// first header), folded and as shown.
	std::map<std::string, std::vector<std::string>> testLines, testShown;
	std::vector<std::string> failureLines;   // generalised, distinct, in order
	std::map<std::string, unsigned> failureTimes;   // how many times each was shown
	// What else the dictionary shows of the case: the console of a test that
	// failed without a failure line (its readings tell such faults apart).
	std::vector<std::string> contextLines;
	bool limitReached() const { return stop == "time limit"; }
	const std::vector<std::string> &linesOf(const std::string &test) const
	{
		static const std::vector<std::string> none;
		const auto it = testLines.find(test);
		return it == testLines.end() ? none : it->second;
	}
	const std::vector<std::string> &shownOf(const std::string &test) const
	{
		static const std::vector<std::string> none;
		const auto it = testShown.find(test);
		return it == testShown.end() ? none : it->second;
	}
};

// The message of a test that failed with no failure line on its console.
extern const std::string kNoFailureLine;

// A case's report, read as its result only if it is a report of this run
// and build, of the case's request and of its command line.
CaseResult readCase(const std::string &path, const Case &c, const RunIdentity &own);
std::vector<CaseResult> readCases(const std::string &dir, const std::vector<Case> &cases, const RunIdentity &own);
// The cases of the run still to run: those without a whole report of it.
std::vector<size_t> stillToRun(const std::string &dir, const std::vector<Case> &cases, const RunIdentity &own);

} // namespace sim::campaign
