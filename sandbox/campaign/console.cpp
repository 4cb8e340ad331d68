/*
 * Cuts a console's text into lines and sorts them by test. splitConsole folds each line and has
 * classify tell headers, which open a test's section, from verdicts, which close it; other lines
 * are filed under the section open at that point, so the order of lines matters. saysFailure and
 * generalised judge and rewrite text without keeping any state.
 */
#include "campaign/console.h"

#include <cctype>

#include "campaign/words.h"
#include "cli/pass_report.h"
#include "supervisor.h"

namespace sim::campaign {

bool saysFailure(const std::string &text)
{
	const std::string l = lower(text);
	if (l.find("fail") != std::string::npos || l.find("can't") != std::string::npos)
		return true;
	// Each occurrence is tried: "2 errors, error 7" counts for its second one, "errors" alone does
	// not.
	for (size_t e = l.find("error"); e != std::string::npos; e = l.find("error", e + 1))
		if (e + 5 >= l.size() || !isWordChar(l[e + 5]))
			return true;
	for (size_t t = l.find("timeout"); t != std::string::npos; t = l.find("timeout", t + 1)) {
		size_t after = t + 7;
		while (after < l.size() && (l[after] == ' ' || l[after] == '\t'))
			after++;
		if (after >= l.size() || l[after] != '=')
			return true;
	}
	return false;
}

std::string generalised(const std::string &line)
{
	std::string out;
	for (size_t i = 0; i < line.size();) {
		// An "0x" inside a longer word stays as it is, and so does one with no hex digit after it.
		// "at 0x00100000, #12" becomes "at 0x…, #…".
		const bool wordStart = i == 0 || !isWordChar(line[i - 1]);
		if (wordStart && line.compare(i, 2, "0x") == 0 && i + 2 < line.size() && std::isxdigit(
			static_cast<unsigned char>(line[i + 2]))) {
			out += "0x…";
			i += 2;
			while (i < line.size() && std::isxdigit(static_cast<unsigned char>(line[i])))
				i++;
		} else if (line[i] == '#' && i + 1 < line.size() && std::isdigit(static_cast<unsigned char>(line[i + 1]))) {
			out += "#…";
			i++;
			while (i < line.size() && std::isdigit(static_cast<unsigned char>(line[i])))
				i++;
		} else {
			out.push_back(line[i++]);
		}
	}
	return out;
}

std::vector<std::string> linesAsShown(const std::string &text)
{
	std::vector<std::string> lines;
	std::string cur;
	auto end = [&] {
		// The LF of a CR LF pair ends an empty line, which is dropped here, so the pair counts as
		// one line end.
		if (cur.find_first_not_of(" \t") != std::string::npos)
			lines.push_back(cur);
		cur.clear();
	};
	for (char c : text) {
		if (c == '\r' || c == '\n')
			end();
		else
			cur.push_back(c);
	}
	end();
	return lines;
}

ConsoleLine classify(const std::string &folded)
{
	// Built from Tests on the first call. The whole folded line must equal a key, so a verdict
	// with text around it is Other.
	static const std::map<std::string, std::pair<std::string, bool>> verdicts = [] {
		std::map<std::string, std::pair<std::string, bool>> v;
		for (uint32_t i = 0; i < NUMBER_OF_TESTS; i++) {
			v[std::string(Tests[i].name) + " Test PASSED!!"] = {Tests[i].name, false};
			v[std::string(Tests[i].name) + " Test FAILED!!"] = {Tests[i].name, true};
		}
		return v;
	}();
	const std::string &l = folded;
	const std::string head = "** ", tail = " Test **";
	// The last " - " is taken, so a board name may hold one itself. In "** X - Clocks Test **" it
	// is at 4, and the name is the 21 - 8 - 4 - 3 = 6 characters from 7 on.
	const size_t dash = l.rfind(" - ");
	if (l.rfind(head, 0) == 0 && l.size() > head.size() + tail.size() &&
	    l.compare(l.size() - tail.size(), tail.size(), tail) == 0 && dash != std::string::npos &&
	    dash + 3 <= l.size() - tail.size())
		return {ConsoleLine::Kind::Header, l.substr(dash + 3, l.size() - tail.size() - dash - 3), false};
	const auto v = verdicts.find(l);
	if (v != verdicts.end())
		return {ConsoleLine::Kind::Verdict, v->second.first, v->second.second};
	return {ConsoleLine::Kind::Other, "", false};
}

bool isBanner(const std::string &folded)
{
	return folded.rfind("** ", 0) == 0 && folded.find(" - Board Test **") != std::string::npos;
}

ConsoleParts splitConsole(const std::string &text)
{
	ConsoleParts p;
	p.all = linesAsShown(text);
	std::string section;
	for (const std::string &raw : p.all) {
		const std::string l = foldedLines(raw).front();
		const ConsoleLine kind = classify(l);
		if (kind.kind == ConsoleLine::Kind::Header) {
			section = kind.test;
			p.begun.insert(section);
			continue;
		}
		if (l.size() > 3 + 13 && isBanner(l))
			p.banner = true;
		if (kind.kind == ConsoleLine::Kind::Verdict) {
			// The verdict's own test name is recorded, even if another test's section is open.
			p.verdicts.emplace_back(kind.test, kind.failed);
			section.clear();
			continue;
		}
		p.folded.push_back(l);
		p.shown.push_back(raw);
		// Lines of nothing but dots stay in folded and shown, but are not filed under a test.
		if (l.find_first_not_of('.') != std::string::npos) {
			p.testLines[section].push_back(l);
			p.testShown[section].push_back(raw);
		}
	}
	// Still set only if no verdict followed the last header; an earlier test without a verdict is
	// not reported here.
	p.unfinished = section;
	return p;
}

} // namespace sim::campaign
