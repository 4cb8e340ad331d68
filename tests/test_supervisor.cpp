// The supervisor end to end: main on the emulated board, the system
// controller writing request words and watching the result register.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common.h"
#include "scenario.h"
#include "supervisor.h"

namespace {

using sim::MailboxWrite;
using sim::Writer;

// Copies the firmware's entries in the order of the controller's history and drops all other
// writers, so an index into the result counts firmware writes alone.
std::vector<MailboxWrite> firmwareWrites(sim::Board &board)
{
	std::vector<MailboxWrite> out;
	for (const MailboxWrite &w : board.controller.history())
		if (w.who == Writer::Firmware)
			out.push_back(w);
	return out;
}

std::string name()
{
	return BoardName;
}

// The result word a pass must publish, from the verdict lines it printed.
uint32_t resultFromVerdicts(const std::string &console, uint32_t request)
{
	// Bit 31 is set in every expected word, and a failed row i adds bit 2*i: row 1 failing alone
	// gives 0x80000004. A requested row without a FAILED line adds nothing, so a row that printed
	// no verdict at all looks the same as a pass.
	uint32_t word = 0x80000000U;
	for (uint32_t i = 0; i < NUMBER_OF_TESTS; i++)
		if ((request & (1U << i)) &&
		    console.find("\n\r" + std::string(Tests[i].name) + " Test FAILED!!\r\n") != std::string::npos)
			word |= 1U << (2 * i);
	return word;
}

TEST(Supervisor, RequestZeroPrintsAndWritesNothing)
{
	simtest::Scenario s;
	s.board().controller.requestAfterFirstPoll(0);
	// One second at a 10 ms period has room for about 100 polls; the lower bound of 95 below
	// leaves slack for start-up and polling overhead.
	const sim::RunOutcome out = s.runFor(1.0);
	EXPECT_EQ(out.reason, sim::StopReason::Completed) << out.message;
	EXPECT_EQ(s.console(), simtest::banner(name()));
	EXPECT_TRUE(firmwareWrites(s.board()).empty());
	// It keeps polling every 10 ms.
	EXPECT_GE(s.board().controller.polls().size(), 95U);
}

TEST(Supervisor, WorkedExampleClocksPassRtcFails)
{
	// A real-time clock whose oscillator does not run fails its test.
	sim::Config config;
	config.addFault("rtc-stopped");
	simtest::Scenario s(config);
	const sim::RunOutcome out = s.runRequest(0x3);
	ASSERT_EQ(out.reason, sim::StopReason::Completed) << out.message;
	const auto w = firmwareWrites(s.board());
	ASSERT_EQ(w.size(), 4U);
	// Register 4 is zeroed before any row runs, then register 1 loses one request bit per row: 0x3
	// becomes 0x2, then 0. The last word is bit 31 plus bit 2, the failure bit of row 1.
	const struct {
		int reg;
		uint32_t value;
	} want[] = {{4, 0}, {1, 0x2}, {1, 0}, {4, 0x80000004}};
	for (size_t i = 0; i < 4; i++) {
		EXPECT_EQ(w[i].reg, want[i].reg) << "write " << i;
		EXPECT_EQ(w[i].value, want[i].value) << "write " << i;
	}
}

TEST(Supervisor, FullRequestRunsEveryRowInTableOrder)
{
	simtest::Scenario s;
	const sim::RunOutcome out = s.runRequest(0x1FF, 3600);
	ASSERT_EQ(out.reason, sim::StopReason::Completed) << out.message;
	const std::string &c = s.console();

	// The search resumes after the header just found, so a header printed ahead of its predecessor
	// is missed and fails the test.
	size_t at = 0;
	for (uint32_t i = 0; i < NUMBER_OF_TESTS; i++) {
		const std::string header = "\n\r\n\r   **          " + name() + " - " + Tests[i].name +
					   " Test            **\r\n" + std::string(56, '.') + "\n\r\n\r";
		const size_t pos = c.find(header, at);
		ASSERT_NE(pos, std::string::npos) << Tests[i].name << " header missing or out of order";
		at = pos + header.size();
	}

	const auto w = firmwareWrites(s.board());
	// One zeroing write, nine clearing writes for bits 0 to 8, and the final result.
	ASSERT_EQ(w.size(), 11U);
	EXPECT_EQ(w.front().reg, 4);
	EXPECT_EQ(w.front().value, 0U);
	for (uint32_t i = 0; i < NUMBER_OF_TESTS; i++) {
		EXPECT_EQ(w[1 + i].reg, 1);
		// (2U << i) - 1 covers bits 0 to i, the rows already started: 0x1FE is left at i = 0, and
		// 0 at i = 8.
		EXPECT_EQ(w[1 + i].value, 0x1FFU & ~((2U << i) - 1)) << "clearing write " << i;
	}
	EXPECT_EQ(w.back().reg, 4);
	// Which rows pass is left open here; the published word only has to agree with the printed
	// verdicts.
	EXPECT_EQ(w.back().value, resultFromVerdicts(c, 0x1FF));
}

TEST(Supervisor, BitAboveTheTableRunsEmptyPassesEvery10ms)
{
	simtest::Scenario s;
	s.board().controller.requestAfterFirstPoll(0x200);
	// Keeps the run going past the first finished pass, since the repetition is what is measured.
	s.board().controller.stopAfterCompletion(false);
	s.runFor(0.2);
	EXPECT_EQ(s.console(), simtest::banner(name()));
	const auto w = firmwareWrites(s.board());
	ASSERT_GE(w.size(), 30U);
	for (size_t i = 0; i < w.size(); i++) {
		EXPECT_EQ(w[i].reg, 4) << i;
		// Each empty pass writes a pair: zero at its start, then bit 31 with no failure bits.
		EXPECT_EQ(w[i].value, i % 2 == 0 ? 0U : 0x80000000U) << i;
	}
	const auto &done = s.board().controller.completions();
	for (size_t i = 1; i < done.size(); i++) {
		const uint64_t gap = done[i].tick - done[i - 1].tick;
		EXPECT_GE(gap, 1000000U);
		EXPECT_LT(gap, 1000000U + 1000000U / 8 + 2000U);
	}
	// No row owns bit 9, so nothing clears it and every later poll finds it again.
	EXPECT_EQ(s.board().pmc.peek(sim::PmcGlobal::kPggsReg1), 0x200U);
}

TEST(Supervisor, BitAboveTheTableSurvivesTheClearingWrite)
{
	simtest::Scenario s;
	s.board().controller.requestAfterFirstPoll(0x201);
	s.board().controller.stopAfterCompletion(false);
	// Long enough for the Clocks row with its one-second pause and for several empty passes after
	// it.
	s.runFor(3.0);
	const auto w = firmwareWrites(s.board());
	ASSERT_GE(w.size(), 5U);
	EXPECT_EQ(w[1].reg, 1);
	// 0x201 without bit 0: the clearing write must take away only the bit of its own row.
	EXPECT_EQ(w[1].value, 0x200U);
	size_t reg1Writes = 0;
	for (const auto &x : w)
		reg1Writes += x.reg == 1;
	EXPECT_EQ(reg1Writes, 1U);
	// "Clocks" ran once; the later polls found only bit 9 and ran empty passes.
	const std::string header = " - Clocks Test ";
	const size_t first = s.console().find(header);
	ASSERT_NE(first, std::string::npos);
	EXPECT_EQ(s.console().find(header, first + 1), std::string::npos);
	EXPECT_GT(s.board().controller.completions().size(), 3U);
}

TEST(Supervisor, OneSecondPauseAfterEachTest)
{
	simtest::Scenario s;
	// Two rows that return at once (Ostrel and OSPI are not built yet).
	ASSERT_EQ(s.runRequest(0x14).reason, sim::StopReason::Completed);
	// 0x14 selects rows 2 and 4, giving four writes: zeroing, two clearing writes and the result.
	const auto w = firmwareWrites(s.board());
	ASSERT_EQ(w.size(), 4U);
	// Ostrel's clearing write, its test, verdict and the pause, then OSPI's.
	const uint64_t gap = w[2].tick - w[1].tick;
	EXPECT_GE(gap, sim::kTicksPerSecond);
	// The 50 ms allowance holds only because the row itself returns at once; a row doing real work
	// would exceed it.
	EXPECT_LT(gap, sim::kTicksPerSecond + sim::secondsToTicks(0.05));
	// The pass ends after OSPI's pause too.
	EXPECT_GE(w[3].tick - w[2].tick, sim::kTicksPerSecond);
}

TEST(Supervisor, PollsAreTenMillisecondsApart)
{
	simtest::Scenario s;
	// No request is queued, so only idle polling is timed. At the longest accepted gap, 1127000
	// ticks, half a second still holds about 44 polls, above the 40 required.
	s.runFor(0.5);
	const auto &p = s.board().controller.polls();
	ASSERT_GE(p.size(), 40U);
	for (size_t i = 1; i < p.size(); i++) {
		EXPECT_GE(p[i] - p[i - 1], 1000000U);
		EXPECT_LT(p[i] - p[i - 1], 1000000U + 1000000U / 8 + 2000U);
	}
}

} // namespace
