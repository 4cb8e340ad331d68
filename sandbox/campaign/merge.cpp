#include "campaign/merge.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <set>

#include "campaign/console.h"
#include "campaign/document.h"
#include "campaign/words.h"

namespace sim::campaign {

const std::string kNoFailureLine = "the console showed no failure line";

namespace {

bool isText(const Json *v)
{
	return v != nullptr && v->is_string();
}
bool isNumber(const Json *v)
{
	return v != nullptr && v->is_number();
}
bool isBool(const Json *v)
{
	return v != nullptr && v->is_boolean();
}
double numberOf(const Json *v)
{
	return v->get<double>();
}

// Whether a report's arguments are the case's command line: its options
// word for word (its flash image by its place in the campaign's directory,
// wherever that was), the run's own words aside (--campaign-run, --quiet,
// --json, --image: the run and the build say those).
bool caseArguments(const Json *arguments, const Case &c)
{
	if (arguments == nullptr || !arguments->is_array())
		return false;
	std::vector<std::string> words;
	for (size_t k = 0; k < arguments->size(); k++) {
		const Json &a = (*arguments)[k];
		if (!a.is_string())
			return false;
		const std::string w = a.get<std::string>();
		if (w == "--campaign-run" || w == "--json" || w == "--image")
			k++;
		else if (w != "--quiet")
			words.push_back(w);
	}
	if (words.size() != c.args.size())
		return false;
	for (size_t k = 0; k < words.size(); k++) {
		const std::string inAnyDir = inDir(c.args[k], "");
		const bool dirWord = inAnyDir != c.args[k];
		if (dirWord ? words[k].size() <= inAnyDir.size() ||
				      words[k].compare(words[k].size() - inAnyDir.size(), inAnyDir.size(), inAnyDir) != 0
			    : words[k] != c.args[k])
			return false;
	}
	return true;
}

} // namespace

CaseResult readCase(const std::string &path, const Case &c, const RunIdentity &own)
{
	const uint32_t request = caseRequest(c);
	CaseResult r;
	std::string text;
	int err = 0;
	if (!readFile(path, text, err)) {
		r.state = err == ENOENT ? CaseResult::State::Missing : CaseResult::State::Broken;
		r.why = err == ENOENT ? std::string("no report") : std::strerror(err);
		return r;
	}
	Json j;
	std::string why;
	r.state = CaseResult::State::Broken;
	if (!readDocument(text, j, why)) {
		r.why = "not JSON: " + why;
		return r;
	}
	const Json *completed = member(j, "completed"), *result = member(j, "result_hex"), *stop = member(j, "stop"),
		   *message = member(j, "message"), *time = member(j, "board_time_s"), *exitCode = member(j, "exit_code"),
		   *tests = member(j, "tests"), *console = member(j, "console"), *inProgress = member(j, "test_in_progress"),
		   *unused = member(j, "unused_faults"), *req = member(j, "request");
	if (!isBool(completed) || result == nullptr || !isText(stop) || !isNumber(time) || !isNumber(exitCode) ||
	    tests == nullptr || !tests->is_array() || !isText(console) || !isNumber(req)) {
		r.why = "not a boardtest-sim report (completed, result_hex, stop, board_time_s, exit_code, request, tests "
			"or console missing or of the wrong type)";
		return r;
	}
	// Whose report it is: a report of another run (an earlier one, or a run
	// outside the campaign) is not this run's, so the case is still to run;
	// one of another build or request cannot be this case's at all.
	const Json *campaign = member(j, "campaign");
	const Json *run = campaign != nullptr ? member(*campaign, "run") : nullptr;
	const Json *build = campaign != nullptr ? member(*campaign, "build") : nullptr;
	if (!isText(run) || !isText(build)) {
		r.state = CaseResult::State::Missing;
		r.why = "a report made outside a campaign run";
		return r;
	}
	if (textOf(run) != own.run) {
		r.state = CaseResult::State::Missing;
		r.why = "a report of another campaign run (" + textOf(run) + ")";
		return r;
	}
	if (textOf(build) != own.build) {
		// A build id with '+' names a board image as well (--image).
		const bool image = textOf(build).find('+') != std::string::npos;
		r.why = "the report of another build of boardtest-sim (" + textOf(build) + ")" +
			(image && own.image.empty() ? ", on a board image: merge with its --image FILE"
			 : !image && !own.image.empty() ? ", on the firmware built into the simulator, not the image"
							: "");
		return r;
	}
	if (static_cast<uint32_t>(numberOf(req)) != request) {
		r.why = "the report of another request (" + fixed(numberOf(req), 0) + ")";
		return r;
	}
	// The same run, build and request, but options edited: another fault.
	if (!caseArguments(member(*campaign, "arguments"), c)) {
		r.why = "the report of another command line than the case's";
		return r;
	}
	// An interrupted case's pass never ended: the case is still to run.
	if (textOf(stop) == "interrupted") {
		r.state = CaseResult::State::Missing;
		r.why = !textOf(message).empty() ? textOf(message) : std::string("interrupted");
		return r;
	}
	r.state = CaseResult::State::Read;
	r.completed = completed->get<bool>();
	r.result = textOf(result);
	r.stop = textOf(stop);
	r.stopMessage = textOf(message);
	r.boardTime = numberOf(time);
	r.exitCode = static_cast<int>(numberOf(exitCode));
	for (const Json &t : *tests) {
		const Json *name = member(t, "name"), *verdict = member(t, "verdict");
		if (!isText(name) || !isText(verdict)) {
			r.state = CaseResult::State::Broken;
			r.why = "a test without its name or verdict";
			return r;
		}
		r.tests.push_back({textOf(name), textOf(verdict), textOf(member(t, "message"))});
	}
	if (inProgress != nullptr)
		r.inProgress = textOf(member(*inProgress, "name"));
	if (unused != nullptr && unused->is_array())
		for (const Json &u : *unused)
			if (const Json *f = member(u, "fault"); isText(f)) {
				r.unused.push_back(textOf(f));
				r.unusedWhy.push_back(textOf(member(u, "why")));
			}

	const ConsoleParts parts = splitConsole(textOf(console));
	r.consoleLines = parts.folded;
	r.shownLines = parts.shown;
	r.testLines = parts.testLines;
	r.testShown = parts.testShown;
	const std::set<std::string> &begun = parts.begun;
	const std::vector<std::string> &shown = parts.all;

	// The flash's tested sub-sector and the clock's time, as before the run?
	// Asked only of a case whose console shows the test begun: a case that
	// never ran the test cannot have lost either.
	if ((request & testBit("ospi")) != 0 && begun.count("OSPI") != 0) {
		const Json *ospi = member(j, "ospi");
		const Json *sub = ospi != nullptr ? member(*ospi, "subsector") : nullptr;
		const Json *equal = sub != nullptr ? member(*sub, "equal") : nullptr;
		const Json *differing = sub != nullptr ? member(*sub, "differing_bytes") : nullptr;
		if (isBool(equal))
			r.flash = equal->get<bool>() ? "yes"
						 : "no (" + (isNumber(differing) ? fixed(numberOf(differing), 0)
											     : std::string("some")) +
							   " bytes differ)";
	}
	if ((request & testBit("rtc")) != 0 && begun.count("RTC") != 0) {
		// The clock starts at 0 at board time 0 and counts whole seconds:
		// kept, it reads the board time at the end, to within the second
		// the firmware's restore rounds. A clock that is not there keeps
		// nothing.
		const Json *rtc = member(j, "rtc");
		const Json *t = rtc != nullptr ? member(*rtc, "time") : nullptr;
		const Json *present = rtc != nullptr ? member(*rtc, "present") : nullptr;
		if (isBool(present) && !present->get<bool>()) {
			r.rtc = "— (no clock answered)";
		} else if (isNumber(t)) {
			const double expected = std::floor(r.boardTime);
			r.rtc = std::fabs(numberOf(t) - expected) <= 1.0
					? "yes"
					: "no (" + fixed(numberOf(t), 0) + " s, " + fixed(expected, 0) + " s expected)";
		}
	}

	// The failure lines, each with the times the console showed it.
	auto addTo = [&r](const std::string &l) {
		if (r.failureTimes[l]++ == 0)
			r.failureLines.push_back(l);
	};
	for (const std::string &l : r.shownLines)
		if (saysFailure(l))
			addTo(generalised(l));
	for (const TestResult &t : r.tests) {
		if (t.verdict != "FAILED" || t.message.rfind(kNoFailureLine, 0) != 0)
			continue;
		const std::vector<std::string> &body = r.shownOf(t.name);
		addTo(t.name + " Test FAILED!! with no failure line; the last line before it: " +
		      (body.empty() ? std::string("its header") : "\"" + generalised(body.back()) + "\""));
		for (size_t k = 0; k < body.size() && k < 24; k++)
			r.contextLines.push_back(generalised(body[k]));
	}
	// A run that stopped: the console ends where the board hung or halted
	// (a firmware that returned after its message needs no more words).
	if (!r.completed && (r.stop != "main returned" || r.failureLines.empty())) {
		const std::string last = shown.empty() ? std::string("nothing")
				      : shown.back().find_first_not_of(". \t") == std::string::npos
					      ? std::string("its header")
					      : "\"" + generalised(shown.back()) + "\"";
		const std::string where = !r.inProgress.empty() ? "in the " + r.inProgress + " test"
					  : member(j, "board_name") == nullptr || member(j, "board_name")->is_null()
						  ? std::string("before the banner")
						  : std::string("between tests");
		addTo("the console stops " + where + " after " + last);
	}
	return r;
}

std::vector<CaseResult> readCases(const std::string &dir, const std::vector<Case> &cases, const RunIdentity &own)
{
	std::vector<CaseResult> results;
	for (const Case &c : cases)
		results.push_back(readCase(reportPath(dir, c), c, own));
	return results;
}

// The cases of the run still to run: those without a whole report of it.
std::vector<size_t> stillToRun(const std::string &dir, const std::vector<Case> &cases, const RunIdentity &own)
{
	const std::vector<CaseResult> results = readCases(dir, cases, own);
	std::vector<size_t> which;
	for (size_t i = 0; i < cases.size(); i++)
		if (results[i].state != CaseResult::State::Read)
			which.push_back(i);
	return which;
}

} // namespace sim::campaign
