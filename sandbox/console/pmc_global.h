// The platform management controller's global register block (0xF1110000),
// of which the general-storage registers hold their values for both sides:
// the system controller over JTAG and the firmware on the bus.
#pragma once

#include <array>
#include <functional>

#include "core/bus.h"

namespace sim {

class PmcGlobal : public Device {
public:
	static constexpr uint64_t kBase = 0xF1110000ULL;
	static constexpr uint64_t kSize = 0x10000ULL;
	static constexpr uint64_t kStorageFirst = 0x30;   // GGS and PGGS registers
	static constexpr uint64_t kStorageLast = 0x5C;
	static constexpr uint64_t kPggsReg1 = 0x54;
	static constexpr uint64_t kPggsReg4 = 0x5C;

	std::string name() const override { return "PMC global registers"; }
	uint32_t read32(uint64_t offset) override;
	void write32(uint64_t offset, uint32_t value) override;

	// The system controller's side (JTAG): no bus time, no notification.
	uint32_t peek(uint64_t offset) const { return storage_[(offset - kStorageFirst) / 4]; }
	void poke(uint64_t offset, uint32_t value) { storage_[(offset - kStorageFirst) / 4] = value; }

	std::function<void(uint64_t offset)> onFirmwareRead;
	std::function<void(uint64_t offset, uint32_t value)> onFirmwareWrite;

private:
	std::array<uint32_t, (kStorageLast - kStorageFirst) / 4 + 1> storage_{};
};

// The PMC's JTAG TAP registers (0xF11A0000); the version register at +4
// carries the silicon version in bits 15:8.
class PmcTap : public Device {
public:
	static constexpr uint64_t kBase = 0xF11A0000ULL;
	static constexpr uint64_t kSize = 0x10000ULL;

	std::string name() const override { return "PMC TAP"; }
	uint32_t read32(uint64_t offset) override;
	void write32(uint64_t, uint32_t) override {}

	uint32_t idcode = 0x14CA8093U;
	uint32_t version = 0x00002000U;   // production silicon
};

} // namespace sim
