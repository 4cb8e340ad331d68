// Operations of the real-time clock: initialisation, setting and reading the
// time, the calendar conversions, the alarm and the calibration.
#include "krtcpsq.h"
#include "kov_assert.h"
#include "kov_status.h"

#define SECONDS_PER_MINUTE 60U
#define SECONDS_PER_HOUR 3600U
#define SECONDS_PER_DAY 86400U
#define MINUTES_PER_HOUR 60U
#define HOURS_PER_DAY 24U
#define DAYS_PER_WEEK 7U
#define MONTHS_PER_YEAR 12U
#define BASE_YEAR 2000U
// Years since 2000 of the first century year that is not a leap year.
#define YEAR_2100 100U

static const u32 DaysInMonth[MONTHS_PER_YEAR] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

// Gregorian leap years for years Y since 2000, exact up to 2199 (beyond
// the largest seconds count): 2000 is one, 2100 is not.
static u32 IsLeapYear(u32 Y)
{
	return ((Y % 4U) == 0U && Y != YEAR_2100) ? 1U : 0U;
}

static u32 DaysInYear(u32 Y)
{
	return 365U + IsLeapYear(Y);
}

static u32 DaysInMonthOf(u32 Month, u32 Y)
{
	return DaysInMonth[Month - 1U] + ((Month == 2U) ? IsLeapYear(Y) : 0U);
}

s32 KRtcPsq_CfgInitialize(KRtcPsq *InstancePtr, const KRtcPsq_Config *ConfigPtr, UINTPTR EffectiveAddr)
{
	Kov_AssertNonvoid(InstancePtr != nullptr);
	Kov_AssertNonvoid(ConfigPtr != nullptr);

	// A record that has a crystal chosen (by an earlier initialisation or
	// a calibration) keeps it and its calibration.
	const u32 FirstUse = (InstancePtr->OscillatorFreq == 0U) ? 1U : 0U;

	InstancePtr->RtcConfig.DeviceId = ConfigPtr->DeviceId;
	InstancePtr->RtcConfig.BaseAddr = EffectiveAddr;
	InstancePtr->IsReady = 0U;

	if (FirstUse != 0U) {
		InstancePtr->OscillatorFreq = KRTC_TYPICAL_OSC_FREQ;
		InstancePtr->CalibrationValue = KRTC_CALIBRATION_VALUE;
	}
	InstancePtr->IsPeriodicAlarm = 0U;
	InstancePtr->Handler = KRtcPsq_StubHandler;

	KRtcPsq_WriteReg(EffectiveAddr, KRTC_CALIB_WR_OFFSET, InstancePtr->CalibrationValue);

	const u32 Control = KRtcPsq_ReadReg(EffectiveAddr, KRTC_CTL_OFFSET);
	KRtcPsq_WriteReg(EffectiveAddr, KRTC_CTL_OFFSET, Control | KRTCPSQ_CRYSTAL_OSC_EN | KRTC_CTL_BATTERY_EN_MASK);

	// Polled use: both events cleared, both interrupts masked.
	KRtcPsq_WriteReg(EffectiveAddr, KRTC_INT_STS_OFFSET, KRTC_INT_ALL_MASK);
	KRtcPsq_WriteReg(EffectiveAddr, KRTC_INT_DIS_OFFSET, KRTC_INT_ALL_MASK);

	InstancePtr->IsReady = KOV_COMPONENT_IS_READY;
	InstancePtr->TimeUpdated = 0U;
	InstancePtr->CurrTimeUpdated = 0U;
	return KST_SUCCESS;
}

// The clock loads SET_TIME_WR into CUR_TIME at the seconds event that ends
// the second begun by the write, so the value written is the time one
// second on; until that event the set time is read from SET_TIME_RD.
void KRtcPsq_SetTime(KRtcPsq *InstancePtr, u32 Time)
{
	const UINTPTR Base = InstancePtr->RtcConfig.BaseAddr;

	KRtcPsq_WriteReg(Base, KRTC_CALIB_WR_OFFSET, InstancePtr->CalibrationValue);
	KRtcPsq_WriteReg(Base, KRTC_INT_STS_OFFSET, KRTC_INT_SECS_MASK);
	InstancePtr->TimeUpdated = 1U;
	InstancePtr->CurrTimeUpdated = 0U;
	KRtcPsq_WriteSetTime(InstancePtr, Time + 1U);
}

u32 KRtcPsq_GetCurrentTime(KRtcPsq *InstancePtr)
{
	const UINTPTR Base = InstancePtr->RtcConfig.BaseAddr;
	const u32 Mask = KRtcPsq_ReadReg(Base, KRTC_INT_MSK_OFFSET);

	if ((Mask & KRTC_INT_SECS_MASK) != 0U) {
		// Polled: the seconds event is watched, not cleared.
		const u32 Status = KRtcPsq_ReadReg(Base, KRTC_INT_STS_OFFSET);
		if (InstancePtr->TimeUpdated == 1U) {
			if ((Status & KRTC_INT_SECS_MASK) == 0U)
				return KRtcPsq_GetLastSetTime(InstancePtr) - 1U;
			InstancePtr->TimeUpdated = 0U;
		}
		return KRtcPsq_ReadCurrentTime(InstancePtr);
	}

	// The seconds interrupt is in use: its handler marks the event.
	if (InstancePtr->TimeUpdated == 1U) {
		if (InstancePtr->CurrTimeUpdated == 0U)
			return KRtcPsq_GetLastSetTime(InstancePtr) - 1U;
		InstancePtr->TimeUpdated = 0U;
	}
	return KRtcPsq_ReadCurrentTime(InstancePtr);
}

// Every count converts to its true date: days past 2099 go on in the
// Gregorian calendar (2100 is a common year) up to 2136-02-06 06:28:15, so
// the month search never leaves December and the weekday is always 0-6.
void KRtcPsq_SecToDateTime(u32 Seconds, KRtcPsq_DT *dt)
{
	u32 Day;

	dt->Sec = Seconds % SECONDS_PER_MINUTE;
	dt->Min = (Seconds / SECONDS_PER_MINUTE) % MINUTES_PER_HOUR;
	dt->Hour = (Seconds / SECONDS_PER_HOUR) % HOURS_PER_DAY;

	// Day 1 is 1 January 2000; counts below one day are read as day 1.
	if (Seconds < SECONDS_PER_DAY) {
		Day = 1U;
		dt->WeekDay = 1U;
	} else {
		Day = Seconds / SECONDS_PER_DAY;
		dt->WeekDay = Day % DAYS_PER_WEEK;
	}

	u32 Y = 0U;
	while (Day > DaysInYear(Y)) {
		Day -= DaysInYear(Y);
		Y++;
	}
	u32 Month = 1U;
	while (Month < MONTHS_PER_YEAR && Day > DaysInMonthOf(Month, Y)) {
		Day -= DaysInMonthOf(Month, Y);
		Month++;
	}

	dt->Year = Y + BASE_YEAR;
	dt->Month = Month;
	dt->Day = Day;
}

// The record is left holding the years since 2000 and the day of the year.
// Month 0 counts as January and months past 12 as December, so the table
// is never read past December.
u32 KRtcPsq_DateTimeToSec(KRtcPsq_DT *dt)
{
	Kov_AssertNonvoid(dt != nullptr);

	if (dt->Year >= BASE_YEAR)
		dt->Year -= BASE_YEAR;
	const u32 Y = dt->Year;
	const u32 Month = (dt->Month > MONTHS_PER_YEAR) ? MONTHS_PER_YEAR : dt->Month;

	if (Month > 1U) {
		for (u32 i = 0U; i + 2U <= Month; i++)
			dt->Day += DaysInMonth[i];
		if (Month > 2U && IsLeapYear(Y) != 0U)
			dt->Day += 1U;
	}

	// Leap days of the years before Y: every fourth from 2000, less 2100.
	const u32 LeapDays = (Y + 3U) / 4U - ((Y > YEAR_2100) ? 1U : 0U);
	const u32 Days = Y * 365U + LeapDays + dt->Day;
	return dt->Sec + SECONDS_PER_MINUTE * (dt->Min + MINUTES_PER_HOUR * (dt->Hour + HOURS_PER_DAY * Days));
}

void KRtcPsq_SetAlarm(KRtcPsq *InstancePtr, u32 Alarm, u32 Periodic)
{
	Kov_AssertVoid(InstancePtr != nullptr);
	Kov_AssertVoid(Alarm != 0U);
	Kov_AssertVoid(InstancePtr->IsReady == KOV_COMPONENT_IS_READY);
	Kov_AssertVoid(Alarm != KRtcPsq_GetCurrentTime(InstancePtr));

	KRtcPsq_WriteReg(InstancePtr->RtcConfig.BaseAddr, KRTC_ALRM_OFFSET, Alarm);
	if (Periodic != 0U) {
		InstancePtr->IsPeriodicAlarm = 1U;
		InstancePtr->PeriodicAlarmTime = Alarm - KRtcPsq_GetCurrentTime(InstancePtr);
	}
}

// New calibration from how far the clock ran against the true time since
// it was last set. A second lasts MAX_TCK + 1 crystal ticks, plus
// (FRACTN_DATA + 1) sixteenths of a tick when FRACTN_EN is set; a value
// with no fraction is written with FRACTN_EN clear. The result is loaded by
// the next time set or initialisation. When the times give no measure (the
// clock or the true time not past the last set) or the result does not fit
// MAX_TCK, the calibration stays as it is.
void KRtcPsq_CalculateCalibration(KRtcPsq *InstancePtr, u32 TimeReal, u32 CrystalOscFreq)
{
	Kov_AssertVoid(InstancePtr != nullptr);
	Kov_AssertVoid(TimeReal != 0U);
	Kov_AssertVoid(CrystalOscFreq != 0U);

	const u32 ReadTime = KRtcPsq_GetCurrentTime(InstancePtr);
	const u32 SetTime = KRtcPsq_GetLastSetTime(InstancePtr);
	const u32 Calibration = KRtcPsq_GetCalibration(InstancePtr);
	u32 NewValue;

	if (Calibration == 0U || CrystalOscFreq != InstancePtr->OscillatorFreq) {
		// A new crystal: its nominal rate, whole ticks.
		if (CrystalOscFreq - 1U > KRTC_CALIB_MAX_TCK_MASK)
			return;
		NewValue = CrystalOscFreq - 1U;
	} else {
		if (ReadTime <= SetTime || TimeReal <= SetTime)
			return;
		const u32 TicksPrev = (Calibration & KRTC_CALIB_MAX_TCK_MASK) + 1U;
		const u32 FractionPrev = (Calibration & KRTC_CALIB_FRACTN_EN_MASK) != 0U
						 ? ((Calibration & KRTC_CALIB_FRACTN_DATA_MASK) >> KRTC_CALIB_FRACTN_DATA_SHIFT) + 1U
						 : 0U;
		const float Xf = ((float)(ReadTime - SetTime) / (float)(TimeReal - SetTime)) *
				 ((float)TicksPrev + (float)FractionPrev / 16.0f);
		// Whole ticks per second, 1 to 65536.
		if (!(Xf >= 1.0f && Xf < 65537.0f))
			return;
		const u32 Whole = (u32)Xf;
		const u32 Sixteenths = KRtcPsq_RoundOff((Xf - (float)Whole) * 16.0f);
		NewValue = Whole - 1U;
		if (Sixteenths != 0U)
			NewValue |= ((Sixteenths - 1U) << KRTC_CALIB_FRACTN_DATA_SHIFT) | KRTC_CALIB_FRACTN_EN_MASK;
	}
	InstancePtr->CalibrationValue = NewValue;
	InstancePtr->OscillatorFreq = CrystalOscFreq;
}

u32 KRtcPsq_IsSecondsEventGenerated(KRtcPsq *InstancePtr)
{
	Kov_AssertNonvoid(InstancePtr != nullptr);
	Kov_AssertNonvoid(InstancePtr->IsReady == KOV_COMPONENT_IS_READY);

	const UINTPTR Base = InstancePtr->RtcConfig.BaseAddr;
	if ((KRtcPsq_ReadReg(Base, KRTC_INT_STS_OFFSET) & KRTC_INT_SECS_MASK) == 0U)
		return 0U;
	KRtcPsq_WriteReg(Base, KRTC_INT_STS_OFFSET, KRTC_INT_SECS_MASK);
	return 1U;
}

u32 KRtcPsq_IsAlarmEventGenerated(KRtcPsq *InstancePtr)
{
	Kov_AssertNonvoid(InstancePtr != nullptr);
	Kov_AssertNonvoid(InstancePtr->IsReady == KOV_COMPONENT_IS_READY);

	const UINTPTR Base = InstancePtr->RtcConfig.BaseAddr;
	if ((KRtcPsq_ReadReg(Base, KRTC_INT_STS_OFFSET) & KRTC_INT_ALRM_MASK) == 0U)
		return 0U;
	KRtcPsq_WriteReg(Base, KRTC_INT_STS_OFFSET, KRTC_INT_ALRM_MASK);
	return 1U;
}
