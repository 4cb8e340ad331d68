// The tables hold nothing but what the reports say (no wall times, no
// paths), so the same build gives the same tables however the cases ran.
#include "campaign/tables.h"

#include "campaign/document.h"
#include "campaign/page.h"
#include "campaign/words.h"

namespace sim::campaign {

namespace {

// The command that rehearses a case as the tables describe it: on the
// board image, when the run had one (IMAGE: the image the page's first
// line names), as DIR stands for the campaign's directory.
std::string rehearse(const Results &res, const Case &c)
{
	return reproduce(c) + (res.image.empty() ? "" : " --image IMAGE");
}

// A kept column's cell: — when the case did not run that test.
Piece kept(const std::string &s)
{
	return text(s.empty() ? "—" : s);
}

// DIR/campaign.json: the counts, then the by-fault table, the dictionary
// and the coverage, one entry a line.
std::string tablesJson(const Results &res)
{
	const std::vector<Case> &cases = *res.cases;
	const std::vector<CaseResult> &reports = *res.reports;
	std::vector<Json> byFault, dict, cover;
	for (size_t i = 0; i < cases.size(); i++) {
		const Case &c = cases[i];
		const CaseResult &r = reports[i];
		Json entry = {{"case", c.name}, {"group", c.group}, {"fault", c.what}, {"command", rehearse(res, c)}};
		if (r.state == CaseResult::State::Missing) {
			entry["report"] = "missing";
		} else if (r.state == CaseResult::State::Broken) {
			entry["report"] = "broken";
			entry["why"] = r.why;
		} else {
			Json tests = Json::array();
			for (const TestResult &tr : r.tests)
				tests.push_back({{"name", tr.name}, {"verdict", tr.verdict}, {"message", textOrNull(tr.message)}});
			entry["report"] = "read";
			entry["detected"] = c.group == "none" ? Json(nullptr) : Json(res.unseen[i].empty());
			entry["undetected_why"] = textOrNull(res.unseen[i]);
			entry["result"] = resultWord(r);
			entry["stop"] = r.stop;
			entry["stop_message"] = r.stopMessage;
			entry["exit_code"] = r.exitCode;
			entry["tests"] = tests;
			entry["test_in_progress"] = textOrNull(r.inProgress);
			entry["flash_subsector_kept"] = textOrNull(r.flash);
			entry["rtc_time_kept"] = textOrNull(r.rtc);
			entry["board_time_s"] = jsonLiteral(fixed(r.boardTime, 6));
			entry["unused_faults"] = r.unused;
			entry["failure_lines"] = r.failureLines;
		}
		byFault.push_back(entry);
	}
	for (const DictionaryEntry &e : res.dictionary) {
		Json hits = Json::array();
		for (const DictionaryHit &h : e.hits) {
			const CaseResult &r = reports[h.index];
			hits.push_back({{"case", cases[h.index].name}, {"command", rehearse(res, cases[h.index])}, {"times", h.times},
					{"flash_subsector_kept", textOrNull(r.flash)}, {"rtc_time_kept", textOrNull(r.rtc)},
					{"also", h.also}});
		}
		dict.push_back({{"line", e.line}, {"cases", hits}});
	}
	for (const CoverageEntry &e : res.coverage)
		// reached null: no case read reaches it, and some cases were not read.
		cover.push_back({{"message", e.message.text}, {"shown", e.shown}, {"sources", e.message.sources},
				 {"reached", !e.by.empty() ? Json(true)
					     : res.missing.empty() && res.broken.empty() ? Json(false)
											 : Json(nullptr)},
				 {"reached_by", e.by}});
	Json head = {{"run", res.run}, {"build", res.build}, {"cases", cases.size()}, {"reports", res.read}, {"missing", res.missing},
		     {"broken", res.broken}, {"undetected", res.undetected}, {"messages", res.coverage.size()},
		     {"messages_reached", res.reached}};
	if (!res.image.empty())
		head["image"] = res.image;
	return documentText(head, {{"by_fault", byFault}, {"dictionary", dict}, {"coverage", cover}}, true);
}

// The result word, or which stop ended the run and why: its message (the
// stop's own words once: "main returned 1", not "main returned: main
// returned 1") and the failure line that says why: where the console stops
// in a test, else the first (the board-name read's I2C step that failed,
// not the read's own message after it).
Cell resultCell(const CaseResult &r)
{
	if (r.completed)
		return {text(r.result)};
	const std::string what = r.stopMessage.empty()                ? r.stop
				 : r.stopMessage.find(r.stop) != std::string::npos ? r.stopMessage
								       : r.stop + ": " + r.stopMessage;
	Cell cell = {text("no pass: " + what)};
	if (!r.failureLines.empty()) {
		cell.push_back(text(", after ", false));
		cell.push_back(code(r.inProgress.empty() ? r.failureLines.front() : r.failureLines.back()));
	}
	return cell;
}

Table byFaultTable(const Results &res)
{
	Table fault{"By fault",
		std::string("Each case is one command (DIR is the campaign's directory, which holds the flash's "
			    "contents at power-on, flash-image.bin") +
			(res.image.empty() ? "" : "; IMAGE the board image named above") +
			"); `detected`: a test failed or no pass completed (no: why the firmware "
		"cannot see the fault); `flash kept`: the tested flash sub-sector holds what it held before "
		"the run; `RTC kept`: the clock's time is its power-on time plus the board time passed (— when "
		"the case did not run that test).",
		{"case", "fault", "command", "result", "tests", "detected", "flash kept", "RTC kept",
		 "board time", "faults that never acted"}, {}, {}};
	for (size_t i = 0; i < res.cases->size(); i++) {
		const Case &c = (*res.cases)[i];
		const CaseResult &r = (*res.reports)[i];
		const std::string &notSeen = res.unseen[i];
		// The case's own files beside the tables: its report and its log.
		Cell name = {text(c.name)};
		if (r.state != CaseResult::State::Missing) {
			name.push_back(link("report", "cases/" + c.name + ".json"));
			name.back().br = true;
			name.push_back(text(", "));
			name.push_back(link("log", "cases/" + c.name + ".log"));
		}
		std::vector<Cell> row = {name, {text(c.what)}, {code(rehearse(res, c))}};
		if (r.state == CaseResult::State::Missing) {
			row.push_back({text("report missing")});
		} else if (r.state == CaseResult::State::Broken) {
			row.push_back({text("report broken: " + r.why)});
		} else {
			Cell verdicts;
			for (const TestResult &tr : r.tests) {
				verdicts.push_back(text(tr.name + " " + tr.verdict + (tr.message.empty() ? "" : ": "), true));
				if (!tr.message.empty())
					verdicts.push_back(code(tr.message));
			}
			if (!r.inProgress.empty())
				verdicts.push_back(text(r.inProgress + " STOPPED", true));
			Cell unused;
			for (const std::string &u : r.unused)
				unused.push_back(code(u, true));
			row.push_back(resultCell(r));
			row.push_back(verdicts);
			row.push_back({text(c.group == "none" ? "—" : notSeen.empty() ? "yes" : "no: " + notSeen)});
			row.push_back({kept(r.flash)});
			row.push_back({kept(r.rtc)});
			row.push_back({text(fixed(r.boardTime, 3) + " s")});
			row.push_back(unused);
		}
		row.resize(fault.columns.size());
		fault.rows.push_back(row);
		fault.rowCase.push_back(c.name);
	}
	fault.ownRow = 2;   // the command
	return fault;
}

Table unseenTable(const Results &res)
{
	Table unseen{"Faults the tests do not see",
		"The cases whose fault leaves every test passing: the firmware cannot tell such a board "
		"from a sound one.",
		{"case", "fault", "why"}, {}, {}};
	for (size_t i = 0; i < res.cases->size(); i++)
		if (!res.unseen[i].empty())
			unseen.rows.push_back({{caseName((*res.cases)[i].name)}, {text((*res.cases)[i].what)}, {text(res.unseen[i])}});
	if (unseen.rows.empty())
		unseen.rows.push_back({{text("(none)")}, {}, {}});
	return unseen;
}

Table dictionaryTable(const Results &res)
{
	Table lookup{"Troubleshooting dictionary",
		"Each line the console shows for a failure, blanks as the console shows them (addresses, data "
		"and error numbers shown as `…`), the cases that print it, how many times each prints it, "
		"whether the tested flash sub-sector and the clock's time were kept (— when the case did not "
		"run that test) and the other failure lines each of them prints.",
		{"console line", "case", "times", "flash kept", "RTC kept", "its other lines"}, {}, {}};
	for (const DictionaryEntry &e : res.dictionary)
		for (size_t n = 0; n < e.hits.size(); n++) {
			const DictionaryHit &h = e.hits[n];
			const CaseResult &r = (*res.reports)[h.index];
			Cell alsoCell;
			for (const std::string &a : h.also)
				alsoCell.push_back(code(a, true));
			if (alsoCell.empty())
				alsoCell.push_back(text("(nothing else)"));
			lookup.rows.push_back({n == 0 ? Cell{code(e.line)} : Cell{}, {caseName((*res.cases)[h.index].name)},
					       {text(std::to_string(h.times))}, {kept(r.flash)},
					       {kept(r.rtc)}, alsoCell});
		}
	return lookup;
}

Table coverageTable(const Results &res)
{
	Table coverage{"Coverage",
		"Every failure message of the firmware's sources, and the cases whose console shows it. "
		"The README says why each one no case reaches cannot be reached.",
		{"message", "source", "reached by"}, {}, {}};
	for (const CoverageEntry &e : res.coverage) {
		std::string sources;
		for (const std::string &s : e.message.sources)
			sources += (sources.empty() ? "" : ", ") + s;
		Cell byCell;
		for (size_t b = 0; b < e.by.size(); b++) {
			if (b != 0)
				byCell.push_back(text(", "));
			byCell.push_back(caseName(e.by[b]));
		}
		// Not reached by the cases read: with cases missing or broken, one
		// of those might reach it.
		const size_t lacking = res.missing.size() + res.broken.size();
		if (e.by.empty())
			byCell.push_back(strong(lacking == 0 ? std::string("not reached")
							     : "not known: " + std::to_string(lacking) + " case" +
								       (lacking == 1 ? "" : "s") + " missing"));
		coverage.rows.push_back({{code(e.shown)}, {text(sources)}, byCell});
	}
	return coverage;
}

Page tablesPage(const Results &res)
{
	Page page;
	// Which run and build the tables are of, so that tables of another run
	// cannot pass for these; the firmware built into the simulator unless an
	// image is named.
	page.summary = "Campaign run `" + res.run + "`, boardtest-sim build `" + res.build + "`. ";
	if (!res.image.empty())
		page.summary += "Every case ran on the board image " + res.image + " (`--image`). ";
	page.summary += std::to_string(res.cases->size()) + " cases, " + std::to_string(res.read) + " reports read";
	if (!res.missing.empty()) {
		page.summary += "; missing:";
		for (const std::string &m : res.missing)
			page.summary += " " + m;
	}
	if (!res.broken.empty()) {
		page.summary += "; broken:";
		for (const std::string &b : res.broken)
			page.summary += " " + b + ";";
	}
	page.summary += ". " + std::to_string(res.undetected.size()) + " cases whose fault the tests do not see. " +
			std::to_string(res.reached) + " of " + std::to_string(res.coverage.size()) +
			" failure messages of the firmware reached.\n";
	page.tables = {unseenTable(res), byFaultTable(res), dictionaryTable(res), coverageTable(res)};
	return page;
}

} // namespace

Tables buildTables(const Results &results)
{
	const Page page = tablesPage(results);
	return {tablesJson(results), renderMarkdown(page), renderHtml(page)};
}

} // namespace sim::campaign
