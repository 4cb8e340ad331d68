// The OSPI PHY (receive delay line, master DLL and its lock bits, the receive
// window), the PMC GPIO and I/O configuration that drive the flash's reset
// line, and what the OSPI part reports about the flash after a run.
#include <gtest/gtest.h>

#include <vector>

#include "core/board.h"
#include "ospi/ospi_part.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint64_t BASE = 0xF1010000, SCHMITT = 0xF106010C, TRI0 = 0xF1060200, GPIO_LSW = 0xF1020000,
		   GPIO_DATA0 = 0xF1020040, GPIO_RO0 = 0xF1020060, GPIO_DIRM = 0xF1020204, GPIO_OEN = 0xF1020208;
constexpr uint32_t CONFIG = 0x00, RD_INSTR = 0x04, CMD_CTRL = 0x90, RD_LOWER = 0xA0, PHY_CONFIG = 0xB4,
		   PHY_MASTER = 0xB8, DLL_LOWER = 0xBC, DLL_UPPER = 0xC0;
constexpr uint32_t ENB_SPI = 0x1, PHY_MODE = 0x8, CS0 = 0xE << 10, DIV5 = 5u << 19;
constexpr uint32_t RESET = 0x40000000, RESYNC = 0x80000000, DLL_LOCK = 0x1, LOOPBACK_LOCK = 0x8000;
constexpr uint32_t ID_WORD = 0x101C5B2C;   // the default identification's first four bytes

class OspiPins : public ::testing::Test {
protected:
	sim::Board board;
	sim::OspiPart &part = *board.part<sim::OspiPart>();
	sim::OspiController &ctrl = part.controller();

	uint32_t rd(uint32_t off) { return board.bus.read32(BASE + off); }
	void wr(uint32_t off, uint32_t v) { board.bus.write32(BASE + off, v); }

	// Reads the identification's first four bytes with dummy clocks.
	uint32_t readId(unsigned dummy = 0)
	{
		const uint32_t c = 0x9F000000u | 1u << 23 | 3u << 20 | 3u << 16 | dummy << 7;
		wr(CMD_CTRL, c | 1);
		for (int i = 0; i < 1000 && (rd(CMD_CTRL) & 2); i++)
			board.clock.advance(10);
		return rd(RD_LOWER);
	}
	void tap(uint32_t rx)
	{
		wr(PHY_CONFIG, rx | RESET);
		wr(PHY_CONFIG, rx | RESET | RESYNC);
	}
	// The receive taps at which the identification reads back right.
	std::vector<uint32_t> passing(uint32_t maxTap, unsigned dummy = 0, bool waitLock = false)
	{
		std::vector<uint32_t> pass;
		for (uint32_t t = 0; t <= maxTap; t++) {
			tap(t);
			if (waitLock)
				board.clock.advance(sim::OspiController::kTapLockTicks);
			if (readId(dummy) == ID_WORD)
				pass.push_back(t);
		}
		return pass;
	}
	static std::vector<uint32_t> range(uint32_t lo, uint32_t hi)
	{
		std::vector<uint32_t> v;
		for (uint32_t t = lo; t <= hi; t++)
			v.push_back(t);
		return v;
	}
	void gpioOut12()
	{
		board.bus.write32(GPIO_DIRM, 0x1000);
		board.bus.write32(GPIO_OEN, 0x1000);
	}
};

TEST_F(OspiPins, BypassTapsSampleRightOnlyInsideTheReceiveWindow)
{
	wr(CONFIG, ENB_SPI | CS0 | DIV5 | PHY_MODE);
	EXPECT_EQ(passing(31), range(10, 22));   // the default window
	ctrl.windows = {{3, 5, 0}};
	EXPECT_EQ(passing(31), range(3, 5));
	EXPECT_EQ(passing(31, 1), std::vector<uint32_t>{});   // one dummy clock too many: shifted everywhere
	// A window that needs one more dummy clock than the flash asks for.
	ctrl.windows = {{3, 5, 1}};
	EXPECT_EQ(passing(31), std::vector<uint32_t>{});
	EXPECT_EQ(passing(31, 1), range(3, 5));
	// Out of PHY mode the taps do not matter.
	wr(CONFIG, ENB_SPI | CS0 | DIV5);
	tap(0);
	EXPECT_EQ(readId(), ID_WORD);
}

// Each window has its own dummy count: a narrow one on time, a wider one
// that needs one more dummy clock.
TEST_F(OspiPins, EachReceiveWindowSamplesWithItsOwnDummyCount)
{
	wr(CONFIG, ENB_SPI | CS0 | DIV5 | PHY_MODE);
	ctrl.windows = {{3, 5, 0}, {12, 20, 1}};
	EXPECT_EQ(passing(31), range(3, 5));
	EXPECT_EQ(passing(31, 1), range(12, 20));
}

// How a read is captured: without the PHY the capture delay must put the
// sample inside the data eye the flash clock leaves; with the PHY the
// capture delay adds a reference period (31 elements) to the receive tap,
// double-rate data needs the data strobe, and the strobe needs a flash that
// drives it (octal DDR).
TEST(OspiCapture, CaptureDelayAndDataStrobeDecideWhatIsSampled)
{
	constexpr uint32_t RD_CAPTURE = 0x10, DQS = 0x100, DTR = 1u << 24;
	const struct {
		const char *what;
		uint32_t div;
		bool phy, ddr;
		unsigned delay;
		bool dqs, good;
	} cases[] = {
		{"reference / 2, delay 1", 0, false, false, 1, false, false},
		{"reference / 2, delay 2", 0, false, false, 2, false, true},
		{"reference / 2, delay 3", 0, false, false, 3, false, true},
		{"reference / 2, delay 4", 0, false, false, 4, false, false},
		{"reference / 4, delay 0", 1, false, false, 0, false, false},
		{"reference / 4, delay 1", 1, false, false, 1, false, true},
		{"reference / 4, delay 4", 1, false, false, 4, false, true},
		{"reference / 4, delay 5", 1, false, false, 5, false, false},
		{"reference / 12, delay 0", 5, false, false, 0, false, true},
		{"reference / 12, delay 8", 5, false, false, 8, false, true},
		{"reference / 12, delay 9", 5, false, false, 9, false, false},
		{"without the PHY the strobe takes no part", 5, false, false, 1, true, true},
		{"SDR PHY, tap 16", 5, true, false, 0, false, true},
		{"SDR PHY, tap 16 and one reference period", 5, true, false, 1, false, false},
		{"SDR PHY on a strobe the flash does not drive", 5, true, false, 0, true, false},
		{"DDR PHY with the strobe", 5, true, true, 0, true, true},
		{"DDR PHY without the strobe", 5, true, true, 0, false, false},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		sim::Board board;
		sim::OspiController &ctrl = board.part<sim::OspiPart>()->controller();
		auto wr = [&](uint32_t off, uint32_t v) { board.bus.write32(BASE + off, v); };
		auto stig = [&](uint32_t cmd) {
			wr(CMD_CTRL, cmd | 1);
			for (int i = 0; i < 1000 && (board.bus.read32(BASE + CMD_CTRL) & 2); i++)
				board.clock.advance(10);
		};
		const uint32_t config = ENB_SPI | CS0 | c.div << 19;
		wr(CONFIG, config);
		uint32_t id = 0x9F000000u | 1u << 23 | 3u << 20;
		if (c.ddr) {
			// Configuration register 0 = 0xE7: the flash to octal DDR, where
			// every phase is on eight lanes and the identification has 8
			// dummy clocks.
			stig(0x06000000);
			wr(0xA8, 0xE7);
			stig(0x81000000u | 1u << 19 | 2u << 16 | 1u << 15);
			ASSERT_TRUE(board.part<sim::OspiPart>()->flash().octalDdr());
			wr(RD_INSTR, 0x300);
			id |= 8u << 7;
		}
		wr(CONFIG, config | (c.phy ? PHY_MODE : 0) | (c.ddr ? DTR : 0));
		wr(PHY_CONFIG, 16 | RESET);
		wr(PHY_CONFIG, 16 | RESET | RESYNC);
		wr(RD_CAPTURE, c.delay << 1 | (c.dqs ? DQS : 0));
		stig(id);
		EXPECT_EQ(board.bus.read32(BASE + RD_LOWER) == ID_WORD, c.good)
			<< std::hex << board.bus.read32(BASE + RD_LOWER);
		EXPECT_EQ(ctrl.log().back().note.empty(), c.good) << ctrl.log().back().note;
	}
}

TEST_F(OspiPins, MasterDllLocksAfterStartUpAndAfterEveryTap)
{
	wr(CONFIG, ENB_SPI | CS0 | DIV5 | PHY_MODE);
	wr(PHY_CONFIG, 0);
	wr(PHY_MASTER, 4);   // master mode, initial delay 4
	EXPECT_EQ(rd(DLL_LOWER), 0u);
	const uint64_t t0 = board.clock.now();
	wr(PHY_CONFIG, RESET);
	while (!(rd(DLL_LOWER) & LOOPBACK_LOCK) && board.clock.now() - t0 < 100000)
		board.clock.advance(1);
	EXPECT_GE(board.clock.now() - t0, sim::OspiController::kLoopbackLockTicks);
	EXPECT_LE(board.clock.now() - t0, sim::OspiController::kLoopbackLockTicks + 20);

	tap(64);
	EXPECT_EQ(rd(DLL_LOWER) & DLL_LOCK, 0u);   // a new tap drops the lock
	EXPECT_NE(readId(), ID_WORD);              // and reads before it returns are unreliable
	board.clock.advance(sim::OspiController::kTapLockTicks);
	EXPECT_EQ(rd(DLL_LOWER) & DLL_LOCK, DLL_LOCK);
	EXPECT_EQ(rd(DLL_UPPER), 64u * 31 / 128);   // delay elements of the tap
	EXPECT_EQ(readId(), ID_WORD);

	// Taps whose delay falls in elements 10 to 22.
	const std::vector<uint32_t> pass = passing(127, 0, true);
	ASSERT_FALSE(pass.empty());
	EXPECT_EQ(pass.front() * 31 / 128, 10u);
	EXPECT_EQ((pass.front() - 1) * 31 / 128, 9u);
	EXPECT_EQ(pass.back() * 31 / 128, 22u);
	EXPECT_EQ((pass.back() + 1) * 31 / 128, 23u);
	EXPECT_EQ(pass, range(pass.front(), pass.back()));
}

TEST_F(OspiPins, PhyFaultsNeverLockOrNeverSampleRight)
{
	wr(CONFIG, ENB_SPI | CS0 | DIV5 | PHY_MODE);
	ctrl.faults.dllNoLock = true;
	wr(PHY_MASTER, 4);
	wr(PHY_CONFIG, RESET);
	tap(64);
	board.clock.advance(1000000);
	EXPECT_EQ(rd(DLL_LOWER), 0u);
	ctrl.faults.dllNoLock = false;

	wr(PHY_MASTER, 1u << 23);   // bypass
	ctrl.faults.noWindow = true;
	EXPECT_EQ(passing(31), std::vector<uint32_t>{});
}

TEST_F(OspiPins, GpioMaskedWritesChangeOnlyTheUnmaskedPins)
{
	board.bus.write32(GPIO_DATA0, 0x0003);
	board.bus.write32(GPIO_LSW, 0xEFFF1000);   // only pin 12, to 1
	EXPECT_EQ(board.bus.read32(GPIO_DATA0), 0x1003u);
	board.bus.write32(GPIO_LSW, 0xEFFE0000);   // pins 0 and 12, to 0
	EXPECT_EQ(board.bus.read32(GPIO_DATA0), 0x0002u);
	board.bus.write32(0xF1020004, 0xFDFF0200);   // MSW: pin 25 (bit 9 of the upper half)
	EXPECT_EQ(board.bus.read32(GPIO_DATA0), 0x02000002u);
}

TEST_F(OspiPins, ResetPinDrivesItsDataOnlyAsAnEnabledUntristatedOutput)
{
	sim::PmcGpio &gpio = part.gpio();
	board.bus.write32(GPIO_LSW, 0xEFFF0000);   // data 0 on pin 12
	EXPECT_TRUE(gpio.level(12));                // an input: the pull-up
	board.bus.write32(GPIO_DIRM, 0x1000);
	EXPECT_TRUE(gpio.level(12));                // output, driver off
	board.bus.write32(GPIO_OEN, 0x1000);
	EXPECT_TRUE(gpio.level(12));                // the pad is still tri-stated
	EXPECT_EQ(board.bus.read32(GPIO_RO0) & 0x1000, 0x1000u);
	board.bus.write32(TRI0, 0);
	EXPECT_FALSE(gpio.level(12));
	EXPECT_EQ(board.bus.read32(GPIO_RO0) & 0x1000, 0u);
	ASSERT_EQ(part.resetLine().size(), 1u);
	EXPECT_FALSE(part.resetLine()[0].high);
}

TEST_F(OspiPins, ResetPulseThroughTheGpioReturnsTheFlashToItsDefaults)
{
	sim::NorFlash &flash = part.flash();
	wr(CONFIG, ENB_SPI | CS0 | DIV5);
	wr(CMD_CTRL, 0x06030000 | 1);   // write enable
	board.clock.advance(1000);
	wr(CMD_CTRL, 0xB7030000 | 1);   // enter 4-byte addressing
	board.clock.advance(1000);
	ASSERT_TRUE(flash.fourByteMode());

	// The pulse as the firmware makes it: 150 us low, then 1200 us.
	board.bus.write32(SCHMITT, board.bus.read32(SCHMITT) | 0x1000);
	gpioOut12();
	board.bus.write32(GPIO_LSW, 0xEFFF1000);
	board.bus.write32(TRI0, board.bus.read32(TRI0) & ~0x1000u);
	board.clock.advance(sim::microsToTicks(5));
	const uint64_t low = board.clock.now();
	board.bus.write32(GPIO_LSW, 0xEFFF0000);
	board.clock.advance(sim::microsToTicks(150));
	board.bus.write32(GPIO_LSW, 0xEFFF1000);
	ASSERT_EQ(part.resetLine().size(), 2u);
	EXPECT_GE(part.resetLine()[1].tick - low, sim::microsToTicks(150));
	EXPECT_FALSE(flash.fourByteMode());
	EXPECT_EQ(readId(), 0xFFFFFFFFu);   // still recovering
	board.clock.advance(sim::microsToTicks(1200));
	EXPECT_EQ(readId(), ID_WORD);
}

TEST_F(OspiPins, ControllerResetPinAlsoPullsTheLineLow)
{
	wr(CONFIG, ENB_SPI | CS0 | DIV5 | 0x40);          // RESET_CFG: the pin follows RESET_PIN
	EXPECT_TRUE(part.resetLine().empty());
	wr(CONFIG, ENB_SPI | CS0 | DIV5 | 0x40 | 0x20);   // RESET_PIN set: asserted
	board.clock.advance(sim::microsToTicks(150));
	wr(CONFIG, ENB_SPI | CS0 | DIV5 | 0x40);
	ASSERT_EQ(part.resetLine().size(), 2u);
	EXPECT_FALSE(part.resetLine()[0].high);
	EXPECT_TRUE(part.resetLine()[1].high);
}

TEST_F(OspiPins, ReportShowsTheTestedSubSectorBeforeAndAfter)
{
	sim::NorFlash &flash = part.flash();
	flash.poke(0x10, 0x42);
	part.snapshot();
	wr(CONFIG, ENB_SPI | CS0 | DIV5);
	readId();
	sim::Report same;
	part.report(same);
	ASSERT_EQ(same.lines.size(), 2u);
	EXPECT_NE(same.lines[1].find("the same after the run as before"), std::string::npos) << same.lines[1];
	ASSERT_EQ(same.json.size(), 1u);
	EXPECT_NE(same.json[0].second.find("\"equal\":true"), std::string::npos);
	EXPECT_NE(same.json[0].second.find("\"opcode\":\"0x9F\""), std::string::npos);

	flash.poke(0x10, 0x40);
	flash.poke(0x800, 0x00);
	sim::Report changed;
	part.report(changed);
	EXPECT_NE(changed.lines[1].find("2 bytes differ after the run, the first at 0x000010 (0x42 before, 0x40 after)"),
		  std::string::npos)
		<< changed.lines[1];
	EXPECT_NE(changed.json[0].second.find("{\"offset\":2048,\"before\":255,\"after\":0}"), std::string::npos);
}

} // namespace
