// The processing system's I2C controller as a bus master (and, minimally,
// as a slave receiver): control, status, address, data FIFO, interrupt
// status and mask, transfer size, slave-monitor pause and time-out.
//
// Behaviour the driver relies on:
// - One 16-byte FIFO, for sending or receiving by the direction bit.
//   Writing DATA with the FIFO full sets TX_OVR and drops the byte;
//   reading it empty sets RX_UNF. CLR_FIFO (self-clearing) empties the FIFO
//   and the transfer size.
// - Writing ADDR in master mode starts a transfer: start condition, the
//   address byte (after the bus is free: an address written during a stop
//   waits for it), then data bytes of 9 bit times each at the SCL rate
//   input / (22 x (DIV_A + 1) x (DIV_B + 1)), then a stop (1 bit time).
// - Sending: bytes leave the FIFO one by one; the transfer size register
//   reads the bytes still in the FIFO. When the FIFO runs dry the transfer
//   ends with a stop and COMP, or, with HOLD set, COMP is raised and the
//   bus held (SCL low) until more data, a new address (repeated start) or
//   HOLD is cleared (stop).
// - Receiving: the transfer size counts the bytes still to receive. A full
//   FIFO stretches the clock until the program takes a byte. When the count
//   reaches 0 the transfer ends with a stop and COMP, or with HOLD set COMP
//   is raised and the bus held. DATA: the FIFO holds 14 bytes or more
//   (receiving) or 2 bytes or fewer (sending).
// - No acknowledge of the address or of a written byte: NACK, then a stop
//   without COMP. Bus active (SR.BA) from the start to the end of the stop
//   and while the bus is held, or while something else holds the bus.
// - TO: the bus has been held (HOLD, or a stalled transfer) for longer than
//   the time-out register's value + 1 in SCL periods.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "core/bus.h"
#include "iic/iic_bus.h"

namespace sim {

// One stretch of bit times this controller put on its bus, as the wire
// carried it. Slots follow each other in board time; between them the
// bus stays as the last slot left it (SCL low while the bus is held or a
// clock stretched, both lines high after a stop).
struct IicWireSlot {
	enum class Kind : uint8_t {
		Start,        // 1 bit time: a start, or a repeated start from a held bus
		Byte,         // 9 bit times: eight data bits and the acknowledge
		Stop,         // 1 bit time
		LostArbitration,   // 21 bit times: start, our first address bit lost, the winner's transfer
		Release,      // the controller let go of the bus mid-transfer (left master mode)
		SdaHeld,      // from here a device holds SDA low for good
	};
	Kind kind;
	uint64_t tick;       // board time the slot begins
	uint64_t bitTicks;   // one bit time at the clock programmed then
	uint8_t byte = 0xFF; // Byte: the data bits, most significant first; LostArbitration: our address byte
	bool ack = false;    // Byte: the ninth bit was pulled low
};

class IicController : public Device {
public:
	static constexpr uint64_t kSize = 0x10000;
	static constexpr size_t kFifoDepth = 16;

	IicController(std::string name, Clock &clock, IicBus &bus, uint32_t inputClockHz);

	std::string name() const override { return name_; }
	uint32_t read32(uint64_t offset) override;
	void write32(uint64_t offset, uint32_t value) override;

	// Brings the model up to the current board time.
	void update();

	uint32_t sclHz() const;
	uint64_t bitTicks() const;
	bool busActive() const;
	// The interrupt line: an enabled event is latched.
	bool interruptPending()
	{
		update();
		return (isr_ & ~imr_ & 0x2FFU) != 0;
	}
	unsigned transfersStarted() const { return transfers_; }

	// Fault hooks.
	// Arbitration is lost to another master in transfer number n (1 = first).
	void loseArbitrationOnTransfer(unsigned n) { arbLostOn_ = n; }
	// After the address, SCL stays low for good (a target stretching the
	// clock forever): no byte moves, no COMP, the bus stays active.
	void setNeverComplete(bool on) { neverComplete_ = on; }
	// The next received byte finds no room: RX_OVR, and the byte is lost.
	void overflowNextReceive() { overflowNext_ = true; }
	// Bit 0 of the transfer size register stuck at 1: the register never
	// reads 0, so it never reads cleared (after CLR_FIFO, a write of 0, or a
	// transfer's end).
	void setTransferSizeBit0Stuck(bool on) { tsStuck_ = on; }
	bool transferSizeRead() const { return tsRead_; }

	// Slave side: another master writes bytes to this controller's address
	// (controller in slave mode, ADDR holding that address). True when the
	// controller was addressed.
	bool externalMasterWrite(uint16_t address, const std::vector<uint8_t> &bytes);

	// What the controller has put on the wire so far, slot by slot. A slot
	// is recorded when it begins; a byte's bits and acknowledge once it has
	// moved.
	const std::vector<IicWireSlot> &wire() const { return wire_; }

private:
	enum class Phase { Idle, WaitBus, Address, Write, Read, ReadFull, Hold, Stop, Stalled, ArbLost, Foreign, Monitor };

	bool receiving() const;
	void startTransfer(uint64_t t);
	void step();
	void beginWriteByte(uint64_t t);
	void beginReadByte(uint64_t t);
	void beginStop(uint64_t t, bool comp);
	void hold(uint64_t t);
	void setIsr(uint32_t bits) { isr_ |= bits; }
	void slot(IicWireSlot::Kind kind, uint64_t t, uint8_t byte = 0xFF)
	{
		wire_.push_back({kind, t, bitTicks(), byte, false});
	}
	void addressSlots(uint64_t t);
	void addressAcknowledged(bool ack);
	void busStop(uint64_t t);

	std::string name_;
	Clock &clock_;
	IicBus &bus_;
	uint32_t inputHz_;

	uint32_t cr_ = 0, addr_ = 0, isr_ = 0, ts_ = 0, pause_ = 0, timeout_ = 0xFF, imr_ = 0x2FF;
	bool rxovf_ = false;
	std::deque<uint8_t> fifo_;

	Phase phase_ = Phase::Idle;
	uint64_t due_ = 0;        // end of the current step
	uint64_t heldSince_ = 0;  // start of a hold or stall
	bool toRaised_ = false;
	bool reading_ = false;
	bool compAtStop_ = false;
	bool startPending_ = false;   // address written while a stop was going out
	uint8_t shift_ = 0;

	unsigned transfers_ = 0;
	unsigned arbLostOn_ = 0;
	bool neverComplete_ = false;
	bool overflowNext_ = false;
	bool tsStuck_ = false, tsRead_ = false;
	std::vector<IicWireSlot> wire_;
};

} // namespace sim
