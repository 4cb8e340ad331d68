// The octal-SPI flash controller (registers at 0xF1010000, memory-mapped
// port at 0xC0000000) and what it puts on the flash's wire.
//
// Engines, each taking its time in board time from the flash clock (the
// reference clock of 199,998,001 Hz divided by 2 x (MSTR_BAUD_DIV + 1)):
// - STIG: a write of FLASH_CMD_CTRL_REG with CMD_EXEC set starts one
//   command (opcode, optional address, dummy cycles, up to 8 bytes written
//   or read); CMD_EXEC_STATUS reads 1 from that same write until the last
//   clock, then the read data registers hold the answer and STIG_REQ_INT
//   (bit 14) is raised. Every phase runs on the instruction's lanes
//   (INSTR_TYPE of DEV_INSTR_RD_CONFIG_REG); the mode byte is not sent.
// - Indirect read: START of INDIRECT_READ_XFER_CTRL_REG sends one read
//   command (DEV_INSTR_RD_CONFIG_REG, NUM_ADDR_BYTES + 1 address bytes) for
//   NUM_BYTES into the SRAM's read partition ((SRAM_PARTITION_CFG_REG + 1)
//   words of the 256-word SRAM); the clock pauses while the partition is
//   full. The DMA drains it only while the DMA interface is on (ENB_DMA_IF),
//   the multiplexer routes to the DMA, the destination channel is not paused
//   and its source is the trigger address: writing OSPIDMA_DST_SIZE arms it
//   for that many bytes (bits 28:2) at OSPIDMA_DST_ADDR (bits 31:2, the low
//   two bits are not wired) and OSPIDMA_DST_ADDR_MSB; DONE rises when the
//   last word is written. IND_OPS_DONE_STATUS (bit 5) and interrupt bit 2
//   rise when the flash read has ended.
// - Indirect write: START of INDIRECT_WRITE_XFER_CTRL_REG takes NUM_BYTES
//   written by the core into the trigger window (2^IND_RANGE_WIDTH bytes at
//   IND_AHB_ADDR_TRIGGER_REG) through the SRAM's write partition; for each
//   piece up to a page boundary the controller sends WRITE ENABLE (unless
//   bit 8 of DEV_INSTR_WR_CONFIG_REG disables it), the write command, then
//   polls the status with the opcode, bit and polarity of
//   WRITE_COMPLETION_CTRL_REG until POLL_COUNT polls in a row read ready. A
//   core write to a full partition waits.
// - Direct access: with ENB_DIR_ACC_CTLR set and the multiplexer routing to
//   the core, 8-, 16- and 32-bit reads of the window are flash reads at the
//   window offset (plus REMAP_ADDR_REG when ENB_AHB_ADDR_REMAP is set,
//   modulo 2^32) and writes are programmed as in the indirect write. Any
//   other access to the window is refused as a bus fault.
// IDLE (CONFIG_REG bit 31) reads 1 only while no engine is busy.
//
// The PHY: with PHY_MODE_ENABLE set, reads are sampled through the receive
// delay line. Its delay in delay elements is the receive tap in bypass mode
// (PHY_MASTER_CONTROL_REG bit 23, set at reset) and, with the master DLL,
// RX_DECODER_OUTPUT = tap x 31 / 128 (one reference period is 31 elements
// of 160 ps). Data sampled outside the receive window comes back with one
// bit flipped in every byte; so does data sampled in master mode before
// DLL_LOCK. A receive window may need one more dummy clock (the receive
// path's latency). The DLL leaves reset when PHY_CONFIG_RESET is written 1:
// LOOPBACK_LOCK rises kLoopbackLockTicks later, and DLL_LOCK falls at every
// write of PHY_CONFIGURATION_REG and rises kTapLockTicks after it (not
// before the loopback lock).
//
// Chip selects: PERIPH_CS_LINES, a line selected while its bit is 0; the
// flash answers on chip select 0, nothing on chip select 1 (the lines read
// high).
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "core/bus.h"
#include "ospi/nor_flash.h"
#include "ospi/pmc_io.h"

namespace sim {

class OspiController : public Device {
public:
	static constexpr uint64_t kBase = 0xF1010000ULL;
	static constexpr uint64_t kSize = 0x10000ULL;
	static constexpr uint64_t kWindowBase = 0xC0000000ULL;
	static constexpr uint64_t kWindowSize = 0x20000000ULL;
	static constexpr uint32_t kRefClockHz = 199998001U;
	static constexpr unsigned kSramWords = 256;
	static constexpr unsigned kElementsPerPeriod = 31;
	static constexpr uint64_t kLoopbackLockTicks = 200;   // 2 us
	static constexpr uint64_t kTapLockTicks = 50;         // 0.5 us

	// The receive window in delay elements, and whether it needs one more
	// dummy clock.
	struct RxWindow {
		unsigned lo = 10, hi = 22;
		int latency = 0;
	};

	// One command on the wire, with what came back.
	struct Transaction {
		uint64_t start = 0, end = 0;   // end UINT64_MAX: still running
		int cs = -1;                   // chip select, -1 none
		const char *path = "";         // "stig", "indirect read", "indirect write", "direct"
		WireCommand cmd;
		std::vector<uint8_t> in;
		std::string note;
		uint64_t repeat = 1;           // identical commands in a row folded into one
		uint64_t lastStart = 0;
	};

	struct Faults {
		bool neverIdle = false;     // IDLE never reads 1
		bool stigStuck = false;     // a STIG command never completes
		bool dmaStuck = false;      // the DMA never moves data (reads stall with the SRAM full)
		std::set<uint64_t> dmaStuckNth;   // the n-th DMAs move their data but never raise DONE
		bool dllNoLock = false;     // neither lock bit ever rises
		bool noWindow = false;      // every receive tap samples corrupted data
	};

	OspiController(Clock &clock, Bus &bus, IouSlcr &iou, NorFlash *cs0);

	std::string name() const override { return "OSPI controller"; }
	uint32_t read32(uint64_t offset) override;
	void write32(uint64_t offset, uint32_t value) override;

	// The memory-mapped port (the window device forwards here).
	uint32_t portRead(uint64_t offset, unsigned bytes);
	void portWrite(uint64_t offset, unsigned bytes, uint32_t value);

	// The flash reset output of the controller's reset pin: low while
	// RESET_CFG selects it and RESET_PIN is 1.
	bool resetPinHigh() const;
	std::function<void()> onResetPin;

	uint64_t flashClockHz() const;
	// Board ticks that n flash clocks take at the current divisor.
	uint64_t clockTicks(double clocks) const;
	bool idle();
	unsigned rxElements() const;
	// The multiplexer changed: the DMA may take or stop taking data now.
	void routingChanged();

	RxWindow window;
	Faults faults;
	// Which of the named faults came into play.
	struct Acted {
		bool neverIdle = false, stigStuck = false, dllNoLock = false, noWindow = false;
	};
	const Acted &acted() const { return acted_; }
	const std::vector<Transaction> &log() const { return log_; }
	uint64_t dmaTransfers() const { return dmaArms_; }
	bool accessed() const { return accessed_; }
	uint32_t reg(uint64_t offset) const { return regs_[offset / 4]; }

private:
	// Registers, by offset / 4 (the controller block and the DMA channels).
	std::array<uint32_t, 0x2000 / 4> regs_{};

	void sync();
	uint64_t transfer(WireCommand cmd, uint64_t start, const char *path, std::vector<uint8_t> *in, size_t *logIndex);
	double cycles(const WireCommand &c) const;
	WireCommand readCommand(uint32_t addr, unsigned n) const;
	WireCommand writeCommand(uint32_t addr, std::vector<uint8_t> data) const;
	unsigned instrLanes() const;
	void instruction(WireCommand &c, uint8_t opcode, uint8_t ext) const;
	bool phyGood() const;
	void corrupt(std::vector<uint8_t> &in) const;
	void record(const Transaction &t, size_t *logIndex);

	void startStig(uint32_t ctrl);
	void startIndirectRead();
	void runIndirectRead(uint64_t now);
	void produceDone(uint64_t t);
	bool dmaConnected() const;
	void drain(uint64_t t);
	void startIndirectWrite();
	void runWriteEngine(uint64_t now);
	void pushWriteData(uint64_t offset, unsigned bytes, uint32_t value);
	uint32_t pageSize() const;
	bool inTrigger(uint64_t addr, unsigned bytes) const;

	Clock &clock_;
	Bus &bus_;
	IouSlcr &iou_;
	NorFlash *cs0_;
	std::vector<Transaction> log_;

	// STIG
	bool stigBusy_ = false;
	uint64_t stigEnd_ = 0;
	std::vector<uint8_t> stigData_;

	// Indirect read and the SRAM's read partition.
	struct {
		bool active = false;
		uint32_t total = 0, produced = 0;
		std::vector<uint8_t> data;
		uint64_t base = 0;          // bytes from produced0 arrive from base on
		uint32_t produced0 = 0;
		double perByte = 0;         // flash clocks per byte
		bool stalled = false;
		size_t logIndex = 0;
	} ird_;
	std::deque<uint8_t> readSram_;

	// DMA destination channel.
	struct {
		bool armed = false;
		uint64_t dst = 0;
		uint32_t remaining = 0;
		bool stuck = false;    // takes no data
		bool noDone = false;   // never raises DONE
	} dma_;
	uint64_t dmaArms_ = 0;
	bool accessed_ = false;

	// Write engine: indirect writes and direct writes.
	struct Piece {
		uint32_t addr;
		std::vector<uint8_t> data;
		bool indirect;
	};
	struct {
		bool indirect = false;      // an indirect write is taking data
		uint32_t addr = 0;          // next flash address of the indirect write
		uint32_t remaining = 0;     // bytes not yet taken into pieces
		uint32_t unfinished = 0;    // bytes not yet programmed
		std::deque<uint8_t> sram;   // write partition
		std::deque<Piece> queue;    // pieces waiting for the flash
		bool polling = false;
		uint64_t nextPoll = 0;
		unsigned readyPolls = 0;
		uint32_t pieceBytes = 0;
		bool pieceIndirect = false;
		uint64_t freeAt = 0;
	} wr_;

	// PHY / DLL
	uint64_t loopbackAt_ = UINT64_MAX;
	uint64_t dllLockAt_ = UINT64_MAX;
	uint32_t rxTap_ = 0;
	mutable Acted acted_;   // phyGood, a const query, marks noWindow
};

// The controller's memory-mapped port as a bus device.
class OspiWindow : public Device {
public:
	explicit OspiWindow(OspiController &c) : c_(c) {}
	std::string name() const override { return "OSPI memory-mapped port"; }
	uint32_t read32(uint64_t offset) override { return c_.portRead(offset, 4); }
	void write32(uint64_t offset, uint32_t value) override { c_.portWrite(offset, 4, value); }
	uint16_t read16(uint64_t offset) override { return static_cast<uint16_t>(c_.portRead(offset, 2)); }
	void write16(uint64_t offset, uint16_t value) override { c_.portWrite(offset, 2, value); }
	uint8_t read8(uint64_t offset) override { return static_cast<uint8_t>(c_.portRead(offset, 1)); }
	void write8(uint64_t offset, uint8_t value) override { c_.portWrite(offset, 1, value); }

private:
	OspiController &c_;
};

} // namespace sim
