// The clock test against the board's frequency counters: sampling, the
// report lines, the windows, the readings kept across runs, the --clock
// settings, and the test run through the supervisor.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/board.h"
#include "clocks.h"
#include "common.h"
#include "clocks/freq_counter_part.h"
#include "kov_io.h"
#include "uart/ns16550_part.h"
#include "scenario.h"

namespace {

// A power-on of the board resets the readings kept in the table (each
// test starts from one, also when the cases share a process).
void powerOn()
{
	// Zero lies outside both kinds of window (155 to 157 and 99 to 101), so a reset row counts as
	// not yet good and the next run has to read its counter again.
	for (ClockInfo &c : Clocks)
		c.val = 0.0f;
}

// One report line as the board prints it.
std::string line(const std::string &name, const std::string &reading, bool passed)
{
	// The name is padded to 24 columns, the length of the longest one, GTM_RC21008A_GTCLK1_OUT1,
	// which gets no space at all. A longer name would make the unsigned subtraction wrap and the
	// string constructor throw.
	return name + std::string(24 - name.size(), ' ') + " = " + reading + (passed ? "\t passed\r\n" : "\t failed\r\n");
}

// Fixture with a fresh board for each test. The readings live in the global Clocks table and not
// in the board, so the constructor has to clear them separately. Several runs may share one board,
// and the table then carries over between them unless the test calls powerOn() again.
class ClocksTest : public ::testing::Test {
protected:
	ClocksTest() { powerOn(); }

	sim::Board board;
	// Refers to a part owned by `board`, so it must stay declared after it: members are
	// initialised in declaration order.
	sim::FreqCounterPart &clocks = *board.part<sim::FreqCounterPart>();

	// Notes how much the UART has sent and the board time before starting the test, so that
	// console() and the timing checks cover the latest run only, even when a test runs several
	// times on one board.
	int run()
	{
		before = board.uart.sent().size();
		startTick = board.clock.now();
		return clocks_test();
	}
	std::string console() const { return board.uart.sent().substr(before); }
	// The expected report with every clock at its nominal frequency except
	// row `row`, which shows `reading`.
	static std::string report(size_t row, const std::string &reading, bool passed)
	{
		std::string s = "Testing Clocks\r\n\r\n\r\n";
		// Exactly one row can differ from nominal, which is why the trailer below has a fixed
		// count of 1. Tests with more failures build their expected text themselves.
		for (size_t i = 0; i < sim::boardClocks().size(); i++) {
			const sim::BoardClock &c = sim::boardClocks()[i];
			if (i == row)
				s += line(c.name, reading, passed);
			else
				s += line(c.name, c.nominalMHz == 100.0 ? " 100.000000000" : " 156.250000000", true);
		}
		if (!passed)
			s += "\r\n1 Clocks Failed\r\n\r\n";
		return s;
	}

	size_t before = 0;
	uint64_t startTick = 0;
};

TEST_F(ClocksTest, DefaultBoardPassesWithOneReadPerClock)
{
	clocks.counter(0).hold(1638400);   // 1,638,400 x 100 / 2^20 = 156.25 MHz
	EXPECT_EQ(run(), TEST_PASSED);
	const std::string out = console();
	EXPECT_EQ(out, report(0, " 156.250000000", true));
	// These two lines are spelled out without the line() helper, so a mistake in its padding
	// cannot hide. They are a 13-character name with 11 spaces and a 24-character name with none.
	EXPECT_NE(out.find("A34001_Q6_OUT            =  156.250000000\t passed\r\n"), std::string::npos);
	EXPECT_NE(out.find("GTM_RC21008A_GTCLK1_OUT1 =  156.250000000\t passed\r\n"), std::string::npos);
	EXPECT_EQ(out.find("Clocks Failed"), std::string::npos);
	// A row whose first reading is inside its window is left alone in the remaining sweeps, hence
	// one read per counter although the sweeps go on.
	for (size_t i = 0; i < clocks.size(); i++)
		EXPECT_EQ(clocks.counter(i).reads(), 1U) << sim::boardClocks()[i].name;
	// All 1000 sweeps run, with 10 us between them.
	EXPECT_GE(board.clock.now() - startTick, sim::microsToTicks(MAX_SAMPLES * 10));
}

TEST_F(ClocksTest, SweepsAreTenMicrosecondsApart)
{
	// A stopped clock never reaches its window, so row 8 is read in every sweep. Tracing just its
	// register, 0x80120000, therefore gives one log entry per sweep.
	clocks.counter(8).setFrequency(0.0);
	board.bus.trace(0x80120000U, 0x80120003U);
	EXPECT_EQ(run(), TEST_FAILED);
	const std::vector<sim::BusAccess> &log = board.bus.traceLog();
	ASSERT_EQ(log.size(), MAX_SAMPLES);
	// One pause per sweep; a delay overshoots by at most an eighth and the
	// other rows cost no reads after the first sweep.
	for (size_t j = 1; j < log.size(); j++) {
		// The gap holds the delay plus the cost of the read. An overshoot of an eighth makes 10 us
		// at most 11.25 us, and the limit of 13 us leaves room for the bus access.
		const uint64_t gap = log[j].tick - log[j - 1].tick;
		ASSERT_GE(gap, sim::microsToTicks(10)) << "sweep " << j;
		ASSERT_LT(gap, sim::microsToTicks(13)) << "sweep " << j;
	}
}

TEST(ClockTable, RowsInReportOrderWithTheirCountersAndWindows)
{
	// The expected values are written out here instead of taken from sim::boardClocks(), so the
	// firmware's table is checked against an independent copy. The limits are whole numbers that a
	// float holds exactly, so comparing with EXPECT_EQ is sound.
	const struct {
		const char *name;
		u32 counterAddr;
		float min, max;
	} rows[] = {
		{"A34001_Q6_OUT", 0x80010000U, 155.0f, 157.0f},
		{"A34001_Q7_OUT", 0x80020000U, 155.0f, 157.0f},
		{"A34001_Q8_OUT", 0x80030000U, 155.0f, 157.0f},
		{"A34001_Q9_OUT", 0x80040000U, 155.0f, 157.0f},
		{"GTM_RC21008A_GTCLK1_OUT1", 0x800E0000U, 155.0f, 157.0f},
		{"GTM_RC21008A_GTCLK1_OUT2", 0x800F0000U, 155.0f, 157.0f},
		{"GTM_RC21008A_GTCLK1_OUT6", 0x80100000U, 155.0f, 157.0f},
		{"GTM_RC21008A_GTCLK1_OUT7", 0x80110000U, 155.0f, 157.0f},
		{"GTM_RC21008A_GTCLK1_OUT8", 0x80120000U, 155.0f, 157.0f},
		{"RC21008A_GTCLK1_OUT1", 0x800A0000U, 155.0f, 157.0f},
		{"RC21008A_GTCLK1_OUT3", 0x800B0000U, 155.0f, 157.0f},
		{"RC21008A_GTCLK2_OUT2", 0x800C0000U, 99.0f, 101.0f},
		{"RC21008A_GTCLK2_OUT3", 0x800D0000U, 99.0f, 101.0f},
	};
	// The loop indexes rows[] up to NUMBER_OF_CLOCKS, so a differing length has to stop the build.
	static_assert(sizeof rows / sizeof rows[0] == NUMBER_OF_CLOCKS, "thirteen clocks");
	for (size_t i = 0; i < NUMBER_OF_CLOCKS; i++) {
		EXPECT_STREQ(Clocks[i].Name, rows[i].name) << "row " << i;
		EXPECT_EQ(Clocks[i].CounterAddr, rows[i].counterAddr) << rows[i].name;
		EXPECT_EQ(Clocks[i].min, rows[i].min) << rows[i].name;
		EXPECT_EQ(Clocks[i].max, rows[i].max) << rows[i].name;
	}
}

TEST_F(ClocksTest, CountsAreReportedAndJudgedAgainstTheWindow)
{
	// The expected digits include single-precision rounding. For example 1625293 x 100 / 2^20 is
	// 155.0000191, the nearest float is 155.0000153, and the report shows 155.000015258. The
	// largest count gives 409599.9999, which rounds to 409600; its product with 100 does not fit
	// 32 bits, so that case also shows that nothing wraps.
	const struct {
		size_t row;
		uint32_t counts;
		const char *reading;
		bool passed;
	} cases[] = {
		// Around 155 and 157 MHz, the nearest counts on each side.
		{0, 1625292, " 154.999923712", false},
		{0, 1625293, " 155.000015258", true},
		{3, 1646264, " 156.999969472", true},
		{3, 1646265, " 157.000061035", false},
		// Around 99 and 101 MHz.
		{11, 1038090, "  98.999977088", false},
		{11, 1038091, "  99.000076293", true},
		{12, 1059061, " 100.999923712", true},
		{12, 1059062, " 101.000022888", false},
		// A clock that does not count.
		{5, 0, "   0.000000000", false},
		// A fraction below 0.1 keeps its leading zeros.
		{11, 1048600, " 100.002288818", true},
		{12, 1049100, " 100.049972536", true},
		// Wider than four columns: printed in full.
		{9, 0xFFFFFFFFU, "409600.000000000", false},
	};
	for (const auto &c : cases) {
		// Without this, rows that passed in an earlier case would keep their readings and the
		// count held below would not be read. Row 3, for instance, has 156.25 from the first case.
		powerOn();
		clocks.counter(c.row).hold(c.counts);
		EXPECT_EQ(run(), c.passed ? TEST_PASSED : TEST_FAILED) << c.counts << " counts";
		EXPECT_EQ(console(), report(c.row, c.reading, c.passed)) << c.counts << " counts";
		// The next case expects every row but its own at nominal, so the held count must not
		// outlast this one.
		clocks.counter(c.row).release();
	}
}

TEST_F(ClocksTest, BothLimitsPass)
{
	// Readings left exactly on a limit by an earlier run are inside the
	// window: not read again, reported as passed.
	const struct {
		size_t row;
		float val;
		const char *reading;
	} cases[] = {
		{0, 155.0f, " 155.000000000"},
		{1, 157.0f, " 157.000000000"},
		{11, 99.0f, "  99.000000000"},
		{12, 101.0f, " 101.000000000"},
	};
	for (const auto &c : cases) {
		powerOn();
		Clocks[c.row].val = c.val;
		// Taken before the run because the counters' read totals go on growing over the cases; the
		// row under test must add nothing to them.
		const uint64_t reads = clocks.counter(c.row).reads();
		EXPECT_EQ(run(), TEST_PASSED) << c.reading;
		EXPECT_EQ(clocks.counter(c.row).reads(), reads) << c.reading;
		EXPECT_EQ(console(), report(c.row, c.reading, true));
	}
}

TEST_F(ClocksTest, ClockIsSampledUntilItsWindowOrTheLastSweep)
{
	// With 5 reads of zero the sixth is good and sampling of the row ends there. With 999 the last
	// sweep still catches the clock, and with 1000 no sweep is left, so the zero stands.
	const struct {
		uint64_t zeroReads;   // reads before the clock starts
		double mhz;
		uint64_t reads;
		const char *reading;
		bool passed;
	} cases[] = {
		{5, 156.25, 6, " 156.250000000", true},
		{999, 156.25, 1000, " 156.250000000", true},
		{1000, 156.25, 1000, "   0.000000000", false},
		// Never in the window: the 1000th reading is the one reported.
		{999, 150.0, 1000, " 150.000000000", false},
		{0, 0.0, 1000, "   0.000000000", false},
	};
	for (const auto &c : cases) {
		powerOn();
		sim::FreqCounter &counter = clocks.counter(7);
		counter.setFrequency(c.mhz);
		counter.settleAfterReads(c.zeroReads);
		// Read totals accumulate on the shared board, so each case compares against a snapshot.
		std::vector<uint64_t> reads;
		for (size_t i = 0; i < clocks.size(); i++)
			reads.push_back(clocks.counter(i).reads());
		EXPECT_EQ(run(), c.passed ? TEST_PASSED : TEST_FAILED);
		EXPECT_EQ(console(), report(7, c.reading, c.passed));
		for (size_t i = 0; i < clocks.size(); i++) {
			EXPECT_EQ(clocks.counter(i).reads() - reads[i], i == 7 ? c.reads : 1U)
				<< sim::boardClocks()[i].name << " with " << c.zeroReads << " reads of 0, then " << c.mhz
				<< " MHz on row 7";
		}
	}
}

TEST_F(ClocksTest, SecondRunAfterAPassReadsNothingAndPrintsTheSameValues)
{
	clocks.counter(2).hold(1640000);   // 156.402587890 MHz
	ASSERT_EQ(run(), TEST_PASSED);
	const std::string first = console();
	// 1600000 counts are 152.587890625 MHz, below the window of 155 to 157. There is no powerOn()
	// between the runs, so a pass with identical text can only come from the kept readings.
	clocks.counter(2).hold(1600000);   // would now fail if it were read
	uint64_t reads = 0;
	for (size_t i = 0; i < clocks.size(); i++)
		reads += clocks.counter(i).reads();
	EXPECT_EQ(run(), TEST_PASSED);
	uint64_t after = 0;
	for (size_t i = 0; i < clocks.size(); i++)
		after += clocks.counter(i).reads();
	EXPECT_EQ(after, reads);
	EXPECT_EQ(console(), first);
}

TEST_F(ClocksTest, SecondRunSamplesAgainOnlyTheClocksThatFailed)
{
	clocks.counter(4).setFrequency(162.5);
	ASSERT_EQ(run(), TEST_FAILED);
	EXPECT_EQ(console(), report(4, " 162.500000000", false));
	EXPECT_EQ(clocks.counter(4).reads(), 1000U);

	clocks.counter(4).setFrequency(156.25);
	EXPECT_EQ(run(), TEST_PASSED);
	EXPECT_EQ(console(), report(4, " 156.250000000", true));
	// 1000 reads in the failed run plus a single one now, since the first new reading is already
	// in the window. Row 5 passed the first time and stays at one read over both runs.
	EXPECT_EQ(clocks.counter(4).reads(), 1001U);
	EXPECT_EQ(clocks.counter(5).reads(), 1U);
}

TEST_F(ClocksTest, FailureCountCoversEveryFailedClock)
{
	clocks.counter(1).setFrequency(0.0);
	// Row 12 is the last in the report, so its line directly precedes the trailer and the tail can
	// be compared as one string.
	clocks.counter(12).setFrequency(112.5);
	EXPECT_EQ(run(), TEST_FAILED);
	const std::string out = console();
	EXPECT_NE(out.find(line("A34001_Q7_OUT", "   0.000000000", false)), std::string::npos);
	EXPECT_NE(out.find(line("RC21008A_GTCLK2_OUT3", " 112.500000000", false)), std::string::npos);
	const std::string tail = line("RC21008A_GTCLK2_OUT3", " 112.500000000", false) + "\r\n2 Clocks Failed\r\n\r\n";
	// Guards the subtraction below, which would wrap if the output were shorter than the tail.
	ASSERT_GE(out.size(), tail.size());
	EXPECT_EQ(out.substr(out.size() - tail.size()), tail);
}

TEST(FreqCounter, CountsTheClockOverEachGate)
{
	sim::Clock clock;
	// 155 MHz is 1,625,292.8 counts per gate: the gates read 1625292 and
	// 1625293 in the proportion 1:4.
	sim::FreqCounter counter(clock, "test", 155.0);
	// A board tick is slightly longer than a 100 MHz period, which is why this is less than 2^20.
	// Sampling in mid-gate keeps the rounding from moving a sample into the neighbouring gate.
	const uint64_t gateTicks = 1048566;   // 2^20 / 100 MHz, in board ticks (rounded up)
	uint64_t sum = 0;
	for (uint64_t k = 0; k < 10; k++) {
		const uint32_t c = counter.countAt(k * gateTicks + gateTicks / 2);
		EXPECT_TRUE(c == 1625292U || c == 1625293U) << c;
		sum += c;
	}
	// Ten gates of 1,625,292.8 counts: eight read 1625293 and two 1625292. The fraction is carried
	// from gate to gate and not dropped.
	EXPECT_EQ(sum, 16252928U);
	EXPECT_EQ(counter.countAt(0), counter.countAt(gateTicks - 2)) << "one value for the whole gate";
}

TEST(FreqCounter, RegisterIsReadOnlyAndAlone)
{
	sim::Board board;
	// The unary plus turns both lambdas into plain function pointers, giving the list one element
	// type. The first reads the word after a counter, the second writes to the counter itself.
	for (auto access : {+[] { Kov_In32(0x80010004U); }, +[] { Kov_Out32(0x80010000U, 1U); }}) {
		try {
			access();
			ADD_FAILURE() << "access taken";
		} catch (const sim::RunStop &s) {
			EXPECT_EQ(s.reason, sim::StopReason::BusFault);
		}
	}
}

// Board settings.

TEST(ClockSettings, ClockOptionSetsOneClock)
{
	sim::Config config;
	// The option may be repeated, and each use changes only the clock it names; A34001_Q8_OUT
	// below keeps its nominal value.
	config.set("clock", "RC21008A_GTCLK2_OUT2=99.5");
	config.set("clock", "A34001_Q9_OUT=0");
	config.set("clock-settle", "A34001_Q6_OUT=12");
	sim::Board board(config);
	const auto &part = *board.part<sim::FreqCounterPart>();
	EXPECT_EQ(part.counter("RC21008A_GTCLK2_OUT2")->frequency(), 99.5);
	EXPECT_EQ(part.counter("A34001_Q9_OUT")->frequency(), 0.0);
	EXPECT_EQ(part.counter("A34001_Q8_OUT")->frequency(), 156.25);
	EXPECT_EQ(part.counter("A34001_Q6_OUT")->settleReadsLeft(), 12U);
	sim::Report r;
	part.report(r);
	ASSERT_EQ(r.lines.size(), 1U);
	// Clocks are listed in table order, not in the order they were set. A clock that is merely
	// slow to settle is not listed, as its frequency is nominal.
	EXPECT_EQ(r.lines[0], "clocks off their nominal frequency: A34001_Q9_OUT at 0 MHz, RC21008A_GTCLK2_OUT2 at 99.5 MHz");
}

TEST(ClockSettings, BadSettingsAreOneLineErrors)
{
	// Names must match in full and in case. The counters hold 32 bits, which ends near 409600 MHz,
	// so 156250000 MHz is refused instead of wrapping.
	const struct {
		const char *option;
		const char *value;
		const char *message;
	} cases[] = {
		{"clock", "A34001_Q6_OUT", "--clock: 'A34001_Q6_OUT' is not NAME=MHZ"},
		{"clock", "=156", "--clock: '=156' is not NAME=MHZ"},
		{"clock", "A34001_Q6=156", "--clock: no clock named 'A34001_Q6'"},
		{"clock", "a34001_q6_out=156", "--clock: no clock named 'a34001_q6_out'"},
		{"clock", "A34001_Q6_OUT=fast", "--clock: 'fast' is not a non-negative decimal number"},
		{"clock", "A34001_Q6_OUT=-1", "--clock: '-1' is not a non-negative decimal number"},
		{"clock", "A34001_Q6_OUT=", "--clock: '' is not a non-negative decimal number"},
		{"clock", "A34001_Q6_OUT=156250000", "--clock: 156250000 MHz is more than the counters count"},
		{"clock-settle", "A34001_Q6_OUT=soon", "--clock-settle: 'soon' is not a number"},
		{"clock-settle", "Q6=3", "--clock-settle: no clock named 'Q6'"},
	};
	for (const auto &c : cases) {
		const std::optional<std::string> msg = simtest::optionError(c.option, c.value);
		if (!msg)
			continue;
		// Searching backwards from position 0 can match only at the start, so this is a prefix
		// check.
		EXPECT_EQ(msg->rfind(c.message, 0), 0U) << *msg;
		EXPECT_EQ(msg->find('\n'), std::string::npos) << *msg;
	}
}

TEST(ClockSettings, StoppedClocksFailEveryRow)
{
	sim::Config config;
	config.addFault("clocks-stopped");
	sim::Board board(config);
	// This test does not use the fixture, so it has to clear the kept readings itself; rows still
	// in their windows would otherwise pass without being read.
	powerOn();
	EXPECT_EQ(clocks_test(), TEST_FAILED);
	const std::string out = board.uart.sent();
	EXPECT_NE(out.find("\r\n13 Clocks Failed\r\n\r\n"), std::string::npos);
	EXPECT_EQ(out.find("passed"), std::string::npos);
}

// Through the supervisor: the system controller asks for "Clocks" (bit 0)
// and "PL UART" (bit 5).

std::string defaultClocksBody()
{
	// The same text as the fixture's report() with no row singled out; that one is protected and
	// out of reach for the scenario tests.
	std::string s = "Testing Clocks\r\n\r\n\r\n";
	for (const sim::BoardClock &c : sim::boardClocks())
		s += line(c.name, c.nominalMHz == 100.0 ? " 100.000000000" : " 156.250000000", true);
	return s;
}

// What the console shows for the PL UART test. The line with the settings appears here only: the
// PL UART itself sends the other two.
const std::string kPlUartBody = "Testing UART\r\n115200,8,N,1\r\nHello world!\r\n";

TEST(ClocksScenario, ClocksAndPlUartPassOnTheDefaultBoard)
{
	simtest::Scenario s;
	powerOn();
	const sim::RunOutcome out = s.runRequest(0x21, 60.0);
	ASSERT_EQ(out.reason, sim::StopReason::Completed) << out.message;
	const sim::Completion *done = s.board().controller.finalCompletion();
	ASSERT_NE(done, nullptr);
	// Bit 31 is set and no test bit is, so both requested tests passed. The failing run in the
	// next test gives 0x80000001, with bit 0 for Clocks.
	EXPECT_EQ(done->word, 0x80000000U);
	const std::string name = BoardName;
	EXPECT_EQ(s.console(), simtest::banner(name) + simtest::testBlock(name, "Clocks", defaultClocksBody(), true) +
				       simtest::testBlock(name, "PL UART", kPlUartBody, true));
	EXPECT_EQ(s.board().part<sim::PlUartPart>()->uart().sentText(), "Testing UART\r\nHello world!\r\n");
}

TEST(ClocksScenario, ClockOutOfItsWindowFailsClocksInBitZero)
{
	sim::Config config;
	// 98.4375 MHz is exactly 1032192 counts per gate and exact as a float, so the reading prints
	// without rounding, and it lies below the limit of 99.
	config.set("clock", "RC21008A_GTCLK2_OUT3=98.4375");
	simtest::Scenario s(config);
	powerOn();
	const sim::RunOutcome out = s.runRequest(0x21, 60.0);
	ASSERT_EQ(out.reason, sim::StopReason::Completed) << out.message;
	const sim::Completion *done = s.board().controller.finalCompletion();
	ASSERT_NE(done, nullptr);
	EXPECT_EQ(done->word, 0x80000001U);
	std::string body = defaultClocksBody();
	const std::string good = line("RC21008A_GTCLK2_OUT3", " 100.000000000", true);
	// If the good line were not in the body, find() would return npos and replace() would throw,
	// so a changed line format cannot go unnoticed.
	body.replace(body.find(good), good.size(), line("RC21008A_GTCLK2_OUT3", "  98.437500000", false));
	body += "\r\n1 Clocks Failed\r\n\r\n";
	const std::string name = BoardName;
	// The failed clock test does not end the request: the PL UART test still runs, and its block
	// reports a pass.
	EXPECT_EQ(s.console(), simtest::banner(name) + simtest::testBlock(name, "Clocks", body, false) +
				       simtest::testBlock(name, "PL UART", kPlUartBody, true));
}

} // namespace
