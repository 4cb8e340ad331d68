// The RTC test on the emulated board: the console text byte for byte, the
// time set and the clock put back afterwards (by the time the test took on
// the generic timer, whatever the verdict), each fault of the clock through
// the supervisor, and the bounds on the clock's advance for slow and fast
// clocks and behind slow consoles.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common.h"
#include "core/board.h"
#include "rtc.h"
#include "rtc/rtc_part.h"
#include "scenario.h"

namespace {

const std::string kNeverSet = "Sat 01 Jan 2000 00:00:00";
const std::string kTestTime = "Mon 17 Apr 2023 09:30:";

// The test's text with the dates it shows.
std::string body(const std::string &lastSet, const std::string &current, const std::string &afterSet,
		 const std::string &delay1, const std::string &delay2)
{
	return "\n\rLast set time for RTC is..\n\r" + lastSet + "\n\r" + "\n\rCurrent RTC time is..\n\r" + current +
	       "\n\r" + "\n\rSetting Time to " + kTestTime + "00\n\r" + "RTC time after set is..\n\r" + afterSet +
	       "\n\r" + "\n\rRTC time after delay_1 is..\n\r" + delay1 + "\n\r" +
	       "\n\rRTC time after delay_2 is..\n\r" + delay2 + "\n\r";
}

std::vector<sim::RtcWrite> setTimeWrites(const sim::RealTimeClock &rtc)
{
	std::vector<sim::RtcWrite> out;
	for (const sim::RtcWrite &w : rtc.writes())
		if (w.setTime)
			out.push_back(w);
	return out;
}

// Whole seconds of board time from power-on to tick.
uint32_t boardSeconds(uint64_t tick)
{
	return static_cast<uint32_t>(tick / sim::kTicksPerSecond);
}

// After the run the clock keeps the board's time: its power-on time plus
// the board time since, within a second (a set drops the part of a second
// the clock was into, rounding adds at most half a second).
void expectKeepsBoardTime(sim::Board &board, uint32_t powerOn)
{
	sim::RealTimeClock &rtc = board.part<sim::RtcPart>()->rtc();
	board.clock.advance(sim::secondsToTicks(3.0));
	const uint32_t now = rtc.currentTime();
	const uint32_t truth = powerOn + boardSeconds(board.clock.now());
	EXPECT_LE(now, truth + 1);
	EXPECT_GE(now + 1, truth);
}

TEST(RtcScenario, PassesOnTheDefaultBoardAndPutsTheClockBack)
{
	simtest::Scenario s;
	const sim::RunOutcome out = s.runRequest(0x2, 60.0);
	ASSERT_EQ(out.reason, sim::StopReason::Completed) << out.message;
	EXPECT_EQ(s.board().controller.finalCompletion()->word, 0x80000000U);
	const std::string name = BoardName;
	EXPECT_EQ(s.console(), simtest::banner(name) +
				       simtest::testBlock(name, "RTC",
							  body(kNeverSet, kNeverSet, kTestTime + "00", kTestTime + "02",
							       kTestTime + "04"),
							  true));

	sim::RealTimeClock &rtc = s.board().part<sim::RtcPart>()->rtc();
	const auto sets = setTimeWrites(rtc);
	ASSERT_EQ(sets.size(), 2U);
	EXPECT_EQ(sets[0].value, 735125401U);
	// Read in the first second of the run, put back four seconds later.
	EXPECT_EQ(boardSeconds(sets[0].tick), 0U);
	EXPECT_EQ(sets[1].value, 0U + 4U + 1U);
	// Initialisation and both sets load the default calibration.
	for (const sim::RtcWrite &w : rtc.writes()) {
		if (!w.setTime) {
			EXPECT_EQ(w.value, 0x7FFFU);
		}
	}
	EXPECT_EQ(rtc.writes().size(), 5U);
	EXPECT_EQ(rtc.control(), 0x81000000U);
	expectKeepsBoardTime(s.board(), 0);
}

TEST(RtcScenario, ShowsTheBoardsLastSetAndCurrentTime)
{
	sim::Config config;
	config.set("rtc-time", "2026-12-18T12:00:00");
	config.set("rtc-last-set", "2026-11-02T08:15:01");
	simtest::Scenario s(config);
	ASSERT_EQ(s.runRequest(0x2, 60.0).reason, sim::StopReason::Completed);
	EXPECT_EQ(s.board().controller.finalCompletion()->word, 0x80000000U);
	const std::string name = BoardName;
	EXPECT_EQ(s.console(), simtest::banner(name) +
				       simtest::testBlock(name, "RTC",
							  body("Mon 02 Nov 2026 08:15:01", "Fri 18 Dec 2026 12:00:00",
							       kTestTime + "00", kTestTime + "02", kTestTime + "04"),
							  true));
	const uint32_t powerOn = sim::parseRtcWhen("rtc-time", "2026-12-18T12:00:00");
	const auto sets = setTimeWrites(s.board().part<sim::RtcPart>()->rtc());
	ASSERT_EQ(sets.size(), 2U);
	EXPECT_EQ(sets[1].value, powerOn + 4U + 1U);
	expectKeepsBoardTime(s.board(), powerOn);
}

// Each fault of the clock: what the test shows, and what the clock holds.
TEST(RtcScenario, FaultsFailTheTestAndTheClockIsStillPutBack)
{
	const struct {
		const char *fault;
		std::string body;
		size_t sets;          // SET_TIME_WR writes
		bool keepsTime;       // the clock holds the board's time afterwards
	} cases[] = {
		// Nothing counts: not even the restore is ever loaded.
		{"rtc-stopped", body(kNeverSet, kNeverSet, kTestTime + "00", kTestTime + "00", kTestTime + "00"), 2,
		 false},
		// The clock counts the test time on, but the driver never sees
		// the event: the test fails, and the clock still gets the board's
		// time back.
		{"rtc-no-seconds-event",
		 body(kNeverSet, kNeverSet, kTestTime + "00", kTestTime + "00", kTestTime + "00"), 2, true},
		// The set is lost: the driver reports SET_TIME_RD - 1 (0 - 1, the
		// largest count) until the next event, then the clock's own time.
		{"rtc-ignores-set",
		 body(kNeverSet, kNeverSet, "Mon 06 Feb 2136 06:28:15", "Sat 01 Jan 2000 00:00:02",
		      "Sat 01 Jan 2000 00:00:04"),
		 2, true},
		// The self test fails before anything is printed or set.
		{"rtc-scratch-stuck", "", 0, true},
	};
	for (const auto &c : cases) {
		sim::Config config;
		config.addFault(c.fault);
		simtest::Scenario s(config);
		const sim::RunOutcome out = s.runRequest(0x2, 60.0);
		ASSERT_EQ(out.reason, sim::StopReason::Completed) << c.fault << ": " << out.message;
		EXPECT_EQ(s.board().controller.finalCompletion()->word, 0x80000004U) << c.fault;
		const std::string name = BoardName;
		EXPECT_EQ(s.console(), simtest::banner(name) + simtest::testBlock(name, "RTC", c.body, false)) << c.fault;
		sim::RealTimeClock &rtc = s.board().part<sim::RtcPart>()->rtc();
		const auto sets = setTimeWrites(rtc);
		ASSERT_EQ(sets.size(), c.sets) << c.fault;
		if (c.sets == 2) {
			EXPECT_EQ(sets[0].value, 735125401U) << c.fault;
			EXPECT_EQ(sets[1].value, 5U) << c.fault;
		}
		if (c.keepsTime) {
			expectKeepsBoardTime(s.board(), 0);
		} else {
			EXPECT_EQ(rtc.currentTime(), 0U) << c.fault;
		}
	}
}

// A clock that does not keep the time it was given: one that lost the set
// and goes on with its own, present-day time, and one that counts twice as
// fast as it should. Both move past the test time; neither may pass. The
// restore is written in both cases.
TEST(RtcScenario, ClockThatDoesNotKeepTheTimeSetFails)
{
	const std::string powerOn = "2026-12-18T12:00:00";
	const struct {
		const char *fault;     // or nullptr
		const char *crystal;   // --rtc-crystal, or nullptr
		std::string delay2;    // the last reading shown
	} cases[] = {
		{"rtc-ignores-set", nullptr, "Fri 18 Dec 2026 12:00:04"},
		{nullptr, "65536", kTestTime + "08"},
	};
	for (const auto &c : cases) {
		const std::string what = c.fault != nullptr ? c.fault : std::string("crystal ") + c.crystal;
		sim::Config config;
		config.set("rtc-time", powerOn);
		if (c.fault != nullptr)
			config.addFault(c.fault);
		if (c.crystal != nullptr)
			config.set("rtc-crystal", c.crystal);
		simtest::Scenario s(config);
		const sim::RunOutcome out = s.runRequest(0x2, 60.0);
		ASSERT_EQ(out.reason, sim::StopReason::Completed) << what << ": " << out.message;
		EXPECT_EQ(s.board().controller.finalCompletion()->word, 0x80000004U) << what;
		const std::string tail = "\n\rRTC time after delay_2 is..\n\r" + c.delay2 + "\n\r";
		EXPECT_NE(s.console().find(tail), std::string::npos) << what << ":\n" << s.console();
		EXPECT_NE(s.console().find("RTC Test FAILED!!"), std::string::npos) << what;
		const auto sets = setTimeWrites(s.board().part<sim::RtcPart>()->rtc());
		ASSERT_EQ(sets.size(), 2U) << what;
		EXPECT_EQ(sets[0].value, 735125401U) << what;
		EXPECT_EQ(sets[1].value, sim::parseRtcWhen("rtc-time", powerOn) + 4U + 1U) << what;
	}
}

// The bounds on the clock's advance, through main: the time set, plus the
// whole seconds the generic timer counted from the set to the last reading,
// give or take one. A slow console stretches the test; each case is one
// that a bound built wrong would judge wrong:
// - clocks at 30 % and 60 % of their speed show one and two seconds gone
//   where the timer counted four: FAILED. At 90 % the clock shows three,
//   one under the count: PASSED, only with the bound's second. 100 % and
//   110 % show four: PASSED;
// - a good clock behind a console that stalls 10 s once between the first
//   reading and the set: the clock shows four seconds gone since the set,
//   fourteen since the first reading. Counted from the first reading the
//   lower bound would be 13: PASSED only when counted from the set;
// - a clock 20 % fast behind a console that takes 40 ms a character from the
//   first reading on: 2.8 s of it fall between that reading and the set,
//   6.6 s after it. The last reading shown is 11 s on, the one judged a
//   line later, 10.6 s after the set, 12 s on; the bound allows 11:
//   FAILED. Counted from the first reading it would allow 14;
// - a good clock behind a console as slow as one with nobody on the debug
//   channel (each character waits out the channel's 0.67 s time-out). Here
//   the console holds the firmware up that long per character; the readings
//   are those of a run with --no-host, which costs minutes of wall time
//   (`boardtest-sim --test rtc --no-host`: 4 min 51 s in the optimised
//   build). The reading judged comes 114.6 s after the set, 1.1e10 counter
//   ticks, which cut to 32 bits would be 28.7 s: PASSED;
// - a clock 2 % fast whose last reading comes 4.95 s after the set: it
//   shows 5 s more, one over the whole seconds counted: PASSED, only with
//   the bound's second.
TEST(RtcScenario, TheClocksAdvanceIsBoundedByTheTimeSinceTheSet)
{
	const struct {
		const char *what;
		const char *crystal;   // --rtc-crystal
		const char *mark;      // the console text from which the console is slow, or nullptr
		double stall;          // seconds the console holds the firmware up: once, at the mark
		bool everyCharacter;   // or at every character after it
		double minElapsed, maxElapsed;   // seconds from the set to the restore
		std::string delay2;    // the last reading shown
		bool passed;
	} cases[] = {
		{"clock at 30 %", "9830", nullptr, 0.0, false, 4.0, 4.1, kTestTime + "01", false},
		{"clock at 60 %", "19661", nullptr, 0.0, false, 4.0, 4.1, kTestTime + "02", false},
		{"clock at 90 %", "29491", nullptr, 0.0, false, 4.0, 4.1, kTestTime + "03", true},
		{"clock at 100 %", "32768", nullptr, 0.0, false, 4.0, 4.1, kTestTime + "04", true},
		{"clock at 110 %", "36045", nullptr, 0.0, false, 4.0, 4.1, kTestTime + "04", true},
		{"good clock, console stalled before the set", "32768", "Setting Time to ", 10.0, false, 4.0, 4.1,
		 kTestTime + "04", true},
		{"fast clock, slow console", "39322", "Current RTC time is..\n\r", 0.04, true, 10.0, 11.0,
		 kTestTime + "11", false},
		{"good clock, console as slow as no host", "32768", "Current RTC time is..\n\r", 0.67, true, 60.0,
		 200.0, "Mon 17 Apr 2023 09:31:37", true},
		{"slightly fast clock, just under 5 s", "33423", "after delay_2 is..\n\r", 0.941, false, 4.902, 5.0,
		 kTestTime + "05", true},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		sim::Config config;
		config.set("rtc-crystal", c.crystal);
		simtest::Scenario s(config);
		sim::Board &board = s.board();
		bool slow = false;
		board.uart.onByte = [&](char) {
			if (slow) {
				board.clock.advance(sim::secondsToTicks(c.stall));
				return;
			}
			if (c.mark == nullptr)
				return;
			const std::string &sent = board.uart.sent();
			const std::string mark = c.mark;
			if (sent.size() >= mark.size() && sent.compare(sent.size() - mark.size(), mark.size(), mark) == 0) {
				slow = c.everyCharacter;
				if (!slow)
					board.clock.advance(sim::secondsToTicks(c.stall));
			}
		};
		const sim::RunOutcome out = s.runRequest(0x2, 600.0);
		ASSERT_EQ(out.reason, sim::StopReason::Completed) << out.message;
		EXPECT_EQ(board.controller.finalCompletion()->word, c.passed ? 0x80000000U : 0x80000004U);
		const std::string tail = "\n\rRTC time after delay_2 is..\n\r" + c.delay2 + "\n\r";
		EXPECT_NE(s.console().find(tail), std::string::npos) << s.console();

		const auto sets = setTimeWrites(board.part<sim::RtcPart>()->rtc());
		ASSERT_EQ(sets.size(), 2U);
		EXPECT_EQ(sets[0].value, 735125401U);
		const double elapsed = sim::ticksToSeconds(sets[1].tick - sets[0].tick);
		EXPECT_GE(elapsed, c.minElapsed);
		EXPECT_LT(elapsed, c.maxElapsed);
		// Put back to the board's time whatever the clock's speed (a set
		// writes the time one second on); a clock within a fifth of its
		// speed still holds it three seconds later.
		const uint32_t restoredAt = boardSeconds(sets[1].tick);
		EXPECT_LE(sets[1].value, restoredAt + 2U);
		EXPECT_GE(sets[1].value, restoredAt);
		board.uart.onByte = nullptr;
		const double speed = std::stod(c.crystal) / sim::RealTimeClock::kDefaultCrystalHz;
		if (speed >= 0.8 && speed <= 1.2)
			expectKeepsBoardTime(board, 0);
	}
}

TEST(RtcScenario, AbsentClockIsABusFaultInTheTest)
{
	sim::Config config;
	config.addFault("rtc-absent");
	simtest::Scenario s(config);
	const sim::RunOutcome out = s.runRequest(0x2, 60.0);
	EXPECT_EQ(out.reason, sim::StopReason::BusFault);
	EXPECT_NE(out.message.find("0xF12A0008"), std::string::npos) << out.message;
	EXPECT_EQ(s.board().controller.finalCompletion(), nullptr);
}

// The restore adds the time the test took on the generic timer, rounded to
// the nearest second: here a console that stalls before the last reading.
TEST(RtcTest, RestoreAddsTheMeasuredTime)
{
	const struct {
		double stall;
		uint32_t added;
	} cases[] = {{0.0, 4}, {2.4, 6}, {2.6, 7}, {11.7, 16}};
	for (const auto &c : cases) {
		sim::Config config;
		config.set("rtc-time", "1000000");
		sim::Board board(config);
		bool stalled = false;
		board.uart.onByte = [&](char) {
			const std::string &sent = board.uart.sent();
			const std::string mark = "after delay_2 is..\n\r";
			if (!stalled && sent.size() >= mark.size() &&
			    sent.compare(sent.size() - mark.size(), mark.size(), mark) == 0) {
				stalled = true;
				board.clock.advance(sim::secondsToTicks(c.stall));
			}
		};
		EXPECT_EQ(rtc_test(), TEST_PASSED) << c.stall;
		const auto sets = setTimeWrites(board.part<sim::RtcPart>()->rtc());
		ASSERT_EQ(sets.size(), 2U);
		EXPECT_EQ(sets[1].value, 1000000U + c.added + 1U) << c.stall;
		expectKeepsBoardTime(board, 1000000);
	}
}

} // namespace
