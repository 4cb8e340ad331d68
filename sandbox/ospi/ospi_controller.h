// The octal-SPI flash controller (registers at 0xF1010000, memory-mapped
// port at 0xC0000000) and what it puts on the flash's wire.
//
// Engines, each taking its time in board time from the flash clock (the
// reference clock of 199,998,001 Hz divided by 2 x (MSTR_BAUD_DIV + 1)):
// - STIG: a write of FLASH_CMD_CTRL_REG with CMD_EXEC set starts one
//   command (opcode, optional address, with ENB_MODE_BIT the mode byte of
//   MODE_BIT_CONFIG_REG after it, dummy cycles, up to 8 bytes written or
//   read); CMD_EXEC_STATUS reads 1 from that same write until the last
//   clock, then the read data registers hold the answer and STIG_REQ_INT
//   (bit 14) is raised. Every phase runs on the instruction's lanes
//   (INSTR_TYPE of DEV_INSTR_RD_CONFIG_REG). With STIG_MEM_BANK_EN a read
//   takes 16 << NB_OF_STIG_READ_BYTES bytes (up to 512) into the memory
//   bank instead of the data registers; writing FLASH_COMMAND_CTRL_MEM_REG
//   with TRIGGER_MEM_BANK_REQ fetches the byte at MEM_BANK_ADDR into
//   MEM_BANK_READ_DATA, MEM_BANK_REQ_IN_PROGRESS reading 1 for
//   kMemBankTicks.
// - Indirect read: START of INDIRECT_READ_XFER_CTRL_REG sends one read
//   command (DEV_INSTR_RD_CONFIG_REG, NUM_ADDR_BYTES + 1 address bytes) for
//   NUM_BYTES into the SRAM's read partition ((SRAM_PARTITION_CFG_REG + 1)
//   words of the 256-word SRAM, padded to a whole word at the end); the
//   flash clock pauses while the partition is full. A START while the
//   previous transfer has not completed is ignored.
// - DMA requests: the controller asks its DMA for the partition's data in
//   requests of DMA_PERIPH_CONFIG_REG's sizes, 2^NUM_BURST_REQ_BYTES bytes
//   while at least that many of the transfer are still to be requested,
//   then 2^NUM_SINGLE_REQ_BYTES bytes; a request is raised once the
//   partition holds its bytes. A request larger than the trigger window
//   (2^IND_RANGE_WIDTH bytes, which the DMA reads from) or smaller than
//   the DMA's word is never raised, and neither is one for fewer bytes than
//   the single size: a transfer whose length the sizes do not divide keeps
//   its last bytes in the SRAM, and a DMA waiting for them never finishes.
// - DMA: the destination channel serves requests only while the DMA
//   interface is on (ENB_DMA_IF), the multiplexer routes to the DMA,
//   neither PAUSE_MEM nor PAUSE_STRM of OSPIDMA_DST_CTRL is set (the
//   channel holds no data between its two sides, so either pause stops
//   it) and its source is the trigger address. Writing OSPIDMA_DST_SIZE
//   arms it for that many bytes (bits 28:2) at OSPIDMA_DST_ADDR (bits 31:2,
//   the low two bits are not wired) and OSPIDMA_DST_ADDR_MSB. It moves one
//   word every kDmaWordTicks; DONE rises when its last word is written,
//   and it takes nothing more until armed again.
//   Fields with no effect here: OSPIDMA_DST_CTRL bits 31:2 (the register
//   map names none; the channel's pace is its requests') and
//   OSPIDMA_DST_I_EN (it gates only the channel's interrupt line, which the
//   program does not take; DONE rises in OSPIDMA_DST_I_STS regardless).
// - Completion: IND_OPS_DONE_STATUS (bit 5), interrupt bit 2 and IDLE say
//   that an indirect read has completed only when the flash read has ended
//   and its bytes have all left the SRAM. Bytes nobody drained stay there
//   (SRAM_FILL_REG counts them) for the next DMA armed, unless the
//   transfer is cancelled (bit 1 of INDIRECT_READ_XFER_CTRL_REG), which
//   empties the read partition.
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
// Read data capture. Without the PHY the controller samples each bit half
// a flash clock after the edge that launched it plus the capture delay
// (RD_DATA_CAPTURE_REG bits 4:1) in reference clocks; the bit is valid at
// the pins from kReadLatencyHalfRefs half reference clocks after its edge
// (the flash's output time and the board's round trip) for one flash
// clock. A delay that puts the sample outside that eye corrupts every
// byte: at reference / 2 only delays 2 and 3 work, at reference / 4 delays
// 1 to 4. With PHY_MODE_ENABLE set the receive delay line samples instead:
// its delay in delay elements is the receive tap in bypass mode
// (PHY_MASTER_CONTROL_REG bit 23, set at reset) and, with the master DLL,
// RX_DECODER_OUTPUT = tap x 31 / 128 (one reference period is 31 elements
// of 160 ps), plus 31 elements per reference clock of capture delay. The
// board's receive path has one or more windows of elements (`windows`);
// data sampled outside all of them comes back with one bit flipped in
// every byte, and so does data sampled in master mode before DLL_LOCK. A
// window may need one more dummy clock (the receive path's latency). With
// DQS_ENABLE the PHY samples on the flash's data strobe, which it drives
// only in octal DDR: at double data rate without DQS_ENABLE, or with it
// and no strobe, the data comes back corrupted as well. Without the PHY
// DQS_ENABLE has no effect (the strobe reaches only the PHY). The DLL
// leaves reset when PHY_CONFIG_RESET is written 1: LOOPBACK_LOCK rises
// kLoopbackLockTicks later, and DLL_LOCK falls at every write of
// PHY_CONFIGURATION_REG and rises kTapLockTicks after it (not before the
// loopback lock).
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
	static constexpr uint64_t kDmaWordTicks = 1;          // 10 ns a word
	static constexpr uint64_t kMemBankTicks = 1;          // a memory bank byte fetch
	static constexpr unsigned kMemBankBytes = 512;
	static constexpr unsigned kReadLatencyHalfRefs = 5;   // 12.5 ns

	// A receive window in delay elements, and whether it needs one more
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
		std::vector<std::pair<uint64_t, uint64_t>> earlier;   // start and end of each folded one before the last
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

	std::vector<RxWindow> windows{RxWindow{}};   // the board's receive windows (default 10-22)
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
	const char *capture(const WireCommand &c, int &late) const;
	int selectedCs() const;
	void corrupt(std::vector<uint8_t> &in) const;
	void record(const Transaction &t, size_t *logIndex);

	void startStig(uint32_t ctrl);
	void startIndirectRead();
	void runIndirectRead(uint64_t now);
	void produceByte(uint64_t t);
	void moveWord(uint64_t t);
	bool raiseRequest(uint64_t t);
	void completeIfDrained();
	bool dmaConnected() const;
	void dmaMayHaveConnected(uint64_t now);
	uint32_t readPartitionBytes() const;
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

	// STIG memory bank
	bool stigToBank_ = false;
	std::array<uint8_t, kMemBankBytes> bank_{};
	uint64_t bankReadyAt_ = 0;
	uint8_t bankPrev_ = 0, bankNext_ = 0;   // MEM_BANK_READ_DATA before and after the fetch

	// Indirect read and the SRAM's read partition.
	struct {
		bool active = false;        // not completed: bytes still to come or in the SRAM
		bool flashActive = false;   // the flash read is running
		uint32_t total = 0, produced = 0;
		uint32_t unrequested = 0;   // bytes not yet asked of the DMA
		uint32_t requestLeft = 0;   // bytes of the request the DMA is serving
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
		uint64_t nextWord = 0; // board time of its next word
		bool connected = false;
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
