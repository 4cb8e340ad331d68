#include "core/core_memory.h"

#include <algorithm>

namespace sim {

namespace {

constexpr uint64_t kSctlrM = 1ULL << 0, kSctlrC = 1ULL << 2;

} // namespace

CoreMemory::CoreMemory(Clock &clock, Bus &bus, Core &core)
	: clock_(clock), bus_(bus), core_(core), hazards_(clock), cache_(bus, hazards_)
{
	core.watch(KOV_SYSREG_SCTLR_EL3, [this] { sctlrWritten(); });
	core.onCacheOp([this](KovCacheOp op, uint64_t operand) { maintain(op, operand); });
	// DMA engines write memory behind the caches.
	bus.watchDma([this](uint64_t addr, uint64_t len) { cache_.dmaWrite(addr, len); });
	sctlrWritten();
}

void CoreMemory::sctlrWritten()
{
	const uint64_t v = core_.peek(KOV_SYSREG_SCTLR_EL3);
	mmuOn_ = (v & kSctlrM) != 0;
	const bool on = (v & kSctlrC) != 0;
	if (on != cacheOn_)
		offChecked_ = false;
	cacheOn_ = on;
	bypass_ = !on && offChecked_;
	// What the core issued is counted by the new state from the next access.
	cache_.forgetFast();
}

MemType CoreMemory::mapTypeLong(uint64_t addr)
{
	// The gap around addr between the write-back ranges, found as they are.
	uint64_t from = 0, to = ~0ULL;
	for (auto range : writeBack_) {
		if (addr - range.first < range.second) {
			lastWb_ = range;
			return MemType::WriteBack;
		}
		if (range.first > addr)
			to = std::min(to, range.first);
		else
			from = std::max(from, range.first + range.second);
	}
	lastDevice_ = {from, to - from};
	return MemType::Device;
}

void CoreMemory::offWithDirty()
{
	for (uint64_t line : cache_.dirtyLineAddresses())
		hazards_.record(CacheHazard::OffWithDirty, line);
}

void CoreMemory::maintain(KovCacheOp op, uint64_t operand)
{
	switch (op) {
	case KOV_CACHEOP_DC_IVAC: cache_.invalidateLine(operand); break;
	case KOV_CACHEOP_DC_CVAC: cache_.cleanLine(operand); break;
	case KOV_CACHEOP_DC_CIVAC: cache_.cleanInvalidateLine(operand); break;
	case KOV_CACHEOP_DC_ISW: cache_.setWay(operand, false); break;
	case KOV_CACHEOP_DC_CISW: cache_.setWay(operand, true); break;
	default: break;   // the instruction cache and the TLB hold no data
	}
}

} // namespace sim
