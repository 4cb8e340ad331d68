// The page a person reads: titled tables of cells, rendered as Markdown
// (DIR/campaign.md) and as HTML (DIR/campaign.html: one file, the case
// names linked to their rows).
#pragma once

#include <string>
#include <vector>

namespace sim::campaign {

struct Piece {
	enum class Kind { Text, Code, Strong, Case, Link };
	Kind kind = Kind::Text;
	std::string text;
	bool br = false;    // on a line of its own within the cell
	std::string href;   // a link's target, relative to the page
};
using Cell = std::vector<Piece>;

Piece text(const std::string &s, bool br = false);
Piece code(const std::string &s, bool br = false);
Piece caseName(const std::string &s, bool br = false);
Piece strong(const std::string &s);
// A link to a file beside the page (a case's report or log).
Piece link(const std::string &s, const std::string &href);

struct Table {
	std::string title, intro;   // the intro's `spans` are code
	std::vector<std::string> columns;
	std::vector<std::vector<Cell>> rows;
	std::vector<std::string> rowCase;   // the case a row is about, for its anchor ("" for none)
	// A column the HTML shows on a row of its own under each row, across
	// the table (a long command), so the table fits a window; none if -1.
	int ownRow = -1;
};

struct Page {
	std::string summary;
	std::vector<Table> tables;
};

std::string renderMarkdown(const Page &page);
std::string renderHtml(const Page &page);

} // namespace sim::campaign
