/*
 * Turns results inside out, from the failure lines of each case to the cases behind each line: an
 * index by line first, then one entry per line, sorted at the end.
 */
#include "campaign/dictionary.h"

#include <algorithm>
#include <map>

#include "campaign/words.h"
#include "cli/pass_report.h"

namespace sim::campaign {

std::vector<DictionaryEntry> dictionary(const std::vector<CaseResult> &results)
{
	std::map<std::string, std::vector<size_t>> byLine;
	for (size_t i = 0; i < results.size(); i++)
		if (results[i].state == CaseResult::State::Read)
			for (const std::string &l : results[i].failureLines)
				byLine[l].push_back(i);
	std::vector<DictionaryEntry> entries;
	for (const auto &kv : byLine) {
		DictionaryEntry e{kv.first, {}};
		for (const size_t i : kv.second) {
			const CaseResult &r = results[i];
			// The index is a position in results, so a hit means nothing without that vector; at()
			// throws if the line has no count.
			DictionaryHit hit{i, r.failureTimes.at(kv.first), {}};
			for (const std::string &l : r.failureLines)
				if (l != kv.first)
					hit.also.push_back(l);
			hit.also.insert(hit.also.end(), r.contextLines.begin(), r.contextLines.end());
			e.hits.push_back(hit);
		}
		entries.push_back(e);
	}
	std::sort(entries.begin(), entries.end(), [](const DictionaryEntry &a, const DictionaryEntry &b) {
		const std::string la = lower(foldedLines(a.line).front()), lb = lower(foldedLines(b.line).front());
		// Equal folded text falls back to the raw line, keeping the order fixed.
		return la != lb ? la < lb : a.line < b.line;
	});
	return entries;
}

} // namespace sim::campaign
