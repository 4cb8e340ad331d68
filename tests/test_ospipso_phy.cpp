// The OSPI driver's PHY set-up against the emulated controller's receive
// delay line: in each edge mode and DLL mode the receive tap search finds
// the window the model was given (in delay elements, with or without one
// more dummy cycle), programs the mode's transmit tap, and fails, in
// bounded board time, when there is no usable window or the DLL never
// locks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/board.h"
#include "kospipso.h"
#include "kov_io.h"
#include "ospi/ospi_part.h"

namespace {

constexpr uint64_t kBase = KPAR_KOSPIPSO_0_BASEADDR;
constexpr uint32_t kBypassVersion = 0x00001000;   // silicon version 0x10
constexpr uint32_t kMasterVersion = 0x00002000;

class OspiPhy : public ::testing::Test {
protected:
	sim::Board board;
	sim::OspiPart &part = *board.part<sim::OspiPart>();
	sim::OspiController &ctrl = part.controller();
	KOspiPso Ospi = {};

	// Initialised in indirect mode at reference / 12, the identification
	// read without the PHY as the reference of the search.
	void bringUp(uint32_t version, u32 clockHz = KPAR_KOSPIPSO_0_OSPI_CLK_FREQ_HZ)
	{
		board.tap.version = version;
		KOspiPso_Config config = *KOspiPso_LookupConfig(0);
		config.InputClockHz = clockHz;
		ASSERT_EQ(KOspiPso_CfgInitialize(&Ospi, &config), KST_SUCCESS);
		ASSERT_EQ(KOspiPso_DeviceReset(KOSPIPSO_HWPIN_RESET), KST_SUCCESS);
		ASSERT_EQ(KOspiPso_SetOptions(&Ospi, KOSPIPSO_IDAC_EN_OPTION), KST_SUCCESS);
		ASSERT_EQ(KOspiPso_SetClkPrescaler(&Ospi, KOSPIPSO_CLK_PRESCALE_12), KST_SUCCESS);
		u8 id[8] = {};
		KOspiPso_Msg m = {};
		m.Opcode = 0x9F;
		m.RxBfrPtr = id;
		m.ByteCount = 4;
		m.Flags = KOSPIPSO_MSG_FLAG_RX;
		ASSERT_EQ(KOspiPso_PollTransfer(&Ospi, &m), KST_SUCCESS);
		Ospi.DeviceIdData = id[0] | (id[1] << 8) | (id[2] << 16) | (static_cast<u32>(id[3]) << 24);
	}

	// The flash's interface to octal DDR (configuration register 0 = 0xE7),
	// as it must be before the controller reads it at double rate.
	void flashToOctalDdr()
	{
		KOspiPso_Msg we = {};
		we.Opcode = 0x06;
		we.Flags = KOSPIPSO_MSG_FLAG_TX;
		ASSERT_EQ(KOspiPso_PollTransfer(&Ospi, &we), KST_SUCCESS);
		u8 value = 0xE7;
		KOspiPso_Msg cfg = {};
		cfg.Opcode = 0x81;
		cfg.Flags = KOSPIPSO_MSG_FLAG_TX;
		cfg.TxBfrPtr = &value;
		cfg.ByteCount = 1;
		cfg.Addrvalid = 1;
		cfg.Addrsize = 3;
		ASSERT_EQ(KOspiPso_PollTransfer(&Ospi, &cfg), KST_SUCCESS);
		ASSERT_TRUE(part.flash().octalDdr());
	}

	std::vector<uint32_t> phyWrites() const
	{
		std::vector<uint32_t> out;
		for (const sim::BusAccess &a : board.bus.traceLog())
			if (a.write && a.addr == kBase + KOSPIPSO_PHY_CONFIGURATION_REG)
				out.push_back(static_cast<uint32_t>(a.value));
		return out;
	}
	void trace()
	{
		board.bus.clearTrace();
		board.bus.trace(kBase, kBase + 0xFFF);
	}
	uint32_t phy() const { return ctrl.reg(KOSPIPSO_PHY_CONFIGURATION_REG); }
	double boardSeconds() const { return sim::ticksToSeconds(board.clock.now()); }
};

// Taps whose delay, in elements, falls inside [lo, hi]: a tap is 31/128 of
// an element step with the DLL locked, one element in bypass.
struct TapRange {
	unsigned first, last;
};
TapRange tapsInside(bool master, unsigned lo, unsigned hi)
{
	TapRange r{~0U, 0};
	for (unsigned tap = 0; tap <= (master ? 127U : 31U); tap++) {
		const unsigned elements = master ? tap * 31 / 128 : tap;
		if (elements >= lo && elements <= hi) {
			r.first = std::min(r.first, tap);
			r.last = tap;
		}
	}
	return r;
}

struct TuneCase {
	const char *name;
	uint32_t version;
	u32 mode;
	unsigned lo, hi;
	int latency;
	uint32_t txTap;
};

void PrintTo(const TuneCase &c, std::ostream *os)
{
	*os << c.name;
}

class OspiTuning : public OspiPhy, public ::testing::WithParamInterface<TuneCase> {};

TEST_P(OspiTuning, FindsTheWindowTheBoardHas)
{
	const TuneCase &c = GetParam();
	bringUp(c.version);
	if (c.mode == KOSPIPSO_EDGE_MODE_DDR_PHY)
		flashToOctalDdr();
	ctrl.windows = {{c.lo, c.hi, c.latency}};
	trace();
	ASSERT_EQ(KOspiPso_SetSdrDdrMode(&Ospi, c.mode), KST_SUCCESS);

	const bool master = c.version == kMasterVersion;
	const TapRange taps = tapsInside(master, c.lo, c.hi);
	EXPECT_EQ(phy() & 0x7FU, (taps.first + taps.last) / 2) << "not the middle of the window";
	EXPECT_GE(ctrl.rxElements(), c.lo);
	EXPECT_LE(ctrl.rxElements(), c.hi);
	EXPECT_EQ((phy() >> 16) & 0x7FU, c.txTap);
	EXPECT_EQ(Ospi.Extra_DummyCycle, c.latency);
	EXPECT_EQ(phy() & 0xC0000000U, 0xC0000000U);
	if (master) {
		EXPECT_NE(Kov_In32(kBase + KOSPIPSO_DLL_OBSERVABLE_LOWER_REG) & 1U, 0U) << "DLL not locked at the end";
	}

	// The DLL is brought up from its initial delay first; then every tap
	// is written with reset, then with reset and resync, with the mode's
	// transmit tap.
	std::vector<uint32_t> w = phyWrites();
	if (master) {
		ASSERT_GE(w.size(), 4U);
		EXPECT_EQ(std::vector<uint32_t>(w.begin(), w.begin() + 4),
			  (std::vector<uint32_t>{0U, 0x40000000U, 0x40000000U, 0xC0000000U}));
		EXPECT_EQ(ctrl.reg(KOSPIPSO_PHY_MASTER_CONTROL_REG) & 0x7FU, 4U);
		w.erase(w.begin(), w.begin() + 4);
	}
	ASSERT_GE(w.size(), 2U);
	for (size_t i = 0; i < w.size(); i++) {
		EXPECT_EQ(w[i] & 0xFF80FF80U, i % 2 ? 0xC0000000U : 0x40000000U) << i << ": " << std::hex << w[i];
		EXPECT_EQ((w[i] >> 16) & 0x7FU, c.txTap) << i << ": " << std::hex << w[i];
	}
}

INSTANTIATE_TEST_SUITE_P(
	EdgeAndDllModes, OspiTuning,
	::testing::Values(
		TuneCase{"SdrPhyBypass", kBypassVersion, KOSPIPSO_EDGE_MODE_SDR_PHY, 10, 22, 0, KOSPIPSO_SDR_TX_VAL},
		TuneCase{"SdrPhyBypassLate", kBypassVersion, KOSPIPSO_EDGE_MODE_SDR_PHY, 4, 9, 1, KOSPIPSO_SDR_TX_VAL},
		TuneCase{"SdrPhyMaster", kMasterVersion, KOSPIPSO_EDGE_MODE_SDR_PHY, 12, 20, 0, KOSPIPSO_SDR_TX_VAL_MASTER},
		TuneCase{"SdrPhyMasterLate", kMasterVersion, KOSPIPSO_EDGE_MODE_SDR_PHY, 20, 28, 1,
			 KOSPIPSO_SDR_TX_VAL_MASTER},
		TuneCase{"DdrPhyBypass", kBypassVersion, KOSPIPSO_EDGE_MODE_DDR_PHY, 14, 25, 0, KOSPIPSO_DDR_TX_VAL},
		TuneCase{"DdrPhyMaster", kMasterVersion, KOSPIPSO_EDGE_MODE_DDR_PHY, 5, 12, 0, KOSPIPSO_DDR_TX_VAL_MASTER}),
	[](const ::testing::TestParamInfo<TuneCase> &i) { return std::string(i.param.name); });

// Boards with several receive windows: the search keeps the widest window
// over both scans, the first scan's on a tie (the wider one must be wider
// to win), and a window narrower than three taps before a wide one does
// not end the scan.
struct ChoiceCase {
	const char *name;
	uint32_t version;
	std::vector<sim::OspiController::RxWindow> windows;
	size_t chosen;   // the window the search settles in
};

void PrintTo(const ChoiceCase &c, std::ostream *os)
{
	*os << c.name;
}

class OspiWindowChoice : public OspiPhy, public ::testing::WithParamInterface<ChoiceCase> {};

TEST_P(OspiWindowChoice, SettlesInTheWidestWindowAndTheFirstScanOnATie)
{
	const ChoiceCase &c = GetParam();
	bringUp(c.version);
	ctrl.windows = c.windows;
	ASSERT_EQ(KOspiPso_SetSdrDdrMode(&Ospi, KOSPIPSO_EDGE_MODE_SDR_PHY), KST_SUCCESS);
	const sim::OspiController::RxWindow &w = c.windows[c.chosen];
	const TapRange taps = tapsInside(c.version == kMasterVersion, w.lo, w.hi);
	EXPECT_EQ(phy() & 0x7FU, (taps.first + taps.last) / 2);
	EXPECT_GE(ctrl.rxElements(), w.lo);
	EXPECT_LE(ctrl.rxElements(), w.hi);
	EXPECT_EQ(Ospi.Extra_DummyCycle, w.latency);
}

INSTANTIATE_TEST_SUITE_P(
	SeveralWindows, OspiWindowChoice,
	::testing::Values(ChoiceCase{"NarrowBeforeWide", kBypassVersion, {{4, 5, 0}, {12, 24, 0}}, 1},
			  ChoiceCase{"NarrowBeforeWideOneDummyLate", kBypassVersion, {{4, 5, 0}, {12, 24, 1}}, 1},
			  ChoiceCase{"EqualWindowsKeepTheFirstScan", kBypassVersion, {{4, 9, 0}, {20, 25, 1}}, 0},
			  ChoiceCase{"EqualWindowsKeepTheFirstScanMaster", kMasterVersion, {{4, 9, 0}, {20, 25, 1}}, 0},
			  ChoiceCase{"WiderLateWindowWins", kBypassVersion, {{4, 9, 0}, {18, 28, 1}}, 1}),
	[](const ::testing::TestParamInfo<ChoiceCase> &i) { return std::string(i.param.name); });

TEST_F(OspiPhy, TuningMessagesOnTheWire)
{
	bringUp(kBypassVersion);
	ctrl.windows = {{4, 9, 1}};
	const size_t before = ctrl.log().size();
	ASSERT_EQ(KOspiPso_SetSdrDdrMode(&Ospi, KOSPIPSO_EDGE_MODE_SDR_PHY), KST_SUCCESS);
	// Identification reads, 4 bytes, no address; the first scan with no
	// dummy cycle, the second with one.
	bool sawFirst = false, sawSecond = false;
	for (size_t i = before; i < ctrl.log().size(); i++) {
		const auto &t = ctrl.log()[i];
		EXPECT_EQ(t.cmd.opcode, 0x9F);
		EXPECT_EQ(t.cmd.addrBytes, 0U);
		EXPECT_EQ(t.cmd.inBytes, 4U);
		EXPECT_EQ(t.cmd.instrLanes, 1U);
		EXPECT_LE(t.cmd.dummy, 1U);
		sawFirst = sawFirst || t.cmd.dummy == 0;
		sawSecond = sawSecond || (sawFirst && t.cmd.dummy == 1);
	}
	EXPECT_TRUE(sawFirst);
	EXPECT_TRUE(sawSecond);
}

// Window 10 to 22 in bypass: in the first scan taps 0 to 9 fail at their
// first read, 10 to 22 pass after 11 reads each, tap 23 fails and closes the
// window (13 wide), which ends that scan; the second scan, one dummy cycle
// late, fails every tap 0 to 31 at its first read.
TEST_F(OspiPhy, ReadsPerTapAndWhereEachScanEnds)
{
	bringUp(kBypassVersion);
	ctrl.windows = {{10, 22, 0}};
	const size_t before = ctrl.log().size();
	ASSERT_EQ(KOspiPso_SetSdrDdrMode(&Ospi, KOSPIPSO_EDGE_MODE_SDR_PHY), KST_SUCCESS);
	uint64_t reads[2] = {0, 0};
	for (size_t i = before; i < ctrl.log().size(); i++) {
		const auto &t = ctrl.log()[i];
		ASSERT_LE(t.cmd.dummy, 1U);
		reads[t.cmd.dummy] += t.repeat;
	}
	EXPECT_EQ(reads[0], 10U + 13U * 11U + 1U);
	EXPECT_EQ(reads[1], 32U);
	EXPECT_EQ(phy() & 0x7FU, 16U);
	EXPECT_EQ(Ospi.Extra_DummyCycle, 0);
}

TEST_F(OspiPhy, WindowsNarrowerThanThreeTapsFail)
{
	bringUp(kBypassVersion);
	ctrl.windows = {{12, 13, 0}};   // two taps wide, in both scans
	const size_t before = ctrl.log().size();
	trace();
	EXPECT_EQ(KOspiPso_SetSdrDdrMode(&Ospi, KOSPIPSO_EDGE_MODE_SDR_PHY), KST_FAILURE);
	// Both scans ran over every tap 0 to 31.
	unsigned taps = 0;
	for (uint32_t v : phyWrites())
		taps += (v & 0x80000000U) ? 1 : 0;
	EXPECT_EQ(taps, 64U);
	uint64_t reads = 0;
	for (size_t i = before; i < ctrl.log().size(); i++)
		reads += ctrl.log()[i].repeat;
	EXPECT_GT(reads, 64U);
}

TEST_F(OspiPhy, NoReceiveWindowFailsAfterBothScans)
{
	bringUp(kMasterVersion);
	ctrl.faults.noWindow = true;
	const double t0 = boardSeconds();
	trace();
	EXPECT_EQ(KOspiPso_SetSdrDdrMode(&Ospi, KOSPIPSO_EDGE_MODE_SDR_PHY), KST_FAILURE);
	unsigned taps = 0;
	for (uint32_t v : phyWrites())
		taps += (v == (0xC0000000U | (KOSPIPSO_SDR_TX_VAL_MASTER << 16) | (v & 0x7F))) ? 1 : 0;
	EXPECT_EQ(taps, 2U * 128U);
	EXPECT_LT(boardSeconds() - t0, 1.0);
	EXPECT_EQ(Ospi.IsBusy, FALSE);
}

TEST_F(OspiPhy, DllThatNeverLocksFailsWithinItsBudget)
{
	bringUp(kMasterVersion);
	ctrl.faults.dllNoLock = true;
	const size_t before = ctrl.log().size();
	const double t0 = boardSeconds();
	EXPECT_EQ(KOspiPso_SetSdrDdrMode(&Ospi, KOSPIPSO_EDGE_MODE_SDR_PHY), KST_FAILURE);
	const double took = boardSeconds() - t0;
	EXPECT_GE(took, 10.0);   // 10,000,000 polls 1 us apart
	EXPECT_LT(took, 15.0);
	EXPECT_EQ(ctrl.log().size(), before) << "a tap was tried without the DLL";
}

TEST_F(OspiPhy, SlowReferenceClockScanStopsAtTheLastTap)
{
	// 24.5 MHz: the period holds 255 taps of 160 ps, more than the 7-bit
	// receive delay can take; the scan ends at tap 127.
	bringUp(kBypassVersion, 24509803);
	ctrl.faults.noWindow = true;
	trace();
	EXPECT_EQ(KOspiPso_SetSdrDdrMode(&Ospi, KOSPIPSO_EDGE_MODE_SDR_PHY), KST_FAILURE);
	uint32_t highest = 0;
	unsigned taps = 0;
	for (uint32_t v : phyWrites())
		if (v & 0x80000000U) {
			highest = std::max(highest, v & 0xFFU);
			taps++;
		}
	EXPECT_EQ(highest, 127U);
	EXPECT_EQ(taps, 2U * 128U);
}

TEST_F(OspiPhy, SdrWithoutPhyTakesThePhyOutOfTheWay)
{
	bringUp(kBypassVersion);
	ctrl.windows = {{4, 9, 1}};
	ASSERT_EQ(KOspiPso_SetSdrDdrMode(&Ospi, KOSPIPSO_EDGE_MODE_SDR_PHY), KST_SUCCESS);
	ASSERT_EQ(Ospi.Extra_DummyCycle, 1);
	const size_t before = ctrl.log().size();
	trace();
	ASSERT_EQ(KOspiPso_SetSdrDdrMode(&Ospi, KOSPIPSO_EDGE_MODE_SDR_NON_PHY), KST_SUCCESS);
	EXPECT_EQ(phyWrites(), (std::vector<uint32_t>{0U, 0x80000000U}));
	EXPECT_EQ(Ospi.Extra_DummyCycle, 0);
	EXPECT_EQ(ctrl.log().size(), before);
	EXPECT_EQ(ctrl.reg(KOSPIPSO_CONFIG_REG) & 0x01000008U, 0U);
}

} // namespace
