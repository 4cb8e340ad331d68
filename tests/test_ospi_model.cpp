// The emulated OSPI controller driven register by register through the bus:
// the STIG path, the indirect read feeding the DMA, the indirect write, the
// direct-access window, the PHY's DLL and receive window, the interrupt
// status, the multiplexer and the GPIO pin that drives the flash's reset.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/board.h"
#include "ospi/ospi_part.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint64_t BASE = 0xF1010000, WINDOW = 0xC0000000, MUX = 0xF1060504, TRI0 = 0xF1060200,
		   GPIO_DATA = 0xF1020000, GPIO_DIRM = 0xF1020204, GPIO_OEN = 0xF1020208;
constexpr uint32_t CONFIG = 0x00, RD_INSTR = 0x04, WR_INSTR = 0x08, RD_CAPTURE = 0x10, DEV_SIZE = 0x14,
		   SRAM_PART = 0x18, TRIGGER = 0x1C, DMA_PERIPH = 0x20, MODE_BIT = 0x28, SRAM_FILL = 0x2C, IRQ_STATUS = 0x40, IRD_CTRL = 0x60, IRD_START = 0x68, IRD_NUM = 0x6C,
		   IWR_CTRL = 0x70, IWR_START = 0x78, IWR_NUM = 0x7C, TRIGGER_RANGE = 0x80, CMD_MEM = 0x8C, CMD_CTRL = 0x90,
		   CMD_ADDR = 0x94, RD_LOWER = 0xA0, RD_UPPER = 0xA4, WR_LOWER = 0xA8, WR_UPPER = 0xAC,
		   PHY_CONFIG = 0xB4, PHY_MASTER = 0xB8, DLL_LOWER = 0xBC, DLL_UPPER = 0xC0, DMA_SRC = 0x1000,
		   DMA_DST = 0x1800, DMA_SIZE = 0x1804, DMA_CTRL = 0x180C, DMA_I_STS = 0x1814, DMA_DST_MSB = 0x1828;
constexpr uint32_t ENB_SPI = 0x1, PHY_MODE = 0x8, ENB_DIR_ACC = 0x80, ENB_DMA_IF = 0x8000, IDLE = 0x80000000;
constexpr uint32_t CS0 = 0xE << 10, CS1 = 0xD << 10, NO_CS = 0xF << 10;
constexpr uint32_t EXEC = 0x1, EXEC_STATUS = 0x2, RD_EN = 1u << 23, ADDR_EN = 1u << 19, WR_EN = 1u << 15;

uint32_t div(uint32_t code)
{
	return code << 19;
}

class OspiModel : public ::testing::Test {
protected:
	sim::Board board;
	sim::OspiPart &part = *board.part<sim::OspiPart>();
	sim::NorFlash &flash = part.flash();

	uint32_t rd(uint32_t off) { return board.bus.read32(BASE + off); }
	void wr(uint32_t off, uint32_t v) { board.bus.write32(BASE + off, v); }
	uint64_t now() const { return board.clock.now(); }

	// Polls reg until (value & mask) == want; the board time it took.
	uint64_t waitFor(uint32_t off, uint32_t mask, uint32_t want, int polls = 200000)
	{
		const uint64_t t0 = now();
		for (int i = 0; i < polls && (rd(off) & mask) != want; i++)
			board.clock.advance(10);
		EXPECT_EQ(rd(off) & mask, want) << "register " << std::hex << off;
		return now() - t0;
	}
	// Enabled, chip select cs, prescaler code 5 (reference / 12).
	void enable(uint32_t cs = CS0, uint32_t extra = 0) { wr(CONFIG, ENB_SPI | cs | div(5) | extra); }

	// A STIG command; returns the read data registers as bytes.
	Bytes stig(uint32_t ctrl, unsigned readBytes = 0)
	{
		wr(CMD_CTRL, ctrl);
		wr(CMD_CTRL, ctrl | EXEC);
		waitFor(CMD_CTRL, EXEC_STATUS, 0);
		const uint64_t data = rd(RD_LOWER) | static_cast<uint64_t>(rd(RD_UPPER)) << 32;
		Bytes out;
		for (unsigned i = 0; i < readBytes; i++)
			out.push_back(static_cast<uint8_t>(data >> (8 * i)));
		return out;
	}
	static uint32_t readCmd(uint8_t op, unsigned n, unsigned dummy = 0)
	{
		return static_cast<uint32_t>(op) << 24 | RD_EN | (n - 1) << 20 | 3u << 16 | dummy << 7;
	}
	void writeEnable() { stig(0x06030000); }

	// Indirect read of n bytes at flash address addr with 0xCC (1-8-8, 16
	// dummy clocks, 4 address bytes) and the DMA armed for dmaBytes at dst.
	void startDmaRead(uint32_t addr, uint32_t n, uint64_t dst, uint32_t dmaBytes)
	{
		wr(DEV_SIZE, 0x1003);
		wr(RD_INSTR, 0x100330CC);
		wr(DMA_DST, static_cast<uint32_t>(dst));
		wr(DMA_DST_MSB, static_cast<uint32_t>(dst >> 32) & 0x1FFFF);
		wr(SRAM_PART, 0xFE);
		wr(DMA_PERIPH, 0x602);   // bursts of 64 bytes, singles of 4
		wr(DMA_SRC, 0xC0000000);
		wr(DMA_SIZE, dmaBytes);
		wr(DMA_CTRL, 0xF43FFA00);
		wr(0x64, 0);
		wr(IRD_START, addr);
		wr(IRD_NUM, n);
		wr(TRIGGER, 0xC0000000);
		wr(TRIGGER_RANGE, 6);
		wr(IRD_CTRL, 1);
	}
	uint64_t ticksFor(double clocks) const { return part.controller().clockTicks(clocks); }
	const sim::OspiController::Transaction &lastOnWire() const { return part.controller().log().back(); }
};

TEST_F(OspiModel, StigReadsTheIdentificationInBoardTimeFromTheBaudDivisor)
{
	enable();
	EXPECT_EQ(rd(CONFIG) & IDLE, IDLE);
	// A capture delay of two reference clocks, which every one of these
	// flash clocks allows (at reference / 2 the data arrives too late for
	// less).
	wr(RD_CAPTURE, 2u << 1);
	for (uint32_t code : {5u, 0u, 15u}) {
		wr(CONFIG, ENB_SPI | CS0 | div(code));
		const uint32_t ctrl = readCmd(0x9F, 8);
		wr(CMD_CTRL, ctrl);
		const uint64_t t0 = now();
		wr(CMD_CTRL, ctrl | EXEC);
		EXPECT_EQ(rd(CMD_CTRL) & EXEC_STATUS, EXEC_STATUS);   // busy from the starting write on
		EXPECT_EQ(rd(CONFIG) & IDLE, 0u);
		waitFor(CMD_CTRL, EXEC_STATUS, 0);
		// 8 opcode clocks and 64 data clocks of 2 x (code + 1) reference clocks.
		const uint64_t expect = static_cast<uint64_t>(72.0 * 2 * (code + 1) * 99999001.0 / 199998001.0);
		const auto &t = lastOnWire();
		EXPECT_GE(t.end - t.lastStart, expect);
		EXPECT_LE(t.end - t.lastStart, expect + 1);
		EXPECT_LE(now() - t0, t.end - t.lastStart + 40);   // done when the last clock is
		EXPECT_EQ(rd(RD_LOWER), 0x101C5B2Cu);
		EXPECT_EQ(rd(RD_UPPER), 0x00000041u);
		EXPECT_EQ(t.cmd.opcode, 0x9F);
		EXPECT_EQ(t.cmd.addrBytes, 0u);
		EXPECT_EQ(t.cs, 0);
	}
	EXPECT_EQ(part.controller().flashClockHz(), 199998001u / 32);
}

TEST_F(OspiModel, StigWritesWithAddressAndDataAndRaisesItsInterrupt)
{
	enable();
	writeEnable();
	wr(IRQ_STATUS, 0xFFFFFFFF);
	EXPECT_EQ(rd(IRQ_STATUS), 0u);
	// Page program 0x12, 4 address bytes, 8 data bytes.
	wr(CMD_ADDR, 0x00000100);
	wr(WR_LOWER, 0x44332211);
	wr(WR_UPPER, 0x88776655);
	stig(0x12000000 | ADDR_EN | 3u << 16 | WR_EN | 7u << 12);
	EXPECT_EQ(lastOnWire().cmd.out, (Bytes{0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}));
	EXPECT_EQ(lastOnWire().cmd.addr, 0x100u);
	EXPECT_EQ(lastOnWire().cmd.addrBytes, 4u);
	EXPECT_EQ(rd(IRQ_STATUS) & (1u << 14), 1u << 14);
	wr(IRQ_STATUS, 1u << 14);   // write one to clear
	EXPECT_EQ(rd(IRQ_STATUS) & (1u << 14), 0u);
	// Flag status until ready, then the bytes read back (3-byte 0x03 read).
	for (int i = 0; i < 1000 && !(stig(readCmd(0x70, 1), 1)[0] & 0x80); i++)
		board.clock.advance(100);
	wr(CMD_ADDR, 0x100);
	EXPECT_EQ(stig(0x03000000 | RD_EN | 3u << 20 | ADDR_EN | 2u << 16, 4), (Bytes{0x11, 0x22, 0x33, 0x44}));
	EXPECT_EQ(lastOnWire().cmd.addrBytes, 3u);
}

TEST_F(OspiModel, NothingAnswersOnChipSelectOneOrWithNoChipSelected)
{
	for (uint32_t cs : {CS1, NO_CS}) {
		enable(cs);
		EXPECT_EQ(stig(readCmd(0x9F, 4), 4), Bytes(4, 0xFF));
		EXPECT_EQ(lastOnWire().cs, cs == CS1 ? 1 : -1);
	}
}

TEST_F(OspiModel, DisabledControllerStartsNothing)
{
	wr(CONFIG, CS0 | div(5));
	wr(CMD_CTRL, readCmd(0x9F, 4) | EXEC);
	EXPECT_EQ(rd(CMD_CTRL) & EXEC_STATUS, 0u);
	EXPECT_TRUE(part.controller().log().empty());
}

TEST_F(OspiModel, IndirectReadFeedsTheDmaIntoRamAtTheFlashClock)
{
	for (uint32_t i = 0; i < 4096; i++)
		flash.poke(0x1000 + i, static_cast<uint8_t>(i * 7 + 1));
	enable(CS0, ENB_DMA_IF);
	const uint64_t t0 = now();
	startDmaRead(0x1000, 4096, 0x200000, 4096);
	EXPECT_EQ(rd(CONFIG) & IDLE, 0u);
	waitFor(DMA_I_STS, 0x2, 0x2);
	// 8 + 4 + 16 clocks before the data, then one byte a clock on 8 lanes.
	EXPECT_GE(now() - t0, ticksFor(8 + 4 + 16 + 4096));
	EXPECT_LE(now() - t0, ticksFor(8 + 4 + 16 + 4096) + 400);
	const uint8_t *ram = board.bus.ramPointer(0x200000, 4100);
	for (uint32_t i = 0; i < 4096; i++)
		ASSERT_EQ(ram[i], static_cast<uint8_t>(i * 7 + 1)) << i;
	EXPECT_EQ(ram[4096], 0);
	EXPECT_EQ(rd(IRD_CTRL) & 0x20, 0x20u);
	EXPECT_EQ(rd(CONFIG) & IDLE, IDLE);
	wr(DMA_I_STS, 0x2);
	wr(IRD_CTRL, 0x20);
	EXPECT_EQ(rd(DMA_I_STS) & 0x2, 0u);
	EXPECT_EQ(rd(IRD_CTRL) & 0x20, 0u);
	const auto &t = lastOnWire();
	EXPECT_EQ(t.cmd.opcode, 0xCC);
	EXPECT_EQ(t.cmd.addrLanes, 8u);
	EXPECT_EQ(t.cmd.dummy, 16u);
	EXPECT_EQ(t.in.size(), 4096u);
}

TEST_F(OspiModel, DmaMovesDataOnlyWhileItsInterfaceIsOnAndTheMultiplexerRoutesToIt)
{
	flash.poke(0, 0x5A);
	// DMA interface off: the read partition fills, the flash clock pauses.
	enable(CS0);
	startDmaRead(0, 4096, 0x300000, 4096);
	board.clock.advance(100000);
	EXPECT_EQ(rd(DMA_I_STS) & 0x2, 0u);
	EXPECT_EQ(rd(CONFIG) & IDLE, 0u);
	EXPECT_EQ(board.bus.ramPointer(0x300000, 1)[0], 0);
	// The multiplexer routes to the core: still nothing moves.
	board.bus.write32(MUX, 0x2);
	enable(CS0, ENB_DMA_IF);
	board.clock.advance(100000);
	EXPECT_EQ(rd(DMA_I_STS) & 0x2, 0u);
	board.bus.write32(MUX, 0x0);
	const uint64_t connected = now();
	waitFor(DMA_I_STS, 0x2, 0x2);
	EXPECT_EQ(board.bus.ramPointer(0x300000, 1)[0], 0x5A);
	EXPECT_EQ(rd(CONFIG) & IDLE, IDLE);
	// The partition held 255 words; the rest came at the flash clock once
	// the DMA made room, and the last burst's 16 words a word time each
	// after the last byte.
	const uint64_t lastBurst = 16 * sim::OspiController::kDmaWordTicks;
	EXPECT_GE(now() - connected, ticksFor(4096 - 1020) + lastBurst);
	EXPECT_LE(now() - connected, ticksFor(4096 - 1020) + lastBurst + 40);
}

TEST_F(OspiModel, DmaDestinationDropsItsLowTwoBitsAndMustBeMemoryTheBusKnows)
{
	flash.poke(0, 0x11);
	flash.poke(1, 0x22);
	enable(CS0, ENB_DMA_IF);
	startDmaRead(0, 4, 0x400002, 4);
	waitFor(DMA_I_STS, 0x2, 0x2);
	const uint8_t *ram = board.bus.ramPointer(0x400000, 4);
	EXPECT_EQ(ram[0], 0x11);   // written at the word below
	EXPECT_EQ(ram[1], 0x22);

	// Firmware memory shown to the bus is a destination; other memory is not.
	alignas(64) static uint8_t shown[64];
	alignas(64) static uint8_t hidden[64];
	wr(DMA_I_STS, 2);
	wr(IRD_CTRL, 0x20);
	board.bus.showFirmwareMemory(reinterpret_cast<uint64_t>(shown), sizeof shown);
	startDmaRead(0, 4, reinterpret_cast<uint64_t>(shown), 4);
	waitFor(DMA_I_STS, 0x2, 0x2);
	EXPECT_EQ(shown[0], 0x11);
	wr(DMA_I_STS, 2);
	wr(IRD_CTRL, 0x20);
	try {
		startDmaRead(0, 4, reinterpret_cast<uint64_t>(hidden), 4);
		waitFor(DMA_I_STS, 0x2, 0x2);
		ADD_FAILURE() << "the DMA wrote memory the bus was not shown";
	} catch (const sim::RunStop &stop) {
		EXPECT_EQ(stop.reason, sim::StopReason::BusFault);
		EXPECT_NE(stop.message.find("OSPI DMA"), std::string::npos);
	}
}

TEST_F(OspiModel, DmaSizeAndFlashByteCountMustAgree)
{
	enable(CS0, ENB_DMA_IF);
	// DMA armed for more than the flash read brings: the read ends, DONE never rises.
	startDmaRead(0, 8, 0x500000, 12);
	board.clock.advance(100000);
	EXPECT_EQ(rd(IRD_CTRL) & 0x20, 0x20u);
	EXPECT_EQ(rd(DMA_I_STS) & 0x2, 0u);
	EXPECT_EQ(rd(CONFIG) & IDLE, IDLE);
}

} // namespace

namespace {

TEST_F(OspiModel, IndirectWriteProgramsPagePiecesWithWriteEnableAndStatusPolls)
{
	enable();
	board.bus.write32(MUX, 0x2);   // the core's writes reach the trigger window
	wr(SRAM_PART, 0x80);
	wr(IWR_START, 0xF0);
	wr(IWR_NUM, 40);   // 16 bytes up to the page end, 24 after it
	wr(TRIGGER, 0xC0000000);
	wr(TRIGGER_RANGE, 6);
	const uint64_t t0 = now();
	wr(IWR_CTRL, 1);
	EXPECT_EQ(rd(IWR_CTRL) & 0x4, 0x4u);
	for (uint32_t i = 0; i < 10; i++)
		board.bus.write32(WINDOW + 4 * i, 0x03020100u + 0x04040404u * i);
	waitFor(IWR_CTRL, 0x20, 0x20);
	EXPECT_GE(now() - t0, 2 * flash.programTicks());
	EXPECT_EQ(rd(CONFIG) & IDLE, IDLE);
	EXPECT_EQ(rd(IRQ_STATUS) & 0x4, 0x4u);
	for (uint32_t i = 0; i < 40; i++)
		ASSERT_EQ(flash.peek(0xF0 + i), i) << i;
	EXPECT_EQ(flash.peek(0x118), 0xFF);

	std::vector<std::pair<uint8_t, uint32_t>> wire;   // opcode, data bytes
	for (const auto &t : part.controller().log())
		wire.emplace_back(t.cmd.opcode, static_cast<uint32_t>(t.cmd.out.size() + t.in.size()));
	ASSERT_GE(wire.size(), 6u);
	EXPECT_EQ(wire[0], std::make_pair(uint8_t{0x06}, 0u));
	EXPECT_EQ(wire[1], std::make_pair(uint8_t{0x02}, 16u));
	EXPECT_EQ(wire[2].first, 0x05);
	const auto second = std::find(wire.begin() + 2, wire.end(), std::make_pair(uint8_t{0x02}, 24u));
	ASSERT_NE(second, wire.end());
	EXPECT_EQ((second - 1)->first, 0x06);
	EXPECT_EQ(part.controller().log()[1].cmd.addr, 0xF0u);
}

TEST_F(OspiModel, TriggerWindowEndsAtItsRangeWidth)
{
	enable();
	board.bus.write32(MUX, 0x2);
	wr(IWR_START, 0);
	wr(IWR_NUM, 128);
	wr(TRIGGER, 0xC0000000);
	wr(TRIGGER_RANGE, 6);
	wr(IWR_CTRL, 1);
	board.bus.write32(WINDOW + 60, 0);   // the last word inside the 64-byte window
	try {
		board.bus.write32(WINDOW + 64, 0);
		ADD_FAILURE() << "a write past the trigger window was taken";
	} catch (const sim::RunStop &stop) {
		EXPECT_EQ(stop.reason, sim::StopReason::BusFault);
		EXPECT_NE(stop.message.find("outside the indirect trigger window"), std::string::npos);
	}
}

TEST_F(OspiModel, DirectWindowReadsAndWritesTheFlashAtEachAccessWidth)
{
	for (uint32_t i = 0; i < 16; i++)
		flash.poke(0x10 + i, static_cast<uint8_t>(0xA0 + i));
	enable(CS0, ENB_DIR_ACC);
	board.bus.write32(MUX, 0x2);
	wr(RD_INSTR, 0x0800000B);   // fast read, 8 dummy clocks
	EXPECT_EQ(board.bus.read8(WINDOW + 0x10), 0xA0);
	EXPECT_EQ(lastOnWire().cmd.addr, 0x10u);   // 3 address bytes of 0xC0000010
	EXPECT_EQ(lastOnWire().cmd.inBytes, 1u);
	EXPECT_EQ(board.bus.read16(WINDOW + 0x12), 0xA3A2);
	EXPECT_EQ(board.bus.read32(WINDOW + 0x14), 0xA7A6A5A4u);
	const uint64_t t0 = now();
	board.bus.read32(WINDOW + 0x14);
	EXPECT_GE(now() - t0, ticksFor(8 + 24 + 8 + 32));   // the access waits for the flash

	// 4 address bytes: without remapping the bus address goes on the wire
	// (the flash ignores the bits above its size); remapping adds 0x40000000.
	wr(DEV_SIZE, 0x1003);
	wr(RD_INSTR, 0x0800000C);
	EXPECT_EQ(board.bus.read8(WINDOW + 0x11), 0xA1);
	EXPECT_EQ(lastOnWire().cmd.addr, 0xC0000011u);
	wr(0x24, 0x40000000);
	enable(CS0, ENB_DIR_ACC | 0x10000);
	EXPECT_EQ(board.bus.read8(WINDOW + 0x11), 0xA1);
	EXPECT_EQ(lastOnWire().cmd.addr, 0x11u);

	wr(DEV_SIZE, 0x1002);
	enable(CS0, ENB_DIR_ACC);
	board.bus.write16(WINDOW + 0x200, 0x3412);
	waitFor(CONFIG, IDLE, IDLE);
	EXPECT_EQ(flash.peek(0x200), 0x12);
	EXPECT_EQ(flash.peek(0x201), 0x34);
}

TEST_F(OspiModel, DirectWindowIsRefusedUnlessEnabledAndRouted)
{
	const struct {
		uint32_t config;
		uint32_t mux;
		const char *why;
	} cases[] = {
		{ENB_SPI | CS0 | ENB_DIR_ACC, 0x0, "routes the controller to its DMA"},
		{ENB_SPI | CS0, 0x2, "direct access disabled"},
		{CS0 | ENB_DIR_ACC, 0x2, "controller disabled"},
	};
	for (const auto &c : cases) {
		wr(CONFIG, c.config);
		board.bus.write32(MUX, c.mux);
		try {
			board.bus.read32(WINDOW);
			ADD_FAILURE() << c.why;
		} catch (const sim::RunStop &stop) {
			EXPECT_NE(stop.message.find(c.why), std::string::npos) << stop.message;
		}
	}
}

TEST_F(OspiModel, ControllerFaultsHoldTheirEngines)
{
	auto &faults = part.controller().faults;
	enable(CS0, ENB_DMA_IF);
	faults.neverIdle = true;
	EXPECT_EQ(rd(CONFIG) & IDLE, 0u);
	faults.neverIdle = false;

	faults.stigStuck = true;
	wr(CMD_CTRL, readCmd(0x9F, 4) | EXEC);
	board.clock.advance(1000000);
	EXPECT_EQ(rd(CMD_CTRL) & EXEC_STATUS, EXEC_STATUS);
	EXPECT_TRUE(part.controller().log().empty());
	faults.stigStuck = false;

	faults.dmaStuckNth = {2};   // the first DMA works, the second never finishes
	flash.poke(0, 0x77);
	startDmaRead(0, 4, 0x600000, 4);
	waitFor(DMA_I_STS, 0x2, 0x2);
	wr(DMA_I_STS, 0x2);
	wr(IRD_CTRL, 0x20);
	startDmaRead(0, 4, 0x600004, 4);
	board.clock.advance(1000000);
	EXPECT_EQ(rd(DMA_I_STS) & 0x2, 0u);
	EXPECT_EQ(board.bus.ramPointer(0x600004, 1)[0], 0x77);   // its data came
	EXPECT_EQ(rd(IRD_CTRL) & 0x24, 0x20u);                     // and the flash read ended

	// No DMA at all: a read larger than the read partition holds the controller.
	faults.dmaStuck = true;
	wr(IRD_CTRL, 0x20);
	startDmaRead(0, 4096, 0x600000, 4096);
	board.clock.advance(1000000);
	EXPECT_EQ(rd(DMA_I_STS) & 0x2, 0u);
	EXPECT_EQ(rd(IRD_CTRL) & 0x24, 0x4u);   // still reading, never done
}

} // namespace

namespace {

// The controller asks its DMA for the read partition's data in requests of
// DMA_PERIPH_CONFIG_REG's sizes; one it cannot raise leaves its bytes in
// the SRAM and the DMA without DONE. What came before is in memory.
TEST_F(OspiModel, DmaRequestSizesDecideWhetherTheReadCompletes)
{
	for (uint32_t i = 0; i < 0x1100; i++)
		flash.poke(i, static_cast<uint8_t>(i * 5 + (i >> 8) + 3));
	const struct {
		uint32_t periph;   // burst code << 8 | single code
		uint32_t range;    // the trigger window, 2^range bytes
		uint32_t bytes;
		uint32_t moved;    // bytes that reach memory
		uint32_t leftWords;
		const char *why;
	} cases[] = {
		{0x602, 6, 4096, 4096, 0, "bursts of 64 in a 64-byte window"},
		{0x602, 6, 4, 4, 0, "less than a burst: a single"},
		{0x602, 6, 4100, 4100, 0, "64 bursts and a single"},
		{0x604, 6, 48, 48, 0, "three singles of 16"},
		{0x603, 6, 4104, 4104, 0, "64 bursts and a single of 8"},
		{0x702, 6, 4096, 0, 255, "a burst of 128 is larger than the trigger window"},
		{0x702, 6, 64, 64, 0, "under a burst of 128: singles only"},
		{0x602, 5, 4096, 0, 255, "a burst of 64 is larger than a 32-byte window"},
		{0x603, 6, 4, 0, 1, "a single of 8 for a read of 4"},
		{0x603, 6, 4100, 4096, 1, "4 bytes left after the bursts, singles of 8"},
		{0x601, 6, 4, 0, 1, "singles of 2, less than the DMA's word"},
	};
	enable(CS0, ENB_DMA_IF);
	uint64_t dst = 0x800000;
	for (const auto &c : cases) {
		SCOPED_TRACE(c.why);
		startDmaRead(0, c.bytes, dst, c.bytes);
		wr(TRIGGER_RANGE, c.range);
		wr(DMA_PERIPH, c.periph);
		board.clock.advance(ticksFor(40 + c.bytes) + 100000);
		const bool completes = c.moved == c.bytes;
		EXPECT_EQ(rd(DMA_I_STS) & 0x2, completes ? 0x2u : 0u);
		EXPECT_EQ(rd(IRD_CTRL) & 0x24, completes ? 0x20u : 0x4u);
		EXPECT_EQ(rd(CONFIG) & IDLE, completes ? IDLE : 0u);
		EXPECT_EQ(rd(SRAM_FILL) & 0xFFFF, c.leftWords);
		const uint8_t *ram = board.bus.ramPointer(dst, c.bytes + 4);
		for (uint32_t i = 0; i < c.bytes + 4; i++)
			ASSERT_EQ(ram[i], i < c.moved ? flash.peek(i) : 0) << i;
		wr(IRD_CTRL, 0x2 | 0x20);   // cancel what is left, clear the done bit
		wr(DMA_I_STS, 0x2);
		EXPECT_EQ(rd(SRAM_FILL), 0u);
		EXPECT_EQ(rd(CONFIG) & IDLE, IDLE);
		dst += 0x2000;
	}
}

// A read the DMA was armed too short for: its last word stays in the SRAM,
// the read is not complete and the controller not idle, a new START is
// ignored, and the next DMA armed takes the word. A cancel drops it.
TEST_F(OspiModel, UndrainedBytesStayInTheSramForTheNextDma)
{
	for (uint32_t i = 0; i < 16; i++)
		flash.poke(0x40 + i, static_cast<uint8_t>(0xC0 + i));
	enable(CS0, ENB_DMA_IF);
	startDmaRead(0x40, 8, 0x900000, 4);
	waitFor(DMA_I_STS, 0x2, 0x2);
	board.clock.advance(100000);
	EXPECT_EQ(rd(SRAM_FILL) & 0xFFFF, 1u);
	EXPECT_EQ(rd(IRD_CTRL) & 0x24, 0x4u);
	EXPECT_EQ(rd(IRQ_STATUS) & 0x4, 0u);
	EXPECT_EQ(rd(CONFIG) & IDLE, 0u);
	const size_t commands = part.controller().log().size();
	wr(IRD_CTRL, 1);
	EXPECT_EQ(part.controller().log().size(), commands) << "a START while the SRAM holds the last read";

	wr(DMA_I_STS, 0x2);
	wr(DMA_DST, 0x900100);
	wr(DMA_SIZE, 4);
	waitFor(DMA_I_STS, 0x2, 0x2);
	EXPECT_EQ(Bytes(board.bus.ramPointer(0x900000, 4), board.bus.ramPointer(0x900000, 4) + 4),
		  (Bytes{0xC0, 0xC1, 0xC2, 0xC3}));
	EXPECT_EQ(Bytes(board.bus.ramPointer(0x900100, 4), board.bus.ramPointer(0x900100, 4) + 4),
		  (Bytes{0xC4, 0xC5, 0xC6, 0xC7}));
	EXPECT_EQ(rd(SRAM_FILL), 0u);
	EXPECT_EQ(rd(IRD_CTRL) & 0x24, 0x20u);
	EXPECT_EQ(rd(IRQ_STATUS) & 0x4, 0x4u);
	EXPECT_EQ(rd(CONFIG) & IDLE, IDLE);

	// The same short DMA, then a cancel: the word is gone, the next read
	// starts clean.
	wr(IRD_CTRL, 0x20);
	wr(DMA_I_STS, 0x2);
	startDmaRead(0x40, 8, 0x900200, 4);
	waitFor(DMA_I_STS, 0x2, 0x2);
	board.clock.advance(100000);
	wr(IRD_CTRL, 0x2);
	EXPECT_EQ(rd(SRAM_FILL), 0u);
	EXPECT_EQ(rd(IRD_CTRL) & 0x24, 0u);
	EXPECT_EQ(rd(CONFIG) & IDLE, IDLE);
	wr(DMA_I_STS, 0x2);
	startDmaRead(0x48, 8, 0x900300, 8);
	waitFor(IRD_CTRL, 0x20, 0x20);
	EXPECT_EQ(Bytes(board.bus.ramPointer(0x900300, 8), board.bus.ramPointer(0x900300, 8) + 8),
		  (Bytes{0xC8, 0xC9, 0xCA, 0xCB, 0xCC, 0xCD, 0xCE, 0xCF}));
}

// Data waiting in the SRAM leaves it a word per DMA word time once the DMA
// is connected.
TEST_F(OspiModel, DmaTakesAWordTimePerWord)
{
	enable(CS0);   // DMA interface off: the read ends with its 64 words in the SRAM
	startDmaRead(0, 256, 0xA00000, 256);
	board.clock.advance(ticksFor(40 + 256) + 1000);
	ASSERT_EQ(rd(SRAM_FILL) & 0xFFFF, 64u);
	enable(CS0, ENB_DMA_IF);
	const uint64_t t0 = now();
	uint64_t half = 0;
	while ((rd(DMA_I_STS) & 0x2) == 0 && now() - t0 < 10000) {
		if (half == 0 && (rd(SRAM_FILL) & 0xFFFF) <= 32)
			half = now() - t0;
		board.clock.advance(1);
	}
	const uint64_t took = now() - t0;
	EXPECT_GE(half, 32 * sim::OspiController::kDmaWordTicks);
	EXPECT_GE(took, 64 * sim::OspiController::kDmaWordTicks);
	EXPECT_LE(took, 64 * sim::OspiController::kDmaWordTicks + 20);
	EXPECT_EQ(rd(CONFIG) & IDLE, IDLE);
}

TEST_F(OspiModel, EitherPauseOfTheDestinationChannelHoldsIt)
{
	flash.poke(0, 0x3C);
	enable(CS0, ENB_DMA_IF);
	for (uint32_t pause : {0x1u, 0x2u}) {
		SCOPED_TRACE(pause == 1 ? "PAUSE_MEM" : "PAUSE_STRM");
		startDmaRead(0, 4096, 0xB00000, 4096);
		wr(DMA_CTRL, 0xF43FFA00 | pause);
		board.clock.advance(100000);
		EXPECT_EQ(rd(DMA_I_STS) & 0x2, 0u);
		EXPECT_EQ(rd(SRAM_FILL) & 0xFFFF, 255u);
		EXPECT_EQ(board.bus.ramPointer(0xB00000, 1)[0], 0);
		wr(DMA_CTRL, 0xF43FFA00);
		waitFor(IRD_CTRL, 0x20, 0x20);
		EXPECT_EQ(rd(DMA_I_STS) & 0x2, 0x2u);
		EXPECT_EQ(board.bus.ramPointer(0xB00000, 1)[0], 0x3C);
		board.bus.ramPointer(0xB00000, 1)[0] = 0;
		wr(DMA_I_STS, 0x2);
		wr(IRD_CTRL, 0x20);
	}
}

// ENB_MODE_BIT: the mode byte of MODE_BIT_CONFIG_REG follows the address on
// the address lanes, and the flash counts its clocks among its dummy
// clocks (fast read 0x0B: 8).
TEST_F(OspiModel, StigSendsTheModeByteAfterTheAddress)
{
	for (uint32_t i = 0; i < 8; i++)
		flash.poke(0x80 + i, static_cast<uint8_t>(0x10 + i));
	enable();
	wr(MODE_BIT, 0xA5);
	wr(CMD_ADDR, 0x80);
	const uint32_t fast = 0x0B000000 | RD_EN | 3u << 20 | ADDR_EN | 2u << 16;
	const uint32_t mode = 1u << 18;
	const struct {
		uint32_t ctrl;
		unsigned dummy;
		Bytes in;
	} cases[] = {
		{fast, 8, {0x10, 0x11, 0x12, 0x13}},
		{fast | mode, 0, {0x10, 0x11, 0x12, 0x13}},
		{fast | mode, 8, {0x11, 0x12, 0x13, 0x14}},   // eight clocks late: a byte on one lane
	};
	for (const auto &c : cases) {
		EXPECT_EQ(stig(c.ctrl | c.dummy << 7, 4), c.in) << std::hex << c.ctrl << " dummy " << c.dummy;
		const auto &t = lastOnWire();
		EXPECT_EQ(t.cmd.modeBit, (c.ctrl & mode) != 0);
		if (t.cmd.modeBit) {
			EXPECT_EQ(t.cmd.mode, 0xA5);
		}
		// opcode, 3 address bytes, the mode byte, dummy and 4 data bytes on one lane
		const double clocks = 8 + 24 + (t.cmd.modeBit ? 8 : 0) + c.dummy + 32;
		EXPECT_GE(t.end - t.lastStart, ticksFor(clocks));
		EXPECT_LE(t.end - t.lastStart, ticksFor(clocks) + 2);
	}
}

// STIG_MEM_BANK_EN: the read takes 16 << NB_OF_STIG_READ_BYTES bytes into
// the memory bank, the data registers keep what they held, and each byte
// comes out through MEM_BANK_ADDR and TRIGGER_MEM_BANK_REQ.
TEST_F(OspiModel, StigReadsIntoTheMemoryBank)
{
	for (uint32_t i = 0; i < 64; i++)
		flash.poke(0x300 + i, static_cast<uint8_t>(0x5A ^ (i * 3)));
	enable();
	const Bytes id = stig(readCmd(0x9F, 8), 8);
	wr(CMD_MEM, 2u << 16);   // 64 bytes
	wr(CMD_ADDR, 0x300);
	const uint64_t t0 = now();
	stig(0x03000000 | RD_EN | ADDR_EN | 2u << 16 | 0x4);
	EXPECT_EQ(lastOnWire().cmd.inBytes, 64u);
	EXPECT_GE(now() - t0, ticksFor(8 + 24 + 64 * 8));
	EXPECT_EQ(rd(RD_LOWER), static_cast<uint32_t>(id[0] | id[1] << 8 | id[2] << 16 | id[3] << 24));
	Bytes bank;
	for (uint32_t a = 0; a < 64; a++) {
		wr(CMD_MEM, a << 20 | 2u << 16 | 0x1);
		waitFor(CMD_MEM, 0x2, 0);
		bank.push_back(static_cast<uint8_t>(rd(CMD_MEM) >> 8));
	}
	Bytes want;
	for (uint32_t i = 0; i < 64; i++)
		want.push_back(flash.peek(0x300 + i));
	EXPECT_EQ(bank, want);
}

} // namespace
