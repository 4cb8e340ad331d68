// The RTC driver against the emulated real-time clock: the calendar
// conversions, the exact register sequences of initialisation, self test,
// time set and the readings around the seconds event, the alarm, the
// calibration computation and the interrupt handler, and argument checks
// that stop before any register is touched.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/board.h"
#include "krtcpsq.h"
#include "kov_assert.h"
#include "kov_status.h"
#include "gpio/gpio_part.h"
#include "rtc/rtc_part.h"

namespace {

constexpr uint64_t kBase = 0xF12A0000;

// One register access as the clock saw it.
struct Access {
	bool write;
	uint32_t offset;
	uint32_t value;
	bool operator==(const Access &o) const { return write == o.write && offset == o.offset && value == o.value; }
};

std::ostream &operator<<(std::ostream &os, const Access &a)
{
	return os << (a.write ? "W " : "R ") << std::hex << "0x" << a.offset << " = 0x" << a.value;
}

Access W(uint32_t offset, uint32_t value)
{
	return {true, offset, value};
}
Access R(uint32_t offset, uint32_t value)
{
	return {false, offset, value};
}

class RtcDriver : public ::testing::Test {
protected:
	explicit RtcDriver(const sim::Config &config = sim::Config()) : board(config) {}

	void TearDown() override
	{
		Kov_AssertWait = 1;
		Kov_AssertStatus = KOV_ASSERT_NONE;
	}

	// Initialises the test's record on the clock.
	void init()
	{
		ASSERT_EQ(KRtcPsq_CfgInitialize(&rtc, KRtcPsq_LookupConfig(0), kBase), KST_SUCCESS);
	}

	// The clock's register accesses made by fn.
	template <typename F> std::vector<Access> accesses(F fn)
	{
		board.bus.clearTrace();
		board.bus.trace(kBase, kBase + 0xFFFF);
		fn();
		std::vector<Access> out;
		for (const sim::BusAccess &a : board.bus.traceLog())
			out.push_back({a.write, static_cast<uint32_t>(a.addr - kBase), static_cast<uint32_t>(a.value)});
		board.bus.clearTrace();
		return out;
	}

	void wait(double seconds) { board.clock.advance(sim::secondsToTicks(seconds)); }

	sim::Board board;
	sim::RealTimeClock &clock = board.part<sim::RtcPart>()->rtc();
	KRtcPsq rtc = {};
};

// Conversions.

struct DateCase {
	uint32_t seconds;
	KRtcPsq_DT dt;      // Year, Month, Day, Hour, Min, Sec, WeekDay
	bool roundTrip;     // the date converts back to the same count
};

const DateCase kDates[] = {
	// The first day: counts below one day and the day itself.
	{0, {2000, 1, 1, 0, 0, 0, 1}, false},
	{86399, {2000, 1, 1, 23, 59, 59, 1}, false},
	{86400, {2000, 1, 1, 0, 0, 0, 1}, true},
	// The rest of the first week: each weekday.
	{172800, {2000, 1, 2, 0, 0, 0, 2}, true},
	{259200, {2000, 1, 3, 0, 0, 0, 3}, true},
	{345600, {2000, 1, 4, 0, 0, 0, 4}, true},
	{432000, {2000, 1, 5, 0, 0, 0, 5}, true},
	{518400, {2000, 1, 6, 0, 0, 0, 6}, true},
	{604800, {2000, 1, 7, 0, 0, 0, 0}, true},
	// The test time and a leap day.
	{735125400, {2023, 4, 17, 9, 30, 0, 3}, true},
	{762566400, {2024, 2, 29, 0, 0, 0, 6}, true},
	// The last second of 2099; 2100 is a common year.
	{3155846399U, {2099, 12, 31, 23, 59, 59, 6}, true},
	{3155846400U, {2100, 1, 1, 0, 0, 0, 0}, true},
	{3160857600U, {2100, 2, 28, 0, 0, 0, 2}, true},
	{3160944000U, {2100, 3, 1, 0, 0, 0, 3}, true},
	{3187382399U, {2100, 12, 31, 23, 59, 59, 0}, true},
	{3187382400U, {2101, 1, 1, 0, 0, 0, 1}, true},
	// Past the end of a calendar that counted 2100 as leap.
	{0xBDFCEA00U, {2101, 1, 2, 0, 0, 0, 2}, true},
	{0xFFFFFFFFU, {2136, 2, 6, 6, 28, 15, 3}, true},
};

void expectDate(const KRtcPsq_DT &got, const KRtcPsq_DT &want, uint32_t seconds)
{
	EXPECT_EQ(got.Year, want.Year) << seconds;
	EXPECT_EQ(got.Month, want.Month) << seconds;
	EXPECT_EQ(got.Day, want.Day) << seconds;
	EXPECT_EQ(got.Hour, want.Hour) << seconds;
	EXPECT_EQ(got.Min, want.Min) << seconds;
	EXPECT_EQ(got.Sec, want.Sec) << seconds;
	EXPECT_EQ(got.WeekDay, want.WeekDay) << seconds;
}

TEST(RtcConversions, SecondsToDateAndBack)
{
	for (const DateCase &c : kDates) {
		KRtcPsq_DT dt;
		std::memset(&dt, 0xA5, sizeof dt);
		KRtcPsq_SecToDateTime(c.seconds, &dt);
		expectDate(dt, c.dt, c.seconds);

		KRtcPsq_DT back = c.dt;
		const uint32_t s = KRtcPsq_DateTimeToSec(&back);
		EXPECT_EQ(s, c.roundTrip ? c.seconds : 86400U + c.seconds % 86400U) << c.seconds;
		// The record keeps the years since 2000.
		EXPECT_EQ(back.Year, c.dt.Year - 2000U) << c.seconds;
	}
}

TEST(RtcConversions, DateToSecondsLeavesYearsAndDayOfYear)
{
	const struct {
		KRtcPsq_DT dt;
		uint32_t year, dayOfYear;
	} cases[] = {
		{{2023, 4, 17, 9, 30, 0, 3}, 23, 107},
		{{2023, 3, 1, 0, 0, 0, 0}, 23, 60},
		{{2024, 3, 1, 0, 0, 0, 0}, 24, 61},
		{{2100, 3, 1, 0, 0, 0, 0}, 100, 60},
		{{2024, 2, 29, 0, 0, 0, 0}, 24, 60},
		// Already years since 2000.
		{{23, 4, 17, 9, 30, 0, 3}, 23, 107},
	};
	for (const auto &c : cases) {
		KRtcPsq_DT dt = c.dt;
		KRtcPsq_DateTimeToSec(&dt);
		EXPECT_EQ(dt.Year, c.year) << c.dt.Year << "-" << c.dt.Month;
		EXPECT_EQ(dt.Day, c.dayOfYear) << c.dt.Year << "-" << c.dt.Month;
	}
}

TEST(RtcConversions, MonthsOutsideTheYearCountAsJanuaryOrDecember)
{
	auto seconds = [](uint32_t month, uint32_t day) {
		KRtcPsq_DT dt = {2024, month, day, 12, 0, 0, 0};
		return KRtcPsq_DateTimeToSec(&dt);
	};
	EXPECT_EQ(seconds(0, 5), seconds(1, 5));
	for (uint32_t month : {13U, 14U, 200U, 0xFFFFFFFFU})
		EXPECT_EQ(seconds(month, 5), seconds(12, 5)) << month;
}

// Initialisation, self test and the instance table.

TEST_F(RtcDriver, LookupKnowsOnlyDeviceZero)
{
	const KRtcPsq_Config *c = KRtcPsq_LookupConfig(0);
	ASSERT_NE(c, nullptr);
	EXPECT_EQ(c->DeviceId, 0U);
	EXPECT_EQ(c->BaseAddr, kBase);
	EXPECT_EQ(KRtcPsq_LookupConfig(1), nullptr);
	EXPECT_EQ(KRtcPsq_LookupConfig(0xFFFF), nullptr);
}

TEST_F(RtcDriver, InitialisationWritesCalibrationControlAndMasks)
{
	std::memset(&rtc, 0, sizeof rtc);
	rtc.IsPeriodicAlarm = 1;
	rtc.TimeUpdated = 1;
	const auto log = accesses([&] { init(); });
	const std::vector<Access> want = {
		W(0x08, 0x7FFF), R(0x40, 0x01000000), W(0x40, 0x81000000), W(0x20, 0x3), W(0x2C, 0x3),
	};
	EXPECT_EQ(log, want);
	EXPECT_EQ(rtc.IsReady, KOV_COMPONENT_IS_READY);
	EXPECT_EQ(rtc.RtcConfig.BaseAddr, kBase);
	EXPECT_EQ(rtc.OscillatorFreq, 32768U);
	EXPECT_EQ(rtc.CalibrationValue, 0x7FFFU);
	EXPECT_EQ(rtc.IsPeriodicAlarm, 0U);
	EXPECT_EQ(rtc.TimeUpdated, 0U);
	EXPECT_EQ(rtc.Handler, &KRtcPsq_StubHandler);
	EXPECT_EQ(clock.read32(0x24), 0x3U);
	EXPECT_EQ(clock.calibration(), 0x7FFFU);
}

TEST_F(RtcDriver, LaterInitialisationKeepsTheRecordsCalibration)
{
	init();
	KRtcPsq_CalculateCalibration(&rtc, 1000, 32000);   // another crystal
	clock.write32(0x40, 0x01000001);   // SLVERR_EN stays as it was: read, OR, write
	const auto log = accesses([&] { init(); });
	ASSERT_GE(log.size(), 3U);
	EXPECT_EQ(log[0], W(0x08, 31999));
	EXPECT_EQ(log[2], W(0x40, 0x81000001));
	EXPECT_EQ(rtc.OscillatorFreq, 32000U);
	EXPECT_EQ(clock.calibration(), 31999U);
}

TEST_F(RtcDriver, SelfTestWritesAndReadsTheScratchRegister)
{
	init();
	clock.write32(0x50, 0x12345678);
	EXPECT_EQ(accesses([&] { EXPECT_EQ(KRtcPsq_SelfTest(&rtc), KST_SUCCESS); }),
		  (std::vector<Access>{W(0x50, 0), R(0x50, 0)}));
	clock.setScratchStuck(true);
	EXPECT_EQ(KRtcPsq_SelfTest(&rtc), KST_FAILURE);
}

// Setting and reading the time.

TEST_F(RtcDriver, SetTimeWritesOneSecondOnAndReadsTheSetTimeUntilTheSecondsEvent)
{
	init();
	wait(0.3);   // the write falls inside a second of the clock
	const uint32_t t = 735125400;
	EXPECT_EQ(accesses([&] { KRtcPsq_SetTime(&rtc, t); }),
		  (std::vector<Access>{W(0x08, 0x7FFF), W(0x20, 0x1), W(0x00, t + 1)}));
	EXPECT_EQ(rtc.TimeUpdated, 1U);

	// Before the event: the set time, from SET_TIME_RD.
	EXPECT_EQ(accesses([&] { EXPECT_EQ(KRtcPsq_GetCurrentTime(&rtc), t); }),
		  (std::vector<Access>{R(0x24, 0x3), R(0x20, 0x0), R(0x04, t + 1)}));
	wait(0.99);
	EXPECT_EQ(KRtcPsq_GetCurrentTime(&rtc), t);
	EXPECT_EQ(rtc.TimeUpdated, 1U);

	// The event: CUR_TIME has taken the value; the event stays set.
	wait(0.02);
	EXPECT_EQ(accesses([&] { EXPECT_EQ(KRtcPsq_GetCurrentTime(&rtc), t + 1); }),
		  (std::vector<Access>{R(0x24, 0x3), R(0x20, 0x1), R(0x10, t + 1)}));
	EXPECT_EQ(rtc.TimeUpdated, 0U);
	wait(1.0);
	EXPECT_EQ(accesses([&] { EXPECT_EQ(KRtcPsq_GetCurrentTime(&rtc), t + 2); }),
		  (std::vector<Access>{R(0x24, 0x3), R(0x20, 0x1), R(0x10, t + 2)}));
}

TEST_F(RtcDriver, WithTheSecondsInterruptInUseTheHandlerMarksTheLoad)
{
	init();
	std::vector<uint32_t> events;
	KRtcPsq_SetCallBack(
		&rtc, [](void *ref, u32 event) { static_cast<std::vector<uint32_t> *>(ref)->push_back(event); },
		&events);
	EXPECT_EQ(accesses([&] { KRtcPsq_EnableInterrupts(&rtc, KRTC_INT_SECS_MASK); }),
		  (std::vector<Access>{W(0x28, 0x1)}));
	KRtcPsq_SetTime(&rtc, 1000);
	wait(1.5);
	// No interrupt taken yet: the set time.
	EXPECT_EQ(KRtcPsq_GetCurrentTime(&rtc), 1000U);
	KRtcPsq_InterruptHandler(&rtc);
	EXPECT_EQ(events, std::vector<uint32_t>{KRTCPSQ_EVENT_SECS_GEN});
	EXPECT_EQ(clock.status() & 0x1, 0U) << "the handler acknowledges the event";
	EXPECT_EQ(KRtcPsq_GetCurrentTime(&rtc), 1001U);
	EXPECT_EQ(rtc.TimeUpdated, 0U);

	// A masked event is left for polling.
	KRtcPsq_DisableInterrupts(&rtc, KRTC_INT_SECS_MASK);
	wait(1.0);
	KRtcPsq_InterruptHandler(&rtc);
	EXPECT_EQ(events.size(), 1U);
	EXPECT_EQ(KRtcPsq_IsSecondsEventGenerated(&rtc), 1U);
	EXPECT_EQ(KRtcPsq_IsSecondsEventGenerated(&rtc), 0U);
}

TEST_F(RtcDriver, PeriodicAlarmIsRearmedByTheHandler)
{
	init();
	KRtcPsq_SetTime(&rtc, 5000);
	wait(1.5);   // CUR_TIME 5001
	std::vector<uint32_t> events;
	KRtcPsq_SetCallBack(
		&rtc, [](void *ref, u32 event) { static_cast<std::vector<uint32_t> *>(ref)->push_back(event); },
		&events);
	KRtcPsq_SetAlarm(&rtc, 5004, 1);
	EXPECT_EQ(clock.read32(0x18), 5004U);
	EXPECT_EQ(rtc.IsPeriodicAlarm, 1U);
	EXPECT_EQ(rtc.PeriodicAlarmTime, 3U);

	wait(2.0);
	EXPECT_EQ(KRtcPsq_IsAlarmEventGenerated(&rtc), 0U);
	KRtcPsq_EnableInterrupts(&rtc, KRTC_INT_ALRM_MASK);
	wait(1.0);   // 5004
	KRtcPsq_InterruptHandler(&rtc);
	EXPECT_EQ(events, std::vector<uint32_t>{KRTCPSQ_EVENT_ALARM_GEN});
	EXPECT_EQ(clock.read32(0x18), 5007U);
	wait(3.0);   // 5007
	KRtcPsq_DisableInterrupts(&rtc, KRTC_INT_ALRM_MASK);
	EXPECT_EQ(KRtcPsq_IsAlarmEventGenerated(&rtc), 1U);
	EXPECT_EQ(KRtcPsq_IsAlarmEventGenerated(&rtc), 0U);
}

// Calibration.

class RtcCalibration : public RtcDriver {
protected:
	// The clock last set to `lastSet` - 1 and now reading `now`, with
	// calibration `calib` loaded.
	void prepare(uint32_t lastSet, uint32_t now, uint32_t calib)
	{
		rtc = {};
		init();
		clock.write32(0x00, now);
		wait(1.0);   // CUR_TIME takes it
		ASSERT_EQ(clock.currentTime(), now);
		clock.write32(0x08, calib);
		clock.write32(0x00, lastSet);   // SET_TIME_RD; loaded a second from now
		rtc.CalibrationValue = calib;
	}
};

TEST_F(RtcCalibration, NewCrystalOrUnsetCalibrationTakesTheNominalRate)
{
	prepare(1000, 2000, 0);
	KRtcPsq_CalculateCalibration(&rtc, 2000, 32768);
	EXPECT_EQ(rtc.CalibrationValue, 0x7FFFU);
	prepare(1000, 2000, 0x7FFF);
	KRtcPsq_CalculateCalibration(&rtc, 2000, 32000);
	EXPECT_EQ(rtc.CalibrationValue, 31999U);
	EXPECT_EQ(rtc.OscillatorFreq, 32000U);
	// No register is written: the next set or initialisation loads it.
	EXPECT_EQ(clock.calibration(), 0x7FFFU);
}

// A new crystal's nominal rate is its frequency in whole ticks, which
// MAX_TCK holds up to 65536 Hz; a faster crystal leaves the calibration.
TEST_F(RtcCalibration, NewCrystalThatMaxTickCannotHoldLeavesTheCalibration)
{
	const struct {
		uint32_t hz, want;
	} cases[] = {{65536, 0xFFFF}, {65537, 0x7FFF}, {1000000, 0x7FFF}};
	for (const auto &c : cases) {
		prepare(1000, 2000, 0x7FFF);
		rtc.OscillatorFreq = 32768;
		KRtcPsq_CalculateCalibration(&rtc, 2000, c.hz);
		EXPECT_EQ(rtc.CalibrationValue, c.want) << c.hz;
		EXPECT_EQ(rtc.OscillatorFreq, c.want == 0x7FFF ? 32768U : c.hz) << c.hz;
	}
}

TEST_F(RtcCalibration, RatioOfClockTimeToTrueTimeScalesTheTicks)
{
	const struct {
		uint32_t calib;
		uint32_t clockSeconds, trueSeconds;   // since the last set
		uint32_t want;
	} cases[] = {
		// A clock that kept time keeps its calibration.
		{0x7FFF, 100000, 100000, 0x7FFF},
		{0x00147FFF, 100000, 100000, 0x00147FFF},
		// Sixteen sixteenths are a whole tick.
		{0x001F7FFF, 100000, 100000, 0x00008000},
		// Twice as fast: twice the ticks, no fraction.
		{0x7FFF, 100, 50, 0xFFFF},
		// 10 ppm fast: 32768.33 ticks, 5 sixteenths.
		{0x7FFF, 100001, 100000, 0x00147FFF},
		// A fraction that rounds up to sixteen sixteenths.
		{0x7FFF, 100003, 100000, 0x001F7FFF},
	};
	for (const auto &c : cases) {
		const uint32_t t0 = 700000000;
		prepare(t0, t0 + c.clockSeconds, c.calib);
		KRtcPsq_CalculateCalibration(&rtc, t0 + c.trueSeconds, 32768);
		EXPECT_EQ(rtc.CalibrationValue, c.want)
			<< std::hex << c.calib << " " << std::dec << c.clockSeconds << "/" << c.trueSeconds;
	}
}

TEST_F(RtcCalibration, TimesThatGiveNoMeasureLeaveTheCalibration)
{
	const struct {
		uint32_t lastSet, now, trueTime;
	} cases[] = {
		{1000, 1500, 1000},   // true time at the last set
		{1000, 1500, 999},    // true time before it
		{1000, 1000, 1500},   // the clock at the last set
		{1000, 999, 1500},    // the clock before it
		{1000, 1300, 1100},   // three times as fast: more ticks than MAX_TCK holds
		// Both before the last set by far: the differences, taken
		// without the order check, would wrap to a ratio of one half.
		{0x80000000U + 1000, 1000, 0x80000000U + 999},
	};
	for (const auto &c : cases) {
		prepare(c.lastSet, c.now, 0x00147FFF);
		rtc.OscillatorFreq = 32768;
		KRtcPsq_CalculateCalibration(&rtc, c.trueTime, 32768);
		EXPECT_EQ(rtc.CalibrationValue, 0x00147FFFU) << c.lastSet << " " << c.now << " " << c.trueTime;
		EXPECT_EQ(rtc.OscillatorFreq, 32768U);
	}
}

// A crystal 10 ticks per second fast: the computed calibration, once
// loaded, keeps the clock to the board's time.
TEST(RtcCalibrationOnTheBoard, FastCrystalIsCalibratedOut)
{
	sim::Config config;
	config.set("rtc-crystal", "32778");
	sim::Board board(config);
	board.part<sim::GpioPart>()->person().follow({});   // nobody at the board to look every millisecond
	sim::RealTimeClock &clock = board.part<sim::RtcPart>()->rtc();
	KRtcPsq rtc = {};
	ASSERT_EQ(KRtcPsq_CfgInitialize(&rtc, KRtcPsq_LookupConfig(0), kBase), KST_SUCCESS);
	const uint32_t t = 800000000;
	KRtcPsq_SetTime(&rtc, t);
	const uint64_t setAt = board.clock.now();
	board.clock.advance(sim::secondsToTicks(100000.0));
	const uint32_t trueTime = t + static_cast<uint32_t>(sim::ticksToSeconds(board.clock.now() - setAt));
	EXPECT_GT(clock.currentTime(), trueTime + 25);
	KRtcPsq_CalculateCalibration(&rtc, trueTime, 32768);
	// The whole seconds of both times leave the measure a few ppm short.
	const uint32_t c = rtc.CalibrationValue;
	const double ticks = (c & 0xFFFFU) + 1.0 + ((c & KRTC_CALIB_FRACTN_EN_MASK) != 0 ? ((c >> 16 & 0xFU) + 1) / 16.0 : 0.0);
	EXPECT_NEAR(ticks, 32778.0, 0.25) << std::hex << c;

	KRtcPsq_SetTime(&rtc, trueTime);
	const uint64_t resetAt = board.clock.now();
	board.clock.advance(sim::secondsToTicks(100000.0));
	const double elapsed = sim::ticksToSeconds(board.clock.now() - resetAt);
	EXPECT_NEAR(static_cast<double>(clock.currentTime() - trueTime), elapsed, 1.5);
}

// Argument checks.

TEST_F(RtcDriver, FailedChecksStopTheCoreBeforeAnyAccess)
{
	KRtcPsq notReady = {};
	notReady.RtcConfig.BaseAddr = kBase;
	const std::vector<void (*)(KRtcPsq *)> calls = {
		[](KRtcPsq *r) { KRtcPsq_SelfTest(r); },
		[](KRtcPsq *r) { KRtcPsq_SetAlarm(r, 100, 0); },
		[](KRtcPsq *r) { KRtcPsq_EnableInterrupts(r, 1); },
		[](KRtcPsq *r) { KRtcPsq_InterruptHandler(r); },
		[](KRtcPsq *) { KRtcPsq_SelfTest(nullptr); },
		[](KRtcPsq *) { KRtcPsq_CfgInitialize(nullptr, KRtcPsq_LookupConfig(0), kBase); },
		[](KRtcPsq *) { KRtcPsq_DateTimeToSec(nullptr); },
		[](KRtcPsq *) { KRtcPsq_StubHandler(nullptr, KRTCPSQ_EVENT_SECS_GEN); },
	};
	for (size_t i = 0; i < calls.size(); i++) {
		const auto log = accesses([&] {
			try {
				calls[i](&notReady);
				ADD_FAILURE() << "call " << i << " returned";
			} catch (const sim::RunStop &s) {
				EXPECT_EQ(s.reason, sim::StopReason::Halted) << "call " << i;
			}
		});
		EXPECT_TRUE(log.empty()) << "call " << i;
	}
}

TEST_F(RtcDriver, AlarmAtTheCurrentTimeIsAProgrammingError)
{
	init();
	Kov_AssertWait = 0;
	const uint32_t now = KRtcPsq_GetCurrentTime(&rtc);
	const auto log = accesses([&] { KRtcPsq_SetAlarm(&rtc, now, 1); });
	EXPECT_EQ(Kov_AssertStatus, KOV_ASSERT_OCCURRED);
	for (const Access &a : log)
		EXPECT_FALSE(a.write) << a;
	EXPECT_EQ(rtc.IsPeriodicAlarm, 0U);
}

} // namespace
