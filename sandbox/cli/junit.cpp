#include "cli/junit.h"

#include <cstdio>

#include "core/sim_types.h"
#include "supervisor.h"

namespace sim {

namespace {

// Text as XML character data. Carriage returns are kept as references (a
// parser would fold them into line feeds); the other control characters
// XML cannot carry become U+FFFD, and bytes above 0x7F are taken as
// Latin-1 so the report stays valid UTF-8.
std::string xmlText(const std::string &s)
{
	std::string out;
	for (unsigned char c : s) {
		switch (c) {
		case '&': out += "&amp;"; break;
		case '<': out += "&lt;"; break;
		case '>': out += "&gt;"; break;
		case '"': out += "&quot;"; break;
		case '\r': out += "&#13;"; break;
		case '\n':
		case '\t': out += static_cast<char>(c); break;
		default:
			if (c < 0x20) {
				out += "\xEF\xBF\xBD";
			} else if (c >= 0x80) {
				out += static_cast<char>(0xC0 | (c >> 6));
				out += static_cast<char>(0x80 | (c & 0x3F));
			} else {
				out += static_cast<char>(c);
			}
		}
	}
	return out;
}

std::string seconds(uint64_t ticks)
{
	char buf[32];
	std::snprintf(buf, sizeof buf, "%.6f", ticksToSeconds(ticks));
	return buf;
}

// The board name as the banner printed it, empty when there is no banner
// (the board-name read failed).
bool bannerName(const std::string &console, std::string &name)
{
	static const std::string before = "**                   ", after = " - Board Test";
	const size_t end = console.find(after);
	if (end == std::string::npos)
		return false;
	const size_t start = console.rfind(before, end);
	if (start == std::string::npos)
		return false;
	name = console.substr(start + before.size(), end - start - before.size());
	return true;
}

uint64_t tickAt(const PassRecord &pass, size_t index)
{
	if (pass.charTicks.empty())
		return 0;
	return pass.charTicks[index < pass.charTicks.size() ? index : pass.charTicks.size() - 1];
}

} // namespace

std::string junitReport(const PassRecord &pass)
{
	std::string board;
	const bool named = bannerName(pass.console, board);
	const std::string suite = xmlText(named ? board : "boardtest");
	std::string cases;
	unsigned tests = 0, failures = 0, errors = 0;

	if (pass.completed) {
		size_t pos = 0;
		for (uint32_t i = 0; i < NUMBER_OF_TESTS; i++) {
			if ((pass.request & (1U << i)) == 0)
				continue;
			tests++;
			const std::string name = Tests[i].name;
			const bool failed = (pass.result >> (2 * i)) & 1U;
			failures += failed ? 1 : 0;
			// The test's text: from its header to the end of its verdict line.
			const std::string header = "\n\r\n\r   **          " + board + " - " + name + " Test";
			const std::string verdict = "\n\r" + name + " Test " + (failed ? "FAILED!!" : "PASSED!!") + "\r\n";
			const size_t start = pass.console.find(header, pos);
			const size_t v = start == std::string::npos ? std::string::npos : pass.console.find(verdict, start);
			std::string text, time = "0";
			if (v != std::string::npos) {
				const size_t end = v + verdict.size();
				text = pass.console.substr(start, end - start);
				time = seconds(tickAt(pass, end - 1) - tickAt(pass, start));
				pos = end;
			}
			cases += "    <testcase classname=\"" + suite + "\" name=\"" + xmlText(name) + "\" time=\"" + time +
				 "\">\n";
			if (failed)
				cases += "      <failure message=\"" + xmlText(name) + " Test FAILED!!\" type=\"FAILED\"/>\n";
			cases += "      <system-out>" + xmlText(text) + "</system-out>\n    </testcase>\n";
		}
	} else {
		tests = errors = 1;
		const std::string why = named ? pass.stopReason + ": " + pass.stopMessage
					      : "no board name: the board-name read failed (" + pass.stopMessage + ")";
		cases += "    <testcase classname=\"" + suite + "\" name=\"pass\" time=\"" + seconds(pass.endTick) + "\">\n" +
			 "      <error message=\"" + xmlText(why) + "\" type=\"" +
			 xmlText(named ? pass.stopReason : "no board name") + "\"/>\n" +
			 "      <system-out>" + xmlText(pass.console) + "</system-out>\n    </testcase>\n";
	}

	std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites>\n";
	out += "  <testsuite name=\"" + suite + "\" tests=\"" + std::to_string(tests) + "\" failures=\"" +
	       std::to_string(failures) + "\" errors=\"" + std::to_string(errors) + "\" time=\"" +
	       seconds(pass.endTick) + "\">\n";
	out += "    <properties>\n      <property name=\"request\" value=\"" + hex(pass.request) + "\"/>\n";
	if (pass.completed)
		out += "      <property name=\"result\" value=\"" + hex(pass.result) + "\"/>\n";
	out += "    </properties>\n" + cases + "  </testsuite>\n</testsuites>\n";
	return out;
}

} // namespace sim
