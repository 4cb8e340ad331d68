// The application cores' control block (0xFD5C0000) as start-up uses it:
// the reset vector base address of each core (RVBARADDRn, 64 bits at 0x40 +
// 8n, also taken as two 32-bit halves) and the power control register
// APU_PWRCTL (0x90), whose bit n asks for core n to power down and which is
// 0 from a cold reset. The sandbox build's start-up is its own entry, so
// only the image ever reaches this block.
#pragma once

#include <array>

#include "core/bus.h"

namespace sim {

class ApuControl : public Device {
public:
	static constexpr uint64_t kBase = 0xFD5C0000ULL;
	static constexpr uint64_t kSize = 0x1000ULL;
	static constexpr uint64_t kRvbar = 0x40;     // 8 bytes per core
	static constexpr uint64_t kPwrCtl = 0x90;
	static constexpr unsigned kCores = 2;

	std::string name() const override { return "APU control"; }
	uint32_t read32(uint64_t offset) override;
	void write32(uint64_t offset, uint32_t value) override;
	uint64_t read64(uint64_t offset) override;
	void write64(uint64_t offset, uint64_t value) override;

	uint64_t resetVector(unsigned core) const { return rvbar_[core]; }
	uint32_t powerControl() const { return pwrctl_; }

private:
	bool rvbarAt(uint64_t offset, unsigned &core) const;

	std::array<uint64_t, kCores> rvbar_{};
	uint32_t pwrctl_ = 0;
};

} // namespace sim
