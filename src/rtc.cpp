// RTC test: the real-time clock initialises, passes its register self test,
// takes a new time and counts on from it. The clock's last set time and
// current time are shown, a fixed test time is set and read three times two
// seconds apart; the test passes when the clock has moved past the test
// time, and on from it by the whole seconds the generic timer counted since
// the set, give or take one. So a clock that lost the set (and still shows
// its own, later, time), one that runs fast and one that runs slow fail.
// Whatever the verdict, once the test time was set the clock is put back to
// the time read before it plus the time the test took, measured on the
// generic timer.
#include "rtc.h"
#include "common.h"
#include "krtcpsq.h"
#include "kov_io.h"
#include "kov_printf.h"
#include "kov_status.h"
#include "ktime_l.h"
#include "sleep.h"

#define RTC_DEVICE_ID 0U
#define RTC_TEST_DELAY (2U * _Secs)

// Indexed by KRtcPsq_DT's WeekDay: day 1 of the clock, 1 January 2000, was
// a Saturday.
static const char8 *const WeekDays[] = {"Fri", "Sat", "Sun", "Mon", "Tue", "Wed", "Thu"};
// Indexed by Month; entry 0 stands in for a month outside 1-12.
static const char8 *const Months[] = {"   ", "Jan", "Feb", "Mar", "Apr", "May", "Jun",
				      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

static void PrintDateTime(const KRtcPsq_DT *dt)
{
	// A record that did not come from the conversion may hold anything:
	// names outside the tables print as blanks.
	const char8 *Day = dt->WeekDay < ARRAY_ELEMENTS(WeekDays) ? WeekDays[dt->WeekDay] : Months[0];
	const char8 *Month = dt->Month < ARRAY_ELEMENTS(Months) ? Months[dt->Month] : Months[0];

	kov_printf("%s %02d %s %04d %02d:%02d:%02d\n\r", Day, dt->Day, Month, dt->Year, dt->Hour, dt->Min, dt->Sec);
}

static void PrintRTCDateTime(KRtcPsq *Rtc)
{
	KRtcPsq_DT dt;

	KRtcPsq_SecToDateTime(KRtcPsq_GetCurrentTime(Rtc), &dt);
	PrintDateTime(&dt);
}

// Whole seconds between two generic-timer readings, to the nearest second.
static u32 SecondsBetween(KTime From, KTime To)
{
	return (u32)((To - From + COUNTS_PER_SECOND / 2U) / COUNTS_PER_SECOND);
}

// Whole seconds that have fully passed between two generic-timer readings.
static u64 WholeSecondsBetween(KTime From, KTime To)
{
	return (To - From) / COUNTS_PER_SECOND;
}

int rtc_test(void)
{
	KRtcPsq_DT SetTestTime;
	KRtcPsq Rtc_Psq;
	const KRtcPsq_Config *Config;
	int Status;
	u32 RtcTimeSecs;
	u32 SetTimeSecs;
	u32 TimeSecs;
	KRtcPsq_DT dt;
	KTime ReadAt;
	KTime SetAt;
	KTime RestoreAt;

	SetTestTime.Year = 2023U;
	SetTestTime.Month = 4U;
	SetTestTime.Day = 17U;
	SetTestTime.Hour = 9U;
	SetTestTime.Min = 30U;
	SetTestTime.Sec = 0U;
	SetTestTime.WeekDay = 3U;

	Config = KRtcPsq_LookupConfig(RTC_DEVICE_ID);
	if (Config == nullptr)
		return TEST_FAILED;

	Rtc_Psq = {};
	Status = KRtcPsq_CfgInitialize(&Rtc_Psq, Config, Config->BaseAddr);
	if (Status != KST_SUCCESS)
		return TEST_FAILED;

	Status = KRtcPsq_SelfTest(&Rtc_Psq);
	if (Status != KST_SUCCESS)
		return TEST_FAILED;

	// SET_TIME_RD holds the last value written to SET_TIME_WR (one second
	// past the time last set), 0 if the clock was never set.
	kov_printf("\n\rLast set time for RTC is..\n\r");
	KRtcPsq_SecToDateTime(Kov_In32(Config->BaseAddr + KRTC_SET_TIME_RD_OFFSET), &dt);
	PrintDateTime(&dt);

	kov_printf("\n\rCurrent RTC time is..\n\r");
	RtcTimeSecs = KRtcPsq_GetCurrentTime(&Rtc_Psq);
	KTime_GetTime(&ReadAt);
	PrintRTCDateTime(&Rtc_Psq);

	kov_printf("\n\rSetting Time to ");
	PrintDateTime(&SetTestTime);
	SetTimeSecs = KRtcPsq_DateTimeToSec(&SetTestTime);
	KTime_GetTime(&SetAt);
	KRtcPsq_SetTime(&Rtc_Psq, SetTimeSecs);

	// Until the clock's next seconds event the driver reports the set time.
	kov_printf("RTC time after set is..\n\r");
	PrintRTCDateTime(&Rtc_Psq);

	usleep(RTC_TEST_DELAY);
	kov_printf("\n\rRTC time after delay_1 is..\n\r");
	PrintRTCDateTime(&Rtc_Psq);

	usleep(RTC_TEST_DELAY);
	kov_printf("\n\rRTC time after delay_2 is..\n\r");
	PrintRTCDateTime(&Rtc_Psq);

	TimeSecs = KRtcPsq_GetCurrentTime(&Rtc_Psq);
	KTime_GetTime(&RestoreAt);

	// The clock must have moved on from the time set, by the whole seconds
	// the generic timer counted since the set give or take one: the set
	// restarts the clock's second, whose end may fall up to a second either
	// side of the timer's count. Computed in 64 bits: no wrap near the top
	// of the count.
	const u64 Counted = (u64)SetTimeSecs + WholeSecondsBetween(SetAt, RestoreAt);
	const bool InBounds = (u64)TimeSecs + 1U >= Counted && (u64)TimeSecs <= Counted + 1U;
	const int Result = (TimeSecs > SetTimeSecs && InBounds) ? TEST_PASSED : TEST_FAILED;

	// The board keeps its time whatever the verdict: the time read before
	// the set plus the whole seconds that have passed since that reading.
	RtcTimeSecs += SecondsBetween(ReadAt, RestoreAt);
	KRtcPsq_SetTime(&Rtc_Psq, RtcTimeSecs);
	return Result;
}
