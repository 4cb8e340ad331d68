/*
 * Turns the raw record of one board run into per-test verdicts, times and failure messages, then
 * renders that result as summary lines or JSON. makePassReport does the interpreting: it finds the
 * board name in the console, cuts the console into one slice per requested test, and lets the
 * result word overrule the console when the pass completed. Console byte offsets double as time
 * indices, because charTicks is looked up by position. summaryLines and jsonReport only format the
 * finished PassReport.
 */
#include "cli/pass_report.h"

#include <cctype>
#include <cstdio>

#include "core/json.h"
#include "supervisor.h"

namespace sim {

namespace {

std::string fixed(double v, int decimals)
{
	char buf[48];
	std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
	return buf;
}

// The board name as the banner printed it; false when there is no banner
// (the board-name read failed).
bool bannerName(const std::string &console, std::string &name)
{
	static const std::string before = "**                   ", after = " - Board Test";
	const size_t end = console.find(after);
	if (end == std::string::npos)
		return false;
	// Searching backwards from the end marker picks the nearest prefix, so an earlier match in the
	// console cannot stretch the name.
	const size_t start = console.rfind(before, end);
	if (start == std::string::npos)
		return false;
	name = console.substr(start + before.size(), end - start - before.size());
	return true;
}

// Board time of the console byte at index. An index past the recorded ticks takes the last one,
// and with no ticks at all the time is 0.
uint64_t tickAt(const PassInput &in, size_t index)
{
	if (in.charTicks.empty())
		return 0;
	return in.charTicks[index < in.charTicks.size() ? index : in.charTicks.size() - 1];
}

std::string lower(std::string s)
{
	// tolower is undefined for negative values other than EOF, so bytes from 0x80 up must pass
	// through unsigned char first.
	for (char &c : s)
		c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
	return s;
}


// A line that reports a failure: "... failed", "FAILURE", "ERROR #n", a
// time-out ("Button read timeout"), but not the announcement of a time-out's
// length ("Button press timeout = 50 secs").
bool saysFailure(const std::string &line)
{
	const std::string l = lower(line);
	if (l.find("fail") != std::string::npos || l.find("error #") != std::string::npos)
		return true;
	// Every "timeout" in the line is checked, since one followed by "=" may precede another that
	// is a real failure. In "timeout = 50 secs" the scan skips the blank, meets "=" and goes on;
	// in "button read timeout" it reaches the end of the line and reports a failure.
	for (size_t t = l.find("timeout"); t != std::string::npos; t = l.find("timeout", t + 1)) {
		size_t after = t + 7;
		while (after < l.size() && l[after] == ' ')
			after++;
		if (after >= l.size() || l[after] != '=')
			return true;
	}
	return false;
}

// The text after a test header's dotted line: the test's own output.
size_t bodyStart(const std::string &text)
{
	static const std::string dots = "\r\n" + std::string(56, '.');
	const size_t d = text.find(dots);
	return d == std::string::npos ? 0 : d + dots.size();
}

const char *verdictWord(TestOutcome::State s)
{
	switch (s) {
	case TestOutcome::State::Passed: return "PASSED";
	case TestOutcome::State::Failed: return "FAILED";
	case TestOutcome::State::Stopped: return "STOPPED";
	case TestOutcome::State::NotRun: return "NOT RUN";
	}
	return "?";
}

} // namespace

// Splits at CR or LF, drops empty lines and folds each run of blanks into one space. A blank is
// only remembered until the next visible character arrives, so leading and trailing ones vanish: "
// a \t b \r\n" gives the single line "a b".
std::vector<std::string> foldedLines(const std::string &text)
{
	std::vector<std::string> lines;
	std::string cur;
	bool blank = false;
	auto end = [&] {
		if (!cur.empty())
			lines.push_back(cur);
		cur.clear();
		blank = false;
	};
	for (char c : text) {
		if (c == '\r' || c == '\n') {
			end();
		} else if (c == ' ' || c == '\t') {
			blank = !cur.empty();
		} else {
			if (blank)
				cur.push_back(' ');
			blank = false;
			cur.push_back(c);
		}
	}
	end();
	return lines;
}

// The first line that reports a failure wins; without one, the last line is quoted so the reader
// still has some context.
std::string failureLine(const std::string &text)
{
	const std::vector<std::string> lines = foldedLines(text);
	for (const std::string &l : lines)
		if (saysFailure(l))
			return l;
	if (lines.empty())
		return "the console showed no failure line";
	return "the console showed no failure line; the last before the verdict: " + lines.back();
}

const TestOutcome *PassReport::stopped() const
{
	for (const TestOutcome &t : tests)
		if (t.state == TestOutcome::State::Stopped)
			return &t;
	return nullptr;
}

PassReport makePassReport(const PassInput &in)
{
	PassReport r;
	r.console = in.console;
	r.request = in.request;
	r.completed = in.completed;
	r.result = in.result;
	r.endTick = in.endTick;
	r.unusedFaults = in.unusedFaults;
	r.named = bannerName(in.console, r.boardName);

	// A completed pass overrides whatever reason the outcome carries.
	r.stop = in.completed ? StopReason::Completed : in.outcome.reason;
	r.stopName = stopReasonName(r.stop);
	r.stopDetail = in.completed ? "pass complete" : in.outcome.message;
	const std::string prefix = r.stopName + ": ";
	if (r.stopDetail.rfind(prefix, 0) == 0)
		r.stopDetail = r.stopDetail.substr(prefix.size());
	// The detail has already lost a leading "name: ", so the name is put back only where the
	// detail does not mention it itself.
	r.stopText = r.stopDetail.find(r.stopName) != std::string::npos ? r.stopDetail : prefix + r.stopDetail;

	// The tests the firmware started: the bits it cleared in the mailbox.
	uint64_t clearedAt[NUMBER_OF_TESTS] = {};
	uint32_t cleared = 0, before = in.request;
	for (const auto &w : in.requestWrites) {
		// Bits that this write turned from 1 to 0, limited to requested tests not seen before.
		// With request 7, a write of 6 gives 1 and dates test 0; if the bit is later set and
		// cleared again, the first time stands.
		const uint32_t now = before & ~w.second & in.request & ~cleared;
		for (uint32_t i = 0; i < NUMBER_OF_TESTS; i++)
			if (now & (1U << i))
				clearedAt[i] = w.first;
		cleared |= now;
		before = w.second;
	}

	size_t pos = 0;
	bool oneStopped = false;
	for (uint32_t i = 0; i < NUMBER_OF_TESTS; i++) {
		if ((in.request & (1U << i)) == 0)
			continue;
		TestOutcome t;
		t.bit = i;
		t.name = Tests[i].name;
		const std::string header = "\n\r\n\r   **          " + r.boardName + " - " + t.name + " Test";
		const std::string passed = "\n\r" + t.name + " Test PASSED!!\r\n";
		const std::string failed = "\n\r" + t.name + " Test FAILED!!\r\n";
		// The search resumes after the previous verdict, so tests are matched in table order. Once
		// one test has stopped, later ones are not looked for and stay as they were constructed.
		const size_t start = r.named && !oneStopped ? in.console.find(header, pos) : std::string::npos;
		bool verdictFailed = false;
		if (start != std::string::npos) {
			const size_t vp = in.console.find(passed, start), vf = in.console.find(failed, start);
			// The earlier verdict counts. npos is the largest size_t, so a verdict that is absent
			// loses to one that is present, and v is npos only when both are.
			const size_t v = vp < vf ? vp : vf;
			t.startTick = tickAt(in, start);
			if (v != std::string::npos) {
				// Both verdict strings have the same length, so passed.size() serves for either.
				const size_t end = v + passed.size();
				t.text = in.console.substr(start, end - start);
				t.endTick = tickAt(in, end - 1);
				t.state = v == vf ? TestOutcome::State::Failed : TestOutcome::State::Passed;
				verdictFailed = v == vf;
				pos = end;
			} else {
				t.text = in.console.substr(start);
				t.endTick = in.endTick;
				t.state = TestOutcome::State::Stopped;
			}
		} else if ((cleared & (1U << i)) != 0 && !oneStopped) {
			// Started, its header not out yet.
			t.startTick = clearedAt[i];
			t.endTick = in.endTick;
			t.state = TestOutcome::State::Stopped;
		}
		// The result word has two bits per test and the lower one means failed: for test 2 that is
		// bit 4, so 0x10 fails it. This replaces the state read from the console, even where no
		// header was found.
		if (in.completed) {
			verdictFailed = ((in.result >> (2 * i)) & 1U) != 0;
			t.state = verdictFailed ? TestOutcome::State::Failed : TestOutcome::State::Passed;
		}
		// Taken after the override above, so in a completed pass a missing verdict does not end
		// the search for later tests.
		oneStopped = oneStopped || t.state == TestOutcome::State::Stopped;
		if (t.state == TestOutcome::State::Failed) {
			const size_t body = bodyStart(t.text);
			// Cuts the verdict off the end of the slice, leaving the test's own output between the
			// dotted line and the verdict. A slice shorter than the verdict is not cut, which
			// keeps the subtraction from wrapping.
			const size_t verdict = t.text.size() >= failed.size() ? t.text.size() - failed.size() : t.text.size();
			t.message = failureLine(body <= verdict ? t.text.substr(body, verdict - body) : std::string());
		}
		r.tests.push_back(t);
	}

	r.cacheHazards = in.cacheHazards;
	// A signal takes precedence over the rest and follows the shell convention, so signal 2 gives
	// 130. Otherwise 0 is a clean completed pass, 1 a completed one with a failed test or cache
	// hazard, and 2 one that did not complete.
	if (in.signal != 0) {
		r.exitCode = 128 + in.signal;
	} else if (in.completed) {
		r.exitCode = r.cacheHazards.empty() ? 0 : 1;
		for (const TestOutcome &t : r.tests)
			if (t.state == TestOutcome::State::Failed)
				r.exitCode = 1;
	} else {
		r.exitCode = 2;
	}
	return r;
}

std::vector<std::string> summaryLines(const PassReport &r)
{
	std::vector<std::string> lines;
	const std::string at = " at " + fixed(ticksToSeconds(r.endTick), 3) + " s board time";
	if (r.completed) {
		lines.push_back("pass complete: result " + hex(r.result) + at);
	} else {
		std::string where;
		const TestOutcome *last = nullptr;
		for (const TestOutcome &t : r.tests)
			if (t.done())
				last = &t;
		// Ordered from most to least specific: a test in progress, then a missing banner, then the
		// last finished test.
		if (const TestOutcome *s = r.stopped())
			where = ", in the " + s->name + " test";
		else if (!r.named && r.stop == StopReason::MainReturned)
			where = ", before the banner (the board-name read failed)";
		else if (!r.named)
			where = ", before the banner";
		else if (last != nullptr)
			where = ", after the " + last->name + " test";
		else
			where = ", before the first test";
		lines.push_back("no pass completed" + at + where + ": " + r.stopText);
	}
	for (const TestOutcome &t : r.tests) {
		if (!r.named && t.state == TestOutcome::State::NotRun)
			continue;
		std::string head = t.name + " " + verdictWord(t.state);
		// Padding to 22 columns, and the seconds to 9, lines the times up; longer text is never
		// cut.
		if (head.size() < 22)
			head.resize(22, ' ');
		std::string line = "  " + head;
		if (t.state != TestOutcome::State::NotRun) {
			const std::string secs = fixed(t.seconds(), 3);
			line += std::string(secs.size() < 9 ? 9 - secs.size() : 0, ' ') + secs + " s";
		}
		if (t.state == TestOutcome::State::Failed)
			line += "  " + t.message;
		else if (t.state == TestOutcome::State::Stopped)
			line += "  in progress when the run stopped";
		// Tests that did not run have no time, so their padding would be left as trailing blanks.
		while (!line.empty() && line.back() == ' ')
			line.pop_back();
		lines.push_back(line);
	}
	for (const std::string &h : r.cacheHazards)
		lines.push_back("cache hazard: " + h);
	if (!r.unusedFaults.empty()) {
		std::string line = "faults that never acted: ";
		for (size_t i = 0; i < r.unusedFaults.size(); i++)
			line += (i != 0 ? ", " : "") + r.unusedFaults[i].fault + " (" + r.unusedFaults[i].why + ")";
		lines.push_back(line);
	}
	return lines;
}

std::string jsonReport(const PassReport &r, const Report &parts)
{
	Json tests = Json::array(), notRun = Json::array(), stopped;
	for (const TestOutcome &t : r.tests) {
		// Passed on as ready-made text so that the number keeps exactly six decimals.
		const Json seconds = jsonLiteral(fixed(t.seconds(), 6));
		if (t.done())
			tests.push_back({{"bit", t.bit},
					 {"name", t.name},
					 {"verdict", verdictWord(t.state)},
					 {"board_time_s", seconds},
					 {"message", t.state == TestOutcome::State::Failed ? Json(t.message) : Json()}});
		else if (t.state == TestOutcome::State::Stopped)
			stopped = {{"bit", t.bit}, {"name", t.name}, {"board_time_s", seconds}};
		else
			notRun.push_back(t.name);
	}
	Json unused = Json::array();
	for (const UnusedFault &u : r.unusedFaults)
		unused.push_back({{"fault", u.fault}, {"why", u.why}});

	// Members without a value are still written, as an empty Json(), so the set of keys does not
	// depend on how the pass ended. The parts' members are assigned afterwards and replace any of
	// the same name.
	Json doc = {
		{"completed", r.completed},
		{"result", r.completed ? Json(r.result) : Json()},
		{"result_hex", r.completed ? Json(hex(r.result)) : Json()},
		{"request", r.request},
		{"request_hex", hex(r.request, 3)},
		{"stop", r.stopName},
		{"message", r.stopDetail},
		{"board_time_s", jsonLiteral(fixed(ticksToSeconds(r.endTick), 6))},
		{"exit_code", r.exitCode},
		{"board_name", r.named ? Json(r.boardName) : Json()},
		{"tests", tests},
		{"test_in_progress", stopped},
		{"tests_not_run", notRun},
		{"unused_faults", unused},
		{"console", r.console},
	};
	// The parts' members, each written by its part.
	for (const auto &member : parts.json)
		doc[member.first] = jsonLiteral(member.second);
	return jsonText(doc) + "\n";
}

} // namespace sim
