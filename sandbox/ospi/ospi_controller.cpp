/*
 * Turns register and memory-port accesses into flash commands and gives each a start and end in
 * board time. Nothing runs in the background: sync() brings the software-triggered command, the
 * indirect read with its DMA, and the write engine up to the clock before a register or port
 * access is handled. All three build a WireCommand from the shared register array and pass it to
 * transfer(), which asks the flash for its answer at once and returns the end time. The engines
 * then withhold the results until the clock reaches that time. Deadlines of UINT64_MAX mean the
 * event does not happen.
 */
#include "ospi/ospi_controller.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/sim_types.h"

namespace sim {

namespace {

// Register offsets.
constexpr uint64_t CONFIG = 0x000, RD_INSTR = 0x004, WR_INSTR = 0x008, DEV_DELAY = 0x00C, RD_CAPTURE = 0x010,
		   DEV_SIZE = 0x014, SRAM_PART = 0x018, TRIGGER = 0x01C, DMA_PERIPH = 0x020, REMAP = 0x024,
		   MODE_BIT = 0x028, SRAM_FILL = 0x02C, WR_COMPLETION = 0x038,
		   IRQ_STATUS = 0x040, IRD_CTRL = 0x060, IRD_START = 0x068, IRD_NUM = 0x06C, IWR_CTRL = 0x070,
		   IWR_START = 0x078, IWR_NUM = 0x07C, TRIGGER_RANGE = 0x080, CMD_MEM = 0x08C, CMD_CTRL = 0x090,
		   CMD_ADDR = 0x094,
		   RD_LOWER = 0x0A0, RD_UPPER = 0x0A4, WR_LOWER = 0x0A8, WR_UPPER = 0x0AC, POLL_STATUS = 0x0B0,
		   PHY_CONFIG = 0x0B4, PHY_MASTER = 0x0B8, DLL_LOWER = 0x0BC, DLL_UPPER = 0x0C0, OPCODE_EXT = 0x0E0, OPCODE_EXT_UPPER = 0x0E4,
		   DMA_SRC = 0x1000, DMA_DST = 0x1800, DMA_SIZE = 0x1804, DMA_STS = 0x1808, DMA_CTRL = 0x180C,
		   DMA_I_STS = 0x1814, DMA_DST_MSB = 0x1828;

// CONFIG_REG bits.
constexpr uint32_t ENB_SPI = 1u << 0, PHY_MODE = 1u << 3, RESET_PIN = 1u << 5, RESET_CFG = 1u << 6,
		   ENB_DIR_ACC = 1u << 7, ENB_DMA_IF = 1u << 15, ENB_REMAP = 1u << 16, DTR = 1u << 24,
		   DUAL_BYTE = 1u << 30, IDLE = 1u << 31;
// The first two bits belong to PHY_CONFIG, MASTER_BYPASS to PHY_MASTER.
constexpr uint32_t PHY_RESET = 1u << 30, PHY_RESYNC = 1u << 31, MASTER_BYPASS = 1u << 23;
// The IRQ bits sit in IRQ_STATUS. OPS_DONE sits in both IRD_CTRL and IWR_CTRL and is cleared by
// writing it as 1.
constexpr uint32_t IRQ_IND_DONE = 1u << 2, IRQ_STIG = 1u << 14, OPS_DONE = 1u << 5;
constexpr uint32_t DQS_ENABLE = 1u << 8, MEM_BANK_EN = 1u << 2, ENB_MODE_BIT = 1u << 18;
// CMD_MEM bits that are never stored: write32 strips them and read32 works out busy and data from
// the fetch time.
constexpr uint32_t MEM_BANK_TRIGGER = 1u << 0, MEM_BANK_BUSY = 1u << 1, MEM_BANK_DATA = 0xFF00u;

// Clocks a phase of n bytes takes on its lanes.
double phaseClocks(double bytes, unsigned lanes, bool dtr)
{
	// A started clock counts in full: one byte on eight lanes at double data rate needs half a
	// clock and is charged one.
	return std::ceil(8.0 * bytes / (lanes * (dtr ? 2.0 : 1.0)));
}

// Masks the field itself, so callers only shift it down and may leave higher register bits in
// place.
unsigned lanes(uint32_t type)
{
	return 1u << (type & 3);   // 0: 1 lane, 1: 2, 2: 4, 3: 8
}

// Used by record() to fold repeated commands into one log entry. captureShift is the one field
// left out; the sampled bytes are compared separately.
bool sameCommand(const WireCommand &a, const WireCommand &b)
{
	return a.opcode == b.opcode && a.twoByteOpcode == b.twoByteOpcode && a.opcode2 == b.opcode2 &&
	       a.instrLanes == b.instrLanes && a.addrLanes == b.addrLanes && a.dataLanes == b.dataLanes && a.dtr == b.dtr &&
	       a.addrBytes == b.addrBytes && a.addr == b.addr && a.modeBit == b.modeBit && a.mode == b.mode &&
	       a.dummy == b.dummy && a.out == b.out && a.inBytes == b.inBytes;
}

// Guards the regs_ index in read32 and write32. The gaps between the main block and the two DMA
// blocks are refused.
bool validOffset(uint64_t offset)
{
	return offset < 0x100 || (offset >= DMA_SRC && offset < DMA_SRC + 0x40) ||
	       (offset >= DMA_DST && offset < DMA_DST + 0x40);
}

} // namespace

OspiController::OspiController(Clock &clock, Bus &bus, IouSlcr &iou, NorFlash *cs0)
	: clock_(clock), bus_(bus), iou_(iou), cs0_(cs0)
{
	regs_[CONFIG / 4] = 0x00780000u | 0x3C00u;   // slowest clock, no chip selected, disabled
	regs_[RD_INSTR / 4] = 0x03;
	regs_[WR_INSTR / 4] = 0x02;
	regs_[RD_CAPTURE / 4] = 0x1;
	regs_[DEV_SIZE / 4] = 0x00001002;   // 3 address bytes, 256-byte pages
	// With 0x80 the read partition is (128 + 1) * 4 = 516 bytes; the write partition gets the rest
	// of the SRAM.
	regs_[SRAM_PART / 4] = 0x80;
	regs_[WR_COMPLETION / 4] = 0x00010005;   // poll opcode 0x05, bit 0 clear = ready, one poll
	regs_[PHY_MASTER / 4] = MASTER_BYPASS;
	// An exponent: the trigger window is 2^4 = 16 bytes wide.
	regs_[TRIGGER_RANGE / 4] = 4;
}

// The divider field n divides the reference clock by 2 * (n + 1), so the power-on value 15 gives a
// division by 32.
uint64_t OspiController::flashClockHz() const
{
	return kRefClockHz / (2 * (((regs_[CONFIG / 4] >> 19) & 0xF) + 1));
}

// Takes fractional clocks and rounds up to a tick. Callers holding a delay in reference clocks
// divide it by the flash clock's divisor first, which this multiplies back.
uint64_t OspiController::clockTicks(double clocks) const
{
	const double ref = clocks * 2.0 * static_cast<double>(((regs_[CONFIG / 4] >> 19) & 0xF) + 1);
	return static_cast<uint64_t>(std::ceil(ref * static_cast<double>(kTicksPerSecond) / kRefClockHz));
}

bool OspiController::resetPinHigh() const
{
	const uint32_t c = regs_[CONFIG / 4];
	// The pin is low only while both RESET_CFG and RESET_PIN are set; either one clear leaves it
	// high.
	return !((c & RESET_CFG) && (c & RESET_PIN));
}

bool OspiController::idle()
{
	// A write counts as unfinished until its last piece has been polled ready, even when the
	// indirect transfer itself was cancelled.
	const bool writing = wr_.indirect || wr_.polling || !wr_.queue.empty();
	acted_.neverIdle = acted_.neverIdle || faults.neverIdle;
	return !faults.neverIdle && !stigBusy_ && !ird_.active && !writing;
}

uint32_t OspiController::readPartitionBytes() const
{
	return ((regs_[SRAM_PART / 4] & 0xFF) + 1) * 4;
}

// The instruction lanes come from the read instruction register for writes and software-triggered
// commands too.
unsigned OspiController::instrLanes() const
{
	return lanes(regs_[RD_INSTR / 4] >> 8);
}

unsigned OspiController::rxElements() const
{
	// In bypass the tap is a number of delay elements; otherwise it is a fraction of a clock
	// period in 128ths, so tap 64 gives half of kElementsPerPeriod.
	if (regs_[PHY_MASTER / 4] & MASTER_BYPASS)
		return rxTap_;
	return rxTap_ * kElementsPerPeriod / 128;
}

// How the receive path samples c's data: null when it samples right (late:
// the clocks by which its window samples late), otherwise why what it
// samples is corrupted.
const char *OspiController::capture(const WireCommand &c, int &late) const
{
	late = 0;
	const uint32_t cfg = regs_[CONFIG / 4];
	const uint32_t cap = regs_[RD_CAPTURE / 4];
	const unsigned delay = (cap >> 1) & 0xF;
	if (!(cfg & PHY_MODE)) {
		// Half a flash clock after the launching edge, plus the delay, in
		// half reference clocks; the eye opens kReadLatencyHalfRefs after
		// the edge and lasts one flash clock.
		const unsigned half = ((cfg >> 19) & 0xF) + 1;
		// In half reference clocks, a flash clock is 4 * half. With divider field 3 and delay 1,
		// half is 4 and the sample falls at 2 * (4 + 1) = 10; it must lie in an eye 16 wide.
		const unsigned at = 2 * (half + delay);
		if (at < kReadLatencyHalfRefs)
			return "sampled before the data arrives (capture delay too short for the flash clock)";
		if (at >= kReadLatencyHalfRefs + 4 * half)
			return "sampled after the data has gone (capture delay too long for the flash clock)";
		return nullptr;
	}
	if (faults.noWindow) {
		acted_.noWindow = true;
		return "sampled outside the receive window";
	}
	// The lock matters only outside bypass. Until a PHY_CONFIG write starts a lock that can
	// finish, dllLockAt_ stays ahead of the clock.
	if (!(regs_[PHY_MASTER / 4] & MASTER_BYPASS) && clock_.now() < dllLockAt_)
		return "sampled outside the receive window (DLL not locked)";
	const bool dqs = (cap & DQS_ENABLE) != 0;
	if (c.dtr && !dqs)
		return "sampled at double data rate without the data strobe (DQS_ENABLE clear)";
	// The strobe exists only when chip select 0 is chosen and its flash is already in octal DDR,
	// so switching the controller before the flash spoils the reads.
	if (dqs && !(selectedCs() == 0 && cs0_ != nullptr && cs0_->octalDdr()))
		return "sampled on a data strobe the flash does not drive";
	// The capture delay shifts the sampling point by whole clock periods, while the tap moves it
	// within one. Window bounds are inclusive, and the first match decides the latency.
	const unsigned e = rxElements() + delay * kElementsPerPeriod;
	for (const RxWindow &w : windows)
		if (e >= w.lo && e <= w.hi) {
			late = w.latency;
			return nullptr;
		}
	return "sampled outside the receive window";
}

int OspiController::selectedCs() const
{
	const unsigned csLines = (regs_[CONFIG / 4] >> 10) & 0xF;
	return !(csLines & 1) ? 0 : !(csLines & 2) ? 1 : -1;
}

void OspiController::corrupt(std::vector<uint8_t> &in) const
{
	// Flips one bit in every byte, so no byte survives by luck. The pattern depends only on the
	// position, so repeated bad reads still compare equal in the log.
	for (size_t i = 0; i < in.size(); i++)
		in[i] ^= static_cast<uint8_t>(1u << (i % 8));
}

// The opcode phase: DTR from CONFIG_REG; with two-byte opcodes the second
// byte is the extension, and at DTR without them the opcode goes out on both
// edges of its clock.
void OspiController::instruction(WireCommand &c, uint8_t opcode, uint8_t ext) const
{
	const uint32_t cfg = regs_[CONFIG / 4];
	c.opcode = opcode;
	c.instrLanes = instrLanes();
	c.dtr = (cfg & DTR) != 0;
	// The extension byte takes precedence over the repeated opcode when both conditions hold.
	if (cfg & DUAL_BYTE) {
		c.twoByteOpcode = true;
		c.opcode2 = ext;
	} else if (c.dtr && c.instrLanes == 8) {
		c.twoByteOpcode = true;
		c.opcode2 = opcode;
	}
}

double OspiController::cycles(const WireCommand &c) const
{
	// Phases are rounded up one by one. An octal DDR read with a two-byte opcode, 4 address bytes,
	// 16 dummy clocks and 64 data bytes takes 1 + 2 + 16 + 32 = 51 clocks.
	const double edge = c.dtr ? 2.0 : 1.0;
	const double instr = std::ceil(8.0 * (c.twoByteOpcode ? 2 : 1) / (c.instrLanes * edge));
	const double addr = std::ceil(8.0 * c.addrBytes / (c.addrLanes * edge));
	const double mode = c.modeBit ? phaseClocks(1, c.addrLanes, c.dtr) : 0.0;
	const double data = std::ceil(8.0 * static_cast<double>(c.out.size() + c.inBytes) / (c.dataLanes * edge));
	return instr + addr + mode + c.dummy + data;
}

void OspiController::record(const Transaction &t, size_t *logIndex)
{
	// A caller that wants the index gets an entry of its own, because it changes that entry's end
	// later. Other commands merge with the last entry when chip, path, command, answer and note
	// all match.
	if (logIndex == nullptr && !log_.empty()) {
		Transaction &p = log_.back();
		if (p.end != UINT64_MAX && p.cs == t.cs && std::strcmp(p.path, t.path) == 0 && sameCommand(p.cmd, t.cmd) &&
		    p.in == t.in && p.note == t.note) {
			// The previous occurrence's span is kept before lastStart and end move on to the new
			// one.
			p.earlier.emplace_back(p.lastStart, p.end);
			p.repeat++;
			p.lastStart = t.start;
			p.end = t.end;
			return;
		}
	}
	log_.push_back(t);
	log_.back().lastStart = t.start;
	// An index rather than a pointer, since the log may reallocate as it grows.
	if (logIndex != nullptr)
		*logIndex = log_.size() - 1;
}

uint64_t OspiController::transfer(WireCommand cmd, uint64_t start, const char *path, std::vector<uint8_t> *in,
				  size_t *logIndex)
{
	const uint32_t cfg = regs_[CONFIG / 4];
	const int cs = selectedCs();
	const uint32_t delay = regs_[DEV_DELAY / 4];
	// The two low bytes of DEV_DELAY are already in reference clocks, so they are added after the
	// flash clocks have been converted.
	const double ref = cycles(cmd) * 2.0 * (((cfg >> 19) & 0xF) + 1) + (delay & 0xFF) + ((delay >> 8) & 0xFF);
	// At least one tick long, so that time moves forward with each command.
	const uint64_t end = start + std::max<uint64_t>(1, static_cast<uint64_t>(std::ceil(
								  ref * static_cast<double>(kTicksPerSecond) / kRefClockHz)));
	int late = 0;
	// A command that samples nothing cannot fail in the receive path, whatever its settings.
	const char *bad = cmd.inBytes != 0 ? capture(cmd, late) : nullptr;
	cmd.captureShift = late;

	Transaction t;
	t.start = start;
	t.end = end;
	t.cs = cs;
	t.path = path;
	if (cs == 0 && cs0_ != nullptr)
		t.in = cs0_->command(cmd, start, end, t.note);
	else {
		t.in.assign(cmd.inBytes, 0xFF);
		t.note = cs < 0 ? "no chip selected" : "nothing on chip select 1";
	}
	// Bad sampling spoils only what the controller receives. The flash has already acted on the
	// command.
	if (bad != nullptr) {
		corrupt(t.in);
		t.note += std::string(t.note.empty() ? "" : "; ") + bad;
	}
	t.cmd = std::move(cmd);
	if (in != nullptr)
		*in = t.in;
	record(t, logIndex);
	return end;
}

WireCommand OspiController::readCommand(uint32_t addr, unsigned n) const
{
	const uint32_t rd = regs_[RD_INSTR / 4];
	WireCommand c;
	instruction(c, static_cast<uint8_t>(rd), static_cast<uint8_t>(regs_[OPCODE_EXT / 4] >> 24));
	// This comes after instruction(), so the bit alone never adds a second opcode byte.
	if (rd & (1u << 10))   // DDR_EN: the read runs at double data rate
		c.dtr = true;
	c.addrLanes = lanes(rd >> 12);
	c.dataLanes = lanes(rd >> 16);
	c.addrBytes = (regs_[DEV_SIZE / 4] & 0xF) + 1;
	if (c.addrBytes > 4)
		c.addrBytes = 4;
	// Drops address bits that are not sent: with 3 bytes, 0x01234567 becomes 0x234567. Four bytes
	// are handled apart because a shift by 32 would be undefined.
	c.addr = c.addrBytes < 4 ? addr & ((1u << (8 * c.addrBytes)) - 1) : addr;
	c.dummy = (rd >> 24) & 0x1F;
	c.inBytes = n;
	return c;
}

WireCommand OspiController::writeCommand(uint32_t addr, std::vector<uint8_t> data) const
{
	const uint32_t wr = regs_[WR_INSTR / 4];
	WireCommand c;
	instruction(c, static_cast<uint8_t>(wr), static_cast<uint8_t>(regs_[OPCODE_EXT / 4] >> 16));
	c.addrLanes = lanes(wr >> 12);
	c.dataLanes = lanes(wr >> 16);
	c.addrBytes = std::min<unsigned>((regs_[DEV_SIZE / 4] & 0xF) + 1, 4);
	c.addr = c.addrBytes < 4 ? addr & ((1u << (8 * c.addrBytes)) - 1) : addr;
	c.dummy = (wr >> 24) & 0x1F;
	c.out = std::move(data);
	return c;
}

// ---- register access -------------------------------------------------------

uint32_t OspiController::read32(uint64_t offset)
{
	if (!validOffset(offset))
		refuse(offset, "no controller register here");
	accessed_ = true;
	// Work due by now must finish first, so that the status bits and data registers below show it.
	sync();
	const uint64_t now = clock_.now();
	const uint32_t v = regs_[offset / 4];
	switch (offset) {
	case CONFIG: return (v & ~IDLE) | (idle() ? IDLE : 0);
	case CMD_CTRL: return (v & ~3u) | (stigBusy_ ? 3u : 0u);
	case IRD_CTRL: return (v & OPS_DONE) | (ird_.active ? 4u : 0u);
	case IWR_CTRL: return (v & OPS_DONE) | (wr_.indirect ? 4u : 0u);
	case DLL_LOWER: return (now >= dllLockAt_ ? 1u : 0u) | (now >= loopbackAt_ ? 0x8000u : 0u);
	case DLL_UPPER: return rxElements();
	case DMA_STS: return dma_.armed ? 1u : 0u;
	case SRAM_FILL:
		// Fill levels count started words, so 5 bytes read as 2. The read partition is in the low
		// half, the write partition in the high half.
		return static_cast<uint32_t>((readSram_.size() + 3) / 4) |
		       static_cast<uint32_t>((wr_.sram.size() + 3) / 4) << 16;
	case CMD_MEM:
		// Until the fetch ends, the busy bit is set and the previously fetched byte still shows.
		return v | (now < bankReadyAt_ ? MEM_BANK_BUSY : 0u) |
		       static_cast<uint32_t>(now < bankReadyAt_ ? bankPrev_ : bankNext_) << 8;
	default: return v;
	}
}

void OspiController::write32(uint64_t offset, uint32_t value)
{
	if (!validOffset(offset))
		refuse(offset, "no controller register here");
	accessed_ = true;
	// Events up to now run under the old register values before the new one takes effect.
	sync();
	const uint64_t now = clock_.now();
	uint32_t &r = regs_[offset / 4];
	switch (offset) {
	case CONFIG: {
		const bool pinBefore = resetPinHigh();
		r = value & ~IDLE;
		// The callback runs on a level change only; rewriting the same level does not disturb the
		// flash.
		if (resetPinHigh() != pinBefore && onResetPin)
			onResetPin();
		break;
	}
	case IRQ_STATUS:
	case DMA_I_STS:
		// Write one to clear: writing 0x4000 to a status of 0x4004 leaves 0x0004.
		r &= ~value;
		break;
	case IRD_CTRL:
		if (value & 0x2) {   // cancel: the transfer ends, its bytes are dropped
			ird_.active = ird_.flashActive = false;
			ird_.unrequested = ird_.requestLeft = 0;
			readSram_.clear();
		}
		// Clearing precedes starting, so 0x21 works as one write. The other way round, the done
		// bit of a zero-length read, which completes at once, would be lost.
		if (value & OPS_DONE)
			r &= ~OPS_DONE;
		if (value & 0x1)
			startIndirectRead();
		break;
	case IWR_CTRL:
		// Only bytes still in the partition are dropped. Pieces already in the queue go on to the
		// flash.
		if (value & 0x2) {
			wr_.indirect = false;
			wr_.sram.clear();
		}
		if (value & OPS_DONE)
			r &= ~OPS_DONE;
		if (value & 0x1)
			startIndirectWrite();
		break;
	case CMD_CTRL:
		r = value & ~3u;
		if (value & 1)
			startStig(value);
		break;
	case CMD_MEM:
		r = value & ~(MEM_BANK_TRIGGER | MEM_BANK_BUSY | MEM_BANK_DATA);
		// A trigger during a running fetch is ignored. The byte is taken now but hidden until
		// bankReadyAt_.
		if ((value & MEM_BANK_TRIGGER) && now >= bankReadyAt_) {   // fetch the byte at MEM_BANK_ADDR
			bankPrev_ = bankNext_;
			bankNext_ = bank_[(r >> 20) & (kMemBankBytes - 1)];
			bankReadyAt_ = now + kMemBankTicks;
		}
		break;
	case RD_LOWER:
	case RD_UPPER:
	case DLL_LOWER:
	case DLL_UPPER:
	case DMA_STS:
	case SRAM_FILL:
		break;   // read-only
	case PHY_CONFIG: {
		const uint32_t before = r;
		r = value;
		acted_.dllNoLock = acted_.dllNoLock || (faults.dllNoLock && (value & PHY_RESET));
		// The DLL runs while PHY_RESET is written as 1; writing it as 0 loses both locks.
		if (faults.dllNoLock || !(value & PHY_RESET)) {
			loopbackAt_ = dllLockAt_ = UINT64_MAX;
		} else {
			// The loopback lock is timed from the bit's rising edge. Writing again with the bit
			// still set restarts only the tap lock, which cannot end before the loopback lock plus
			// kTapLockTicks.
			if (!(before & PHY_RESET) || loopbackAt_ == UINT64_MAX)
				loopbackAt_ = now + kLoopbackLockTicks;
			dllLockAt_ = std::max(loopbackAt_, now) + kTapLockTicks;
		}
		// A new tap value takes effect only when written together with PHY_RESYNC.
		if (value & PHY_RESYNC)
			rxTap_ = value & 0x7F;
		break;
	}
	case DMA_DST:
		r = value & ~3u;
		break;
	case DMA_SIZE:
		// Writing the size arms the DMA and latches the destination, so both address registers
		// must be set beforehand. Arms are counted from 1 for the fault list.
		r = value & 0x1FFFFFFCu;
		dmaArms_++;
		dma_.armed = r != 0;
		dma_.dst = (static_cast<uint64_t>(regs_[DMA_DST_MSB / 4] & 0x1FFFF) << 32) | regs_[DMA_DST / 4];
		dma_.remaining = r;
		dma_.stuck = faults.dmaStuck;
		dma_.noDone = faults.dmaStuckNth.count(dmaArms_) != 0;
		dma_.connected = false;   // takes up its requests from now on
		if (r == 0 && !dma_.noDone)
			regs_[DMA_I_STS / 4] |= 0x2;   // nothing to move: done at once
		break;
	default:
		r = value;
		break;
	}
	// Several registers decide whether the DMA is connected, so the check follows every write.
	dmaMayHaveConnected(now);
	sync();
}

void OspiController::routingChanged()
{
	sync();
	dmaMayHaveConnected(clock_.now());
}

void OspiController::sync()
{
	const uint64_t now = clock_.now();
	// The answer was fetched when the command started; it reaches the registers or the bank only
	// at its end time.
	if (stigBusy_ && now >= stigEnd_) {
		stigBusy_ = false;
		if (stigToBank_) {
			std::copy_n(stigData_.begin(), std::min<size_t>(stigData_.size(), kMemBankBytes), bank_.begin());
		} else {
			// Answers shorter than 8 bytes are padded with zeros, so nothing from an earlier
			// command remains in either register.
			uint8_t b[8] = {};
			std::copy_n(stigData_.begin(), std::min<size_t>(stigData_.size(), 8), b);
			regs_[RD_LOWER / 4] = b[0] | b[1] << 8 | b[2] << 16 | static_cast<uint32_t>(b[3]) << 24;
			regs_[RD_UPPER / 4] = b[4] | b[5] << 8 | b[6] << 16 | static_cast<uint32_t>(b[7]) << 24;
		}
		regs_[IRQ_STATUS / 4] |= IRQ_STIG;
	}
	runIndirectRead(now);
	runWriteEngine(now);
}

// ---- STIG ------------------------------------------------------------------

void OspiController::startStig(uint32_t ctrl)
{
	// A start is ignored while the controller is disabled or a command is still running.
	if (!(regs_[CONFIG / 4] & ENB_SPI) || stigBusy_)
		return;
	stigBusy_ = true;
	if (faults.stigStuck) {
		acted_.stigStuck = true;
		stigEnd_ = UINT64_MAX;
		return;
	}
	WireCommand c;
	instruction(c, static_cast<uint8_t>(ctrl >> 24), static_cast<uint8_t>(regs_[OPCODE_EXT / 4]));
	// Address and data use the instruction's lanes here, not the lane fields of the read and write
	// registers.
	c.addrLanes = c.dataLanes = c.instrLanes;
	if (ctrl & (1u << 19)) {
		c.addrBytes = ((ctrl >> 16) & 3) + 1;
		const uint32_t a = regs_[CMD_ADDR / 4];
		c.addr = c.addrBytes < 4 ? a & ((1u << (8 * c.addrBytes)) - 1) : a;
	}
	if (ctrl & ENB_MODE_BIT) {
		c.modeBit = true;
		c.mode = static_cast<uint8_t>(regs_[MODE_BIT / 4]);
	}
	c.dummy = (ctrl >> 7) & 0x1F;
	if (ctrl & (1u << 15)) {
		const unsigned n = ((ctrl >> 12) & 7) + 1;
		const uint64_t data = regs_[WR_LOWER / 4] | static_cast<uint64_t>(regs_[WR_UPPER / 4]) << 32;
		// The lowest byte of WR_LOWER goes out first.
		for (unsigned i = 0; i < n; i++)
			c.out.push_back(static_cast<uint8_t>(data >> (8 * i)));
	}
	stigToBank_ = false;
	if (ctrl & (1u << 23)) {
		stigToBank_ = (ctrl & MEM_BANK_EN) != 0;
		// Bank reads are 16 bytes shifted by the field, capped at 5: 0 gives 16 bytes, 5 and above
		// give 512. Register reads take 1 to 8 bytes.
		c.inBytes = stigToBank_ ? 16u << std::min<unsigned>((regs_[CMD_MEM / 4] >> 16) & 7, 5)
					: ((ctrl >> 20) & 7) + 1;
	}
	stigEnd_ = transfer(std::move(c), clock_.now(), "stig", &stigData_, nullptr);
}

// ---- indirect read and DMA -------------------------------------------------

void OspiController::startIndirectRead()
{
	if (!(regs_[CONFIG / 4] & ENB_SPI) || ird_.active)
		return;
	const uint64_t now = clock_.now();
	const uint32_t n = regs_[IRD_NUM / 4];
	ird_.active = true;
	// flashActive ends with the last byte from the flash; active lasts until the DMA has also
	// emptied the partition.
	ird_.flashActive = n != 0;
	ird_.total = ird_.unrequested = n;
	ird_.requestLeft = 0;
	ird_.produced = ird_.produced0 = 0;
	ird_.stalled = false;
	readSram_.clear();
	if (n == 0) {
		completeIfDrained();
		return;
	}
	WireCommand c = readCommand(regs_[IRD_START / 4], n);
	const double edge = c.dtr ? 2.0 : 1.0;
	// Flash clocks per byte: 8 on one lane at single rate, 0.5 on eight lanes at double rate.
	ird_.perByte = 8.0 / (c.dataLanes * edge);
	// The same command without its data phase gives the time at which the first byte starts.
	WireCommand head = c;
	head.inBytes = 0;
	const uint32_t delay = regs_[DEV_DELAY / 4];
	ird_.base = now + clockTicks(cycles(head) + (delay & 0xFF) / (2.0 * (((regs_[CONFIG / 4] >> 19) & 0xF) + 1)));
	// All bytes are fetched now into ird_.data and released one at a time by produceByte(), which
	// also corrects the logged end.
	transfer(std::move(c), now, "indirect read", &ird_.data, &ird_.logIndex);
}

// The flash read and the DMA, event by event in board time up to now.
void OspiController::runIndirectRead(uint64_t now)
{
	// Picks the earlier of the next flash byte and the next DMA word until both lie after now. On
	// a tie the DMA goes first, which makes room before the next byte arrives.
	for (;;) {
		uint64_t produce = UINT64_MAX, move = UINT64_MAX;
		// Computed from the base rather than from the previous byte, so that rounding does not add
		// up over a long read.
		if (ird_.flashActive && !ird_.stalled)
			produce = ird_.base + clockTicks((ird_.produced - ird_.produced0 + 1) * ird_.perByte);
		if (ird_.requestLeft != 0 && dmaConnected())
			move = dma_.nextWord;
		if (produce > now && move > now)
			break;
		if (move <= produce)
			moveWord(move);
		else
			produceByte(produce);
	}
}

void OspiController::produceByte(uint64_t t)
{
	readSram_.push_back(ird_.data[ird_.produced++]);
	if (ird_.produced == ird_.total) {
		// moveWord() takes four bytes at a time, so the tail is filled to a whole word: 6 bytes
		// become 8.
		while (readSram_.size() % 4)
			readSram_.push_back(0x00);
		ird_.flashActive = false;
		ird_.data.clear();
		log_[ird_.logIndex].end = t + 1;
	} else if (readSram_.size() >= readPartitionBytes()) {
		ird_.stalled = true;   // the flash clock pauses until the DMA makes room
	}
	raiseRequest(t);
	completeIfDrained();
}

void OspiController::moveWord(uint64_t t)
{
	uint8_t *p = bus_.dmaPointer("OSPI DMA", dma_.dst, 4);
	for (int i = 0; i < 4; i++) {
		p[i] = readSram_.front();
		readSram_.pop_front();
	}
	dma_.dst += 4;
	dma_.remaining -= 4;
	ird_.requestLeft -= 4;
	dma_.nextWord = t + kDmaWordTicks;
	if (dma_.remaining == 0) {
		dma_.armed = false;
		// With this fault the DMA still moves its data and disarms, but software sees no done bit.
		if (!dma_.noDone)
			regs_[DMA_I_STS / 4] |= 0x2;   // DONE
	}
	// Production restarts from this moment and this byte count; keeping the old base would make
	// the paused bytes arrive all at once.
	if (ird_.stalled && readSram_.size() < readPartitionBytes()) {
		ird_.stalled = false;
		ird_.base = t;
		ird_.produced0 = ird_.produced;
	}
	raiseRequest(t);
	completeIfDrained();
}

// The next request, when the DMA can take one and the partition holds its
// bytes: a burst while a burst's worth is still to be requested, then
// singles.
bool OspiController::raiseRequest(uint64_t t)
{
	if (!ird_.active || ird_.requestLeft != 0 || !dmaConnected())
		return false;
	const uint32_t p = regs_[DMA_PERIPH / 4];
	const uint64_t burst = 1ULL << ((p >> 8) & 0xF), single = 1ULL << (p & 0xF);
	const uint64_t window = 1ULL << (regs_[TRIGGER_RANGE / 4] & 0xF);
	// With burst 64 and single 4, a 100-byte read is requested as one burst and then 9 singles.
	const uint64_t size = ird_.unrequested >= burst ? burst : single;
	// A request needs at least one word, must fit the trigger window and must already be in the
	// partition. Otherwise it waits for a later event.
	if (size < 4 || size > window || size > ird_.unrequested || readSram_.size() < size)
		return false;
	ird_.unrequested -= static_cast<uint32_t>(size);
	ird_.requestLeft = static_cast<uint32_t>(size);
	// Keeps the word pace across requests, so a new request cannot move a word earlier than the
	// last one allows.
	dma_.nextWord = std::max(dma_.nextWord, t + kDmaWordTicks);
	return true;
}

void OspiController::completeIfDrained()
{
	if (!ird_.active || ird_.flashActive || !readSram_.empty())
		return;
	ird_.active = false;
	regs_[IRD_CTRL / 4] |= OPS_DONE;
	regs_[IRQ_STATUS / 4] |= IRQ_IND_DONE;
}

bool OspiController::dmaConnected() const
{
	// The DMA's source must equal the trigger address, and the multiplexer must route the
	// controller to the DMA rather than to the core.
	return dma_.armed && !dma_.stuck && (regs_[CONFIG / 4] & ENB_DMA_IF) && !iou_.directSelected() &&
	       !(regs_[DMA_CTRL / 4] & 3) && regs_[DMA_SRC / 4] == regs_[TRIGGER / 4];
}

// After a register write or a multiplexer change at now: a DMA that has
// just been connected takes its first word no earlier than a word's time
// from now, and a request may be raised.
void OspiController::dmaMayHaveConnected(uint64_t now)
{
	const bool c = dmaConnected();
	// Acts only on the change to connected. Otherwise an old nextWord would let words move at
	// times before the connection.
	if (c && !dma_.connected) {
		dma_.nextWord = now + kDmaWordTicks;
		raiseRequest(now);
	}
	dma_.connected = c;
}

// ---- indirect and direct writes ---------------------------------------------

uint32_t OspiController::pageSize() const
{
	const uint32_t p = (regs_[DEV_SIZE / 4] >> 4) & 0xFFF;
	// Zero falls back to 256, which also keeps the modulo in runWriteEngine() from dividing by
	// zero.
	return p != 0 ? p : 256;
}

void OspiController::startIndirectWrite()
{
	if (!(regs_[CONFIG / 4] & ENB_SPI) || wr_.indirect)
		return;
	wr_.indirect = true;
	wr_.addr = regs_[IWR_START / 4];
	// remaining counts bytes not yet cut into pieces, unfinished those whose program has not yet
	// been polled ready.
	wr_.remaining = wr_.unfinished = regs_[IWR_NUM / 4];
	wr_.sram.clear();
	runWriteEngine(clock_.now());
}

bool OspiController::inTrigger(uint64_t addr, unsigned bytes) const
{
	const uint64_t base = regs_[TRIGGER / 4];
	const uint64_t width = 1ULL << (regs_[TRIGGER_RANGE / 4] & 0xF);
	// The whole access must fit: in a 16-byte window, 4 bytes at offset 12 are taken, at offset 14
	// they are not.
	return addr >= base && addr + bytes <= base + width;
}

void OspiController::runWriteEngine(uint64_t now)
{
	const uint32_t wcc = regs_[WR_COMPLETION / 4];
	// The write partition is what the read partition leaves over. It can be 0, and the code below
	// then works with single bytes.
	const size_t cap = (kSramWords - std::min<unsigned>((regs_[SRAM_PART / 4] & 0xFF) + 1, kSramWords)) * 4;
	for (;;) {
		// Whole pieces of the indirect write's data: up to a page boundary,
		// at most what the write partition holds.
		while (wr_.indirect && wr_.remaining != 0) {
			// The flash wraps inside its page, so a piece must not cross the boundary: 40 bytes
			// from 0xF0 with 256-byte pages go out as 16 and then 24.
			const uint32_t toPage = pageSize() - wr_.addr % pageSize();
			const uint32_t len = std::min<uint32_t>({wr_.remaining, toPage, static_cast<uint32_t>(std::max<size_t>(cap, 1))});
			if (wr_.sram.size() < len)
				break;
			Piece p{wr_.addr, std::vector<uint8_t>(wr_.sram.begin(), wr_.sram.begin() + len), true};
			wr_.sram.erase(wr_.sram.begin(), wr_.sram.begin() + len);
			wr_.queue.push_back(std::move(p));
			wr_.addr += len;
			wr_.remaining -= len;
		}
		// One piece at a time: the next one waits until polling has shown the flash ready, as a
		// busy flash would ignore it.
		if (!wr_.polling && !wr_.queue.empty()) {
			Piece p = std::move(wr_.queue.front());
			wr_.queue.pop_front();
			uint64_t t = std::max(wr_.freeAt, now);
			const char *path = p.indirect ? "indirect write" : "direct";
			wr_.pieceIndirect = p.indirect;
			if (!(regs_[WR_INSTR / 4] & (1u << 8))) {   // automatic write enable
				WireCommand wren;
				instruction(wren, 0x06, static_cast<uint8_t>(regs_[OPCODE_EXT_UPPER / 4] >> 16));
				t = transfer(wren, t, path, nullptr, nullptr);
			}
			// The size is taken before the data is moved into the command.
			wr_.pieceBytes = static_cast<uint32_t>(p.data.size());
			t = transfer(writeCommand(p.addr, std::move(p.data)), t, path, nullptr, nullptr);
			wr_.polling = true;
			wr_.readyPolls = 0;
			wr_.nextPoll = t;
		}
		if (!wr_.polling || wr_.nextPoll > now)
			break;
		uint64_t t = wr_.nextPoll;
		bool ready = true;
		if (!(wcc & (1u << 14))) {   // polling not disabled
			WireCommand poll;
			instruction(poll, static_cast<uint8_t>(wcc), static_cast<uint8_t>(regs_[OPCODE_EXT / 4] >> 8));
			poll.addrLanes = poll.dataLanes = poll.instrLanes;
			poll.dummy = (regs_[POLL_STATUS / 4] >> 16) & 0x1F;
			poll.inBytes = 1;
			std::vector<uint8_t> in;
			t = transfer(poll, t, wr_.pieceIndirect ? "indirect write" : "direct", &in, nullptr);
			// The register selects which status bit to test and which level means ready.
			const unsigned bit = (in[0] >> ((wcc >> 8) & 7)) & 1;
			ready = bit == ((wcc >> 13) & 1);
		}
		// The ready polls must be consecutive; a busy one starts the count again.
		wr_.readyPolls = ready ? wr_.readyPolls + 1 : 0;
		const unsigned need = std::max<unsigned>(1, (wcc >> 16) & 0xFF);
		if (wr_.readyPolls < need) {
			// The repetition delay is in reference clocks. The loop then decides whether the next
			// poll is already due.
			wr_.nextPoll = t + clockTicks(((wcc >> 24) & 0xFF) / (2.0 * (((regs_[CONFIG / 4] >> 19) & 0xF) + 1)));
			continue;
		}
		wr_.polling = false;
		wr_.freeAt = t;
		if (wr_.pieceIndirect && wr_.unfinished != 0) {
			wr_.unfinished -= std::min(wr_.unfinished, wr_.pieceBytes);
			if (wr_.unfinished == 0 && wr_.remaining == 0) {
				wr_.indirect = false;
				wr_.pieceIndirect = false;
				regs_[IWR_CTRL / 4] |= OPS_DONE;
				regs_[IRQ_STATUS / 4] |= IRQ_IND_DONE;
			}
		}
	}
	// Completes an indirect write of zero bytes, which never forms a piece.
	if (wr_.indirect && wr_.remaining == 0 && wr_.unfinished == 0) {
		wr_.indirect = false;
		regs_[IWR_CTRL / 4] |= OPS_DONE;
		regs_[IRQ_STATUS / 4] |= IRQ_IND_DONE;
	}
}

void OspiController::pushWriteData(uint64_t offset, unsigned bytes, uint32_t value)
{
	const size_t cap = (kSramWords - std::min<unsigned>((regs_[SRAM_PART / 4] & 0xFF) + 1, kSramWords)) * 4;
	for (unsigned i = 0; i < bytes; i++) {
		// The partition already holds every byte the transfer still expects.
		if (wr_.remaining <= wr_.sram.size())
			return;   // beyond the transfer's byte count: dropped
		// A full write partition holds the core's write until the engine
		// has made room (at most one second of board time).
		const uint64_t giveUp = clock_.now() + kTicksPerSecond;
		while (wr_.sram.size() >= std::max<size_t>(cap, 1)) {
			if (clock_.now() >= giveUp)
				refuse(offset, "write into a full indirect write partition stalled for 1 s");
			// Jumps straight to the next poll where possible, and by at least one tick so that the
			// wait ends.
			const uint64_t next = wr_.polling ? std::max(wr_.nextPoll, clock_.now() + 1) : clock_.now() + 1;
			clock_.advance(next - clock_.now());
			runWriteEngine(clock_.now());
		}
		wr_.sram.push_back(static_cast<uint8_t>(value >> (8 * i)));
	}
	runWriteEngine(clock_.now());
}

// ---- memory-mapped port ---------------------------------------------------

uint32_t OspiController::portRead(uint64_t offset, unsigned bytes)
{
	sync();
	const uint32_t cfg = regs_[CONFIG / 4];
	if (!(cfg & ENB_SPI) || !(cfg & ENB_DIR_ACC) || !iou_.directSelected())
		refuse(offset, !(cfg & ENB_SPI) ? "controller disabled" : !(cfg & ENB_DIR_ACC)
				? "direct access disabled (ENB_DIR_ACC_CTLR clear)"
				: "the multiplexer routes the controller to its DMA, not to the core");
	const uint32_t addr = static_cast<uint32_t>(kWindowBase + offset + ((cfg & ENB_REMAP) ? regs_[REMAP / 4] : 0));
	std::vector<uint8_t> in;
	const uint64_t end = transfer(readCommand(addr, bytes), clock_.now(), "direct", &in, nullptr);
	clock_.advance(end - clock_.now());   // the access waits for the flash
	uint32_t v = 0;
	for (unsigned i = 0; i < bytes; i++)
		v |= static_cast<uint32_t>(in[i]) << (8 * i);
	return v;
}

void OspiController::portWrite(uint64_t offset, unsigned bytes, uint32_t value)
{
	// Finished work is applied first, since it may end the indirect write that decides where this
	// data goes.
	sync();
	const uint32_t cfg = regs_[CONFIG / 4];
	const uint64_t ahb = kWindowBase + offset;
	if (!(cfg & ENB_SPI))
		refuse(offset, "controller disabled");
	if (!iou_.directSelected())
		refuse(offset, "the multiplexer routes the controller to its DMA, not to the core");
	// While an indirect write runs, its trigger window takes precedence over direct access.
	if (wr_.indirect && inTrigger(ahb, bytes)) {
		pushWriteData(offset, bytes, value);
		return;
	}
	if (!(cfg & ENB_DIR_ACC))
		refuse(offset, wr_.indirect ? "outside the indirect trigger window, and direct access disabled"
					    : "direct access disabled (ENB_DIR_ACC_CTLR clear)");
	const uint32_t addr = static_cast<uint32_t>(ahb + ((cfg & ENB_REMAP) ? regs_[REMAP / 4] : 0));
	std::vector<uint8_t> data;
	for (unsigned i = 0; i < bytes; i++)
		data.push_back(static_cast<uint8_t>(value >> (8 * i)));
	// A direct write is posted: it joins the queue behind earlier pieces and, unlike a direct
	// read, does not advance the clock.
	wr_.queue.push_back({addr, std::move(data), false});
	runWriteEngine(clock_.now());
}

} // namespace sim
