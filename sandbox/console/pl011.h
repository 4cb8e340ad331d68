// The SoC's PL011 UART used as the console copy. Line settings are what boot
// firmware left (115200 8N1, FIFOs on); characters leave the 32-entry
// transmit FIFO at the line rate in board time.
#pragma once

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "core/bus.h"

namespace sim {

// A character as it went on the line: its frame from start, each bit
// (IBRD + FBRD/64) x 16 UART clocks of the counter's rate.
struct Pl011Char {
	uint8_t value;
	uint64_t queued;    // board time the character entered the FIFO
	uint64_t start;     // its start bit begins
	uint32_t lcr;       // UARTLCR_H when it was queued (word length, parity, stop bits)
	uint32_t divisor64; // IBRD x 64 + FBRD
};

class Pl011 : public Device {
public:
	static constexpr uint64_t kBase = 0xFF000000ULL;
	static constexpr uint64_t kSize = 0x10000ULL;
	static constexpr uint32_t kUartClockHz = 99999001U;
	static constexpr size_t kFifoDepth = 32;

	explicit Pl011(Clock &clock) : clock_(clock) {}

	std::string name() const override { return "PL011 UART"; }
	uint32_t read32(uint64_t offset) override;
	void write32(uint64_t offset, uint32_t value) override;
	// The flags and interrupt status change as the FIFO drains, at the
	// finish time of its oldest character; the settings only when written;
	// a read of the data register is a receive FIFO pop.
	uint64_t steadyUntil(uint64_t offset, unsigned bits) override;

	const std::string &sent() const { return sent_; }   // every byte written to the FIFO
	std::function<void(char)> onByte;                    // called with each of them
	// Fault: the transmitter never drains its FIFO.
	void setStuck(bool stuck) { stuck_ = stuck; }
	uint64_t charTicks() const;
	// The characters that went, or are going, on the line, in order (those
	// of a stopped transmitter never do).
	const std::vector<Pl011Char> &line() const { return line_; }

private:
	void drain();

	Clock &clock_;
	std::deque<uint64_t> fifo_;   // board time each queued character finishes
	std::string sent_;
	std::vector<Pl011Char> line_;
	uint32_t ibrd_ = 54, fbrd_ = 16;   // 99,999,001 Hz / (16 x 115200) = 54.25
	uint32_t lcr_ = 0x70;              // 8 bits, FIFOs enabled
	uint32_t cr_ = 0x301;              // UART, TX and RX enabled
	uint32_t imsc_ = 0, ifls_ = 0x12, dmacr_ = 0, ilpr_ = 0;
	bool stuck_ = false;
};

} // namespace sim
