#include "clocks/freq_counter.h"

#include <cmath>

#include "core/sim_types.h"

namespace sim {

FreqCounter::FreqCounter(Clock &clock, std::string clockName, double mhz)
	: clock_(clock), clockName_(std::move(clockName))
{
	setFrequency(mhz);
}

uint32_t FreqCounter::countAt(uint64_t tick) const
{
	using u128 = unsigned __int128;
	// During [k, k + 1) gate times the register shows gate k: the last one
	// that ended.
	const u128 k = static_cast<u128>(tick) * kReferenceHz / (static_cast<u128>(kGateCycles) * kTicksPerSecond);
	// Whole edges of the clock since gate 0 began, exactly: f x k gates,
	// with f in microhertz. One gate's count is the difference of two.
	const u128 perGateDenominator = static_cast<u128>(kReferenceHz) * 1000000U;
	const u128 microHz = static_cast<u128>(microHz_);
	const u128 edgesBefore = microHz * kGateCycles * k / perGateDenominator;
	const u128 edgesAfter = microHz * kGateCycles * (k + 1) / perGateDenominator;
	// The register is 32 bits wide and wraps.
	return static_cast<uint32_t>(edgesAfter - edgesBefore);
}

void FreqCounter::setFrequency(double mhz)
{
	// What the counter can tell apart: 0 (no clock) up to a full register.
	mhz_ = mhz > 0.0 ? (mhz < kMaxMHz ? mhz : kMaxMHz) : 0.0;
	microHz_ = static_cast<uint64_t>(std::llround(mhz_ * 1e12));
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
