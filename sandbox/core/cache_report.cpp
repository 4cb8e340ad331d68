/*
 * Turns the recorded hazards into summary lines, and the cache's tallies and hazards into one JSON
 * member; both walk the same table of kinds and only read the memory model.
 */
#include "core/cache_report.h"

#include <cstdio>

#include "core/json.h"

namespace sim {

namespace {

std::string seconds(uint64_t tick)
{
	char buf[32];
	std::snprintf(buf, sizeof buf, "%.6f", ticksToSeconds(tick));
	return buf;
}

constexpr CacheHazard::Kind kKinds[] = {CacheHazard::DmaOverDirty, CacheHazard::StaleRead, CacheHazard::DroppedWrite,
					CacheHazard::OffWithDirty};

} // namespace

std::vector<std::string> cacheHazardLines(const CacheHazards &hazards)
{
	std::vector<std::string> lines;
	for (CacheHazard::Kind k : kKinds) {
		// Distinct lines, not occurrences: one line hit twice by the same hazard gives 1.
		const uint64_t n = hazards.count(k);
		if (n == 0)
			continue;
		// Records stand in order of occurrence across kinds, so the first match is this kind's
		// earliest. A nonzero count ensures a match, since each kind has its own quota of 64
		// records.
		for (const CacheHazard &h : hazards.kept()) {
			if (h.kind != k)
				continue;
			lines.push_back(std::string(CacheHazards::kindName(k)) + ": " + std::to_string(n) +
					(n == 1 ? " line, " : " lines, the first ") + hex(h.line) + " at " +
					seconds(h.tick) + " s board time" +
					(h.pc != 0 ? ", code " + hex(h.pc) : std::string()));
			break;
		}
	}
	return lines;
}

void cacheReport(const CoreMemory &memory, Report &report)
{
	const DataCache::Counts &c = memory.cache().counts();
	const CacheHazards &hz = memory.hazards();
	Json kinds = Json::object();
	// Kinds that never occurred still appear, with 0.
	for (CacheHazard::Kind k : kKinds)
		kinds[CacheHazards::kindKey(k)] = hz.count(k);
	Json kept = Json::array();
	for (const CacheHazard &h : hz.kept())
		kept.push_back({{"kind", CacheHazards::kindKey(h.kind)},
				{"line", hex(h.line)},
				{"board_time_s", jsonSeconds(h.tick)},
				{"pc", h.pc != 0 ? Json(hex(h.pc)) : Json()}});
	report.json.emplace_back("cache", jsonText({{"level1", {{"hits", c.hits}, {"misses", c.misses}}},
						    {"line_fills", c.fills},
						    {"write_backs", c.writeBacks},
						    {"hazards", {{"count", hz.count()}, {"by_kind", kinds}, {"first", kept}}}}));
}

} // namespace sim
