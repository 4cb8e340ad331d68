// A general-purpose I/O block in the programmable logic (AXI GPIO style).
//
// Per channel a data register and a direction (tri-state) register: a line
// whose direction bit is 1 is an input and its data bit reads the level on
// the pin; a line whose bit is 0 drives the last value written to the data
// register, and reads that value back. The direction register resets to all
// ones (every line an input). A channel has `width` lines; register bits
// above them read 0 and ignore writes. A single-channel block has no
// channel-2 registers: they read 0 and ignore writes, as do the interrupt
// registers of a block built without its interrupt output. The block
// decodes the low nine address bits only, so its registers repeat every
// 0x200 bytes through the 64 KiB window.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "core/bus.h"

namespace sim {

class GpioBlock : public Device {
public:
	static constexpr uint64_t kWindow = 0x10000;  // the block's window on the bus

	enum class Lines {
		Bidirectional,  // each line's direction register bit decides
		InputsOnly,     // built with input buffers only: data always reads the pins
	};

	struct Shape {
		unsigned width = 32;                  // lines of each channel
		Lines lines = Lines::Bidirectional;
		bool dual = false;                    // channel 2 present
	};

	GpioBlock(std::string name, Shape shape);

	std::string name() const override { return name_; }
	uint32_t read32(uint64_t offset) override;
	void write32(uint64_t offset, uint32_t value) override;
	// Pins change only when the outside world drives them (board-time
	// events) and registers only when written: every register reads the
	// same until then, but a data register while beforeDataRead is set.
	uint64_t steadyUntil(uint64_t offset, unsigned bits) override;
	void countSteadyReads(uint64_t offset, unsigned bits, uint64_t reads) override;

	// What the outside world drives onto a channel's pins.
	void drive(uint32_t levels, unsigned channel = 1);
	// Levels the block drives out of a channel: data bits of output lines.
	uint32_t outputs(unsigned channel = 1) const;
	uint32_t direction(unsigned channel = 1) const { return ch_[channel - 1].tri; }
	// Called whenever a channel's outputs change (new levels, channel).
	std::function<void(uint32_t, unsigned)> onOutputs;
	// Test hook: called before a data read samples the pins (channel, the
	// read's number counted from 1), so a test can change the levels at an
	// exact read rather than at a time.
	std::function<void(unsigned, uint64_t)> beforeDataRead;

	// Register reads and writes the block has served, per channel.
	uint64_t dataReads(unsigned channel = 1) const { return ch_[channel - 1].dataReads; }
	uint64_t dataWrites(unsigned channel = 1) const { return ch_[channel - 1].dataWrites; }

	// Fault: the lines in mask read `levels` whatever the pins carry (a
	// stuck or shorted input, a switch wired wrong). mask 0 clears it.
	void stickInputs(uint32_t mask, uint32_t levels, unsigned channel = 1);
	uint32_t stuckMask(unsigned channel = 1) const { return ch_[channel - 1].stuckMask; }
	uint32_t stuckLevels(unsigned channel = 1) const { return ch_[channel - 1].stuckLevels; }
	// Fault: the output drivers of the lines in mask are dead; those lines
	// never leave the block whatever is written (an open LED, a blown buffer).
	void killOutputs(uint32_t mask, unsigned channel = 1);
	// The dead lines that were ever set to drive 1 as outputs: where the
	// fault showed.
	uint32_t deadLinesDriven(unsigned channel = 1) const { return ch_[channel - 1].deadDriven; }

	const Shape &shape() const { return shape_; }

private:
	struct Channel {
		uint32_t data = 0;       // output register
		uint32_t tri = 0;        // direction register
		uint32_t pins = 0;       // levels driven from outside
		uint32_t stuckMask = 0, stuckLevels = 0;
		uint32_t deadOutputs = 0;
		uint32_t deadDriven = 0;
		uint64_t dataReads = 0, dataWrites = 0;
	};
	Channel *channelAt(uint64_t offset, bool &isTri);
	uint32_t inputs(const Channel &c) const;
	void outputsMayHaveChanged(unsigned index, uint32_t before);

	std::string name_;
	Shape shape_;
	uint32_t mask_;
	Channel ch_[2];
};

} // namespace sim
