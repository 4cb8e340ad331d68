/*
 * Plays the memory chip's side of a transfer: addressed() selects the direction, write() collects
 * two address bytes and then data, and stop() commits that data. Nothing reaches memory_ before
 * stop(). Read and write transfers share pointer_, which survives from one transfer to the next.
 */
#include "iic/iic_eeprom.h"

namespace sim {

bool IicEeprom::addressed(bool read)
{
	if (clock_.now() < busyUntil_)
		return false;   // internal write cycle
	if (read ? nackReadAddress : nackWriteAddress) {
		(read ? refusedRead : refusedWrite) = true;
		return false;
	}
	expect_ = read ? Expect::None : Expect::AddressHigh;
	page_.clear();
	return true;
}

bool IicEeprom::write(uint8_t byte)
{
	switch (expect_) {
	case Expect::AddressHigh:
		high_ = byte;
		expect_ = Expect::AddressLow;
		return true;
	case Expect::AddressLow:
		pointer_ = static_cast<uint16_t>(((high_ << 8) | byte) & (kSize - 1));
		expect_ = Expect::Data;
		return true;
	case Expect::Data: {
		// The address rolls over inside the page.
		page_.emplace_back(pointer_, byte);
		const uint16_t base = static_cast<uint16_t>(pointer_ & ~(kPageSize - 1));
		// With 32-byte pages, 0x003F has base 0x0020 and is followed by 0x0020.
		pointer_ = static_cast<uint16_t>(base | ((pointer_ + 1) & (kPageSize - 1)));
		return true;
	}
	case Expect::None:
		return false;
	}
	return false;
}

uint8_t IicEeprom::read()
{
	const uint8_t b = memory_[pointer_];
	pointer_ = static_cast<uint16_t>((pointer_ + 1) & (kSize - 1));
	return b;
}

void IicEeprom::stop()
{
	// An address-only write buffers nothing, so a read can follow without waiting.
	if (!page_.empty()) {
		for (const auto &w : page_)
			memory_[w.first] = w.second;
		page_.clear();
		busyUntil_ = clock_.now() + kWriteCycleTicks;
	}
	expect_ = Expect::None;
}

} // namespace sim
