// The supervisor's own console module (src/util.cpp: banner, test header
// and the verdict word, FAILED!!) is left out: every failed test prints
// its verdict, which the by-fault table shows.
#include "campaign/coverage.h"

#include <algorithm>
#include <cstring>

#include "campaign/console.h"
#include "cli/pass_report.h"
#include "supervisor.h"

namespace sim::campaign {

namespace {

struct FirmwareString {
	const char *file;
	int line;
	const char *text;
};

const FirmwareString kFirmwareStrings[] = {
#include "firmware_strings.inc"
};

// Whether s matches the message line p, where each printf conversion of p
// (%d, %08lx, %-24s, ...) stands for any text; an open start or end lets s
// have more before or after.
bool matchesFormat(const std::string &p, const std::string &s, bool openStart, bool openEnd)
{
	// The pattern as pieces of literal text between wildcards.
	std::vector<std::string> pieces(1);
	for (size_t i = 0; i < p.size(); i++) {
		if (p[i] == '%' && i + 1 < p.size() && p[i + 1] == '%') {
			pieces.back() += '%';
			i++;
		} else if (p[i] == '%') {
			i++;
			while (i < p.size() && std::strchr("-+ #0123456789.lhzjt", p[i]) != nullptr)
				i++;
			pieces.emplace_back();
		} else {
			pieces.back() += p[i];
		}
	}
	const bool openFirst = openStart, openLast = openEnd;
	if (pieces.size() == 1) {
		const std::string &t = pieces[0];
		if (openFirst && openLast)
			return s.find(t) != std::string::npos;
		if (openFirst)
			return s.size() >= t.size() && s.compare(s.size() - t.size(), t.size(), t) == 0;
		if (openLast)
			return s.compare(0, t.size(), t) == 0;
		return s == t;
	}
	// First piece anchored unless open, last anchored unless open, middle
	// pieces found left to right (the earliest place leaves the most room).
	size_t pos = 0;
	const std::string &head = pieces.front(), &tail = pieces.back();
	if (openFirst) {
		const size_t at = s.find(head);
		if (at == std::string::npos)
			return false;
		pos = at + head.size();
	} else {
		if (s.compare(0, head.size(), head) != 0)
			return false;
		pos = head.size();
	}
	for (size_t k = 1; k + 1 < pieces.size(); k++) {
		const size_t at = s.find(pieces[k], pos);
		if (at == std::string::npos)
			return false;
		pos = at + pieces[k].size();
	}
	if (openLast)
		return s.find(tail, pos) != std::string::npos;
	return s.size() >= pos + tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

} // namespace

std::vector<Message> failureMessages()
{
	std::vector<Message> messages;
	for (const FirmwareString &s : kFirmwareStrings) {
		const std::string text = s.text;
		if (std::string(s.file) == "src/util.cpp" || !saysFailure(text))
			continue;
		const std::string where = std::string(s.file) + ":" + std::to_string(s.line);
		auto same = std::find_if(messages.begin(), messages.end(), [&](const Message &m) { return m.text == text; });
		if (same != messages.end()) {
			same->sources.push_back(where);
			continue;
		}
		Message m;
		m.text = text;
		m.sources.push_back(where);
		for (uint32_t i = 0; i < NUMBER_OF_TESTS; i++) {
			std::string module = testOptionName(Tests[i].name);
			std::replace(module.begin(), module.end(), '-', '_');
			if (std::string(s.file) == "src/" + module + ".cpp")
				m.test = Tests[i].name;
		}
		m.lines = foldedLines(text);
		const size_t first = text.find_first_not_of(" \t");
		const size_t last = text.find_last_not_of(" \t");
		m.openStart = first == std::string::npos || (text[first] != '\r' && text[first] != '\n');
		m.openEnd = last == std::string::npos || (text[last] != '\r' && text[last] != '\n');
		messages.push_back(m);
	}
	return messages;
}

bool consoleShows(const Message &m, const std::vector<std::string> &lines)
{
	if (m.lines.empty())
		return false;
	const size_t n = m.lines.size();
	for (size_t at = 0; at + n <= lines.size(); at++) {
		bool all = true;
		for (size_t k = 0; k < n && all; k++)
			all = matchesFormat(m.lines[k], lines[at + k], k == 0 && m.openStart, k + 1 == n && m.openEnd);
		if (all)
			return true;
	}
	return false;
}

std::vector<CoverageEntry> coverage(const std::vector<Case> &cases, const std::vector<CaseResult> &results)
{
	std::vector<CoverageEntry> entries;
	for (const Message &m : failureMessages()) {
		CoverageEntry e{m, "", {}};
		for (size_t i = 0; i < cases.size(); i++)
			if (results[i].state == CaseResult::State::Read &&
			    consoleShows(m, m.test.empty() ? results[i].consoleLines : results[i].linesOf(m.test)))
				e.by.push_back(cases[i].name);
		for (const std::string &l : m.lines)
			e.shown += (e.shown.empty() ? "" : " / ") + l;
		entries.push_back(e);
	}
	return entries;
}

} // namespace sim::campaign
