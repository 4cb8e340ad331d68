/*
 * Counts each line once per kind, stamps the earliest records with time and code address, and
 * names the kinds for output.
 */
#include "core/cache_hazards.h"

namespace sim {

void CacheHazards::record(CacheHazard::Kind kind, uint64_t line)
{
	// A line repeated under the same kind stops here, but counts again under another kind.
	if (!seen_.insert({kind, line}).second)
		return;
	counts_[kind]++;
	// The count already includes this record: the 64th is kept, the 65th only counted.
	if (counts_[kind] <= kKept)
		kept_.push_back({kind, line, clock_.now(), pc_ ? pc_() : 0});
}

const char *CacheHazards::kindName(CacheHazard::Kind kind)
{
	switch (kind) {
	case CacheHazard::DmaOverDirty: return "DMA write to a line the cache holds dirty";
	case CacheHazard::StaleRead: return "read of a line a DMA wrote, the cache's copy stale";
	case CacheHazard::DroppedWrite: return "invalidation dropped data the core wrote";
	case CacheHazard::OffWithDirty: return "SCTLR_EL3.C cleared with dirty lines left";
	}
	return "?";
}

const char *CacheHazards::kindKey(CacheHazard::Kind kind)
{
	switch (kind) {
	case CacheHazard::DmaOverDirty: return "dma_over_dirty";
	case CacheHazard::StaleRead: return "stale_read";
	case CacheHazard::DroppedWrite: return "dropped_write";
	case CacheHazard::OffWithDirty: return "off_with_dirty";
	}
	return "?";
}

} // namespace sim
