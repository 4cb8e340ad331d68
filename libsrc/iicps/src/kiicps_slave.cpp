// Slave monitor (wait until a slave answers its address) and slave receive.
#include "kiicps.h"

#define KIICPS_SLV_MON_PAUSE 15U

void KIicPs_EnableSlaveMonitor(KIicPs *InstancePtr, u16 SlaveAddr)
{
	Kov_AssertVoid(InstancePtr != nullptr);
	Kov_AssertVoid(InstancePtr->IsReady == KOV_COMPONENT_IS_READY);
	Kov_AssertVoid((SlaveAddr & ~KIICPS_ADDR_MASK) == 0U);
	const UINTPTR Base = InstancePtr->Config.BaseAddress;

	KIicPs_WriteReg(Base, KIICPS_TRANS_SIZE_OFFSET, 0U);

	// Master transmit, monitoring: the controller addresses the slave again
	// and again, a pause apart, until it acknowledges.
	u32 Cr = KIicPs_ReadReg(Base, KIICPS_CR_OFFSET);
	Cr &= ~KIICPS_CR_RD_WR_MASK;
	Cr |= KIICPS_CR_MS_MASK | KIICPS_CR_SLVMON_MASK | KIICPS_CR_CLR_FIFO_MASK;
	if (InstancePtr->Is10BitAddr == 0)
		Cr |= KIICPS_CR_NEA_MASK;
	KIicPs_WriteReg(Base, KIICPS_CR_OFFSET, Cr);

	KIicPs_EnableInterrupts(Base, KIICPS_IXR_SLV_RDY_MASK);
	KIicPs_WriteReg(Base, KIICPS_SLV_PAUSE_OFFSET, KIICPS_SLV_MON_PAUSE);
	KIicPs_WriteReg(Base, KIICPS_ADDR_OFFSET, SlaveAddr);
}

void KIicPs_DisableSlaveMonitor(KIicPs *InstancePtr)
{
	Kov_AssertVoid(InstancePtr != nullptr);
	Kov_AssertVoid(InstancePtr->IsReady == KOV_COMPONENT_IS_READY);
	const UINTPTR Base = InstancePtr->Config.BaseAddress;

	// Clearing SLVMON takes effect once the monitor's current address cycle
	// is over; normal addressing is forced meanwhile. The wait is bounded
	// like any other wait on the bus.
	const u32 Cr = KIicPs_ReadReg(Base, KIICPS_CR_OFFSET);
	KIicPs_WriteReg(Base, KIICPS_CR_OFFSET, (Cr | KIICPS_CR_NEA_MASK) & ~KIICPS_CR_SLVMON_MASK);
	const u64 Start = KIicPs_Now();
	while ((KIicPs_ReadReg(Base, KIICPS_CR_OFFSET) & KIICPS_CR_SLVMON_MASK) != 0U &&
	       KIicPs_ElapsedUs(Start) < KIICPS_STALL_TIMEOUT_US) {
	}

	const u32 Now = KIicPs_ReadReg(Base, KIICPS_CR_OFFSET) & ~KIICPS_CR_NEA_MASK;
	KIicPs_WriteReg(Base, KIICPS_CR_OFFSET, Now | (Cr & KIICPS_CR_NEA_MASK));
	KIicPs_DisableInterrupts(Base, KIICPS_IXR_SLV_RDY_MASK);
}

// Slave receive: takes the bytes a master has written to this controller,
// as long as the FIFO has any and the caller's buffer has room. Returns
// the bytes still expected.
s32 SlaveRecvData(KIicPs *InstancePtr)
{
	Kov_AssertNonvoid(InstancePtr != nullptr);
	Kov_AssertNonvoid(InstancePtr->RecvBufferPtr != nullptr);
	const UINTPTR Base = InstancePtr->Config.BaseAddress;

	while (InstancePtr->RecvByteCount > 0 &&
	       (KIicPs_ReadReg(Base, KIICPS_SR_OFFSET) & KIICPS_SR_RXDV_MASK) != 0U) {
		*InstancePtr->RecvBufferPtr = (u8)(KIicPs_ReadReg(Base, KIICPS_DATA_OFFSET) & KIICPS_DATA_MASK);
		InstancePtr->RecvBufferPtr++;
		InstancePtr->RecvByteCount--;
	}
	return InstancePtr->RecvByteCount;
}
