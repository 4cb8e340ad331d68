// The programmable logic's GPIO blocks and the person at the board.
//
// 34 single-channel blocks in 64 KiB windows. Three of them face the user:
// four LEDs (GPIO_LED, bidirectional, an LED lights while its line is an
// output driving 1), four DIP switches (GPIO_DP, 32 input-only lines:
// the switches on lines 0 to 3, the other lines tied low) and the push buttons
// SW4 and SW5 (GPIO_PB, two lines reading 1 while pressed). The frequency
// counters (identifiers 1 to 19, 0x80000000-0x8012FFFF) are GPIO blocks
// whose inputs carry a count; a board part that models a counter owns its
// window, and an input-only block reading 0 is mapped only where no other
// part has put one by the board's first tick.
//
// The operator follows the --operator script (or the default one) and the
// part keeps what the LEDs showed, with board times, for the run's report.
#pragma once

#include <memory>
#include <vector>

#include "core/board.h"
#include "gpio/gpio.h"
#include "gpio/operator.h"

namespace sim {

class GpioPart : public BoardPart {
public:
	static constexpr unsigned kBlocks = 34;
	static constexpr unsigned kDipId = 30, kLedId = 31, kButtonId = 32;

	struct BlockInfo {
		const char *name;
		uint64_t base;
	};
	// The board's blocks by device identifier.
	static const BlockInfo kMap[kBlocks];

	struct LedsShown {
		uint64_t tick;
		uint32_t value;   // bit n: LED n lit
	};

	GpioPart(Board &board, OperatorScript script);

	// The block with this identifier, or null where it is not on the bus.
	GpioBlock *block(unsigned id) const;
	GpioBlock &leds() const { return *blocks_[kLedId]; }
	GpioBlock &dipSwitches() const { return *blocks_[kDipId]; }
	GpioBlock &buttons() const { return *blocks_[kButtonId]; }
	Operator &person() { return operator_; }
	const Operator &person() const { return operator_; }

	// Every change of the LEDs, in order; they start dark.
	const std::vector<LedsShown> &ledHistory() const { return ledHistory_; }

	void report(Report &r) const override;
	void unusedFaults(std::vector<UnusedFault> &out) const override;
	void trace(vcd::Dump &dump, uint64_t endTick) override;

	// The faults in force, as named.
	std::vector<std::string> faults;

private:
	static std::vector<std::unique_ptr<GpioBlock>> makeBlocks();
	void allPartsBuilt() override;

	Board &board_;
	std::vector<std::unique_ptr<GpioBlock>> blocks_;
	std::vector<bool> mapped_;
	std::vector<LedsShown> ledHistory_;
	Operator operator_;
};

} // namespace sim
