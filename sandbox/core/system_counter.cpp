/*
 * Emulates the counter's registers without ticking: the count is worked out on demand from base_
 * and the board time passed since enabledAt_. Enabling stamps the time and disabling folds the
 * elapsed ticks into base_, so a stopped count stands still and later resumes from there.
 */
#include "core/system_counter.h"

namespace sim {

void SystemCounter::startEnabled(uint32_t freq)
{
	baseFreq_ = freq;
	cntcr_ = 1;
	enabled_ = true;
	enabledAt_ = clock_.now();
}

uint32_t SystemCounter::read32(uint64_t offset)
{
	switch (offset) {
	case kCntcr: return cntcr_;
	case kCntsr: return 0;
	case kCntcvLo: return static_cast<uint32_t>(count(clock_.now()));
	case kCntcvHi: return static_cast<uint32_t>(count(clock_.now()) >> 32);
	case kBaseFreq: return baseFreq_;
	default: return 0;  // reserved: reads as zero
	}
}

void SystemCounter::write32(uint64_t offset, uint32_t value)
{
	switch (offset) {
	case kCntcr: {
		const bool en = (value & 1U) != 0;
		if (en && !enabled_) {
			enabledAt_ = clock_.now();
		} else if (!en && enabled_) {
			// Needs enabled_ still true, or count() would return the old base_: 100 at enable plus
			// 250 ticks leaves 350.
			base_ = count(clock_.now());
		}
		enabled_ = en;
		cntcr_ = value & 3U;
		return;
	}
	case kCntcvLo:
		// Loads half of the count, but only while it is stopped.
		if (!enabled_)
			base_ = (base_ & ~0xFFFFFFFFULL) | value;
		return;
	case kCntcvHi:
		if (!enabled_)
			base_ = (base_ & 0xFFFFFFFFULL) | (static_cast<uint64_t>(value) << 32);
		return;
	case kBaseFreq:
		baseFreq_ = value;
		return;
	default:
		return;  // reserved: writes ignored
	}
}

} // namespace sim
