// A frequency counter in the programmable logic: one read-only 32-bit
// register holding the number of edges its clock made during the last
// completed gate of 2^20 cycles of the 100 MHz reference (10.48576 ms).
// The gates run back to back from long before the program starts, so the
// register always holds a complete count; as on the hardware, a frequency
// that is not a whole number of counts per gate reads as the two nearest
// counts in turn.
#pragma once

#include <cstdint>
#include <string>

#include "core/bus.h"
#include "core/clock.h"

namespace sim {

class FreqCounter : public Device {
public:
	static constexpr uint64_t kSize = 0x10000ULL;       // one register, decoded strictly
	static constexpr uint64_t kReferenceHz = 100000000ULL;
	static constexpr uint64_t kGateCycles = 1ULL << 20;
	// Above this a gate holds more edges than the register can count.
	static constexpr double kMaxMHz = 409599.0;

	FreqCounter(Clock &clock, std::string clockName, double mhz);

	std::string name() const override { return "frequency counter " + clockName_; }
	uint32_t read32(uint64_t offset) override;
	void write32(uint64_t offset, uint32_t value) override;

	const std::string &clockName() const { return clockName_; }
	double frequency() const { return mhz_; }
	// The clock's frequency from now on (0 to kMaxMHz); 0 is a clock that
	// does not run.
	void setFrequency(double mhz);
	// The count the register shows at board time tick.
	uint32_t countAt(uint64_t tick) const;

	// Fault hooks.
	// The next `reads` reads show `counts` (0: the clock has not started
	// yet); later reads count the clock's frequency.
	void settleAfterReads(uint64_t reads, uint32_t counts = 0);
	uint64_t settleReadsLeft() const { return settleLeft_; }
	// The register reads `counts` whatever the clock does (a counter stuck
	// at one value); release() ends that.
	void hold(uint32_t counts);
	void release() { held_ = false; }

	// Register reads so far.
	uint64_t reads() const { return reads_; }

private:
	Clock &clock_;
	std::string clockName_;
	double mhz_ = 0.0;
	uint64_t microHz_ = 0;
	uint64_t settleLeft_ = 0;
	uint32_t settleCounts_ = 0;
	bool held_ = false;
	uint32_t heldCounts_ = 0;
	uint64_t reads_ = 0;
};

} // namespace sim
