// An NS16550-type UART as placed in the programmable logic: the register
// block at offset 0x1000, registers 4 bytes apart, data in the low 8 bits.
//
// The transmitter is a holding register (16-byte FIFO when FCR enables it)
// in front of a shift register. A byte enters the shift register as soon as
// it is free and takes start bit, data bits, parity and stop bits at 16
// input clocks per bit of the divisor in force; the line settings are
// latched when the byte starts. LSR's THRE (bit 5) is set while the holding
// register / FIFO is empty, TEMT (bit 6) once the shift register is idle
// too. A divisor of 0 stops the baud generator. Every byte that reaches the
// line is captured with the settings it was sent with. In loopback mode
// (MCR bit 4) the bytes go to the receiver instead of the line.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "core/bus.h"
#include "core/clock.h"

namespace sim {

struct UartLine {
	uint32_t divisor = 0;
	int dataBits = 5;
	char parity = 'N';       // N, O (odd), E (even), M (mark), S (space)
	int stopHalfBits = 2;    // 2 = 1 stop bit, 3 = 1.5, 4 = 2
	bool brk = false;        // break condition

	bool operator==(const UartLine &o) const
	{
		return divisor == o.divisor && dataBits == o.dataBits && parity == o.parity &&
		       stopHalfBits == o.stopHalfBits && brk == o.brk;
	}
	bool operator!=(const UartLine &o) const { return !(*this == o); }
	double baud(uint32_t inputClockHz) const;
	// "8N1", "7E2", "5N1.5".
	std::string format() const;
	// Half-bit times of one character.
	uint32_t halfBits() const;
};

struct UartByte {
	uint8_t value;       // the data bits as they went on the line
	UartLine line;
	uint64_t startTick;  // start bit begins
	uint64_t endTick;    // stop bits end
};

class Ns16550 : public Device {
public:
	static constexpr uint64_t kBase = 0xA4000000ULL;
	static constexpr uint64_t kSize = 0x10000ULL;
	static constexpr uint64_t kRegs = 0x1000ULL;
	static constexpr size_t kFifoSize = 16;

	Ns16550(Clock &clock, uint32_t inputClockHz);

	std::string name() const override { return "NS16550 UART"; }
	uint32_t read32(uint64_t offset) override;
	void write32(uint64_t offset, uint32_t value) override;
	bool peek32(uint64_t offset, uint32_t &value) override;

	uint32_t inputClockHz() const { return inputClockHz_; }
	// Board ticks one character takes with these settings (0: not sent).
	uint64_t charTicks(const UartLine &line) const;

	// The bytes that have left the transmitter by now.
	const std::vector<UartByte> &sent();
	std::string sentText();
	// Bytes written to THR while the holding register / FIFO was full.
	uint64_t lostBytes() const { return lost_; }
	// Bytes waiting in the transmitter (holding register / FIFO and shifter).
	size_t pending();
	// Settings in force now.
	UartLine line() const;
	uint32_t lineControl() const { return lcr_; }
	uint32_t divisor() const { return dl_; }
	bool fifoEnabled() const { return (fcr_ & 0x01) != 0; }
	bool accessed() const { return accessed_; }

	// A byte arrives from the far end now (into the receive FIFO; when it is
	// full the byte is lost and LSR shows an overrun).
	void receive(uint8_t byte);

	// Fault hook: the transmitter never takes a byte from the holding
	// register, so THRE stays clear once a byte has been written.
	void setStuck(bool stuck) { stuck_ = stuck; }
	bool stuck() const { return stuck_; }

private:
	void sync();
	void startNext(uint64_t tick);
	void rxPush(uint8_t byte);
	// A register's value; a peek leaves the FIFO and the flags a read
	// clears as they are.
	uint32_t readRegister(uint64_t offset, bool peek);
	uint32_t lsr(bool peek);
	uint32_t iir(bool peek);
	size_t rxCapacity() const { return fifoEnabled() ? kFifoSize : 1; }
	size_t txCapacity() const { return fifoEnabled() ? kFifoSize : 1; }

	Clock &clock_;
	uint32_t inputClockHz_;
	uint32_t ier_ = 0, fcr_ = 0, lcr_ = 0, mcr_ = 0, scr_ = 0;
	uint32_t dl_ = 0;                // divisor latch: not set up at reset
	bool overrun_ = false;
	bool thrInterrupt_ = false;      // THRE interrupt pending until IIR read / THR write
	bool stuck_ = false;
	bool accessed_ = false;
	std::deque<uint8_t> tx_;         // holding register / FIFO
	bool shifting_ = false;
	UartByte shift_{};               // the byte in the shift register
	std::deque<uint8_t> rx_;
	std::vector<UartByte> sent_;
	uint64_t lost_ = 0;
};

} // namespace sim
