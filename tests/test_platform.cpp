// Time base, delays, platform queries and assertions on the emulated core.
#include <gtest/gtest.h>

#include <string>

#include "core/board.h"
#include "kov_assert.h"
#include "kplatform_info.h"
#include "ktime_l.h"
#include "delays.h"

namespace {

class Platform : public ::testing::Test {
protected:
	sim::Board board;

	// Runs a delay and returns the window its length lies in, counted from
	// the delay's first counter read: the loop's last read is the first at
	// or past the end, the one before is short of it. With a poll step of at
	// most `step` ticks the window is that narrow.
	template <typename F> std::pair<uint64_t, uint64_t> delayWindow(F delay, uint64_t step)
	{
		board.clock.setMaxPollStep(step);
		board.counter.startEnabled(99999001);
		board.core.markCounter();
		delay();
		const uint64_t t0 = board.core.firstCountAfterMark();
		return {board.core.previousCount() - t0, board.core.lastCount() - t0};
	}
};

TEST_F(Platform, DelaysWaitTheirTicks)
{
	const struct {
		const char *what;
		void (*delay)();
		uint64_t ticks;
		uint64_t step;
	} cases[] = {
		{"usleep(10000)", [] { simtest::firmwareUsleep(10000); }, 1000000, 1},
		{"usleep(2^32 + 5) reads the low 32 bits", [] { simtest::firmwareUsleep(0x100000005ULL); }, 500, 1},
		{"usleep(1000000) at 100 counts per microsecond", [] { simtest::firmwareUsleep(1000000); }, 100000000, 64},
		{"sleep(1) at the counter rate", [] { simtest::firmwareSleep(1); }, 99999001, 64},
	};
	for (const auto &c : cases) {
		const auto w = delayWindow(c.delay, c.step);
		EXPECT_LT(w.first, c.ticks) << c.what;
		EXPECT_GE(w.second, c.ticks) << c.what;
		EXPECT_LE(w.second, c.ticks + c.step) << c.what;
	}
}

TEST_F(Platform, ZeroDelayReadsTheCounterTwice)
{
	const uint64_t before = board.core.counterReads();
	simtest::firmwareUsleep(0);
	EXPECT_EQ(board.core.counterReads() - before, 2U);
}

TEST_F(Platform, DefaultPollingOvershootsLittle)
{
	// At the normal poll pace a delay still waits at least its ticks and
	// overshoots by no more than an eighth, and never by more than the cap.
	for (uint64_t us : {10ULL, 1000ULL, 10000ULL, 1000000ULL}) {
		KTime t0, t1;
		KTime_GetTime(&t0);
		simtest::firmwareUsleep(us);
		KTime_GetTime(&t1);
		const uint64_t want = us * 100;
		EXPECT_GE(t1 - t0, want) << us << " us";
		EXPECT_LE(t1 - t0, want + want / 8 + 64) << us << " us";
	}
}

TEST_F(Platform, DelayBodiesReturnZero)
{
	EXPECT_EQ(simtest::firmwareUsleepA53(5), 0);
	EXPECT_EQ(simtest::firmwareSleepA53(0), 0U);
}

TEST_F(Platform, StartTimerEnablesAStoppedCounterOnce)
{
	board.bus.trace(0xFF140000, 0xFF14FFFF);
	KTime_StartTimer();
	KTime_StartTimer();
	const auto &log = board.bus.traceLog();
	ASSERT_EQ(log.size(), 4U);
	EXPECT_FALSE(log[0].write);
	EXPECT_EQ(log[0].addr, 0xFF140000U);
	EXPECT_TRUE(log[1].write);
	EXPECT_EQ(log[1].addr, 0xFF140020U);
	EXPECT_EQ(log[1].value, 99999001U);
	EXPECT_TRUE(log[2].write);
	EXPECT_EQ(log[2].addr, 0xFF140000U);
	EXPECT_EQ(log[2].value, 1U);
	// Second call: the counter runs, nothing is written.
	EXPECT_FALSE(log[3].write);
	EXPECT_TRUE(board.counter.enabled());
}

TEST_F(Platform, RunningCounterIsLeftAlone)
{
	board.counter.startEnabled(12345);
	board.bus.trace(0xFF140000, 0xFF14FFFF);
	KTime t;
	KTime_GetTime(&t);
	ASSERT_EQ(board.bus.traceLog().size(), 1U);
	EXPECT_FALSE(board.bus.traceLog()[0].write);
	EXPECT_EQ(board.counter.baseFrequency(), 12345U);
}

TEST_F(Platform, CounterDoesNotCountUntilEnabled)
{
	const uint64_t a = board.core.read(KOV_SYSREG_CNTPCT_EL0);
	board.clock.advance(1000);
	EXPECT_EQ(board.core.read(KOV_SYSREG_CNTPCT_EL0), a);
	KTime t0, t1;
	KTime_GetTime(&t0);
	board.clock.advance(1000);
	KTime_GetTime(&t1);
	EXPECT_GE(t1 - t0, 1000U);
	KTime_SetTime(0);   // no effect
	KTime t2;
	KTime_GetTime(&t2);
	EXPECT_GT(t2, t1);
}

TEST_F(Platform, Queries)
{
	EXPECT_EQ(KGetPlatform_Info(), 0x6U);
	const struct {
		uint32_t reg;
		uint32_t version;
	} versions[] = {{0x00001000, 0x10}, {0x000000FF, 0}, {0xFFFFA5FF, 0xA5}};
	for (const auto &v : versions) {
		board.tap.version = v.reg;
		EXPECT_EQ(KGetPSVersion_Info(), v.version) << sim::hex(v.reg);
	}
	board.core.poke(KOV_SYSREG_MPIDR_EL1, 0x80000001);
	EXPECT_EQ(KGetCoreId(), 1U);
	board.core.poke(KOV_SYSREG_MPIDR_EL1, 0x81000102);
	EXPECT_EQ(KGetCoreId(), 2U);
}

// Operations guarded the way drivers guard theirs.
int g_reached;
void GuardedVoid(const void *p)
{
	Kov_AssertVoid(p != nullptr);
	g_reached++;
}
u32 GuardedValue(const void *p)
{
	Kov_AssertNonvoid(p != nullptr);
	return 7;
}
std::string g_file;
s32 g_line;
void Callback(const char8 *file, s32 line)
{
	g_file = file;
	g_line = line;
}

TEST_F(Platform, FailedCheckWithWaitFlagStopsTheCore)
{
	ASSERT_EQ(Kov_AssertWait, 1);
	Kov_AssertSetCallback(Callback);
	try {
		GuardedVoid(nullptr);
		FAIL() << "the check returned";
	} catch (const sim::RunStop &stop) {
		EXPECT_EQ(stop.reason, sim::StopReason::Halted);
	}
	// The callback ran first, with this file and the check's line.
	EXPECT_NE(g_file.find("test_platform.cpp"), std::string::npos);
	EXPECT_GT(g_line, 0);
	EXPECT_EQ(g_reached, 0);
	Kov_AssertSetCallback(nullptr);
}

TEST_F(Platform, FailedCheckWithoutWaitFlagReturnsEarly)
{
	Kov_AssertWait = 0;
	GuardedVoid(nullptr);
	EXPECT_EQ(Kov_AssertStatus, KOV_ASSERT_OCCURRED);
	EXPECT_EQ(g_reached, 0);
	EXPECT_EQ(GuardedValue(nullptr), 0U);
	EXPECT_EQ(Kov_AssertStatus, KOV_ASSERT_OCCURRED);
	// A passing check clears the status.
	int x = 0;
	EXPECT_EQ(GuardedValue(&x), 7U);
	EXPECT_EQ(Kov_AssertStatus, KOV_ASSERT_NONE);
	GuardedVoid(&x);
	EXPECT_EQ(g_reached, 1);
	Kov_AssertWait = 1;
}

} // namespace
