// The clock's interrupts, for a system that takes them: unmask and mask,
// the callback, and the handler that acknowledges and reports the events.
#include "krtcpsq.h"
#include "kov_assert.h"

void KRtcPsq_EnableInterrupts(KRtcPsq *InstancePtr, u32 Mask)
{
	Kov_AssertVoid(InstancePtr != nullptr);
	Kov_AssertVoid(InstancePtr->IsReady == KOV_COMPONENT_IS_READY);
	Kov_AssertVoid((Mask & ~KRTC_INT_ALL_MASK) == 0U);

	KRtcPsq_WriteReg(InstancePtr->RtcConfig.BaseAddr, KRTC_INT_EN_OFFSET, Mask);
}

void KRtcPsq_DisableInterrupts(KRtcPsq *InstancePtr, u32 Mask)
{
	Kov_AssertVoid(InstancePtr != nullptr);
	Kov_AssertVoid(InstancePtr->IsReady == KOV_COMPONENT_IS_READY);
	Kov_AssertVoid((Mask & ~KRTC_INT_ALL_MASK) == 0U);

	KRtcPsq_WriteReg(InstancePtr->RtcConfig.BaseAddr, KRTC_INT_DIS_OFFSET, Mask);
}

void KRtcPsq_SetCallBack(KRtcPsq *InstancePtr, KRtcPsq_Handler FuncPtr, void *CallBackRef)
{
	Kov_AssertVoid(InstancePtr != nullptr);
	Kov_AssertVoid(FuncPtr != nullptr);
	Kov_AssertVoid(InstancePtr->IsReady == KOV_COMPONENT_IS_READY);

	InstancePtr->Handler = FuncPtr;
	InstancePtr->CallBackRef = CallBackRef;
}

// Handles the unmasked events pending now: each is acknowledged before its
// callback runs, so an event that recurs meanwhile is not lost.
void KRtcPsq_InterruptHandler(void *InstancePtr)
{
	KRtcPsq *Rtc = (KRtcPsq *)InstancePtr;

	Kov_AssertVoid(Rtc != nullptr);
	Kov_AssertVoid(Rtc->IsReady == KOV_COMPONENT_IS_READY);

	const UINTPTR Base = Rtc->RtcConfig.BaseAddr;
	const u32 Pending = KRtcPsq_ReadReg(Base, KRTC_INT_STS_OFFSET) & ~KRtcPsq_ReadReg(Base, KRTC_INT_MSK_OFFSET) &
			    KRTC_INT_ALL_MASK;
	if (Pending == 0U)
		return;
	KRtcPsq_WriteReg(Base, KRTC_INT_STS_OFFSET, Pending);

	if ((Pending & KRTC_INT_SECS_MASK) != 0U) {
		// The first seconds event after a time set is the one at which
		// CUR_TIME took the value: readings may use CUR_TIME from now on.
		if (Rtc->TimeUpdated == 1U)
			Rtc->CurrTimeUpdated = 1U;
		Rtc->Handler(Rtc->CallBackRef, KRTCPSQ_EVENT_SECS_GEN);
	}
	if ((Pending & KRTC_INT_ALRM_MASK) != 0U) {
		if (Rtc->IsPeriodicAlarm != 0U)
			KRtcPsq_WriteReg(Base, KRTC_ALRM_OFFSET,
					 KRtcPsq_ReadReg(Base, KRTC_ALRM_OFFSET) + Rtc->PeriodicAlarmTime);
		Rtc->Handler(Rtc->CallBackRef, KRTCPSQ_EVENT_ALARM_GEN);
	}
}

// Installed by initialisation: an event with no callback set is a
// programming error.
void KRtcPsq_StubHandler(void *CallBackRef, u32 Event)
{
	(void)CallBackRef;
	(void)Event;
	Kov_AssertVoidAlways();
}
