/*
 * Stores the reset vectors and power bits as plain values, with each vector reachable whole or as
 * two 32-bit halves. Other offsets end in refuse(), which throws and so needs no return after it.
 */
#include "core/apu_ctrl.h"

namespace sim {

bool ApuControl::rvbarAt(uint64_t offset, unsigned &core) const
{
	if (offset < kRvbar || offset >= kRvbar + 8 * kCores)
		return false;
	core = static_cast<unsigned>((offset - kRvbar) / 8);
	return true;
}

uint32_t ApuControl::read32(uint64_t offset)
{
	unsigned core;
	if (offset == kPwrCtl)
		return pwrctl_;
	if (rvbarAt(offset, core))
		return static_cast<uint32_t>(rvbar_[core] >> (offset % 8 == 4 ? 32 : 0));
	refuse(offset, "no register at this offset");
}

void ApuControl::write32(uint64_t offset, uint32_t value)
{
	unsigned core;
	if (offset == kPwrCtl) {
		// Only the bits of existing cores are kept: the mask is 3 for two cores.
		pwrctl_ = value & ((1U << kCores) - 1U);
		return;
	}
	if (!rvbarAt(offset, core))
		refuse(offset, "no register at this offset");
	// Offset 0x4C is core 1 with shift 32, so its high half is replaced and the low half kept.
	const unsigned shift = offset % 8 == 4 ? 32 : 0;
	rvbar_[core] = (rvbar_[core] & ~(0xFFFFFFFFULL << shift)) | (uint64_t{value} << shift);
}

uint64_t ApuControl::read64(uint64_t offset)
{
	unsigned core;
	if (offset % 8 != 0 || !rvbarAt(offset, core))
		refuse(offset, "64-bit read not supported");
	return rvbar_[core];
}

void ApuControl::write64(uint64_t offset, uint64_t value)
{
	unsigned core;
	if (offset % 8 != 0 || !rvbarAt(offset, core))
		refuse(offset, "64-bit write not supported");
	rvbar_[core] = value;
}

} // namespace sim
