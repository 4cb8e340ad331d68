// The board's identification EEPROM (24C64-type, 8 KiB): a write transfer
// sets the internal address (two bytes, high byte first) and may go on
// with data for one 32-byte page, stored at the stop and followed by a
// 5 ms write cycle during which the device does not acknowledge. A read
// transfer returns bytes from the internal address on, which advances by
// one per byte and wraps at the end of the memory.
#pragma once

#include <vector>

#include "iic/iic_bus.h"
#include "core/sim_types.h"

namespace sim {

class IicEeprom : public IicTarget {
public:
	static constexpr size_t kSize = 8192;
	static constexpr size_t kPageSize = 32;
	static constexpr uint64_t kWriteCycleTicks = kTicksPerSecond / 200;   // 5 ms

	explicit IicEeprom(Clock &clock) : clock_(clock), memory_(kSize, 0) {}

	std::string name() const override { return "board EEPROM"; }
	bool addressed(bool read) override;
	bool write(uint8_t byte) override;
	uint8_t read() override;
	void stop() override;

	std::vector<uint8_t> &memory() { return memory_; }
	const std::vector<uint8_t> &memory() const { return memory_; }
	uint16_t pointer() const { return pointer_; }

	// Faults: no acknowledge of the address in write / in read transfers.
	bool nackWriteAddress = false;
	bool nackReadAddress = false;
	// The faults acted: the EEPROM was addressed in such a transfer.
	bool refusedWrite = false;
	bool refusedRead = false;

private:
	enum class Expect { None, AddressHigh, AddressLow, Data };

	Clock &clock_;
	std::vector<uint8_t> memory_;
	uint16_t pointer_ = 0;
	uint8_t high_ = 0;
	Expect expect_ = Expect::None;
	std::vector<std::pair<uint16_t, uint8_t>> page_;   // data of the current write
	uint64_t busyUntil_ = 0;
};

} // namespace sim
