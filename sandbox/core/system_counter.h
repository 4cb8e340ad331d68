// The SoC's system counter module (0xFF140000): it drives the generic-timer
// count that every core reads from CNTPCT_EL0. The count stands still until
// the counter is enabled.
#pragma once

#include "core/bus.h"

namespace sim {

class SystemCounter : public Device {
public:
	static constexpr uint64_t kBase = 0xFF140000ULL;
	static constexpr uint64_t kSize = 0x10000ULL;
	static constexpr uint64_t kCntcr = 0x00;     // bit 0 EN, bit 1 HDBG
	static constexpr uint64_t kCntsr = 0x04;     // bit 1 DBGH, read-only
	static constexpr uint64_t kCntcvLo = 0x08;
	static constexpr uint64_t kCntcvHi = 0x0C;
	static constexpr uint64_t kBaseFreq = 0x20;

	explicit SystemCounter(Clock &clock) : clock_(clock) {}

	std::string name() const override { return "system counter"; }
	uint32_t read32(uint64_t offset) override;
	void write32(uint64_t offset, uint32_t value) override;

	// The count the cores see at board time t.
	uint64_t count(uint64_t t) const { return enabled_ ? base_ + (t - enabledAt_) : base_; }

	// Scenario set-up: counter already running, as earlier boot firmware
	// may leave it.
	void startEnabled(uint32_t freq);
	bool enabled() const { return enabled_; }
	uint32_t baseFrequency() const { return baseFreq_; }

private:
	Clock &clock_;
	bool enabled_ = false;
	uint32_t cntcr_ = 0;
	uint64_t enabledAt_ = 0;
	uint64_t base_ = 0;
	uint32_t baseFreq_ = 0;
};

} // namespace sim
