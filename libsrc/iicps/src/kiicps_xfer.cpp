// Transfer steps: the polled read loop with its chunking, the continuation
// steps of interrupt-driven transfers, hold and time-out control, and the
// bounded waits on the generic timer.
#include "kiicps.h"
#include "ktime_l.h"
#include "sleep.h"

u64 KIicPs_Now(void)
{
	KTime Now;
	KTime_GetTime(&Now);
	return Now;
}

u64 KIicPs_ElapsedUs(u64 SinceTicks)
{
	return (KIicPs_Now() - SinceTicks) / COUNTS_PER_USECOND;
}

// Waits until the bus is free, at most TimeoutUs; a bus that is free at the
// first look costs one status read.
s32 KIicPs_WaitBusFree(KIicPs *InstancePtr, u32 TimeoutUs)
{
	Kov_AssertNonvoid(InstancePtr != nullptr);
	if (KIicPs_BusIsBusy(InstancePtr) == 0)
		return KST_SUCCESS;

	const u64 Start = KIicPs_Now();
	for (;;) {
		usleep(KIICPS_BUSY_POLL_US);
		if (KIicPs_BusIsBusy(InstancePtr) == 0)
			return KST_SUCCESS;
		if (KIicPs_ElapsedUs(Start) >= TimeoutUs)
			return KST_FAILURE;
	}
}

// Drains the FIFO until every byte of the read has arrived or an error bit
// shows. A programmed chunk that is done while bytes remain is followed by
// the next one: the address is written again (a repeated start, the bus is
// still held) and the transfer size set to the next chunk.
//
// Returns KST_FAILURE when no byte arrived for KIICPS_STALL_TIMEOUT_US (a
// bus that never completes and never reports an error), else KST_SUCCESS;
// error bits are left in ISR for the caller.
s32 KIicPs_MasterPolledRead(KIicPs *InstancePtr, s32 IsHold, s32 ByteCountVar)
{
	Kov_AssertNonvoid(InstancePtr != nullptr);
	const UINTPTR Base = InstancePtr->Config.BaseAddress;
	const u32 SlaveAddr = KIicPs_ReadReg(Base, KIICPS_ADDR_OFFSET) & 0xFFFFU;

	if (InstancePtr->RecvByteCount <= 0 ||
	    (KIicPs_ReadReg(Base, KIICPS_ISR_OFFSET) & KIICPS_RECV_ERROR_MASK) != 0U)
		return KST_SUCCESS;

	u64 LastProgress = KIicPs_Now();
	for (;;) {
		const s32 Before = InstancePtr->RecvByteCount;
		IsHold = KIicPs_MasterRead(InstancePtr, IsHold, &ByteCountVar);
		if (InstancePtr->RecvByteCount <= 0)
			return KST_SUCCESS;

		if (InstancePtr->RecvByteCount != Before)
			LastProgress = KIicPs_Now();
		else if (KIicPs_ElapsedUs(LastProgress) >= KIICPS_STALL_TIMEOUT_US)
			return KST_FAILURE;

		if (ByteCountVar != 0) {
			if ((KIicPs_ReadReg(Base, KIICPS_ISR_OFFSET) & KIICPS_RECV_ERROR_MASK) != 0U)
				return KST_SUCCESS;
			continue;
		}

		KIicPs_WriteReg(Base, KIICPS_ISR_OFFSET, KIicPs_ReadReg(Base, KIICPS_ISR_OFFSET));
		KIicPs_WriteReg(Base, KIICPS_ADDR_OFFSET, SlaveAddr);
		ByteCountVar = KIicPs_SetReadChunk(InstancePtr, InstancePtr->RecvByteCount);
		LastProgress = KIicPs_Now();

		if ((KIicPs_ReadReg(Base, KIICPS_ISR_OFFSET) & KIICPS_RECV_ERROR_MASK) != 0U)
			return KST_SUCCESS;
	}
}

// Programs the transfer size of the next chunk of a read: all that remains,
// or the controller's 252 when more remains. UpdateTxSize says whether
// another chunk follows. Returns the chunk's size.
s32 KIicPs_SetReadChunk(KIicPs *InstancePtr, s32 Remaining)
{
	const UINTPTR Base = InstancePtr->Config.BaseAddress;
	const s32 Chunk = (Remaining > KIICPS_MAX_TRANSFER_SIZE) ? (s32)KIICPS_MAX_TRANSFER_SIZE : Remaining;
	KIicPs_WriteReg(Base, KIICPS_TRANS_SIZE_OFFSET, (u32)Chunk);
	InstancePtr->UpdateTxSize = (Remaining > KIICPS_MAX_TRANSFER_SIZE) ? 1 : 0;
	return Chunk;
}

// Queues what fits of the rest of an interrupt-driven send.
s32 MasterSendData(KIicPs *InstancePtr)
{
	Kov_AssertNonvoid(InstancePtr != nullptr);
	return TransmitFifoFill(InstancePtr);
}

// Send step of the handler, on COMP or DATA: more bytes to queue, or the
// end of the transfer. Returns the status events it raised.
s32 KIicPs_MasterIntrSend(KIicPs *InstancePtr, u32 IntrStatus)
{
	Kov_AssertNonvoid(InstancePtr != nullptr);
	if ((IntrStatus & (KIICPS_IXR_COMP_MASK | KIICPS_IXR_DATA_MASK)) == 0U)
		return 0;

	if (InstancePtr->SendByteCount > 0) {
		(void)MasterSendData(InstancePtr);
		return 0;
	}
	if ((IntrStatus & KIICPS_IXR_COMP_MASK) == 0U)
		return 0;

	// COMP with nothing left: every byte is out (the bus is held when HOLD
	// is on, and letting HOLD go now sends the stop).
	if (InstancePtr->IsRepeatedStart == 0)
		KIicPsSclHold(InstancePtr, 0U);
	return (s32)KIICPS_EVENT_COMPLETE_SEND;
}

// Receive step of the handler: takes the FIFO's bytes, starts the next
// chunk of a long read, or ends the transfer. Returns the events raised.
s32 KIicPs_MasterIntrRead(KIicPs *InstancePtr, u32 IntrStatus)
{
	Kov_AssertNonvoid(InstancePtr != nullptr);
	const UINTPTR Base = InstancePtr->Config.BaseAddress;
	if ((IntrStatus & (KIICPS_IXR_COMP_MASK | KIICPS_IXR_DATA_MASK)) == 0U)
		return 0;

	const s32 IsHold = ((KIicPs_ReadReg(Base, KIICPS_CR_OFFSET) & KIICPS_CR_HOLD_MASK) != 0U) ? 1 : 0;
	s32 Count = InstancePtr->CurrByteCount;
	(void)KIicPs_MasterRead(InstancePtr, IsHold, &Count);

	if (InstancePtr->RecvByteCount > 0) {
		// A chunk shows COMP when its last byte is in and the bus is held.
		if ((IntrStatus & KIICPS_IXR_COMP_MASK) != 0U && Count <= 0) {
			const u32 SlaveAddr = KIicPs_ReadReg(Base, KIICPS_ADDR_OFFSET) & 0xFFFFU;
			KIicPs_WriteReg(Base, KIICPS_ADDR_OFFSET, SlaveAddr);
			InstancePtr->CurrByteCount = KIicPs_SetReadChunk(InstancePtr, InstancePtr->RecvByteCount);
		}
		return 0;
	}
	if ((IntrStatus & KIICPS_IXR_COMP_MASK) == 0U)
		return 0;

	if (InstancePtr->IsRepeatedStart == 0)
		KIicPsSclHold(InstancePtr, 0U);
	return (s32)KIICPS_EVENT_COMPLETE_RECV;
}

void KIicPsSclHold(KIicPs *InstancePtr, u8 Enable)
{
	Kov_AssertVoid(InstancePtr != nullptr);
	const UINTPTR Base = InstancePtr->Config.BaseAddress;
	u32 Cr = KIicPs_ReadReg(Base, KIICPS_CR_OFFSET);
	if (Enable == 1U)
		Cr |= KIICPS_CR_HOLD_MASK;
	else
		Cr &= ~KIICPS_CR_HOLD_MASK;
	KIicPs_WriteReg(Base, KIICPS_CR_OFFSET, Cr);
}

void KIicPsSetTimeOut(KIicPs *InstancePtr, u8 Value)
{
	Kov_AssertVoid(InstancePtr != nullptr);
	Kov_AssertVoid(InstancePtr->IsReady == KOV_COMPONENT_IS_READY);
	const UINTPTR Base = InstancePtr->Config.BaseAddress;
	if ((KIicPs_ReadReg(Base, KIICPS_TIME_OUT_OFFSET) & KIICPS_TIME_OUT_MASK) != (u32)Value)
		KIicPs_WriteReg(Base, KIICPS_TIME_OUT_OFFSET, Value);
}
