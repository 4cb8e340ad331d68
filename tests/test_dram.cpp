// The DRAM test on the emulated DDR: the address test on small windows, and
// main end to end: a clean pass and its text byte for byte, a fault in each
// step, a failing region check, the cache state of each pass as the memory
// saw it, and a second run in the same power-on.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common.h"
#include "ddr/ddr_part.h"
#include "dram.h"
#include "scenario.h"

namespace {

std::string boardName()
{
	return BoardName;
}

sim::Config withOptions(const std::vector<std::pair<std::string, std::string>> &opts)
{
	sim::Config c;
	for (const auto &o : opts)
		c.set(o.first, o.second);
	return c;
}

// The address test's window of the DRAM test, its words and its accesses:
// TEST0, TEST1 and TEST4 write and read every word, TEST2 and TEST3 fill it
// once; TEST2 has 22 probes (24 accesses each), TEST3 50176 blocks of 64.
constexpr uint64_t kWindowWords = (0x800000 - 0xF0000) / 4;
constexpr uint64_t kPassAccesses = 8 * kWindowWords + 22 * 24 + 50176 * 64;
// The primitives on one region: each width writes and reads its 4 KiB once
// for the increment, inverse-address and fixed-pattern tests and once per
// bit for walking ones and zeros.
constexpr uint64_t kRegionAccesses = 1024 * 2 * (3 + 64) + 2048 * 2 * (3 + 32) + 4096 * 2 * (3 + 16);
constexpr uint64_t kPrimitiveAccesses = 8 * kRegionAccesses;

const char *const kRegionNames[] = {
	"axi_noc_0_C0_DDR_LOW0x2", "axi_noc_0_C1_DDR_LOW0x2", "axi_noc_0_C2_DDR_LOW0x2", "axi_noc_0_C3_DDR_LOW0x2",
	"axi_noc_0_C0_DDR_LOW1x2", "axi_noc_0_C1_DDR_LOW1x2", "axi_noc_0_C2_DDR_LOW1x2", "axi_noc_0_C3_DDR_LOW1x2",
};

std::string regions(bool highFails = false)
{
	std::string s;
	for (int i = 0; i < 8; i++) {
		const bool low = i < 4;
		const std::string v = !low && highFails ? "FAILED!" : "PASSED!";
		s += std::string("Testing memory region: ") + kRegionNames[i] + "\n\r\tMemory Controller: axi_noc_0\n\r" +
		     "\t\tBase Address: " + (low ? "0x0" : "0x800000000") + "\n\r\t\t\tSize: " +
		     (low ? "0x77359400" : "0x65A0BC00") + " bytes \n\r\t\t32-bit test: " + v + "\n\r\t\t16-bit test: " +
		     v + "\n\r\t\t 8-bit test: " + v + "\n\r";
	}
	return s;
}

std::string status(const std::string &errors)
{
	return errors + "\r\n\tTest Complete Status = " + (errors.empty() ? "SUCCESS" : "FAILURE") + "\r\n";
}

// One pass of the address test, with each step's error lines.
std::string steps(const std::string e0 = "", const std::string e1 = "", const std::string e2 = "",
		  const std::string e3 = "", const std::string e4 = "")
{
	return "\r\n\tTEST0: Write all memory to 0x00000000 and check\r\n\t\tWriting...\r\n\t\tReading..." + status(e0) +
	       "\r\n\tTEST1: Write all memory to 0xFFFFFFFF and check\r\n\t\tWriting...\r\n\t\tReading..." + status(e1) +
	       "\r\n\tTEST2: Testing for stuck together bank/row/col bits\r\n\t\tClearing memory to zeros..." +
	       "\r\n\t\tWriting and Reading..." + status(e2) + "\r\n\tTEST3: Testing for maximum ba/row/col noise" +
	       "\r\n\t\tThis test performs 16 word writes and 16 word reads" +
	       "\r\n\t\tEach 64 bytes inverts the ba/row/col address\r\n\t\tInitializing Memory to 0xA5A5A5A5..." +
	       "\r\n\t\tWriting and Reading..." + status(e3) +
	       "\r\n\tTEST4: Testing for Inverse Data at Address\r\n\t\tWriting...\r\n\t\tReading..." + status(e4);
}

// The test's text after the regions: pass A, then pass B (the same as A
// unless given: the data cache hides some faults from pass A).
std::string body(const std::string &regionText, const std::string &pass, unsigned errorsPerPass,
		 const std::string &passB = "", unsigned errorsB = 0)
{
	const bool same = passB.empty();
	const std::string n = std::to_string(errorsPerPass), nB = std::to_string(same ? errorsPerPass : errorsB);
	return regionText + "\r\nTesting address range 0x000F0000-0x007FFFFF." +
	       "\r\nPass A) ICache:  On, DCache:  On\r\n" + pass + "\r\n\t\tNumber of errors = " + n + "\r\n" +
	       "\r\nPass B) ICache: Off, DCache: Off\r\n" + (same ? pass : passB) + "\r\n\t\tNumber of errors = " + nB +
	       "\r\n" + "\r\nTotal number of errors for all iterations = " +
	       std::to_string(errorsPerPass + (same ? errorsPerPass : errorsB)) + "\r\n\r\n";
}

std::vector<sim::MailboxWrite> firmwareWrites(sim::Board &board)
{
	std::vector<sim::MailboxWrite> out;
	for (const sim::MailboxWrite &w : board.controller.history())
		if (w.who == sim::Writer::Firmware)
			out.push_back(w);
	return out;
}

// --- The address test on windows of its own ---------------------------------

class AddressTest : public ::testing::Test {
protected:
	std::unique_ptr<sim::Board> board = std::make_unique<sim::Board>();
	size_t mark = 0;

	// A board with faults, its data cache off as for pass B: every access
	// of the address test reaches the DDR.
	void rebuild(const sim::Config &c)
	{
		board.reset();
		board = std::make_unique<sim::Board>(c);
		board->core.poke(KOV_SYSREG_SCTLR_EL3, board->core.peek(KOV_SYSREG_SCTLR_EL3) & ~0x4ULL);
	}
	std::string printed() const { return board->uart.sent().substr(mark); }
	const sim::DdrPart &ddr() const { return *board->part<sim::DdrPart>(); }
};

TEST_F(AddressTest, WindowSmallerThanTheOffsetIsRefusedUntouched)
{
	EXPECT_EQ(DdrxMemTest(0, 0xEFFFE), 1U);
	EXPECT_EQ(printed(), "\r\n\tMemory Offset can't be greater than the memory size");
	EXPECT_EQ(ddr().accounting().cacheOn().total() + ddr().accounting().cacheOff().total(), 0U);
	// Exactly the offset passes the check: an empty window, nothing to find.
	EXPECT_EQ(DdrxMemTest(0x100000, 0x1EFFFF), 0U);
}

TEST_F(AddressTest, WindowShorterThanTwoOffsetsStaysInsideAndSkipsTheNoiseWalk)
{
	board->bus.trace(0, 0x7FFFFFFF);
	EXPECT_EQ(DdrxMemTest(0, 0x1000FF), 0U);
	const auto &log = board->bus.traceLog();
	ASSERT_FALSE(log.empty());
	for (const sim::BusAccess &a : log) {
		ASSERT_GE(a.addr, 0xF0000U);
		ASSERT_LE(a.addr, 0x1000FCU);
	}
	// TEST0, TEST1, TEST4 twice over the words, TEST2 and TEST3 fill once;
	// TEST2's 19 probes (the start, bits 2-15, bits 16-19 that give the
	// start again; bit 20 is past the end) cost 21 accesses each; no TEST3
	// block.
	const uint64_t words = 0x10100 / 4;
	EXPECT_EQ(log.size(), 8 * words + 19 * 21);
}

TEST_F(AddressTest, EachStepCountsOnlyItsOwnErrors)
{
	// Bit 0 of one word reads 1: only the all-zeros step sees it.
	rebuild(withOptions({{"ddr-stuck-bit", "0x1FFFF8,0,1"}}));
	mark = board->uart.sent().size();
	EXPECT_EQ(DdrxMemTest(0, 0x1FFFFF), 1U);
	const std::string e0 = "\r\n\t\tTEST0 - ERROR #1: Address = 0x001FFFF8, Data Expected was 0x00000000, "
			       "Data Received was 0x00000001";
	EXPECT_EQ(printed(), steps(e0));
}

TEST_F(AddressTest, NoiseStepNamesEachWordOfItsBlocks)
{
	// A 2 MiB window: forward blocks from 0xF0000, the first inverse block
	// at 0x10FFBC (row and column bits of 0xF0000 inverted, less 60).
	rebuild(withOptions({{"ddr-stuck-bit", "0x10FFBC,32,0"},     // inverse block, a word of ones
			     {"ddr-stuck-bit", "0x10FFC0,5,1"},      // inverse block, a word of zeros
			     {"ddr-stuck-bit", "0xF0040,0,0"},       // second forward block, ones
			     {"ddr-stuck-bit", "0xF0084,36,1"}}));   // third forward block, zeros
	mark = board->uart.sent().size();
	DdrxMemTest(0, 0x1FFFFF);
	const std::string t = "\r\n\t\tTEST3.";
	const std::string e3 =
		t + "3 - ERROR #1: Address = 0x0010FFBC, Data Expected was 0xFFFFFFFF, Data Received was 0xFFFFFFFE" +
		t + "4 - ERROR #2: Address = 0x0010FFC0, Data Expected was 0x00000000, Data Received was 0x00000020" +
		t + "1 - ERROR #3: Address = 0x000F0040, Data Expected was 0xFFFFFFFF, Data Received was 0xFFFFFFFE" +
		t + "2 - ERROR #4: Address = 0x000F0084, Data Expected was 0x00000000, Data Received was 0x00000010";
	EXPECT_NE(printed().find("Initializing Memory to 0xA5A5A5A5...\r\n\t\tWriting and Reading..." + e3 +
				 "\r\n\tTest Complete Status = FAILURE\r\n\r\n\tTEST4"),
		  std::string::npos)
		<< printed();
}

// --- main end to end --------------------------------------------------------

TEST(DramScenario, CleanPassThenASecondRunInTheSamePowerOn)
{
	simtest::Scenario s;
	s.board().controller.requestAt(sim::secondsToTicks(12), 0x8);
	const sim::RunOutcome out = s.runRequest(0x8, 60);
	ASSERT_EQ(out.reason, sim::StopReason::Completed) << out.message;
	ASSERT_EQ(s.board().controller.completions().size(), 2U);
	ASSERT_LT(s.board().controller.completions()[0].tick, sim::secondsToTicks(12));
	EXPECT_EQ(s.board().controller.completions()[0].word, 0x80000000U);
	EXPECT_EQ(s.board().controller.completions()[1].word, 0x80000000U);

	const std::string block = simtest::testBlock(boardName(), "DRAM", body(regions(), steps(), 0), true);
	EXPECT_EQ(s.console(), simtest::banner(boardName()) + block + block);

	// The memory saw pass A with the data cache on and pass B with it off;
	// the second run's primitives ran with it still off, until its pass A.
	const std::vector<sim::DdrRun> runs = s.board().part<sim::DdrPart>()->accounting().runs();
	const struct {
		bool on;
		uint64_t accesses;
	} want[] = {{true, kPrimitiveAccesses + kPassAccesses},
		    {false, kPassAccesses + kPrimitiveAccesses},
		    {true, kPassAccesses},
		    {false, kPassAccesses}};
	ASSERT_EQ(runs.size(), 4U);
	for (size_t i = 0; i < 4; i++) {
		EXPECT_EQ(runs[i].cacheOn, want[i].on) << "run " << i;
		EXPECT_EQ(runs[i].reads + runs[i].writes, want[i].accesses) << "run " << i;
	}
	// Both caches stay off after the test.
	EXPECT_EQ(s.board().core.peek(KOV_SYSREG_SCTLR_EL3) & 0x1004U, 0U);
}

// The caches each pass runs with, and the order they are switched in: the
// instruction cache first, then the data cache, both ways. Pass A runs
// with both on (set from off in a second run, the first finds them on from
// start-up), pass B with both off; the data cache is cleaned and
// invalidated after it stops allocating and before pass B's first access.
TEST(DramScenario, CachesAreSwitchedInOrderForEachPass)
{
	simtest::Scenario s;
	s.board().controller.requestAt(sim::secondsToTicks(12), 0x8);
	ASSERT_EQ(s.runRequest(0x8, 60).reason, sim::StopReason::Completed);
	const std::vector<sim::DdrRun> runs = s.board().part<sim::DdrPart>()->accounting().runs();
	ASSERT_EQ(runs.size(), 4U);

	constexpr uint64_t kIC = 0x1004;   // SCTLR_EL3.I and .C
	// SCTLR_EL3's cache bits as written between two board times, and the
	// set/way maintenance made there.
	const auto between = [&](uint64_t from, uint64_t to, size_t *setWay) {
		std::vector<uint64_t> writes;
		*setWay = 0;
		for (const sim::CoreOp &op : s.board().core.log()) {
			if (op.tick <= from || op.tick >= to)
				continue;
			if (op.kind == sim::CoreOp::SysRegWrite && op.what == KOV_SYSREG_SCTLR_EL3)
				writes.push_back(op.value & kIC);
			if (op.kind == sim::CoreOp::Maintenance && op.what == KOV_CACHEOP_DC_CISW && !writes.empty() &&
			    writes.back() == 0)
				++*setWay;
		}
		return writes;
	};
	size_t cleaned = 0;
	// First run, into pass B: the instruction cache off, then the data
	// cache, which is then cleaned line by line.
	EXPECT_EQ(between(runs[0].lastTick, runs[1].firstTick, &cleaned), (std::vector<uint64_t>{0x0004, 0x0000}));
	EXPECT_GT(cleaned, 0U);
	// Second run, into pass A: the instruction cache on, then the data cache.
	EXPECT_EQ(between(runs[1].lastTick, runs[2].firstTick, &cleaned), (std::vector<uint64_t>{0x1000, 0x1004}));
	// And into its pass B as in the first run.
	EXPECT_EQ(between(runs[2].lastTick, runs[3].firstTick, &cleaned), (std::vector<uint64_t>{0x0004, 0x0000}));
	EXPECT_GT(cleaned, 0U);
	// Nothing switches the caches while a pass runs.
	for (const sim::DdrRun &r : runs)
		EXPECT_TRUE(between(r.firstTick, r.lastTick, &cleaned).empty());
}

TEST(DramScenario, EachStepReportsItsFaultWithItsOwnNumbering)
{
	// Two words with bit 0 stuck at 1, two with a bit stuck at 0 (one of
	// them in TEST3's first inverse block), and address line 21 stuck at 0
	// for the word at 0x2F0000, which then aliases 0x0F0000.
	simtest::Scenario s(withOptions({{"ddr-stuck-bit", "0x200000,0,1"},
					 {"ddr-stuck-bit", "0x200010,0,1"},
					 {"ddr-stuck-bit", "0x300004,32,0"},
					 {"ddr-stuck-bit", "0x70FFBC,33,0"},
					 {"ddr-addr-stuck", "0x2F0000-0x2F0003,21,0"}}));
	const sim::RunOutcome out = s.runRequest(0x8, 60);
	ASSERT_EQ(out.reason, sim::StopReason::Completed) << out.message;

	const std::string t = "\r\n\t\tTEST";
	const std::string e0 = t + "0 - ERROR #1: Address = 0x00200000, Data Expected was 0x00000000, Data Received was 0x00000001" +
			       t + "0 - ERROR #2: Address = 0x00200010, Data Expected was 0x00000000, Data Received was 0x00000001";
	const std::string e1 = t + "1 - ERROR #1: Address = 0x00300004, Data Expected was 0xFFFFFFFF, Data Received was 0xFFFFFFFE" +
			       t + "1 - ERROR #2: Address = 0x0070FFBC, Data Expected was 0xFFFFFFFF, Data Received was 0xFFFFFFFD";
	// Writing 0x0F0000 shows at 0x2F0000 (once for the first probe, four
	// times more for bits 16-19, already set in the start address), and
	// writing 0x2F0000 shows at 0x0F0000 the same five times.
	std::string e2;
	for (int i = 1; i <= 10; i++)
		e2 += t + "2 - ERROR #" + std::to_string(i) + ":, Address = " + (i <= 5 ? "0x002F0000" : "0x000F0000") +
		      ", Data Expected was 0x00000000, Data Received was 0xFFFFFFFF";
	const std::string e3 =
		t + "3.3 - ERROR #1: Address = 0x0070FFBC, Data Expected was 0xFFFFFFFF, Data Received was 0xFFFFFFFD";
	const std::string t4 = "\n\t\t\tTEST4 - ERROR #";
	const std::string e4 =
		t4 + "1: Address = 0x000F0000, \r\nData Expected was 0xFFFFFFFFFFF0FFFF, Data Received was 0xFFD0FFFF" +
		t4 + "2: Address = 0x00300004, \r\nData Expected was 0xFFFFFFFFFFCFFFFB, Data Received was 0xFFCFFFFA" +
		t4 + "3: Address = 0x0070FFBC, \r\nData Expected was 0xFFFFFFFFFF8F0043, Data Received was 0xFF8F0041";
	// Pass A, through the data cache: TEST2's probes and TEST3's blocks are
	// read back from the lines just written, so neither sees its fault; in
	// TEST4 the line at 0x2F0000 goes back to the DDR as whole 64-bit
	// beats, and its first beat lands on 0x0F0000-0x0F0007.
	const std::string e4A =
		t4 + "1: Address = 0x000F0000, \r\nData Expected was 0xFFFFFFFFFFF0FFFF, Data Received was 0xFFD0FFFF" +
		t4 + "2: Address = 0x000F0004, \r\nData Expected was 0xFFFFFFFFFFF0FFFB, Data Received was 0xFFD0FFFB" +
		t4 + "3: Address = 0x00300004, \r\nData Expected was 0xFFFFFFFFFFCFFFFB, Data Received was 0xFFCFFFFA" +
		t4 + "4: Address = 0x0070FFBC, \r\nData Expected was 0xFFFFFFFFFF8F0043, Data Received was 0xFF8F0041";

	EXPECT_EQ(s.console(), simtest::banner(boardName()) +
				       simtest::testBlock(boardName(), "DRAM",
							  body(regions(), steps(e0, e1, "", "", e4A), 8,
							       steps(e0, e1, e2, e3, e4), 18),
							  false));
	const auto w = firmwareWrites(s.board());
	ASSERT_EQ(w.size(), 3U);
	EXPECT_EQ(w[2].reg, 4);
	EXPECT_EQ(w[2].value, 0x80000040U);
}

TEST(DramScenario, AFailedRegionCheckFailsTheTest)
{
	// A stuck bit in the high window's first 4 KiB: the address test, which
	// covers the low window only, finds nothing. The first run's primitives
	// go through the data cache start-up turned on, which holds the 4 KiB
	// they write and read back: the board passes. The second run's go
	// to the DDR with the cache off, and fail.
	simtest::Scenario s(withOptions({{"ddr-stuck-bit", "0x800000010,3,1"}}));
	s.board().controller.requestAt(sim::secondsToTicks(12), 0x8);
	const sim::RunOutcome out = s.runRequest(0x8, 60);
	ASSERT_EQ(out.reason, sim::StopReason::Completed) << out.message;
	ASSERT_EQ(s.board().controller.completions().size(), 2U);
	EXPECT_EQ(s.console(), simtest::banner(boardName()) +
				       simtest::testBlock(boardName(), "DRAM", body(regions(), steps(), 0), true) +
				       simtest::testBlock(boardName(), "DRAM", body(regions(true), steps(), 0), false));
	EXPECT_EQ(s.board().controller.completions()[0].word, 0x80000000U);
	EXPECT_EQ(s.board().controller.completions()[1].word, 0x80000040U);
}

} // namespace
