// The campaign's coverage: the firmware's failure messages (its string
// literals, listed from its sources at build time, that say something
// failed) and the cases whose console shows each.
#pragma once

#include <string>
#include <vector>

#include "campaign/catalogue.h"
#include "campaign/merge.h"

namespace sim::campaign {

struct Message {
	std::string text;                  // as the firmware prints it
	std::vector<std::string> sources;  // file:line
	// The test whose module prints it (src/clocks.cpp: Clocks), whose part of
	// the console alone can show it; empty for the supervisor and the
	// drivers, anywhere on the console.
	std::string test;
	// Matching: its lines (folded), and whether the first may end a line
	// the console began earlier and the last be continued.
	std::vector<std::string> lines;
	bool openStart = false, openEnd = false;
};

// Every failure message, and the cases that reach it.
struct CoverageEntry {
	Message message;
	std::string shown;             // its lines, " / " between them
	std::vector<std::string> by;   // the cases whose console shows it
};

std::vector<Message> failureMessages();
bool consoleShows(const Message &m, const std::vector<std::string> &lines);
std::vector<CoverageEntry> coverage(const std::vector<Case> &cases, const std::vector<CaseResult> &results);

} // namespace sim::campaign
