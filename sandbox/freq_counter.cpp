#include "freq_counter.h"

#include <cmath>

#include "sim_types.h"

namespace sim {

FreqCounter::FreqCounter(Clock &clock, std::string clockName, double mhz)
	: clock_(clock), clockName_(std::move(clockName)), mhz_(mhz)
{
}

uint32_t FreqCounter::countAt(uint64_t tick) const
{
	// During [k, k + 1) gate times the register shows gate k: the last one
	// that ended.
	const unsigned __int128 k = static_cast<unsigned __int128>(tick) * kReferenceHz /
				    (static_cast<unsigned __int128>(kGateCycles) * kTicksPerSecond);
	// Edges counted so far grow by exactly f x gate per gate; the count of
	// one gate is the difference of two whole edge counts.
	const long double perGate = static_cast<long double>(mhz_) * 1e6L * kGateCycles / kReferenceHz;
	const long double kk = static_cast<long double>(k);
	const long double edges = std::floor(perGate * (kk + 1.0L)) - std::floor(perGate * kk);
	// The register is 32 bits wide and wraps.
	return static_cast<uint32_t>(static_cast<uint64_t>(edges));
}

uint32_t FreqCounter::read32(uint64_t offset)
{
	if (offset != 0)
		refuse(offset, "no register here (the counter is at offset 0)");
	reads_++;
	if (settleLeft_ != 0) {
		settleLeft_--;
		return settleCounts_;
	}
	if (held_)
		return heldCounts_;
	return countAt(clock_.now());
}

void FreqCounter::write32(uint64_t offset, uint32_t)
{
	refuse(offset, "the counter register is read-only");
}

void FreqCounter::settleAfterReads(uint64_t reads, uint32_t counts)
{
	settleLeft_ = reads;
	settleCounts_ = counts;
}

void FreqCounter::hold(uint32_t counts)
{
	held_ = true;
	heldCounts_ = counts;
}

} // namespace sim
