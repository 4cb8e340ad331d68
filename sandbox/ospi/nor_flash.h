// A serial NOR flash as it answers on its chip select: it decodes what
// arrives on the wire (opcode, address bytes as sent, lanes, dummy cycles,
// data) and answers with the bytes it drives.
//
// Interface modes. At power-on and after a reset the flash speaks extended
// SPI: the instruction on one lane, address and data on the lanes each
// command defines (octal-I/O read 0xCC: address and data on eight). Writing
// 0xE7 or 0xC7 to configuration register 0 switches it to octal DDR, where
// every phase runs on eight lanes at double data rate and the opcode is sent
// twice, on both edges of one clock (a two-byte opcode whose bytes are equal).
//
// Addressing. Commands with a 3-byte form (0x03, 0x0B, 0x02, 0x20, 0xD8 and
// the configuration registers 0x81/0x85) take 3 address bytes in 3-byte mode
// and 4 after ENTER 4-BYTE ADDRESS MODE (0xB7); the 4-byte opcodes (0x13,
// 0x0C, 0xCC, 0x12, 0x21, 0xDC) always take 4; in octal DDR every address is
// 4 bytes. A command whose address bytes do not match is not executed (the
// bits would land in the wrong fields) and is marked "garbled". Bits above
// the device size are ignored.
//
// Reads: the flash drives its data after the dummy cycles its command needs
// (8 for the configuration register, 16 for the fast reads, 8 for status and
// identification in octal DDR, none otherwise). Sampling after a different
// number of dummy cycles shifts the data by that many clocks; before the
// flash drives anything the lines read high (pull-ups).
//
// A mode byte after the address (WireCommand::modeBit) is clocked on the
// address lanes; the flash takes its clocks as the first of its dummy
// clocks in a read and the byte itself as the first data byte of a write.
// It does not act on the byte's value (no continuous-read mode).
//
// Writes: WRITE ENABLE (0x06) sets the latch that every erase, program,
// configuration write and address-mode change needs and clears. A program
// latches its data in the page buffer from the address's offset on,
// wrapping inside its 256-byte page: of more than 256 bytes only the last
// 256 stay latched, each later byte replacing the one at its offset. The
// latched bytes clear bits only; a sub-sector erase sets a 4 KiB sub-sector
// to 0xFF. While an erase or program runs the flash answers only the status
// reads (0x05 bit 0 busy, bit 1 latch; flag status 0x70 bit 7 ready, bit 5
// erase error, bit 4 program error, bit 3 supply error, bit 1 protection
// error, bit 0 4-byte addressing); everything else is ignored. The error
// bits stay until CLEAR FLAG STATUS (0x50) or a reset. The cells change
// when the operation ends.
//
// Faults count the operations the flash accepts with its latch set: erases
// and programs each of their own kind (erase-*, program-*), and the
// protection and supply faults both kinds together (the n-th program or
// erase). A protection or supply fault is checked before the operation
// starts, so it takes precedence over an erase or program fault on the
// same operation: the flash refuses it at once with that one error bit.
// An address-mode fault refuses the n-th ENTER 4-BYTE ADDRESS MODE taken
// with the latch set, as a flash whose addressing is locked does: the
// protection error bit, the latch cleared, the addressing left at 3 bytes.
//
// Reset line (active low): while held low the flash ignores the wire; a
// pulse of at least kResetPulseTicks aborts a running erase or program
// (its cells are left as they were), clears the latch and the error bits,
// and returns the flash to 3-byte addressing and its default configuration
// (every configuration register 0xFF). After the release it needs
// kResetRecoveryTicks before it takes commands.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace sim {

// One command as the controller put it on the wire.
struct WireCommand {
	uint8_t opcode = 0;
	bool twoByteOpcode = false;    // a second opcode byte follows
	uint8_t opcode2 = 0;
	unsigned instrLanes = 1;       // 1, 2, 4 or 8
	unsigned addrLanes = 1;
	unsigned dataLanes = 1;
	bool dtr = false;              // double data rate, every phase
	unsigned addrBytes = 0;        // 0 = no address phase
	uint32_t addr = 0;             // the address bytes, most significant sent first
	bool modeBit = false;          // a mode byte follows the address, on the address lanes
	uint8_t mode = 0;
	unsigned dummy = 0;            // dummy clock cycles
	std::vector<uint8_t> out;      // data bytes sent to the flash
	unsigned inBytes = 0;          // data bytes the controller samples
	int captureShift = 0;          // clocks by which the receive path samples late (PHY)
};

class NorFlash {
public:
	static constexpr uint32_t kSubSector = 4096;
	static constexpr uint32_t kPage = 256;
	static constexpr uint64_t kResetPulseTicks = 100;       // 1 us
	static constexpr uint64_t kResetRecoveryTicks = 4000;   // 40 us

	// Flag status bits.
	static constexpr uint8_t kFlagReady = 0x80, kFlagEraseError = 0x20, kFlagProgramError = 0x10,
				 kFlagSupplyError = 0x08, kFlagProtectionError = 0x02, kFlag4Byte = 0x01;

	// Faults that hit the n-th operations of a kind (counted from 1).
	struct Faults {
		std::set<uint64_t> eraseError;     // refused: flag status erase error, cells unchanged
		std::set<uint64_t> eraseStuck;     // never finishes
		std::set<uint64_t> programError;   // refused: flag status program error
		std::set<uint64_t> programStuck;   // never finishes
		std::set<uint64_t> programBit;     // leaves the first bit it should clear at 1
		std::set<uint64_t> configBad;      // configuration write stores the byte with bit 0 cleared
		// The n-th program or erase (counted together), refused with one bit.
		std::set<uint64_t> protectError;   // flag status protection error
		std::set<uint64_t> supplyError;    // flag status supply (VPP) error
		// The n-th entry into 4-byte addressing, refused: protection error.
		std::set<uint64_t> addressingError;
	};

	NorFlash(std::array<uint8_t, 8> id, uint64_t size);

	// The command on the wire from chip-select assertion at start to its
	// release at end (board ticks, never decreasing); returns the inBytes
	// the controller samples. note receives why the flash did not act.
	std::vector<uint8_t> command(const WireCommand &cmd, uint64_t start, uint64_t end, std::string &note);

	// The reset line's level at board time now (false = asserted, low).
	void resetLine(bool high, uint64_t now);

	// Busy times in ticks.
	void setEraseTicks(uint64_t t) { eraseTicks_ = t; }
	void setProgramTicks(uint64_t t) { programTicks_ = t; }
	uint64_t eraseTicks() const { return eraseTicks_; }
	uint64_t programTicks() const { return programTicks_; }
	Faults faults;

	// Contents, without bus or time: a finished operation is applied first.
	void settle(uint64_t now);
	uint8_t peek(uint64_t addr) const;
	void poke(uint64_t addr, uint8_t value);
	void load(const std::vector<uint8_t> &image);

	uint64_t size() const { return size_; }
	const std::array<uint8_t, 8> &id() const { return id_; }
	bool fourByteMode() const { return fourByte_; }
	bool octalDdr() const { return octal_; }
	uint8_t configReg(unsigned addr) const { return cfg_[addr & 7]; }
	bool writeEnabled() const { return wel_; }
	bool busy(uint64_t now) const { return op_.kind != Op::None && now < op_.end; }
	uint8_t flagStatus(uint64_t now) const;

	// Operations counted so far.
	uint64_t erases() const { return erases_; }
	uint64_t programs() const { return programs_; }
	uint64_t configWrites() const { return configWrites_; }
	uint64_t fourByteEntries() const { return fourByteEntries_; }
	// The erases and programs (their numbers in their own kind) a
	// protection or supply fault refused before they started, so that no
	// other fault on them could act.
	const std::set<uint64_t> &refusedErases() const { return refusedErases_; }
	const std::set<uint64_t> &refusedPrograms() const { return refusedPrograms_; }

private:
	struct Op {
		enum Kind { None, Erase, Program } kind = None;
		uint64_t end = 0;            // UINT64_MAX: never finishes
		uint32_t addr = 0;
		std::vector<uint8_t> data;   // program data
		bool dropBit = false;
	};
	using Block = std::array<uint8_t, kSubSector>;

	void defaults();
	uint32_t mask(uint32_t addr) const { return static_cast<uint32_t>(addr & (size_ - 1)); }
	void program(uint32_t addr, const std::vector<uint8_t> &data, bool dropBit);
	bool refusedBefore(const char *what, std::string &note);
	void erase(uint32_t addr);
	std::vector<uint8_t> readArray(uint32_t addr, size_t n) const;

	std::array<uint8_t, 8> id_;
	uint64_t size_;
	std::map<uint32_t, Block> blocks_;   // sub-sectors not erased, by index
	uint64_t eraseTicks_, programTicks_;

	bool wel_ = false;
	bool fourByte_ = false;
	bool octal_ = false;
	uint8_t flagErrors_ = 0;
	std::array<uint8_t, 8> cfg_{};
	Op op_;
	bool inReset_ = false;
	uint64_t resetFrom_ = 0;
	uint64_t readyAt_ = 0;   // end of reset recovery
	uint64_t last_ = 0;
	uint64_t erases_ = 0, programs_ = 0, configWrites_ = 0, fourByteEntries_ = 0;
	std::set<uint64_t> refusedErases_, refusedPrograms_;
};

} // namespace sim
