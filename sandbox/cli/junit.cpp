#include "cli/junit.h"

#include <cstdio>

#include "core/sim_types.h"

namespace sim {

namespace {

// Text as XML character data. Valid UTF-8 stays as it is; a byte that
// starts no valid sequence is taken as Latin-1. Carriage returns are kept
// as references (a parser would fold them into line feeds); the other
// control characters and the two non-characters XML cannot carry become
// U+FFFD.
std::string xmlText(const std::string &s)
{
	std::string out;
	for (size_t i = 0; i < s.size();) {
		const unsigned char c = static_cast<unsigned char>(s[i]);
		if (c >= 0x80) {
			const size_t n = utf8Length(s, i);
			if (n == 0) {
				out += static_cast<char>(0xC0 | (c >> 6));
				out += static_cast<char>(0x80 | (c & 0x3F));
				i++;
			} else if (n == 3 && c == 0xEF && static_cast<unsigned char>(s[i + 1]) == 0xBF &&
				   static_cast<unsigned char>(s[i + 2]) >= 0xBE) {
				out += "\xEF\xBF\xBD";   // U+FFFE, U+FFFF
				i += n;
			} else {
				out.append(s, i, n);
				i += n;
			}
			continue;
		}
		switch (c) {
		case '&': out += "&amp;"; break;
		case '<': out += "&lt;"; break;
		case '>': out += "&gt;"; break;
		case '"': out += "&quot;"; break;
		case '\r': out += "&#13;"; break;
		case '\n':
		case '\t': out += static_cast<char>(c); break;
		default:
			if (c < 0x20)
				out += "\xEF\xBF\xBD";
			else
				out += static_cast<char>(c);
		}
		i++;
	}
	return out;
}

std::string seconds(uint64_t ticks)
{
	char buf[32];
	std::snprintf(buf, sizeof buf, "%.6f", ticksToSeconds(ticks));
	return buf;
}

} // namespace

std::string junitReport(const PassReport &r)
{
	const std::string suite = xmlText(r.named ? r.boardName : "boardtest");
	std::string cases;
	unsigned tests = 0, failures = 0, errors = 0, skipped = 0;
	// The run's error: on the test that was running, else a case of its own.
	// main returns before the banner only when the board-name read failed.
	const bool noName = !r.named && r.stop == StopReason::MainReturned;
	const std::string why = noName ? "the board-name read failed (" + r.stopText + ")" : r.stopText;
	const std::string type = noName ? "no board name" : r.stopName;
	const TestOutcome *stopped = r.stopped();

	for (const TestOutcome &t : r.tests) {
		tests++;
		const std::string time = t.state == TestOutcome::State::NotRun ? "0" : seconds(t.endTick - t.startTick);
		cases += "    <testcase classname=\"" + suite + "\" name=\"" + xmlText(t.name) + "\" time=\"" + time + "\">\n";
		switch (t.state) {
		case TestOutcome::State::Passed:
			break;
		case TestOutcome::State::Failed:
			failures++;
			cases += "      <failure message=\"" + xmlText(t.message) + "\" type=\"FAILED\"/>\n";
			break;
		case TestOutcome::State::Stopped:
			errors++;
			cases += "      <error message=\"" + xmlText(why) + "\" type=\"" + xmlText(type) + "\"/>\n";
			break;
		case TestOutcome::State::NotRun: {
			skipped++;
			std::string note = "not run: the pass stopped before it";
			if (stopped != nullptr)
				note = "not run: the pass stopped in the " + stopped->name + " test";
			else if (!r.named)
				note = "not run: no request was served";
			cases += "      <skipped message=\"" + xmlText(note) + "\"/>\n";
			break;
		}
		}
		if (t.state != TestOutcome::State::NotRun)
			cases += "      <system-out>" + xmlText(t.text) + "</system-out>\n";
		cases += "    </testcase>\n";
	}
	// Data that a board could have corrupted: a case of its own, failed.
	if (!r.cacheHazards.empty()) {
		tests++;
		failures++;
		std::string all;
		for (const std::string &h : r.cacheHazards)
			all += h + "\n";
		cases += "    <testcase classname=\"" + suite + "\" name=\"cache hazards\" time=\"0\">\n" +
			 "      <failure message=\"" + xmlText(r.cacheHazards.front()) + "\" type=\"cache hazard\"/>\n" +
			 "      <system-out>" + xmlText(all) + "</system-out>\n    </testcase>\n";
	}
	if (!r.completed && stopped == nullptr) {
		tests++;
		errors++;
		cases += "    <testcase classname=\"" + suite + "\" name=\"pass\" time=\"" + seconds(r.endTick) + "\">\n" +
			 "      <error message=\"" + xmlText(why) + "\" type=\"" + xmlText(type) + "\"/>\n" +
			 "      <system-out>" + xmlText(r.console) + "</system-out>\n    </testcase>\n";
	}

	std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites>\n";
	out += "  <testsuite name=\"" + suite + "\" tests=\"" + std::to_string(tests) + "\" failures=\"" +
	       std::to_string(failures) + "\" errors=\"" + std::to_string(errors) + "\" skipped=\"" +
	       std::to_string(skipped) + "\" time=\"" + seconds(r.endTick) + "\">\n";
	out += "    <properties>\n      <property name=\"request\" value=\"" + hex(r.request) + "\"/>\n";
	if (r.completed)
		out += "      <property name=\"result\" value=\"" + hex(r.result) + "\"/>\n";
	out += "      <property name=\"stop\" value=\"" + xmlText(r.stopName) + "\"/>\n";
	out += "    </properties>\n" + cases + "  </testsuite>\n</testsuites>\n";
	return out;
}

} // namespace sim
