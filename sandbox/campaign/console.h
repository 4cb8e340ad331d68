// A console as the campaign reads it: the lines that say something
// failed, generalised over the numbers that change from board to board,
// and the console cut at the tests' headers and verdicts.
#pragma once

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace sim::campaign {

// A line, or a message of the firmware, that says something failed: "...
// failed", "FAILURE", "FAILED!", an error ("ERROR #3", "error sending"; not
// "Number of errors"), "can't", a time-out ("Button read timeout"; not the
// announcement of one's length, "Button press timeout = 50 secs").
bool saysFailure(const std::string &text);

// A failure line with the numbers that change from board to board and
// from fault to fault (addresses, data, error numbers) left out, so the
// dictionary puts "TEST0 - ERROR #1: Address = 0x00100000, ..." and every
// other TEST0 error under one entry. Decimal readings stay (a clock's
// "0.000000000" tells a stopped clock from a fast one).
std::string generalised(const std::string &line);

// The console's lines as a person at a terminal sees them: split at each CR
// or LF, blanks kept, lines of nothing but blanks left out.
std::vector<std::string> linesAsShown(const std::string &text);

// The console cut at the tests' headers ("** BOARD - NAME Test **") and
// verdicts ("NAME Test PASSED!!"), which the tables show on their own:
// folded for matching the firmware's messages, and as shown, with its
// blanks, for the dictionary.
struct ConsoleParts {
	std::vector<std::string> all;             // every line as shown
	std::vector<std::string> folded, shown;   // the lines but headers and verdicts
	// By test, from its header to its verdict ("" outside a test).
	std::map<std::string, std::vector<std::string>> testLines, testShown;
	std::set<std::string> begun;              // the tests whose header the console showed
	std::vector<std::pair<std::string, bool>> verdicts;   // test, failed; in order
	std::string unfinished;                   // a test begun and given no verdict when the text ends
	bool banner = false;                      // the board test's banner was shown
};

ConsoleParts splitConsole(const std::string &text);

// One line of a console, folded: a test's header ("** BOARD - NAME Test
// **": test NAME), a verdict ("NAME Test FAILED!!"), or any other line.
struct ConsoleLine {
	enum class Kind { Header, Verdict, Other } kind;
	std::string test;
	bool failed;
};
ConsoleLine classify(const std::string &folded);
// The board test's banner ("** BOARD - Board Test **"), folded.
bool isBanner(const std::string &folded);

} // namespace sim::campaign
