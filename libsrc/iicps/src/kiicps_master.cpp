// Polled master transfers: writes that keep the FIFO fed and reads that
// keep it drained, one transfer per call, each ended by a stop condition
// unless repeated start is on.
#include "kiicps.h"
#include "sleep.h"

static void ReleaseHold(KIicPs *InstancePtr)
{
	if (InstancePtr->IsRepeatedStart == 0)
		KIicPsSclHold(InstancePtr, 0U);
}

// Puts the controller in master mode for the role, FIFO cleared, all
// interrupts off. With HOLD clear the bus must be free first: another
// transfer (ours ending with its stop, or another master's) is waited out
// for at most KIICPS_BUS_FREE_TIMEOUT_US. A bus that stays busy gives
// KST_FAILURE with nothing written, and the transfer is not started:
// going on would run it on a bus someone else owns, with the control
// register still set for the previous direction.
s32 KIicPs_SetupMaster(KIicPs *InstancePtr, s32 Role)
{
	Kov_AssertNonvoid(InstancePtr != nullptr);
	Kov_AssertNonvoid(InstancePtr->IsReady == KOV_COMPONENT_IS_READY);
	const UINTPTR Base = InstancePtr->Config.BaseAddress;

	u32 Cr = KIicPs_ReadReg(Base, KIICPS_CR_OFFSET);
	if ((Cr & KIICPS_CR_HOLD_MASK) == 0U &&
	    KIicPs_WaitBusFree(InstancePtr, KIICPS_BUS_FREE_TIMEOUT_US) != KST_SUCCESS)
		return KST_FAILURE;

	const u32 MasterBits = KIICPS_CR_CLR_FIFO_MASK | KIICPS_CR_ACKEN_MASK | KIICPS_CR_NEA_MASK | KIICPS_CR_MS_MASK;
	if (Role == RECVING_ROLE)
		Cr |= MasterBits | KIICPS_CR_RD_WR_MASK;
	else
		Cr = (Cr & ~KIICPS_CR_RD_WR_MASK) | MasterBits;
	KIicPs_WriteReg(Base, KIICPS_CR_OFFSET, Cr);
	KIicPs_WriteReg(Base, KIICPS_IDR_OFFSET, KIICPS_IXR_ALL_INTR_MASK);
	return KST_SUCCESS;
}

s32 KIicPs_MasterSendPolled(KIicPs *InstancePtr, u8 *MsgPtr, s32 ByteCount, u16 SlaveAddr)
{
	Kov_AssertNonvoid(InstancePtr != nullptr);
	Kov_AssertNonvoid(InstancePtr->IsReady == KOV_COMPONENT_IS_READY);
	Kov_AssertNonvoid(MsgPtr != nullptr);
	Kov_AssertNonvoid((SlaveAddr & ~KIICPS_ADDR_MASK) == 0U);
	const UINTPTR Base = InstancePtr->Config.BaseAddress;

	InstancePtr->SendBufferPtr = MsgPtr;
	InstancePtr->SendByteCount = ByteCount;

	// More than a FIFO's worth: hold the bus whenever the FIFO runs dry
	// instead of ending the transfer there.
	if (InstancePtr->IsRepeatedStart != 0 || ByteCount > KIICPS_FIFO_DEPTH)
		KIicPsSclHold(InstancePtr, 1U);

	if (KIicPs_SetupMaster(InstancePtr, SENDING_ROLE) != KST_SUCCESS)
		return KST_FAILURE;

	KIicPs_WriteReg(Base, KIICPS_ISR_OFFSET, KIicPs_ReadReg(Base, KIICPS_ISR_OFFSET));
	(void)TransmitFifoFill(InstancePtr);
	KIicPs_WriteReg(Base, KIICPS_ADDR_OFFSET, SlaveAddr);
	u32 IntrStatus = KIicPs_ReadReg(Base, KIICPS_ISR_OFFSET);

	// Refill as soon as the FIFO is empty (the byte in the shift register
	// still gives the refill a byte time, so HOLD rarely has to hold). A FIFO
	// that stays full for KIICPS_STALL_TIMEOUT_US with no error (a stalled
	// bus) ends the write.
	u64 LastProgress = KIicPs_Now();
	while (InstancePtr->SendByteCount > 0 && (IntrStatus & KIICPS_SEND_ERROR_MASK) == 0U) {
		if ((KIicPs_ReadReg(Base, KIICPS_SR_OFFSET) & KIICPS_SR_TXDV_MASK) != 0U) {
			IntrStatus = KIicPs_ReadReg(Base, KIICPS_ISR_OFFSET);
			if (KIicPs_ElapsedUs(LastProgress) >= KIICPS_STALL_TIMEOUT_US) {
				ReleaseHold(InstancePtr);
				return KST_FAILURE;
			}
		} else {
			(void)TransmitFifoFill(InstancePtr);
			LastProgress = KIicPs_Now();
		}
	}

	// Completion: at most 1000 x 1000 polls, each followed by 1 us.
	u32 Polls = 0U;
	for (;;) {
		Polls++;
		if ((IntrStatus & KIICPS_IXR_COMP_MASK) != 0U)
			break;
		IntrStatus = KIicPs_ReadReg(Base, KIICPS_ISR_OFFSET);
		if ((IntrStatus & KIICPS_SEND_ERROR_MASK) != 0U) {
			ReleaseHold(InstancePtr);
			return ((IntrStatus & KIICPS_IXR_ARB_LOST_MASK) != 0U) ? KST_IIC_ARB_LOST : KST_FAILURE;
		}
		usleep(1U);
		if (Polls >= KIICPS_POLL_DEFAULT_TIMEOUT_VAL * KIICPS_POLL_DEFAULT_TIMEOUT_VAL) {
			ReleaseHold(InstancePtr);
			return KST_FAILURE;
		}
	}

	ReleaseHold(InstancePtr);
	if ((IntrStatus & KIICPS_SEND_ERROR_MASK) != 0U)
		return ((IntrStatus & KIICPS_IXR_ARB_LOST_MASK) != 0U) ? KST_IIC_ARB_LOST : KST_FAILURE;
	return KST_SUCCESS;
}

s32 KIicPs_MasterRecvPolled(KIicPs *InstancePtr, u8 *MsgPtr, s32 ByteCount, u16 SlaveAddr)
{
	Kov_AssertNonvoid(InstancePtr != nullptr);
	Kov_AssertNonvoid(InstancePtr->IsReady == KOV_COMPONENT_IS_READY);
	Kov_AssertNonvoid(MsgPtr != nullptr);
	Kov_AssertNonvoid((SlaveAddr & ~KIICPS_ADDR_MASK) == 0U);
	const UINTPTR Base = InstancePtr->Config.BaseAddress;

	InstancePtr->RecvBufferPtr = MsgPtr;
	InstancePtr->RecvByteCount = ByteCount;
	s32 IsHold = 0;

	if (ByteCount > KIICPS_FIFO_DEPTH || InstancePtr->IsRepeatedStart != 0) {
		// The bus is held between FIFO loads and between chunks; the read
		// loop lets it go once the last 14 bytes are due.
		KIicPsSclHold(InstancePtr, 1U);
		IsHold = 1;
	}
	if (KIicPs_SetupMaster(InstancePtr, RECVING_ROLE) != KST_SUCCESS)
		return KST_FAILURE;
	KIicPs_WriteReg(Base, KIICPS_ISR_OFFSET, KIicPs_ReadReg(Base, KIICPS_ISR_OFFSET));

	// Every read decides UpdateTxSize itself, so one that ended early in its
	// first chunk cannot keep a later read from letting go of the bus.
	const s32 Count = KIicPs_SetReadChunk(InstancePtr, ByteCount);

	KIicPs_WriteReg(Base, KIICPS_ADDR_OFFSET, SlaveAddr);
	const s32 LoopStatus = KIicPs_MasterPolledRead(InstancePtr, IsHold, Count);
	const u32 IntrStatus = KIicPs_ReadReg(Base, KIICPS_ISR_OFFSET);
	ReleaseHold(InstancePtr);

	if ((IntrStatus & KIICPS_IXR_ARB_LOST_MASK) != 0U)
		return KST_IIC_ARB_LOST;
	if ((IntrStatus & KIICPS_RECV_ERROR_MASK) != 0U || LoopStatus != KST_SUCCESS)
		return KST_FAILURE;
	return KST_SUCCESS;
}
