// The platform management I/O around the flash: the I/O configuration block
// (0xF1060000) with the pins' tri-state and input settings and the OSPI
// mode multiplexer, and the PMC GPIO controller (0xF1020000) whose bank 0
// pin 12 drives the flash's reset line.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "core/bus.h"

namespace sim {

// I/O configuration registers. Every register of the block holds what is
// written; three matter to the flash: MIO_TRI0 (0x200, bit n = pin n's
// output tri-stated; pin 12 starts tri-stated), bank 0's receive hysteresis
// (0x10C) and OSPI_MUX_SEL (0x504): bit 1 set routes the controller's
// memory-mapped port to the core (direct access and the indirect trigger
// window), clear routes the controller's read data to its DMA.
class IouSlcr : public Device {
public:
	static constexpr uint64_t kBase = 0xF1060000ULL;
	static constexpr uint64_t kSize = 0x10000ULL;
	static constexpr uint64_t kSchmitt0 = 0x10C, kTri0 = 0x200, kMuxSel = 0x504;
	static constexpr uint32_t kMuxDac = 0x2;

	IouSlcr();
	std::string name() const override { return "PMC I/O configuration"; }
	uint32_t read32(uint64_t offset) override;
	void write32(uint64_t offset, uint32_t value) override;

	bool directSelected() const { return (reg(kMuxSel) & kMuxDac) != 0; }
	bool tristated(unsigned pin) const { return (reg(kTri0) >> pin) & 1; }
	uint32_t reg(uint64_t offset) const { return regs_[offset / 4]; }
	std::function<void()> onChange;

private:
	std::array<uint32_t, kSize / 4> regs_{};
};

// PMC GPIO, banks 0 and 1 (26 pins each) with the usual register set:
// masked data writes (bits 31:16 of MASK_DATA_n_LSW/MSW name the pins left
// alone, bits 15:0 the new levels), DATA_n (all pins), DATA_n_RO (pin
// levels), and per bank DIRM (1 = output), OEN (1 = driver on) and the
// interrupt registers (held, no interrupt is wired). A pin drives its data
// bit only while it is an output with its driver on and its pad not
// tri-stated; otherwise it reads its pull-up (1). Other offsets are refused.
class PmcGpio : public Device {
public:
	static constexpr uint64_t kBase = 0xF1020000ULL;
	static constexpr uint64_t kSize = 0x10000ULL;
	static constexpr unsigned kPins = 26;

	explicit PmcGpio(const IouSlcr &iou);
	std::string name() const override { return "PMC GPIO"; }
	uint32_t read32(uint64_t offset) override;
	void write32(uint64_t offset, uint32_t value) override;

	// Level of a bank-0 pin (MIO pins 0 to 25).
	bool level(unsigned pin) const;
	uint32_t data(unsigned bank) const { return banks_[bank].data; }
	uint32_t dirm(unsigned bank) const { return banks_[bank].dirm; }
	uint32_t oen(unsigned bank) const { return banks_[bank].oen; }
	std::function<void()> onChange;

private:
	struct Bank {
		uint32_t data = 0, dirm = 0, oen = 0;
		std::array<uint32_t, 7> intr{};   // mask, enable, disable, status, type, polarity, any
	};
	uint32_t levels(unsigned bank) const;
	const IouSlcr &iou_;
	std::array<Bank, 2> banks_;
};

} // namespace sim
