// The serial NOR flash model on its own, command by command on its wire:
// the write enable latch, busy, erase, program and its page wrap, 3- and
// 4-byte addressing, dummy cycles, the configuration register, the flag
// status errors and the reset line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/sim_types.h"
#include "ospi/nor_flash.h"

namespace {

using sim::NorFlash;
using sim::WireCommand;
using Bytes = std::vector<uint8_t>;

constexpr uint64_t kEraseTicks = 5000, kProgramTicks = 300;

class Flash : public ::testing::Test {
protected:
	NorFlash flash{{0x2C, 0x5B, 0x1C, 0x10, 0x41, 0, 0, 0}, 0x10000000};
	uint64_t now = 1000;
	std::string note;

	Flash()
	{
		flash.setEraseTicks(kEraseTicks);
		flash.setProgramTicks(kProgramTicks);
	}

	Bytes send(WireCommand c)
	{
		note.clear();
		Bytes in = flash.command(c, now, now + 10, note);
		now += 20;
		return in;
	}
	Bytes read(uint8_t op, unsigned n, unsigned dummy = 0)
	{
		WireCommand c;
		c.opcode = op;
		c.inBytes = n;
		c.dummy = dummy;
		return send(c);
	}
	void simple(uint8_t op) { send(cmd(op)); }
	static WireCommand cmd(uint8_t op, unsigned addrBytes = 0, uint32_t addr = 0, Bytes out = {})
	{
		WireCommand c;
		c.opcode = op;
		c.addrBytes = addrBytes;
		c.addr = addr;
		c.out = std::move(out);
		return c;
	}
	uint8_t flags() { return read(0x70, 1)[0]; }
	// 0xCC: 4-byte address and data on eight lanes, 16 dummy clocks.
	Bytes octalRead(uint32_t addr, unsigned n, unsigned dummy = 16)
	{
		WireCommand c = cmd(0xCC, 4, addr);
		c.addrLanes = c.dataLanes = 8;
		c.dummy = dummy;
		c.inBytes = n;
		return send(c);
	}
	void waitReady()
	{
		for (int i = 0; i < 100000 && !(flags() & NorFlash::kFlagReady); i++)
			now += 100;
	}
	void erase4(uint32_t addr)
	{
		simple(0x06);
		send(cmd(0x21, 4, addr));
		waitReady();
	}
	void program4(uint32_t addr, Bytes data)
	{
		simple(0x06);
		send(cmd(0x12, 4, addr, std::move(data)));
		waitReady();
	}
};

TEST_F(Flash, IdentifiesAndReadsErasedCellsAsOnes)
{
	EXPECT_EQ(read(0x9F, 8), (Bytes{0x2C, 0x5B, 0x1C, 0x10, 0x41, 0, 0, 0}));
	EXPECT_EQ(octalRead(0x123456, 4), Bytes(4, 0xFF));
	EXPECT_EQ(flags(), NorFlash::kFlagReady);   // ready, no errors, 3-byte addressing
	EXPECT_EQ(read(0x05, 1)[0], 0x00);
}

TEST_F(Flash, EraseProgramAndConfigurationNeedTheLatchWhichEachClears)
{
	send(cmd(0x12, 4, 0x100, {0x00}));   // no write enable: ignored
	EXPECT_EQ(note, "write enable latch clear");
	EXPECT_EQ(flash.peek(0x100), 0xFF);

	simple(0x06);
	EXPECT_EQ(read(0x05, 1)[0], 0x02);   // latch set
	simple(0x04);
	EXPECT_EQ(read(0x05, 1)[0], 0x00);   // write disable clears it

	program4(0x100, {0x12});
	EXPECT_EQ(flash.peek(0x100), 0x12);
	EXPECT_FALSE(flash.writeEnabled());
	send(cmd(0x12, 4, 0x101, {0x00}));   // the latch went with the program
	EXPECT_EQ(flash.peek(0x101), 0xFF);

	simple(0x06);
	send(cmd(0x81, 3, 0, {0x5A}));
	EXPECT_EQ(flash.configReg(0), 0x5A);
	EXPECT_FALSE(flash.writeEnabled());
	send(cmd(0x81, 3, 1, {0x10}));
	EXPECT_EQ(flash.configReg(1), 0xFF);
}

TEST_F(Flash, BusyWhileProgrammingAnswersOnlyStatusAndChangesCellsAtTheEnd)
{
	simple(0x06);
	send(cmd(0x12, 4, 0x40, {0x00, 0x11}));
	const uint64_t done = now - 20 + 10 + kProgramTicks;   // the command's end plus the program time
	EXPECT_EQ(flags() & NorFlash::kFlagReady, 0);
	EXPECT_EQ(read(0x05, 1)[0], 0x03);                 // busy, latch still set
	EXPECT_EQ(read(0x9F, 3), Bytes(3, 0xFF));          // not answered
	EXPECT_EQ(note, "busy");
	EXPECT_EQ(flash.peek(0x40), 0xFF);
	now = done - 1;
	EXPECT_EQ(flags() & NorFlash::kFlagReady, 0);
	now = done;
	EXPECT_EQ(flags() & NorFlash::kFlagReady, NorFlash::kFlagReady);
	EXPECT_EQ(octalRead(0x40, 2), (Bytes{0x00, 0x11}));
}

TEST_F(Flash, ProgramClearsBitsOnlyAndWrapsInsideItsPage)
{
	program4(0x1FE, {0xF0, 0x0F, 0x33, 0x44});   // 0x1FE, 0x1FF, then 0x100, 0x101
	EXPECT_EQ(flash.peek(0x1FE), 0xF0);
	EXPECT_EQ(flash.peek(0x1FF), 0x0F);
	EXPECT_EQ(flash.peek(0x100), 0x33);
	EXPECT_EQ(flash.peek(0x101), 0x44);
	EXPECT_EQ(flash.peek(0x200), 0xFF);
	program4(0x1FE, {0x0F});   // 0xF0 & 0x0F: a program never sets a bit
	EXPECT_EQ(flash.peek(0x1FE), 0x00);
}

// Of a program longer than its page the page buffer keeps the last 256
// bytes, each at its offset from the address on, wrapping: the earlier
// bytes at those offsets are replaced, not programmed as well.
TEST_F(Flash, ProgramOfMoreThanAPageKeepsTheLastPageLatched)
{
	Bytes data(300);
	for (size_t i = 0; i < data.size(); i++)
		data[i] = static_cast<uint8_t>(i < 44 ? 0x00 : 0x80 | (i * 7));
	program4(0x410, data);
	for (uint32_t offset = 0; offset < 256; offset++) {
		// The last byte latched at this offset: 0x10 + i wraps to it.
		const size_t last = (offset + 256 - 0x10) % 256 + (offset >= 0x10 && offset < 0x10 + 44 ? 256 : 0);
		ASSERT_EQ(flash.peek(0x400 + offset), data[last]) << "offset " << offset;
	}
	EXPECT_EQ(flash.peek(0x3FF), 0xFF);
	EXPECT_EQ(flash.peek(0x500), 0xFF);
	EXPECT_EQ(flash.programs(), 1U);
}

TEST_F(Flash, SubSectorEraseSetsExactlyItsFourKibibytes)
{
	for (uint32_t a : {0x0FFFu, 0x1000u, 0x1FFFu, 0x2000u})
		flash.poke(a, 0x00);
	erase4(0x1ABC);   // any address inside the sub-sector
	EXPECT_EQ(flash.peek(0x0FFF), 0x00);
	EXPECT_EQ(flash.peek(0x1000), 0xFF);
	EXPECT_EQ(flash.peek(0x1FFF), 0xFF);
	EXPECT_EQ(flash.peek(0x2000), 0x00);
	EXPECT_EQ(flash.erases(), 1u);
}

TEST_F(Flash, AddressBytesFollowTheAddressingMode)
{
	flash.poke(0x012345, 0xA5);
	WireCommand read3 = cmd(0x03, 3, 0x012345);
	read3.inBytes = 1;
	EXPECT_EQ(send(read3), Bytes{0xA5});
	WireCommand read4 = cmd(0x03, 4, 0x00012345);
	read4.inBytes = 1;
	EXPECT_EQ(send(read4), Bytes{0xFF});   // 4 bytes for a 3-byte command: not executed
	EXPECT_NE(note.find("garbled"), std::string::npos);

	simple(0xB7);   // needs the latch
	EXPECT_FALSE(flash.fourByteMode());
	simple(0x06);
	simple(0xB7);
	EXPECT_TRUE(flash.fourByteMode());
	EXPECT_EQ(flags() & NorFlash::kFlag4Byte, NorFlash::kFlag4Byte);
	EXPECT_EQ(send(read3), Bytes{0xFF});
	EXPECT_EQ(send(read4), Bytes{0xA5});
	// The configuration registers take 4 address bytes now too.
	WireCommand cfg3 = cmd(0x85, 3, 0);
	cfg3.dummy = 8;
	cfg3.inBytes = 1;
	EXPECT_EQ(send(cfg3), Bytes{0xFF});
	EXPECT_NE(note.find("garbled"), std::string::npos);
	// The 4-byte opcodes take 4 in either mode; 3 is garbled.
	EXPECT_EQ(octalRead(0x012345, 1), Bytes{0xA5});
	simple(0x06);
	simple(0xE9);
	EXPECT_FALSE(flash.fourByteMode());
	send(cmd(0x06));
	send(cmd(0x21, 3, 0x012345));
	EXPECT_NE(note.find("garbled"), std::string::npos);
	EXPECT_EQ(flash.peek(0x012345), 0xA5);
}

TEST_F(Flash, ReadsSampledAfterTheWrongDummyCountAreShifted)
{
	flash.poke(0, 0x12);
	flash.poke(1, 0x34);
	flash.poke(2, 0x56);
	EXPECT_EQ(octalRead(0, 2, 16), (Bytes{0x12, 0x34}));
	EXPECT_EQ(octalRead(0, 2, 17), (Bytes{0x34, 0x56}));   // one clock late: one byte on eight lanes
	EXPECT_EQ(octalRead(0, 2, 15), (Bytes{0xFF, 0x12}));   // one early: the pull-ups first
	// One lane: a clock is a bit.
	EXPECT_EQ(read(0x9F, 2, 1), (Bytes{0x58, 0xB6}));      // 0x2C5B shifted left one bit
	// The configuration register needs its 8 dummy clocks.
	WireCommand cfg = cmd(0x85, 3, 0);
	cfg.inBytes = 1;
	cfg.dummy = 8;
	EXPECT_EQ(send(cfg), Bytes{0xFF});
	simple(0x06);
	send(cmd(0x81, 3, 0, {0x5A}));
	EXPECT_EQ(send(cfg), Bytes{0x5A});
	cfg.dummy = 0;
	EXPECT_EQ(send(cfg), Bytes{0xFF});   // eight clocks early: the lines are not driven yet
}

TEST_F(Flash, OctalDdrModeTakesOnlyOctalDdrCommandsWithTheOpcodeTwice)
{
	simple(0x06);
	send(cmd(0x81, 3, 0, {0xE7}));
	EXPECT_TRUE(flash.octalDdr());
	EXPECT_EQ(read(0x9F, 3), Bytes(3, 0xFF));   // single-lane command: ignored
	WireCommand id;
	id.opcode = id.opcode2 = 0x9F;
	id.twoByteOpcode = true;
	id.instrLanes = id.addrLanes = id.dataLanes = 8;
	id.dtr = true;
	id.dummy = 8;
	id.inBytes = 4;
	EXPECT_EQ(send(id), (Bytes{0x2C, 0x5B, 0x1C, 0x10}));
	id.opcode2 = 0x60;   // an inverted second byte is not this flash's convention
	EXPECT_EQ(send(id), Bytes(4, 0xFF));
}

TEST_F(Flash, ErrorFlagsStayUntilClearedAndRefusedOperationsChangeNothing)
{
	flash.faults.eraseError = {1};
	flash.faults.programError = {2};
	flash.poke(0, 0x00);
	erase4(0);
	EXPECT_EQ(flags(), NorFlash::kFlagReady | NorFlash::kFlagEraseError);
	EXPECT_EQ(flash.peek(0), 0x00);
	program4(0x10, {0x00});   // first program: works, the erase error stays
	EXPECT_EQ(flash.peek(0x10), 0x00);
	EXPECT_EQ(flags(), NorFlash::kFlagReady | NorFlash::kFlagEraseError);
	program4(0x11, {0x00});
	EXPECT_EQ(flash.peek(0x11), 0xFF);
	EXPECT_EQ(flags(), NorFlash::kFlagReady | NorFlash::kFlagEraseError | NorFlash::kFlagProgramError);
	simple(0x50);
	EXPECT_EQ(flags(), NorFlash::kFlagReady);
}

TEST_F(Flash, OperationFaultsHitTheNthOfTheirKind)
{
	flash.faults.programBit = {2};
	flash.faults.programStuck = {3};
	program4(0x00, {0x00});
	program4(0x01, {0x06});   // the lowest bit to clear (bit 0) stays 1
	EXPECT_EQ(flash.peek(0x00), 0x00);
	EXPECT_EQ(flash.peek(0x01), 0x07);
	simple(0x06);
	send(cmd(0x12, 4, 0x02, {0x00}));
	now += 1000000;
	EXPECT_EQ(flags() & NorFlash::kFlagReady, 0);   // never finishes
	EXPECT_EQ(flash.peek(0x02), 0xFF);
}

// The protection and supply faults count programs and erases together,
// refuse the operation at once with their own error bit only, and come
// before an erase or program fault on the same operation.
TEST_F(Flash, ProtectionAndSupplyFaultsRefuseProgramsAndErasesWithTheirOwnBit)
{
	flash.faults.protectError = {2, 5};
	flash.faults.supplyError = {3, 4};
	flash.faults.eraseError = {2};   // the second erase is the fifth operation
	flash.poke(0x1000, 0x00);
	const uint8_t protect = NorFlash::kFlagProtectionError, supply = NorFlash::kFlagSupplyError;
	const struct {
		bool erase;
		uint8_t flags;    // flag status after it, then cleared
		bool changes;
	} ops[] = {
		{false, 0, true},                  // 1: a program
		{true, protect, false},            // 2: the first erase
		{false, supply, false},            // 3
		{true, supply, false},             // 4
		{true, protect, false},            // 5: also the second erase's erase error
		{false, 0, true},                  // 6
	};
	uint32_t addr = 0x20;
	for (const auto &op : ops) {
		SCOPED_TRACE(flash.erases() + flash.programs() + 1);
		const uint64_t t0 = now;
		if (op.erase)
			erase4(0x1000);
		else
			program4(addr, {0x00});
		if (op.flags != 0) {
			EXPECT_LT(now - t0, kProgramTicks) << "a refused operation took its busy time";
		}
		EXPECT_EQ(flags(), NorFlash::kFlagReady | op.flags);
		EXPECT_FALSE(flash.writeEnabled());
		if (op.erase) {
			EXPECT_EQ(flash.peek(0x1000), op.changes ? 0xFF : 0x00);
		} else {
			EXPECT_EQ(flash.peek(addr), op.changes ? 0x00 : 0xFF);
		}
		simple(0x50);
		EXPECT_EQ(flags(), NorFlash::kFlagReady);
		addr++;
	}
}

TEST_F(Flash, AddressingFaultRefusesTheNthEntryIntoFourByteAddressing)
{
	flash.faults.addressingError = {2};
	simple(0xB7);   // without the latch: not an entry, not counted
	EXPECT_EQ(flash.fourByteEntries(), 0U);
	simple(0x06);
	simple(0xB7);
	EXPECT_TRUE(flash.fourByteMode());
	simple(0x06);
	simple(0xE9);
	simple(0x06);
	simple(0xB7);   // the second entry: refused, still 3-byte
	EXPECT_FALSE(flash.fourByteMode());
	EXPECT_FALSE(flash.writeEnabled());
	EXPECT_EQ(flags(), NorFlash::kFlagReady | NorFlash::kFlagProtectionError);
	WireCommand read3 = cmd(0x03, 3, 0);
	read3.inBytes = 1;
	send(read3);
	EXPECT_TRUE(note.empty()) << note;
	simple(0x50);
	simple(0x06);
	simple(0xB7);
	EXPECT_TRUE(flash.fourByteMode());
	EXPECT_EQ(flags(), NorFlash::kFlagReady | NorFlash::kFlag4Byte);
}

TEST_F(Flash, ConfigurationWriteFaultStoresADifferentValue)
{
	flash.faults.configBad = {1};
	simple(0x06);
	send(cmd(0x81, 3, 0, {0xFF}));
	EXPECT_EQ(flash.configReg(0), 0xFE);
	simple(0x06);
	send(cmd(0x81, 3, 0, {0xFF}));
	EXPECT_EQ(flash.configReg(0), 0xFF);
}

TEST_F(Flash, ResetPulseAbortsAndRestoresDefaultsAfterItsRecovery)
{
	simple(0x06);
	simple(0xB7);
	simple(0x06);
	send(cmd(0x81, 4, 0, {0x00}));
	flash.poke(0x2000, 0x00);
	simple(0x06);
	send(cmd(0x21, 4, 0x2000));   // erase running
	EXPECT_TRUE(flash.busy(now));

	// A glitch shorter than the minimum pulse changes nothing.
	flash.resetLine(false, now);
	flash.resetLine(true, now + NorFlash::kResetPulseTicks - 1);
	EXPECT_TRUE(flash.busy(now + NorFlash::kResetPulseTicks));
	EXPECT_TRUE(flash.fourByteMode());

	now += NorFlash::kResetPulseTicks;
	flash.resetLine(false, now);
	now += 10;
	EXPECT_EQ(read(0x9F, 1), Bytes{0xFF});   // held in reset
	EXPECT_EQ(note, "held in reset");
	now += NorFlash::kResetPulseTicks;
	flash.resetLine(true, now);
	EXPECT_EQ(read(0x9F, 1), Bytes{0xFF});
	EXPECT_EQ(note, "recovering from reset");
	now += NorFlash::kResetRecoveryTicks;
	EXPECT_EQ(read(0x9F, 1), Bytes{0x2C});
	EXPECT_FALSE(flash.busy(now));
	EXPECT_FALSE(flash.fourByteMode());
	EXPECT_EQ(flash.configReg(0), 0xFF);
	EXPECT_FALSE(flash.writeEnabled());
	now += 2 * kEraseTicks;
	flash.settle(now);
	EXPECT_EQ(flash.peek(0x2000), 0x00);   // the aborted erase left its cells alone
}

} // namespace
