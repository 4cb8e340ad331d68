// The troubleshooting dictionary: each line the console shows for a
// failure, the cases that print it and what else each prints.
#pragma once

#include <string>
#include <vector>

#include "campaign/catalogue.h"
#include "campaign/merge.h"

namespace sim::campaign {

struct DictionaryHit {
	size_t index = 0;                // the case
	unsigned times = 0;              // how many times it prints the line
	std::vector<std::string> also;   // its other failure lines, then its context
};

struct DictionaryEntry {
	std::string line;
	std::vector<DictionaryHit> hits;
};

// In the order a reader looks a line up: by its words, blanks aside.
std::vector<DictionaryEntry> dictionary(const std::vector<CaseResult> &results);

} // namespace sim::campaign
