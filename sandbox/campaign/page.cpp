/*
 * Renders one Page as Markdown or as a single HTML file. The small builders make the pieces of a
 * cell; each renderer then walks tables, rows, cells and pieces in order, escaping text for its
 * own format. Only the HTML has anchors, so there a case name links to its row, and only there
 * does ownRow move a column to a row of its own.
 */
#include "campaign/page.h"

namespace sim::campaign {

namespace {

// Text for a cell of a Markdown table, as code: a backtick-free span with
// the table's bar escaped.
std::string mdCode(const std::string &s)
{
	// A backtick would end the span, so it becomes an apostrophe, and a bar would end the cell:
	// a|b`c comes out as `a\|b'c`.
	std::string t;
	for (char c : s)
		t += c == '|' ? std::string("\\|") : c == '`' ? std::string("'") : std::string(1, c);
	return "`" + t + "`";
}

std::string mdText(const std::string &s)
{
	// Only the bar is escaped, as it would split the cell; other Markdown marks in the text keep
	// their effect.
	std::string t;
	for (char c : s)
		t += c == '|' ? std::string("\\|") : std::string(1, c);
	return t;
}

// The double quote is escaped as well because the result also goes into quoted id and href
// attributes. Working character by character keeps the & of an entity just written from being
// escaped again.
std::string htmlEscape(const std::string &s)
{
	std::string t;
	for (char c : s)
		t += c == '<' ? std::string("&lt;") : c == '>' ? std::string("&gt;") : c == '&' ? std::string("&amp;")
		     : c == '"' ? std::string("&quot;") : std::string(1, c);
	return t;
}

// Text with `spans` as code.
std::string htmlInline(const std::string &s)
{
	std::string out;
	bool inCode = false;
	size_t from = 0;
	// Each backtick switches code on or off, and the text between is escaped piece by piece: "run
	// `a<b` now" gives run <code>a&lt;b</code> now. A span left open is closed at the end of the
	// text.
	for (size_t at = s.find('`'); at != std::string::npos; at = s.find('`', from)) {
		out += htmlEscape(s.substr(from, at - from)) + (inCode ? "</code>" : "<code>");
		inCode = !inCode;
		from = at + 1;
	}
	return out + htmlEscape(s.substr(from)) + (inCode ? "</code>" : "");
}

std::string htmlCell(const Cell &cell)
{
	std::string s;
	for (const Piece &p : cell) {
		// A break is written only after earlier content, so a cell never starts with an empty
		// line.
		s += p.br && !s.empty() ? "<br>" : "";
		switch (p.kind) {
		case Piece::Kind::Code: s += "<code>" + htmlEscape(p.text) + "</code>"; break;
		case Piece::Kind::Strong: s += "<strong>" + htmlEscape(p.text) + "</strong>"; break;
		// The target must be spelled as renderHtml spells a row's id, "case-" and the escaped
		// name, or the link leads nowhere.
		case Piece::Kind::Case:
			s += "<a href=\"#case-" + htmlEscape(p.text) + "\">" + htmlEscape(p.text) + "</a>";
			break;
		case Piece::Kind::Link: s += "<a href=\"" + htmlEscape(p.href) + "\">" + htmlEscape(p.text) + "</a>"; break;
		case Piece::Kind::Text: s += htmlEscape(p.text); break;
		}
	}
	return s;
}

} // namespace

Piece text(const std::string &s, bool br)
{
	// The builders fill Piece by position: kind, text, br, href. Reordering its fields would break
	// all of them.
	return {Piece::Kind::Text, s, br, ""};
}
Piece code(const std::string &s, bool br)
{
	return {Piece::Kind::Code, s, br, ""};
}
Piece caseName(const std::string &s, bool br)
{
	return {Piece::Kind::Case, s, br, ""};
}
Piece strong(const std::string &s)
{
	return {Piece::Kind::Strong, s, false, ""};
}
Piece link(const std::string &s, const std::string &href)
{
	return {Piece::Kind::Link, s, false, href};
}

std::string renderMarkdown(const Page &page)
{
	std::string md = "# Failure campaign\n\n" + page.summary + "\n";
	for (const Table &t : page.tables) {
		// Title and intro go in as they are, since the intro's backtick spans are already Markdown
		// code.
		md += "\n## " + t.title + "\n\n" + t.intro + "\n\n|";
		for (const std::string &c : t.columns)
			md += " " + c + " |";
		// The rule under the header needs one group a column for the table to be recognised: two
		// columns give |---|---|.
		md += "\n|";
		for (size_t i = 0; i < t.columns.size(); i++)
			md += "---|";
		md += "\n";
		for (const std::vector<Cell> &row : t.rows) {
			md += "|";
			for (const Cell &cell : row) {
				std::string s;
				for (const Piece &p : cell) {
					s += p.br && !s.empty() ? "<br>" : "";
					// A case name falls to the last branch and is plain text here, there being no
					// row anchors to link to.
					s += p.kind == Piece::Kind::Code     ? mdCode(p.text)
					     : p.kind == Piece::Kind::Strong ? "**" + mdText(p.text) + "**"
					     : p.kind == Piece::Kind::Link   ? "[" + mdText(p.text) + "](" + p.href + ")"
									     : mdText(p.text);
				}
				md += " " + s + " |";
			}
			md += "\n";
		}
	}
	return md;
}

std::string renderHtml(const Page &page)
{
	// The :target rule lights the row a case link leads to and the own row after it, which works
	// only while that row directly follows.
	std::string h = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
			"<title>Failure campaign</title>\n<style>\n"
			"body { font-family: sans-serif; margin: 1em 2em; }\n"
			"table { border-collapse: collapse; margin-bottom: 2em; }\n"
			"th, td { border: 1px solid #bbb; padding: 0.2em 0.4em; vertical-align: top; text-align: left; }\n"
			"th { background: #eee; position: sticky; top: 0; }\n"
			// Long names, commands and lines wrap anywhere, so every table
			// fits the window.
			"td, th, code { overflow-wrap: anywhere; }\n"
			"code { font-size: 0.9em; white-space: pre-wrap; }\n"
			"tr.own td { border-top: none; padding-left: 1.5em; }\n"
			"tr:target, tr:target + tr.own { background: #ffd; }\n"
			"</style>\n</head>\n<body>\n<h1>Failure campaign</h1>\n<p>" +
			htmlInline(page.summary) + "</p>\n<p>";
	// The contents links and the headings below share the table's index as their id, t0 for the
	// first.
	for (size_t i = 0; i < page.tables.size(); i++)
		h += std::string(i != 0 ? " · " : "") + "<a href=\"#t" + std::to_string(i) + "\">" +
		     htmlEscape(page.tables[i].title) + "</a>";
	h += "</p>\n";
	for (size_t i = 0; i < page.tables.size(); i++) {
		const Table &t = page.tables[i];
		h += "<h2 id=\"t" + std::to_string(i) + "\">" + htmlEscape(t.title) + "</h2>\n<p>" + htmlInline(t.intro) +
		     "</p>\n<table>\n<tr>";
		// The cells left in a normal row, which the own row must span: five columns with one moved
		// out give 4.
		const int columns = static_cast<int>(t.columns.size()) - (t.ownRow >= 0 ? 1 : 0);
		for (size_t c = 0; c < t.columns.size(); c++)
			if (static_cast<int>(c) != t.ownRow)
				h += "<th>" + htmlEscape(t.columns[c]) + "</th>";
		h += "</tr>\n";
		for (size_t r = 0; r < t.rows.size(); r++) {
			// rowCase may be shorter than rows; a row beyond it, or with "", gets no id. Ids are
			// unique in a page, so a case should be named for one row only.
			h += r < t.rowCase.size() && !t.rowCase[r].empty()
				     ? "<tr id=\"case-" + htmlEscape(t.rowCase[r]) + "\">"
				     : std::string("<tr>");
			for (size_t c = 0; c < t.rows[r].size(); c++)
				if (static_cast<int>(c) != t.ownRow)
					h += "<td>" + htmlCell(t.rows[r][c]) + "</td>";
			h += "</tr>\n";
			// A row too short to have the cell gets no second row. ownRow must also be a valid
			// index into columns, whose heading is put before the cell as its label.
			if (t.ownRow >= 0 && static_cast<size_t>(t.ownRow) < t.rows[r].size())
				h += "<tr class=\"own\"><td colspan=\"" + std::to_string(columns) + "\">" +
				     htmlEscape(t.columns[static_cast<size_t>(t.ownRow)]) + ": " +
				     htmlCell(t.rows[r][static_cast<size_t>(t.ownRow)]) + "</td></tr>\n";
		}
		h += "</table>\n";
	}
	return h + "</body>\n</html>\n";
}

} // namespace sim::campaign
