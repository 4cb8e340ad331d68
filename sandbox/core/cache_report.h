// What the data caches did in a run, for the summary and the JSON: the
// hazards, one line per kind, and the member "cache" (the level-1 hits and
// misses, the line fills and write-backs, every hazard kept).
#pragma once

#include <string>
#include <vector>

#include "core/board.h"

namespace sim {

// "DMA write to a line the cache holds dirty: 2 lines, the first 0xFFFE1240
// at 1.234567 s board time, code 0xFFFC1234": empty when there was none.
std::vector<std::string> cacheHazardLines(const CacheHazards &hazards);
void cacheReport(const CoreMemory &memory, Report &report);

} // namespace sim
