// Initialisation, abort and reset, bus state and the transmit FIFO fill.
#include "kiicps.h"

s32 KIicPs_CfgInitialize(KIicPs *InstancePtr, KIicPs_Config *ConfigPtr, u32 EffectiveAddr)
{
	Kov_AssertNonvoid(InstancePtr != nullptr);
	Kov_AssertNonvoid(ConfigPtr != nullptr);

	InstancePtr->Config.DeviceId = ConfigPtr->DeviceId;
	InstancePtr->Config.BaseAddress = (UINTPTR)EffectiveAddr;
	InstancePtr->Config.InputClockHz = ConfigPtr->InputClockHz;
	InstancePtr->IsReady = KOV_COMPONENT_IS_READY;
	InstancePtr->StatusHandler = StubHandler;
	InstancePtr->CallBackRef = nullptr;

	// A record may be initialised again after a failed transfer; clearing the
	// transfer fields keeps a stale UpdateTxSize or count from steering the
	// next transfer (the read path relies on UpdateTxSize being 0).
	InstancePtr->SendBufferPtr = nullptr;
	InstancePtr->RecvBufferPtr = nullptr;
	InstancePtr->SendByteCount = 0;
	InstancePtr->RecvByteCount = 0;
	InstancePtr->CurrByteCount = 0;
	InstancePtr->UpdateTxSize = 0;
	InstancePtr->IsSend = 0;
	InstancePtr->Is10BitAddr = 0;

	KIicPs_Reset(InstancePtr);

	// The control register now reads 0: extended addressing, i.e. the
	// 10-bit option. Transfers set normal addressing in their set-up.
	InstancePtr->Options = KIicPs_GetOptions(InstancePtr);
	InstancePtr->IsRepeatedStart = 0;
	return KST_SUCCESS;
}

void KIicPs_Abort(KIicPs *InstancePtr)
{
	Kov_AssertVoid(InstancePtr != nullptr);
	const UINTPTR Base = InstancePtr->Config.BaseAddress;

	// Remember which interrupts were enabled, silence them while the FIFO
	// and the control register are cleared (master mode, hold and divisors
	// go too), drop the latched events, then enable the same set again.
	const u32 IntrMaskReg = KIicPs_ReadReg(Base, KIICPS_IMR_OFFSET);
	KIicPs_WriteReg(Base, KIICPS_IDR_OFFSET, KIICPS_IXR_ALL_INTR_MASK);
	KIicPs_WriteReg(Base, KIICPS_CR_OFFSET, KIICPS_CR_CLR_FIFO_MASK);
	KIicPs_WriteReg(Base, KIICPS_ISR_OFFSET, KIicPs_ReadReg(Base, KIICPS_ISR_OFFSET));
	KIicPs_WriteReg(Base, KIICPS_IER_OFFSET, (~IntrMaskReg) & KIICPS_IXR_ALL_INTR_MASK);
}

void KIicPs_Reset(KIicPs *InstancePtr)
{
	Kov_AssertVoid(InstancePtr != nullptr);
	Kov_AssertVoid(InstancePtr->IsReady == KOV_COMPONENT_IS_READY);
	const UINTPTR Base = InstancePtr->Config.BaseAddress;

	KIicPs_Abort(InstancePtr);
	KIicPs_WriteReg(Base, KIICPS_CR_OFFSET, KIICPS_CR_RESET_VALUE);
	KIicPs_WriteReg(Base, KIICPS_TIME_OUT_OFFSET, KIICPS_TO_RESET_VALUE);
	KIicPs_WriteReg(Base, KIICPS_IDR_OFFSET, KIICPS_IXR_ALL_INTR_MASK);
}

s32 KIicPs_BusIsBusy(KIicPs *InstancePtr)
{
	Kov_AssertNonvoid(InstancePtr != nullptr);
	Kov_AssertNonvoid(InstancePtr->IsReady == KOV_COMPONENT_IS_READY);
	const u32 Sr = KIicPs_ReadReg(InstancePtr->Config.BaseAddress, KIICPS_SR_OFFSET);
	return ((Sr & KIICPS_SR_BA_MASK) != 0U) ? 1 : 0;
}

void KIicPs_SetStatusHandler(KIicPs *InstancePtr, void *CallBackRef, KIicPs_IntrHandler FunctionPtr)
{
	Kov_AssertVoid(InstancePtr != nullptr);
	Kov_AssertVoid(FunctionPtr != nullptr);
	Kov_AssertVoid(InstancePtr->IsReady == KOV_COMPONENT_IS_READY);
	InstancePtr->StatusHandler = FunctionPtr;
	InstancePtr->CallBackRef = CallBackRef;
}

// The handler an instance has until one is installed: reaching it means an
// interrupt-driven transfer ran without a status handler.
void StubHandler(void *CallBackRef, u32 StatusEvent)
{
	(void)CallBackRef;
	(void)StatusEvent;
	Kov_AssertVoidAlways();
}

s32 TransmitFifoFill(KIicPs *InstancePtr)
{
	Kov_AssertNonvoid(InstancePtr != nullptr);
	const UINTPTR Base = InstancePtr->Config.BaseAddress;

	// While sending, the transfer size register counts the bytes still in
	// the FIFO, so the room is what is left of its 16 entries.
	const u8 Room = (u8)(KIICPS_FIFO_DEPTH - (s32)KIicPs_ReadReg(Base, KIICPS_TRANS_SIZE_OFFSET));
	s32 Count = (InstancePtr->SendByteCount < (s32)Room) ? InstancePtr->SendByteCount : (s32)Room;

	for (; Count > 0; Count--) {
		KIicPs_WriteReg(Base, KIICPS_DATA_OFFSET, *InstancePtr->SendBufferPtr);
		InstancePtr->SendBufferPtr++;
		InstancePtr->SendByteCount--;
	}
	return InstancePtr->SendByteCount;
}
