// The campaign's results: each case's report with what the tables make of
// it (whether the tests saw the fault, the dictionary, the coverage), the
// one model every format of the tables is rendered from.
#pragma once

#include <string>
#include <vector>

#include "campaign/catalogue.h"
#include "campaign/coverage.h"
#include "campaign/dictionary.h"
#include "campaign/merge.h"

namespace sim::campaign {

struct Results {
	const std::vector<Case> *cases = nullptr;
	const std::vector<CaseResult> *reports = nullptr;   // one a case
	// By case: why the firmware did not see its fault ("" when it did, for
	// the sound board and for a case without a report).
	std::vector<std::string> unseen;
	size_t read = 0, reached = 0;
	std::vector<std::string> missing, broken, undetected;   // broken: "NAME: why"
	std::vector<DictionaryEntry> dictionary;
	std::vector<CoverageEntry> coverage;
	// The board image every case ran ("boardtest.elf, FNV-1a 0123…"), or ""
	// for the firmware built into the simulator.
	std::string image;
	// The run the tables are of and the build of boardtest-sim that made
	// and read its reports.
	std::string run, build;
};

Results campaignResults(const std::vector<Case> &cases, const std::vector<CaseResult> &reports);

// The result word, or why no pass completed.
std::string resultWord(const CaseResult &r);

} // namespace sim::campaign
