// Register-level steps: the instance-free reset and the receive drain.
#include "kiicps.h"

void KIicPs_ResetHw(UINTPTR BaseAddress)
{
	KIicPs_WriteReg(BaseAddress, KIICPS_IDR_OFFSET, KIICPS_IXR_ALL_INTR_MASK);
	KIicPs_WriteReg(BaseAddress, KIICPS_ISR_OFFSET, KIicPs_ReadReg(BaseAddress, KIICPS_ISR_OFFSET));

	// Leave master mode and let go of the bus before emptying the FIFO.
	u32 Cr = KIicPs_ReadReg(BaseAddress, KIICPS_CR_OFFSET);
	Cr &= ~(KIICPS_CR_HOLD_MASK | KIICPS_CR_ACKEN_MASK | KIICPS_CR_MS_MASK);
	Cr |= KIICPS_CR_CLR_FIFO_MASK;
	KIicPs_WriteReg(BaseAddress, KIICPS_CR_OFFSET, Cr);

	KIicPs_WriteReg(BaseAddress, KIICPS_TIME_OUT_OFFSET, KIICPS_TO_RESET_VALUE);
	KIicPs_WriteReg(BaseAddress, KIICPS_TRANS_SIZE_OFFSET, 0U);
	KIicPs_WriteReg(BaseAddress, KIICPS_SR_OFFSET, KIicPs_ReadReg(BaseAddress, KIICPS_SR_OFFSET));
	KIicPs_WriteReg(BaseAddress, KIICPS_CR_OFFSET, KIICPS_CR_RESET_VALUE);
}

// Takes every byte the FIFO holds, up to the bytes still due. Once no more than 14 bytes are due and
// the transfer is not to continue (no repeated start, no further chunk),
// HOLD goes, so that the controller ends with a stop after the last byte.
// Returns IsHold as it stands afterwards, so the release is written once.
s32 KIicPs_MasterRead(KIicPs *InstancePtr, s32 IsHold, s32 *ByteCntPtr)
{
	Kov_AssertNonvoid(InstancePtr != nullptr);
	Kov_AssertNonvoid(ByteCntPtr != nullptr);
	const UINTPTR Base = InstancePtr->Config.BaseAddress;

	// Never more than the caller's buffer holds: bytes beyond the count (a
	// stale FIFO, a controller delivering too many) stay in the FIFO.
	while (InstancePtr->RecvByteCount > 0 &&
	       (KIicPs_ReadReg(Base, KIICPS_SR_OFFSET) & KIICPS_SR_RXDV_MASK) != 0U) {
		*InstancePtr->RecvBufferPtr = (u8)(KIicPs_ReadReg(Base, KIICPS_DATA_OFFSET) & KIICPS_DATA_MASK);
		InstancePtr->RecvBufferPtr++;
		InstancePtr->RecvByteCount--;
		(*ByteCntPtr)--;
	}

	if (InstancePtr->RecvByteCount <= KIICPS_DATA_INTR_DEPTH && IsHold != 0 &&
	    InstancePtr->IsRepeatedStart == 0 && InstancePtr->UpdateTxSize == 0) {
		KIicPs_WriteReg(Base, KIICPS_CR_OFFSET,
				KIicPs_ReadReg(Base, KIICPS_CR_OFFSET) & ~KIICPS_CR_HOLD_MASK);
		IsHold = 0;
	}

	InstancePtr->CurrByteCount = *ByteCntPtr;
	return IsHold;
}
