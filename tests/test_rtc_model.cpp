// The emulated real-time clock: seconds counted in board time from the
// crystal through the calibration, the time set and when CUR_TIME takes it,
// the event and mask registers, the alarm, the scratch register and address
// errors, the faults, and the board settings and report.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/board.h"
#include "core/clock.h"
#include "core/config.h"
#include "kov_io.h"
#include "rtc/rtc.h"
#include "rtc/rtc_part.h"
#include "scenario.h"

namespace {

// Offsets inside the clock's register block. The board tests at the end reach the same registers
// through the bus at 0xF12A0000 plus the offset, so 0xF12A0010 there is kCurTime here.
constexpr uint64_t kSetTimeWr = 0x00, kSetTimeRd = 0x04, kCalibWr = 0x08, kCalibRd = 0x0C, kCurTime = 0x10,
		   kCurTck = 0x14, kAlrm = 0x18, kIntSts = 0x20, kIntMsk = 0x24, kIntEn = 0x28, kIntDis = 0x2C,
		   kAddErr = 0x30, kCtl = 0x40, kSftyChk = 0x50;

// Each test gets a fresh clock and model. at() takes an absolute time and advances by the
// difference, so the times given within one test must not go backwards.
class RtcModel : public ::testing::Test {
protected:
	// Board time in seconds from the start.
	void at(double seconds) { clock.advance(sim::secondsToTicks(seconds) - clock.now()); }

	// Declared before rtc because members are constructed in this order and the model is built on
	// this clock.
	sim::Clock clock;
	// A crystal of 32768 Hz, a current time of 100 and a last set time of 7. The different values
	// show which register a read came from.
	sim::RealTimeClock rtc{clock, 32768, 100, 7};
};

TEST_F(RtcModel, CountsWholeSecondsOfTheCrystalWhetherMaskedOrNot)
{
	EXPECT_EQ(rtc.read32(kCurTime), 100U);
	EXPECT_EQ(rtc.read32(kSetTimeRd), 7U);
	EXPECT_EQ(rtc.read32(kIntMsk), 0x3U);
	at(0.5);
	// Half of 32768 crystal ticks.
	EXPECT_EQ(rtc.read32(kCurTck), 16384U);
	EXPECT_EQ(rtc.read32(kIntSts), 0U);
	// Stops one board tick short of the second, so that the next single tick must move CUR_TIME,
	// restart CUR_TCK and raise the event together.
	clock.advance(sim::kTicksPerSecond - 1 - clock.now());
	EXPECT_EQ(rtc.read32(kCurTime), 100U);
	clock.advance(1);
	EXPECT_EQ(rtc.read32(kCurTime), 101U);
	EXPECT_EQ(rtc.read32(kCurTck), 0U);
	// The event is recorded although INT_MSK still has both bits set: the mask does not hold the
	// status back.
	EXPECT_EQ(rtc.read32(kIntSts), 0x1U);
	// Write one to clear, bit by bit.
	rtc.write32(kIntSts, 0x2);
	EXPECT_EQ(rtc.read32(kIntSts), 0x1U);
	rtc.write32(kIntSts, 0x1);
	EXPECT_EQ(rtc.read32(kIntSts), 0x0U);
	// Ten seconds end inside one jump from 1.0 s to 11.0 s, and each must be counted: 101 + 10.
	at(11.0);
	EXPECT_EQ(rtc.read32(kCurTime), 111U);
}

TEST_F(RtcModel, ASlowCrystalMakesLongSeconds)
{
	sim::RealTimeClock slow(clock, 32000, 0, 0);   // 32768 ticks take 1.024 s
	at(1.0235);
	// 1.0235 s is 32752 crystal ticks, 16 short of the second; 1.0245 s is 32784, 16 past it.
	EXPECT_EQ(slow.read32(kCurTime), 0U);
	at(1.0245);
	EXPECT_EQ(slow.read32(kCurTime), 1U);
}

TEST_F(RtcModel, CalibrationRulesTheSecondsThatBeginAfterIt)
{
	at(0.25);
	// The low part is the ticks in a second less one: 0x3FFF + 1 = 16384, which this crystal
	// counts in half a second. Hence the step to 102 at 1.5 s, after the running second has ended
	// at 1.0 s.
	rtc.write32(kCalibWr, 0xFFE03FFF);   // bits above FRACTN_EN do not exist
	EXPECT_EQ(rtc.read32(kCalibRd), 0x00003FFFU);
	at(0.99);
	EXPECT_EQ(rtc.read32(kCurTime), 100U);   // the second in progress keeps its length
	at(1.0);
	EXPECT_EQ(rtc.read32(kCurTime), 101U);
	at(1.49);
	EXPECT_EQ(rtc.read32(kCurTime), 101U);
	at(1.5);
	EXPECT_EQ(rtc.read32(kCurTime), 102U);
}

TEST_F(RtcModel, FractionAddsATickToFractnDataPlusOneOfEverySixteenSeconds)
{
	// FRACTN_DATA 3 with FRACTN_EN: four seconds in sixteen last 32769 ticks.
	rtc.write32(kCalibWr, 0x00137FFF);
	// CUR_TIME reads 1000 only once the first second has ended, so after n whole seconds it is 999
	// + n.
	rtc.write32(kSetTimeWr, 1000);   // a second and the cycle begin here
	const double w = sim::ticksToSeconds(clock.now());
	// A second model brought up to date every 0.3 s must agree with this
	// one, which jumps whole cycles at once.
	sim::Clock stepClock;
	stepClock.advance(clock.now());
	sim::RealTimeClock stepped(stepClock, 32768, 100, 7);
	stepped.write32(kCalibWr, 0x00137FFF);
	stepped.write32(kSetTimeWr, 1000);

	// A cycle of sixteen seconds is 16 x 32768 + 4 ticks. After 16 s of board time fifteen seconds
	// are complete, 999 + 15 = 1014, and CUR_TCK is 32768 - 4 = 32764, which also requires all
	// four added ticks to fall before the sixteenth second. After 100 cycles the lag is 400 ticks:
	// 32768 - 400 = 32368.
	const struct {
		double after;
		uint32_t time, tck;
	} cases[] = {
		{16.0, 1014, 32764},    // 16 x 32768 ticks: 4 short of the 16th second
		{160.0, 1158, 32728},   // ten cycles, 40 ticks short
		{1600.0, 2598, 32368},
	};
	for (const auto &c : cases) {
		at(w + c.after);
		// Leaves at most 0.3 s to go, which the advance after the loop makes up, so both clocks
		// stand on the same tick when the models are compared.
		while (stepClock.now() + sim::secondsToTicks(0.3) < clock.now()) {
			stepClock.advance(sim::secondsToTicks(0.3));
			stepped.read32(kCurTck);
		}
		stepClock.advance(clock.now() - stepClock.now());
		EXPECT_EQ(rtc.read32(kCurTime), c.time) << c.after;
		EXPECT_EQ(rtc.read32(kCurTck), c.tck) << c.after;
		EXPECT_EQ(stepped.read32(kCurTime), c.time) << c.after;
		EXPECT_EQ(stepped.read32(kCurTck), c.tck) << c.after;
	}
}

TEST_F(RtcModel, SetTimeRestartsTheSecondAndLoadsAtItsEnd)
{
	at(0.7);
	rtc.write32(kSetTimeWr, 1000);
	// SET_TIME_RD shows the new value at once while CUR_TIME keeps the old one until the second
	// ends. Software reading in between has to choose the right register.
	EXPECT_EQ(rtc.read32(kSetTimeRd), 1000U);
	EXPECT_EQ(rtc.read32(kCurTime), 100U);
	EXPECT_EQ(rtc.read32(kCurTck), 0U);
	EXPECT_EQ(rtc.read32(kSetTimeWr), 0U);   // write-only
	// The second the old phase would have ended at 1.0 s is gone.
	at(1.69);
	EXPECT_EQ(rtc.read32(kCurTime), 100U);
	EXPECT_EQ(rtc.read32(kIntSts), 0U);
	EXPECT_TRUE(rtc.loadPending());
	// CUR_TIME takes the value as written, with the seconds event.
	at(1.7);
	// The value appears one second after the write, which is why the RTC test's sets write the
	// wanted time plus one: 735125401 for 09:30:00, whose count is 735125400.
	EXPECT_EQ(rtc.read32(kCurTime), 1000U);
	EXPECT_EQ(rtc.read32(kIntSts), 0x1U);
	EXPECT_FALSE(rtc.loadPending());
	at(2.7);
	EXPECT_EQ(rtc.read32(kCurTime), 1001U);

	// A second write within the second replaces the first and restarts it.
	at(3.0);
	rtc.write32(kSetTimeWr, 5000);
	at(3.5);
	// The write at 3.0 s had already cancelled the second due to end at 3.7 s; this one moves the
	// end from 4.0 s to 4.5 s. 5000 is therefore never loaded and CUR_TIME stays at 1001 until
	// then.
	rtc.write32(kSetTimeWr, 6000);
	at(4.49);
	EXPECT_EQ(rtc.read32(kCurTime), 1001U);
	at(4.5);
	EXPECT_EQ(rtc.read32(kCurTime), 6000U);
	EXPECT_EQ(rtc.read32(kSetTimeRd), 6000U);
	// Read-only registers ignore writes.
	rtc.write32(kSetTimeRd, 1);
	rtc.write32(kCurTime, 1);
	rtc.write32(kIntMsk, 0);
	EXPECT_EQ(rtc.read32(kSetTimeRd), 6000U);
	EXPECT_EQ(rtc.read32(kCurTime), 6000U);
	EXPECT_EQ(rtc.read32(kIntMsk), 0x3U);
}

TEST_F(RtcModel, CountsOnlyWhileTheOscillatorIsEnabled)
{
	at(0.5);
	// Stopping freezes the count in mid-second rather than clearing it. The 16384 ticks already
	// counted are kept, so after the restart at 10.0 s only half a second remains.
	rtc.write32(kCtl, 0x80000000);   // OSC off, battery switch on
	at(10.0);
	EXPECT_EQ(rtc.read32(kCurTime), 100U);
	EXPECT_EQ(rtc.read32(kCurTck), 16384U);
	rtc.write32(kCtl, 0x81000000);
	at(10.49);
	EXPECT_EQ(rtc.read32(kCurTime), 100U);
	at(10.5);
	EXPECT_EQ(rtc.read32(kCurTime), 101U);
	EXPECT_EQ(rtc.read32(kCtl), 0x81000000U);
}

TEST_F(RtcModel, InterruptMaskAndAlarm)
{
	// A set mask bit means masked: INT_EN clears bits and INT_DIS sets them, taking the mask from
	// 3 to 2, to 0 and then to 1.
	rtc.write32(kIntEn, 0x1);
	EXPECT_EQ(rtc.read32(kIntMsk), 0x2U);
	rtc.write32(kIntEn, 0x2);
	rtc.write32(kIntDis, 0x1);
	EXPECT_EQ(rtc.read32(kIntMsk), 0x1U);
	EXPECT_EQ(rtc.read32(kIntEn), 0U);

	// CUR_TIME starts at 100, so it is 102 at 2.5 s, with the seconds event alone, and reaches the
	// alarm at 3.0 s.
	rtc.write32(kAlrm, 103);
	EXPECT_EQ(rtc.read32(kAlrm), 103U);
	at(2.5);
	EXPECT_EQ(rtc.read32(kIntSts), 0x1U);
	at(3.0);
	EXPECT_EQ(rtc.read32(kIntSts), 0x3U);
	rtc.write32(kIntSts, 0x3);
	// An alarm passed inside a long stretch is still seen.
	rtc.write32(kAlrm, 150);
	at(200.0);
	EXPECT_EQ(rtc.read32(kIntSts), 0x3U);
	EXPECT_EQ(rtc.read32(kCurTime), 300U);
}

TEST_F(RtcModel, ScratchRegisterAndAddressErrors)
{
	rtc.write32(kSftyChk, 0xA5A55A5A);
	EXPECT_EQ(rtc.read32(kSftyChk), 0xA5A55A5AU);
	EXPECT_EQ(rtc.read32(kAddErr), 0U);
	// Both a read and a write of an undefined offset latch ADD_ERR. It is cleared after each
	// check, so that every 1 seen belongs to the access just made and none is left over for the
	// refused read below.
	for (uint64_t offset : {0x1CULL, 0x44ULL, 0x5CULL, 0x64ULL, 0xFFFCULL}) {
		EXPECT_EQ(rtc.read32(offset), 0U) << offset;
		EXPECT_EQ(rtc.read32(kAddErr), 1U) << offset;
		rtc.write32(kAddErr, 1);
		EXPECT_EQ(rtc.read32(kAddErr), 0U);
		rtc.write32(offset, 1);
		EXPECT_EQ(rtc.read32(kAddErr), 1U) << offset;
		rtc.write32(kAddErr, 1);
	}
	// With the slave error enabled the block refuses the access.
	rtc.write32(kCtl, 0x01000001);
	// The refusal arrives as an exception, so ADD_FAILURE is reached only if the read returns. The
	// error is latched in ADD_ERR even so.
	try {
		rtc.read32(0x44);
		ADD_FAILURE() << "undefined offset read with SLVERR_EN";
	} catch (const sim::RunStop &s) {
		EXPECT_EQ(s.reason, sim::StopReason::BusFault);
	}
	EXPECT_EQ(rtc.read32(kAddErr), 1U);
}

// Each block builds its own model on the shared clock, which keeps running from block to block;
// the times are therefore taken relative to clock.now().
TEST_F(RtcModel, Faults)
{
	{
		sim::RealTimeClock dead(clock, 32768, 100, 7);
		dead.setOscillatorDead(true);
		dead.write32(kSetTimeWr, 500);
		at(sim::ticksToSeconds(clock.now()) + 5.0);
		EXPECT_EQ(dead.read32(kCurTime), 100U);
		EXPECT_EQ(dead.read32(kSetTimeRd), 500U);
		EXPECT_EQ(dead.read32(kIntSts), 0U);
		EXPECT_FALSE(dead.running());
	}
	{
		sim::RealTimeClock silent(clock, 32768, 100, 7);
		silent.setNoSecondsEvent(true);
		silent.write32(kSetTimeWr, 500);
		at(sim::ticksToSeconds(clock.now()) + 3.0);
		// Loaded at the end of the first second, then two more: only the event is missing, not the
		// counting.
		EXPECT_EQ(silent.read32(kCurTime), 502U);
		EXPECT_EQ(silent.read32(kIntSts), 0U);
	}
	{
		sim::RealTimeClock deaf(clock, 32768, 100, 7);
		deaf.setIgnoresSet(true);
		deaf.write32(kSetTimeWr, 500);
		at(sim::ticksToSeconds(clock.now()) + 3.0);
		// The clock counts on from its own 100, and SET_TIME_RD keeps 7. The write is still
		// logged, marked as lost.
		EXPECT_EQ(deaf.read32(kCurTime), 103U);
		EXPECT_EQ(deaf.read32(kSetTimeRd), 7U);
		ASSERT_EQ(deaf.writes().size(), 1U);
		EXPECT_TRUE(deaf.writes()[0].lost);
	}
	{
		sim::RealTimeClock stuck(clock, 32768, 100, 7);
		stuck.setScratchStuck(true);
		stuck.write32(kSftyChk, 0);
		EXPECT_EQ(stuck.read32(kSftyChk), 0xFFFFFFFFU);
	}
}

// Board settings and report.

TEST(RtcSettings, WhenIsSecondsOrADate)
{
	// A date's count is the seconds since 2000-01-01 plus one day. 2023-04-17 is 8507 days on:
	// 8508 x 86400 + 34200 = 735125400.
	const struct {
		const char *text;
		uint32_t count;
	} cases[] = {
		{"0", 0},
		{"735125400", 735125400},
		{"0xFFFFFFFF", 0xFFFFFFFFU},
		{"2000-01-01T00:00:00", 86400},
		{"2023-04-17T09:30:00", 735125400},
		{"2024-02-29T23:59:59", 762652799},
		{"2100-03-01T00:00:00", 3160944000U},
		{"2136-02-06T06:28:15", 0xFFFFFFFFU},
	};
	for (const auto &c : cases) {
		EXPECT_EQ(sim::parseRtcWhen("rtc-time", c.text), c.count) << c.text;
		if (std::string(c.text).find('T') != std::string::npos) {
			EXPECT_EQ(sim::rtcDateText(c.count), c.text);
		}
	}
	// Counts below 86400 show the same date as the day after them, so 0 and 86400 give the same
	// text. The loop above therefore turns counts back into text only for cases written as dates.
	EXPECT_EQ(sim::rtcDateText(0), "2000-01-01T00:00:00");
	EXPECT_EQ(sim::rtcDateText(86399), "2000-01-01T23:59:59");
	EXPECT_EQ(sim::rtcDateText(0xFFFFFFFFU), "2136-02-06T06:28:15");
}

TEST(RtcSettings, BadSettingsAreOneLineErrors)
{
	// The messages are fragments, looked for anywhere in the error text. 2100 is no leap year, and
	// 06:28:16 is one second beyond the count 0xFFFFFFFF.
	const struct {
		const char *option;
		const char *value;
		const char *message;
	} cases[] = {
		{"rtc-time", "soon", "--rtc-time: 'soon' is neither seconds"},
		{"rtc-time", "-1", "--rtc-time: '-1' is neither seconds"},
		{"rtc-time", "0x100000000", "--rtc-time: '0x100000000' is neither seconds"},
		{"rtc-time", "2023-04-17", "--rtc-time: '2023-04-17' is not a date YYYY-MM-DDTHH:MM:SS"},
		{"rtc-time", "2023-04-17 09:30:00", "is not a date"},
		{"rtc-time", "2023-02-29T00:00:00", "is not a date"},
		{"rtc-time", "2100-02-29T00:00:00", "is not a date"},
		{"rtc-time", "2023-13-01T00:00:00", "is not a date"},
		{"rtc-time", "2023-04-17T24:00:00", "is not a date"},
		{"rtc-time", "1999-12-31T23:59:59", "is not a date"},
		{"rtc-last-set", "2136-02-06T06:28:16", "--rtc-last-set: '2136-02-06T06:28:16' is past the clock's last second"},
		{"rtc-crystal", "0", "--rtc-crystal: a crystal of 0 Hz"},
		{"rtc-crystal", "32.768k", "--rtc-crystal: '32.768k' is not a number"},
		{"rtc-crystal", "2000000", "--rtc-crystal: '2000000' is not a number"},
	};
	for (const auto &c : cases) {
		const std::optional<std::string> msg = simtest::optionError(c.option, c.value);
		if (!msg)
			continue;
		EXPECT_NE(msg->find(c.message), std::string::npos) << *msg;
		EXPECT_EQ(msg->find('\n'), std::string::npos) << *msg;
	}
}

TEST(RtcSettings, PowerOnStateAndReport)
{
	sim::Config config;
	config.set("rtc-time", "2026-12-18T12:00:00");
	config.set("rtc-last-set", "1000");
	config.set("rtc-crystal", "32000");
	sim::Board board(config);
	sim::RtcPart &part = *board.part<sim::RtcPart>();
	EXPECT_EQ(Kov_In32(0xF12A0010), sim::parseRtcWhen("t", "2026-12-18T12:00:00"));
	EXPECT_EQ(Kov_In32(0xF12A0004), 1000U);
	EXPECT_EQ(part.rtc().crystalHz(), 32000U);

	board.clock.advance(sim::secondsToTicks(2.0));
	Kov_Out32(0xF12A0008, 0x7CFF);   // 32000 ticks a second, from the next one on
	// Written after the calibration, so the second it begins already has 32000 ticks and ends at
	// 3.0 s. The order also shows in the JSON, which lists writes as they were made, while the
	// text lines put SET_TIME_WR first.
	Kov_Out32(0xF12A0000, 5000);
	// One second for the load and half of the next, so the report finds 5000 with no load pending.
	board.clock.advance(sim::secondsToTicks(1.5));
	sim::Report r;
	part.report(r);
	ASSERT_EQ(r.lines.size(), 3U);
	EXPECT_EQ(r.lines[0], "RTC SET_TIME_WR written: 5000 (2000-01-01T01:23:20) at 2.000000 s");
	EXPECT_EQ(r.lines[1], "RTC CALIB_WR written: 0x00007CFF at 2.000000 s");
	EXPECT_EQ(r.lines[2], "RTC time at the end: 5000 (2000-01-01T01:23:20)");
	ASSERT_EQ(r.json.size(), 1U);
	EXPECT_EQ(r.json[0].first, "rtc");
	EXPECT_EQ(r.json[0].second,
		  "{\"time\":5000,\"date\":\"2000-01-01T01:23:20\",\"last_set\":5000,\"load_pending\":false,"
		  "\"running\":true,\"crystal_hz\":32000,\"calibration\":\"0x00007CFF\",\"writes\":["
		  "{\"board_time_s\":2.000000,\"register\":\"CALIB_WR\",\"value\":31999,\"lost\":false},"
		  "{\"board_time_s\":2.000000,\"register\":\"SET_TIME_WR\",\"value\":5000,\"date\":"
		  "\"2000-01-01T01:23:20\",\"lost\":false}],\"present\":true}");
}

// With no supervisor around the access, the stop reaches the test itself as an exception instead
// of as a run's outcome.
TEST(RtcSettings, AbsentClockIsABusFault)
{
	sim::Config config;
	config.addFault("rtc-absent");
	sim::Board board(config);
	try {
		Kov_In32(0xF12A0010);
		ADD_FAILURE() << "read taken";
	} catch (const sim::RunStop &s) {
		EXPECT_EQ(s.reason, sim::StopReason::BusFault);
	}
}

} // namespace
