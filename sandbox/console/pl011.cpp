/*
 * Models the UART's transmit side by timing alone: the FIFO holds the tick at which each queued
 * character finishes, while the bytes go to separate records. Register accesses first drop the
 * characters already finished, so the flags follow board time without scheduled events.
 */
#include "console/pl011.h"

namespace sim {

uint64_t Pl011::charTicks() const
{
	// Start bit, data bits, parity, stop bits at 16 clocks per bit of the
	// divisor IBRD + FBRD/64; the UART clock runs at the counter rate.
	const uint64_t bits = 1 + (5 + ((lcr_ >> 5) & 3)) + ((lcr_ & 2) ? 1 : 0) + ((lcr_ & 8) ? 2 : 1);
	const uint64_t div64 = static_cast<uint64_t>(ibrd_) * 64 + fbrd_;
	// With the initial settings: 10 bits and div64 = 54 x 64 + 16 = 3472, so 10 x 16 x 3472 / 64 =
	// 8680 ticks.
	const uint64_t ticks = bits * 16 * div64 / 64;
	return ticks != 0 ? ticks : 1;
}

void Pl011::drain()
{
	// A front entry of UINT64_MAX stays and blocks those behind it.
	while (!fifo_.empty() && fifo_.front() <= clock_.now())
		fifo_.pop_front();
}

uint32_t Pl011::read32(uint64_t offset)
{
	drain();
	const size_t depth = (lcr_ & 0x10) ? kFifoDepth : 1;
	switch (offset) {
	case 0x00: return 0;   // nothing is ever received
	case 0x18: {
		uint32_t fr = 0x010;  // RXFE
		if (fifo_.size() >= depth) fr |= 0x020;
		if (fifo_.empty()) fr |= 0x080;
		else fr |= 0x008;
		return fr;
	}
	case 0x20: return ilpr_;
	case 0x24: return ibrd_;
	case 0x28: return fbrd_;
	case 0x2C: return lcr_;
	case 0x30: return cr_;
	case 0x34: return ifls_;
	case 0x38: return imsc_;
	case 0x3C: return fifo_.size() < depth ? 0x20U : 0U;
	case 0x40: return (fifo_.size() < depth ? 0x20U : 0U) & imsc_;
	case 0x48: return dmacr_;
	default: return 0;
	}
}

uint64_t Pl011::steadyUntil(uint64_t offset, unsigned bits)
{
	if (bits != 32 || offset == 0x00)
		return 0;
	drain();
	// After drain() the front entry lies in the future, so its finish is the next change; an empty
	// FIFO changes only by a write.
	if (offset == 0x18 || offset == 0x3C || offset == 0x40)
		return fifo_.empty() ? UINT64_MAX : fifo_.front();
	return UINT64_MAX;
}

void Pl011::write32(uint64_t offset, uint32_t value)
{
	drain();
	switch (offset) {
	case 0x00: {
		const size_t depth = (lcr_ & 0x10) ? kFifoDepth : 1;
		if (fifo_.size() >= depth)
			return;  // FIFO full: the character is lost
		sent_.push_back(static_cast<char>(value & 0xFF));
		if (onByte)
			onByte(static_cast<char>(value & 0xFF));
		const bool running = !stuck_ && (cr_ & 0x101) == 0x101;
		// Characters go back to back: two written at tick 1000 into an empty FIFO finish at 9680
		// and 18360 with the initial settings.
		const uint64_t start = fifo_.empty() ? clock_.now() : fifo_.back();
		fifo_.push_back(running ? start + charTicks() : UINT64_MAX);
		if (running && start != UINT64_MAX)
			line_.push_back({static_cast<uint8_t>(value & 0xFF), clock_.now(), start, lcr_, ibrd_ * 64 + fbrd_});
		return;
	}
	case 0x20: ilpr_ = value & 0xFF; return;
	case 0x24: ibrd_ = value & 0xFFFF; return;
	case 0x28: fbrd_ = value & 0x3F; return;
	case 0x2C: lcr_ = value & 0xFF; return;
	case 0x30: cr_ = value & 0xFF87; return;
	case 0x34: ifls_ = value & 0x3F; return;
	case 0x38: imsc_ = value & 0x7FF; return;
	case 0x48: dmacr_ = value & 7; return;
	default: return;
	}
}

} // namespace sim
