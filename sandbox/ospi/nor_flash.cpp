/*
 * Decodes each command on the wire in order (reset state, instruction form, opcode, busy, address
 * bytes, lanes) and answers with sampled bytes, or with 0xFF and a note when a check fails. Erases
 * and programs are only queued in op_; settle() applies them to the sparse sub-sector map once
 * their end time has passed, so command() and resetLine() call it before anything else looks at
 * the state. The write enable latch, error bits, addressing mode and octal mode persist between
 * commands and decide how the next one is read.
 */
#include "ospi/nor_flash.h"

#include <algorithm>

#include "core/sim_types.h"

namespace sim {

namespace {

enum class Kind { Id, Status, FlagStatus, ClearFlags, WriteEnable, WriteDisable, Enter4, Exit4, ConfigWrite, ConfigRead,
		  Read, Program, Erase };
enum class Addr { None, Mode, Four };

// Octal DDR forces eight lanes and four address bytes on every command, so only the dummy count
// needs a separate octal column. Addr::Mode means three or four bytes by the current addressing
// mode, Addr::Four always four.
struct CommandInfo {
	uint8_t opcode;
	Kind kind;
	Addr addr;
	unsigned addrLanes, dataLanes;   // in extended SPI
	unsigned dummy;                  // in extended SPI
	unsigned octalDummy;             // in octal DDR
};

constexpr CommandInfo kCommands[] = {
	{0x9F, Kind::Id, Addr::None, 1, 1, 0, 8},
	{0x05, Kind::Status, Addr::None, 1, 1, 0, 8},
	{0x70, Kind::FlagStatus, Addr::None, 1, 1, 0, 8},
	{0x50, Kind::ClearFlags, Addr::None, 1, 1, 0, 0},
	{0x06, Kind::WriteEnable, Addr::None, 1, 1, 0, 0},
	{0x04, Kind::WriteDisable, Addr::None, 1, 1, 0, 0},
	{0xB7, Kind::Enter4, Addr::None, 1, 1, 0, 0},
	{0xE9, Kind::Exit4, Addr::None, 1, 1, 0, 0},
	{0x81, Kind::ConfigWrite, Addr::Mode, 1, 1, 0, 0},
	{0x85, Kind::ConfigRead, Addr::Mode, 1, 1, 8, 8},
	{0x03, Kind::Read, Addr::Mode, 1, 1, 0, 16},
	{0x13, Kind::Read, Addr::Four, 1, 1, 0, 16},
	{0x0B, Kind::Read, Addr::Mode, 1, 1, 8, 16},
	{0x0C, Kind::Read, Addr::Four, 1, 1, 8, 16},
	{0xCC, Kind::Read, Addr::Four, 8, 8, 16, 16},
	{0x02, Kind::Program, Addr::Mode, 1, 1, 0, 0},
	{0x12, Kind::Program, Addr::Four, 1, 1, 0, 0},
	{0x84, Kind::Program, Addr::Four, 1, 8, 0, 0},
	{0x20, Kind::Erase, Addr::Mode, 1, 1, 0, 0},
	{0x21, Kind::Erase, Addr::Four, 1, 1, 0, 0},
};

const CommandInfo *lookup(uint8_t opcode)
{
	for (const CommandInfo &c : kCommands)
		if (c.opcode == opcode)
			return &c;
	return nullptr;
}

// n bytes as the controller samples them: the flash drives src (then its
// lines read high), the controller samples shift clocks later than the flash
// starts driving (earlier when negative), bits clocks carry bitsPerClock bits.
std::vector<uint8_t> sampled(const std::vector<uint8_t> &src, unsigned bitsPerClock, int shiftClocks, size_t n)
{
	// Signed, because sampling may start before the flash drives. One clock late on eight lanes at
	// double rate is 16 bits, so out[0] is src[2]; eight clocks early on one lane makes out[0]
	// 0xFF.
	const int64_t shift = static_cast<int64_t>(shiftClocks) * bitsPerClock;
	auto bit = [&](int64_t i) -> unsigned {   // bit i of the driven stream, MSB first
		if (i < 0 || static_cast<uint64_t>(i) >= src.size() * 8)
			return 1;
		return (src[static_cast<size_t>(i / 8)] >> (7 - i % 8)) & 1;
	};
	std::vector<uint8_t> out(n);
	for (size_t b = 0; b < n; b++) {
		unsigned v = 0;
		for (int k = 0; k < 8; k++)
			v = (v << 1) | bit(static_cast<int64_t>(b) * 8 + k + shift);
		out[b] = static_cast<uint8_t>(v);
	}
	return out;
}

} // namespace

// size must be a power of two and at least one sub-sector: addresses are wrapped with size - 1.
NorFlash::NorFlash(std::array<uint8_t, 8> id, uint64_t size)
	: id_(id), size_(size), eraseTicks_(microsToTicks(50000)), programTicks_(microsToTicks(120))
{
	defaults();
}

// Shared by power-on and reset. It leaves the cells, the latch and the error bits alone;
// resetLine() clears the last two itself.
void NorFlash::defaults()
{
	fourByte_ = false;
	octal_ = false;
	cfg_.fill(0xFF);
}

void NorFlash::load(const std::vector<uint8_t> &image)
{
	// 0xFF is skipped only where no block exists, since that already reads as erased; in an
	// existing block it must overwrite the old byte. Image bytes beyond the device size are
	// dropped.
	for (size_t i = 0; i < image.size() && i < size_; i++)
		if (image[i] != 0xFF || blocks_.count(static_cast<uint32_t>(i / kSubSector)) != 0)
			poke(i, image[i]);
}

uint8_t NorFlash::peek(uint64_t addr) const
{
	auto it = blocks_.find(static_cast<uint32_t>((addr & (size_ - 1)) / kSubSector));
	return it == blocks_.end() ? 0xFF : it->second[addr % kSubSector];
}

// Writes the cell directly, so unlike program() it can turn 0 bits back into 1. A block is created
// only for a value other than 0xFF, which keeps erased areas out of the map.
void NorFlash::poke(uint64_t addr, uint8_t value)
{
	const uint32_t index = static_cast<uint32_t>((addr & (size_ - 1)) / kSubSector);
	auto it = blocks_.find(index);
	if (it == blocks_.end()) {
		if (value == 0xFF)
			return;
		it = blocks_.emplace(index, Block{}).first;
		it->second.fill(0xFF);
	}
	it->second[addr % kSubSector] = value;
}

std::vector<uint8_t> NorFlash::readArray(uint32_t addr, size_t n) const
{
	std::vector<uint8_t> out(n);
	// The sum is taken in 64 bits and wrapped, so a read past the last byte continues at address
	// 0.
	for (size_t i = 0; i < n; i++)
		out[i] = peek((static_cast<uint64_t>(addr) + i) & (size_ - 1));
	return out;
}

void NorFlash::program(uint32_t addr, const std::vector<uint8_t> &data, bool dropBit)
{
	// The page buffer: each byte latched at its offset, a later one
	// replacing an earlier one, so that of a long program the last 256
	// bytes stay.
	const uint32_t page = addr & ~(kPage - 1);
	const uint32_t first = addr & (kPage - 1);
	// int rather than uint8_t, so that -1 can mark an offset without data; 0xFF is a valid data
	// byte. Example: 32 bytes from offset 0xF0 fill 0xF0 to 0xFF, then 0x00 to 0x0F of the same
	// page.
	std::array<int, kPage> latch;
	latch.fill(-1);
	for (size_t i = 0; i < data.size(); i++)
		latch[(first + i) % kPage] = data[i];
	// Starting as true without the fault disables the branch below; with it, only the first byte
	// that would change, counted from the start offset, is spoiled.
	bool dropped = !dropBit;
	for (uint32_t k = 0; k < kPage && k < data.size(); k++) {
		const uint32_t offset = (first + k) % kPage;
		if (latch[offset] < 0)
			continue;
		const uint32_t a = page | offset;
		const uint8_t old = peek(a);
		uint8_t now = old & static_cast<uint8_t>(latch[offset]);
		if (!dropped && now != old) {
			// Example: old 0xFF and now 0xF0 give cleared 0x0F, whose lowest set bit is 0x01, so
			// 0xF1 is stored.
			const uint8_t cleared = old & ~now;
			now |= cleared & static_cast<uint8_t>(-cleared);   // the lowest bit to clear stays 1
			dropped = true;
		}
		poke(a, now);
	}
}

// The checks before an erase or program starts, on the n-th of both kinds:
// true when the flash refuses it with the protection or the supply error.
bool NorFlash::refusedBefore(const char *what, std::string &note)
{
	// The caller has already incremented its own counter, so n counts from 1 and includes this
	// operation. If both faults name n, protection wins.
	const uint64_t n = erases_ + programs_;
	uint8_t bit = 0;
	if (faults.protectError.count(n) != 0) {
		bit = kFlagProtectionError;
		note = std::string("fault: ") + what + " refused, protection error";
	} else if (faults.supplyError.count(n) != 0) {
		bit = kFlagSupplyError;
		note = std::string("fault: ") + what + " refused, supply error";
	}
	if (bit == 0)
		return false;
	const bool erase = std::string(what) == "erase";
	(erase ? refusedErases_ : refusedPrograms_).insert(erase ? erases_ : programs_);
	flagErrors_ |= bit;
	// The caller has already filled in op_ with an end of 0; left in place, the next settle()
	// would carry out the refused operation.
	op_ = Op{};
	wel_ = false;
	return true;
}

void NorFlash::erase(uint32_t addr)
{
	// A missing block reads as 0xFF, so removing the entry is the whole erase. addr must already
	// be wrapped to the device size.
	blocks_.erase(addr / kSubSector);
}

void NorFlash::settle(uint64_t now)
{
	// now == end counts as finished, matching busy(). The latch therefore stays set while the
	// operation runs and falls here.
	if (op_.kind == Op::None || now < op_.end)
		return;
	if (op_.kind == Op::Erase)
		erase(op_.addr);
	else
		program(op_.addr, op_.data, op_.dropBit);
	op_ = Op{};
	wel_ = false;
}

uint8_t NorFlash::flagStatus(uint64_t now) const
{
	return static_cast<uint8_t>((busy(now) ? 0 : kFlagReady) | flagErrors_ | (fourByte_ ? kFlag4Byte : 0));
}

void NorFlash::resetLine(bool high, uint64_t now)
{
	// An operation that ended before this edge must reach the cells first, or the reset below
	// would discard it.
	settle(now);
	if (!high && !inReset_) {
		inReset_ = true;
		resetFrom_ = now;
	} else if (high && inReset_) {
		inReset_ = false;
		// A shorter pulse changes nothing and starts no recovery time; commands during it were
		// still ignored.
		if (now - resetFrom_ >= kResetPulseTicks) {
			op_ = Op{};   // an erase or program in progress is abandoned
			wel_ = false;
			flagErrors_ = 0;
			defaults();
			readyAt_ = now + kResetRecoveryTicks;
		}
	}
}

std::vector<uint8_t> NorFlash::command(const WireCommand &cmd, uint64_t start, uint64_t end, std::string &note)
{
	// Time never runs backwards here: a command that starts before the previous one ended is moved
	// to that end.
	if (start < last_)
		start = last_;
	if (end < start)
		end = start;
	last_ = end;
	settle(start);
	const std::vector<uint8_t> idle(cmd.inBytes, 0xFF);   // nothing driven: the pull-ups

	if (inReset_) {
		note = "held in reset";
		return idle;
	}
	if (start < readyAt_) {
		note = "recovering from reset";
		return idle;
	}
	const bool instrOk = octal_ ? (cmd.instrLanes == 8 && cmd.dtr && cmd.twoByteOpcode && cmd.opcode2 == cmd.opcode)
				    : (cmd.instrLanes == 1 && !cmd.dtr && !cmd.twoByteOpcode);
	if (!instrOk) {
		note = octal_ ? "not an octal DDR instruction" : "not a single-lane instruction";
		return idle;
	}
	const CommandInfo *info = lookup(cmd.opcode);
	if (info == nullptr) {
		note = "unknown command";
		return idle;
	}
	// CLEAR FLAG STATUS is refused as well while busy; only the two status reads pass.
	if (busy(start) && info->kind != Kind::Status && info->kind != Kind::FlagStatus) {
		note = "busy";
		return idle;
	}

	// Example: 0x03 takes 3 bytes at power-on, but 4 after 0xB7 or in octal DDR; 0x13 takes 4 in
	// every mode.
	const unsigned wantAddr = info->addr == Addr::None ? 0 : (info->addr == Addr::Four || fourByte_ || octal_) ? 4 : 3;
	const unsigned wantAddrLanes = octal_ ? 8 : info->addrLanes;
	const unsigned wantDataLanes = octal_ ? 8 : info->dataLanes;
	if (cmd.addrBytes != wantAddr) {
		note = "garbled: " + std::to_string(cmd.addrBytes) + " address bytes, the command takes " +
		       std::to_string(wantAddr);
		return idle;
	}
	if ((wantAddr != 0 && cmd.addrLanes != wantAddrLanes) ||
	    ((!cmd.out.empty() || cmd.inBytes != 0) && cmd.dataLanes != wantDataLanes)) {
		note = "garbled: lanes " + std::to_string(cmd.instrLanes) + "-" + std::to_string(cmd.addrLanes) + "-" +
		       std::to_string(cmd.dataLanes) + " for a " + std::to_string(octal_ ? 8 : 1) + "-" +
		       std::to_string(wantAddrLanes) + "-" + std::to_string(wantDataLanes) + " command";
		return idle;
	}
	const uint32_t addr = wantAddr == 3 ? (cmd.addr & 0xFFFFFF) : cmd.addr;
	// The mode byte: clocks of the dummy phase in a read, the first data
	// byte in a write.
	const unsigned modeClocks = cmd.modeBit ? (8 + cmd.addrLanes * (cmd.dtr ? 2 : 1) - 1) /
							  (cmd.addrLanes * (cmd.dtr ? 2 : 1))
						: 0;
	std::vector<uint8_t> withMode;
	if (cmd.modeBit) {
		withMode.push_back(cmd.mode);
		withMode.insert(withMode.end(), cmd.out.begin(), cmd.out.end());
	}
	const std::vector<uint8_t> &out = withMode.empty() ? cmd.out : withMode;

	// What the flash drives in a read, from its first data clock.
	std::vector<uint8_t> drive;
	// The extra eight bytes also guarantee room for the whole id when fewer bytes are read.
	const size_t n = cmd.inBytes + 8;   // enough for any sampling shift that matters
	switch (info->kind) {
	case Kind::Id:
		drive.assign(n, 0x00);
		std::copy(id_.begin(), id_.end(), drive.begin());
		break;
	case Kind::Status:
		drive.assign(n, static_cast<uint8_t>((busy(start) ? 1 : 0) | (wel_ ? 2 : 0)));
		break;
	case Kind::FlagStatus:
		drive.assign(n, flagStatus(start));
		break;
	case Kind::ConfigRead:
		for (size_t i = 0; i < n; i++)
			drive.push_back(cfg_[(addr + i) & 7]);
		break;
	case Kind::Read:
		drive = readArray(mask(addr), n);
		break;
	case Kind::ClearFlags:
		flagErrors_ = 0;
		break;
	case Kind::WriteEnable:
		wel_ = true;
		break;
	case Kind::WriteDisable:
		wel_ = false;
		break;
	case Kind::Enter4:
	case Kind::Exit4:
	case Kind::ConfigWrite:
	case Kind::Program:
	case Kind::Erase:
		// Tested before any counter moves, so commands sent without the latch do not shift the
		// numbering of the faults.
		if (!wel_) {
			note = "write enable latch clear";
			break;
		}
		// The counter advances inside the condition, after the kind test, so only entries taken
		// with the latch set are counted.
		if (info->kind == Kind::Enter4 && faults.addressingError.count(++fourByteEntries_) != 0) {
			flagErrors_ |= kFlagProtectionError;
			wel_ = false;
			note = "fault: entry into 4-byte addressing refused";
		} else if (info->kind == Kind::Enter4 || info->kind == Kind::Exit4) {
			fourByte_ = info->kind == Kind::Enter4;
			// Register 5 bit 0 mirrors the addressing mode (0 means four bytes); a direct write to
			// that register sets the mode below.
			cfg_[5] = fourByte_ ? 0xFE : 0xFF;
			wel_ = false;
		} else if (info->kind == Kind::ConfigWrite) {
			// Cleared before the checks, so a rejected configuration write uses up the latch too.
			wel_ = false;
			if (out.empty() || addr > 7) {
				note = out.empty() ? "no data" : "no configuration register there";
				break;
			}
			configWrites_++;
			uint8_t v = out[0];
			// Example: 0xE7 is stored as 0xE6, which is not an octal value, so the flash stays in
			// extended SPI.
			if (faults.configBad.count(configWrites_) != 0) {
				v &= 0xFE;
				note = "fault: configuration write stored with bit 0 cleared";
			}
			cfg_[addr] = v;
			if (addr == 0)
				octal_ = v == 0xE7 || v == 0xC7;
			if (addr == 5)
				fourByte_ = (v & 1) == 0;
		} else if (info->kind == Kind::Erase) {
			erases_++;
			op_.kind = Op::Erase;
			op_.addr = mask(addr) & ~(kSubSector - 1);
			// Nothing is left to do in this branch: refusedBefore() has set the error bit and
			// dropped both op_ and the latch.
			if (refusedBefore("erase", note)) {
			} else if (faults.eraseError.count(erases_) != 0) {
				flagErrors_ |= kFlagEraseError;
				op_ = Op{};
				wel_ = false;
				note = "fault: erase refused";
			} else if (faults.eraseStuck.count(erases_) != 0) {
				// The flash then reads busy until a long enough reset pulse drops the operation.
				op_.end = UINT64_MAX;
				note = "fault: erase never finishes";
			} else {
				op_.end = end + eraseTicks_;
			}
		} else {
			// A program without data clears the latch but is not counted.
			if (out.empty()) {
				note = "no data";
				wel_ = false;
				break;
			}
			programs_++;
			op_.kind = Op::Program;
			op_.addr = mask(addr);
			op_.data = out;
			if (refusedBefore("program", note)) {
			} else if (faults.programError.count(programs_) != 0) {
				flagErrors_ |= kFlagProgramError;
				op_ = Op{};
				wel_ = false;
				note = "fault: program refused";
			} else if (faults.programStuck.count(programs_) != 0) {
				op_.end = UINT64_MAX;
				note = "fault: program never finishes";
			} else {
				op_.dropBit = faults.programBit.count(programs_) != 0;
				if (op_.dropBit)
					note = "fault: one bit left unprogrammed";
				op_.end = end + programTicks_;
			}
		}
		break;
	}
	if (cmd.inBytes == 0)
		return {};
	if (drive.empty())
		return idle;
	const unsigned need = octal_ ? info->octalDummy : info->dummy;
	const unsigned bitsPerClock = wantDataLanes * (cmd.dtr ? 2 : 1);
	// Zero means aligned. Example: a read needing 8 clocks is aligned with 8 dummy clocks, or with
	// none after a mode byte on one lane at single rate, which itself takes 8. A captureShift of 1
	// needs one dummy clock more.
	const int shift = static_cast<int>(cmd.dummy + modeClocks) - static_cast<int>(need) - cmd.captureShift;
	if (shift != 0 && note.empty())
		note = "sampled " + std::to_string(shift) + " clocks off the data";
	return sampled(drive, bitsPerClock, shift, cmd.inBytes);
}

} // namespace sim
