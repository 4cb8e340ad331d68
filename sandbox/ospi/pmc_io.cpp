/*
 * Holds the pad settings and GPIO output state that together decide the level each pin shows.
 * PmcGpio keeps a reference to the IouSlcr, which must outlive it, and combines both at read time
 * instead of caching levels. A write to either block runs that block's own onChange, so code
 * watching a pin has to hook both.
 */
#include "ospi/pmc_io.h"

namespace sim {

IouSlcr::IouSlcr()
{
	regs_[kTri0 / 4] = 1u << 12;
}

uint32_t IouSlcr::read32(uint64_t offset)
{
	return regs_[offset / 4];
}

void IouSlcr::write32(uint64_t offset, uint32_t value)
{
	regs_[offset / 4] = value;
	// Runs after the store, so the hook sees the new value, and on every write, even one that
	// changes nothing.
	if (onChange)
		onChange();
}

PmcGpio::PmcGpio(const IouSlcr &iou) : iou_(iou) {}

namespace {
constexpr uint32_t kBankMask = (1u << PmcGpio::kPins) - 1;
}

uint32_t PmcGpio::levels(unsigned bank) const
{
	const Bank &b = banks_[bank];
	uint32_t driven = b.dirm & b.oen;
	if (bank == 0)
		driven &= ~iou_.reg(IouSlcr::kTri0);
	// Undriven pins read 1: with only pin 12 driven, and its data bit 0, bank 0 reads 0x3FFEFFF.
	return ((b.data & driven) | ~driven) & kBankMask;
}

bool PmcGpio::level(unsigned pin) const
{
	return (levels(0) >> pin) & 1;
}

uint32_t PmcGpio::read32(uint64_t offset)
{
	if (offset < 0x10) {   // MASK_DATA_n_LSW/MSW read the data bits
		const Bank &b = banks_[offset / 8];
		return (offset & 4) ? (b.data >> 16) & 0x3FF : b.data & 0xFFFF;
	}
	if (offset == 0x40 || offset == 0x44)
		return banks_[(offset - 0x40) / 4].data;
	if (offset == 0x60 || offset == 0x64)
		return levels((offset - 0x60) / 4);
	// Offset 0x24C is 0x48 past 0x204, which gives bank 1 and r = 8, so intr[0].
	if (offset >= 0x204 && offset < 0x204 + 0x80 && (offset - 0x204) % 0x40 < 0x24) {
		const Bank &b = banks_[(offset - 0x204) / 0x40];
		const uint64_t r = (offset - 0x204) % 0x40;
		return r == 0 ? b.dirm : r == 4 ? b.oen : b.intr[(r - 8) / 4];
	}
	refuse(offset, "no GPIO register here");
}

void PmcGpio::write32(uint64_t offset, uint32_t value)
{
	if (offset < 0x10) {
		Bank &b = banks_[offset / 8];
		const unsigned shift = (offset & 4) ? 16 : 0;
		// A clear mask bit selects its pin: 0xEFFF1000 at offset 0 gives change 0x1000 and raises
		// pin 12 alone.
		const uint32_t change = (~value >> 16) & ((offset & 4) ? 0x3FF : 0xFFFF);
		b.data = (b.data & ~(change << shift)) | ((value & change) << shift);
	} else if (offset == 0x40 || offset == 0x44) {
		banks_[(offset - 0x40) / 4].data = value & kBankMask;
	} else if (offset >= 0x204 && offset < 0x204 + 0x80 && (offset - 0x204) % 0x40 < 0x24) {
		Bank &b = banks_[(offset - 0x204) / 0x40];
		const uint64_t r = (offset - 0x204) % 0x40;
		if (r == 0)
			b.dirm = value & kBankMask;
		else if (r == 4)
			b.oen = value & kBankMask;
		else
			b.intr[(r - 8) / 4] = value & kBankMask;
	} else {
		refuse(offset, "no writable GPIO register here");
	}
	if (onChange)
		onChange();
}

} // namespace sim
