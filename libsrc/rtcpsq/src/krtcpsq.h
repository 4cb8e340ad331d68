// Driver of the SoC's real-time clock: look-up, initialisation, self test,
// setting and reading the time, conversions between a seconds count and a
// calendar date, the alarm, the calibration computation, and the interrupt
// enable, disable and handler for a system that takes the clock's interrupt.
// This firmware polls: after initialisation both interrupts are masked.
//
// Seconds count S stands for day S / 86400 counted from 1 = 1 January 2000
// (S = 86400 is 2000-01-01 00:00:00; counts below 86400 read as that day
// too) and the time of day S mod 86400. The largest count, 0xFFFFFFFF, is
// 2136-02-06 06:28:15.
#pragma once

#include "krtcpsq_hw.h"
#include "krtcpsq_params.h"
#include "kov_types.h"

// Events handed to the callback by the interrupt handler.
#define KRTCPSQ_EVENT_ALARM_GEN 1U
#define KRTCPSQ_EVENT_SECS_GEN 2U

typedef void (*KRtcPsq_Handler)(void *CallBackRef, u32 Event);

// One hardware instance, an entry of KRtcPsq_ConfigTable.
typedef struct {
	u16 DeviceId;       // key of look-up
	UINTPTR BaseAddr;   // physical base of the registers
} KRtcPsq_Config;

// The instance record, owned and zero-filled by the caller.
typedef struct {
	KRtcPsq_Config RtcConfig;   // device identifier and base address in use
	u32 IsReady;                // KOV_COMPONENT_IS_READY once initialised
	u32 PeriodicAlarmTime;      // period of a periodic alarm, in seconds
	u8 IsPeriodicAlarm;         // 1 if the alarm is periodic
	u32 OscillatorFreq;         // crystal frequency in Hz, 0: none chosen yet
	u32 CalibrationValue;       // value written to CALIB_WR
	KRtcPsq_Handler Handler;    // event callback
	void *CallBackRef;          // argument for the callback
	u32 TimeUpdated;            // 1 from a time set until a reading sees the next seconds event
	u32 CurrTimeUpdated;        // 1 once the handler saw CUR_TIME take the set time
} KRtcPsq;

// A calendar date and time. Year 2000-2136, Month 1-12, Day 1-31, Hour
// 0-23, Min 0-59, Sec 0-59, WeekDay 0-6 with 0 = Friday, 1 = Saturday ...
// 6 = Thursday.
typedef struct {
	u32 Year;
	u32 Month;
	u32 Day;
	u32 Hour;
	u32 Min;
	u32 Sec;
	u32 WeekDay;
} KRtcPsq_DT;

extern const KRtcPsq_Config KRtcPsq_ConfigTable[KPAR_KRTCPSQ_NUM_INSTANCES];

// Register shorthands on an initialised instance.
#define KRtcPsq_GetCalibration(InstancePtr) \
	KRtcPsq_ReadReg((InstancePtr)->RtcConfig.BaseAddr, KRTC_CALIB_RD_OFFSET)
#define KRtcPsq_GetLastSetTime(InstancePtr) \
	KRtcPsq_ReadReg((InstancePtr)->RtcConfig.BaseAddr, KRTC_SET_TIME_RD_OFFSET)
#define KRtcPsq_ReadCurrentTime(InstancePtr) \
	KRtcPsq_ReadReg((InstancePtr)->RtcConfig.BaseAddr, KRTC_CUR_TIME_OFFSET)
#define KRtcPsq_WriteSetTime(InstancePtr, Value) \
	KRtcPsq_WriteReg((InstancePtr)->RtcConfig.BaseAddr, KRTC_SET_TIME_WR_OFFSET, (Value))
#define KRtcPsq_ResetAlarm(InstancePtr) KRtcPsq_WriteReg((InstancePtr)->RtcConfig.BaseAddr, KRTC_ALRM_OFFSET, 0U)
#define KRtcPsq_SetControlRegister(InstancePtr, Value) \
	KRtcPsq_WriteReg((InstancePtr)->RtcConfig.BaseAddr, KRTC_CTL_OFFSET, (Value))
#define KRtcPsq_GetSafetyCheck(InstancePtr) KRtcPsq_ReadReg((InstancePtr)->RtcConfig.BaseAddr, KRTC_SFTY_CHK_OFFSET)
#define KRtcPsq_SetSafetyCheck(InstancePtr, Value) \
	KRtcPsq_WriteReg((InstancePtr)->RtcConfig.BaseAddr, KRTC_SFTY_CHK_OFFSET, (Value))
// Nearest whole number, halves away from zero, as a u32 (a negative result
// wraps as a two's-complement value would).
#define KRtcPsq_RoundOff(x) ((u32)(s32)(((x) < 0) ? ((x) - 0.5f) : ((x) + 0.5f)))

// krtcpsq_sinit
const KRtcPsq_Config *KRtcPsq_LookupConfig(u16 DeviceId);

// krtcpsq
s32 KRtcPsq_CfgInitialize(KRtcPsq *InstancePtr, const KRtcPsq_Config *ConfigPtr, UINTPTR EffectiveAddr);
void KRtcPsq_SetTime(KRtcPsq *InstancePtr, u32 Time);
u32 KRtcPsq_GetCurrentTime(KRtcPsq *InstancePtr);
void KRtcPsq_SecToDateTime(u32 Seconds, KRtcPsq_DT *dt);
u32 KRtcPsq_DateTimeToSec(KRtcPsq_DT *dt);
void KRtcPsq_SetAlarm(KRtcPsq *InstancePtr, u32 Alarm, u32 Periodic);
void KRtcPsq_CalculateCalibration(KRtcPsq *InstancePtr, u32 TimeReal, u32 CrystalOscFreq);
u32 KRtcPsq_IsSecondsEventGenerated(KRtcPsq *InstancePtr);
u32 KRtcPsq_IsAlarmEventGenerated(KRtcPsq *InstancePtr);

// krtcpsq_selftest
s32 KRtcPsq_SelfTest(KRtcPsq *InstancePtr);

// krtcpsq_intr
void KRtcPsq_EnableInterrupts(KRtcPsq *InstancePtr, u32 Mask);
void KRtcPsq_DisableInterrupts(KRtcPsq *InstancePtr, u32 Mask);
void KRtcPsq_SetCallBack(KRtcPsq *InstancePtr, KRtcPsq_Handler FuncPtr, void *CallBackRef);
void KRtcPsq_InterruptHandler(void *InstancePtr);
void KRtcPsq_StubHandler(void *CallBackRef, u32 Event);
