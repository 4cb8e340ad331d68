// Interrupt-driven master transfers and the controller's interrupt handler.
// The transfer is started here; the handler, called for the controller's
// interrupt, carries it on and reports through the status handler.
#include "kiicps.h"

void KIicPs_MasterSend(KIicPs *InstancePtr, u8 *MsgPtr, s32 ByteCount, u16 SlaveAddr)
{
	Kov_AssertVoid(InstancePtr != nullptr);
	Kov_AssertVoid(InstancePtr->IsReady == KOV_COMPONENT_IS_READY);
	Kov_AssertVoid(MsgPtr != nullptr);
	Kov_AssertVoid((SlaveAddr & ~KIICPS_ADDR_MASK) == 0U);
	const UINTPTR Base = InstancePtr->Config.BaseAddress;

	InstancePtr->SendBufferPtr = MsgPtr;
	InstancePtr->SendByteCount = ByteCount;
	InstancePtr->RecvBufferPtr = nullptr;
	InstancePtr->IsSend = 1;

	if (InstancePtr->IsRepeatedStart != 0 || ByteCount > KIICPS_FIFO_DEPTH)
		KIicPsSclHold(InstancePtr, 1U);

	// A bus that stays busy: the transfer is not started and the owner
	// hears of it as an error event.
	if (KIicPs_SetupMaster(InstancePtr, SENDING_ROLE) != KST_SUCCESS) {
		InstancePtr->StatusHandler(InstancePtr->CallBackRef, KIICPS_EVENT_ERROR);
		return;
	}
	(void)TransmitFifoFill(InstancePtr);
	KIicPs_WriteReg(Base, KIICPS_ISR_OFFSET, KIicPs_ReadReg(Base, KIICPS_ISR_OFFSET));
	KIicPs_EnableInterrupts(Base, KIICPS_IXR_ARB_LOST_MASK | KIICPS_IXR_TO_MASK | KIICPS_IXR_NACK_MASK |
					      KIICPS_IXR_COMP_MASK);
	KIicPs_WriteReg(Base, KIICPS_ADDR_OFFSET, SlaveAddr);
}

void KIicPs_MasterRecv(KIicPs *InstancePtr, u8 *MsgPtr, s32 ByteCount, u16 SlaveAddr)
{
	Kov_AssertVoid(InstancePtr != nullptr);
	Kov_AssertVoid(InstancePtr->IsReady == KOV_COMPONENT_IS_READY);
	Kov_AssertVoid(MsgPtr != nullptr);
	Kov_AssertVoid((SlaveAddr & ~KIICPS_ADDR_MASK) == 0U);
	const UINTPTR Base = InstancePtr->Config.BaseAddress;

	InstancePtr->RecvBufferPtr = MsgPtr;
	InstancePtr->RecvByteCount = ByteCount;
	InstancePtr->SendBufferPtr = nullptr;
	InstancePtr->IsSend = 0;

	if (InstancePtr->IsRepeatedStart != 0 || ByteCount > KIICPS_FIFO_DEPTH)
		KIicPsSclHold(InstancePtr, 1U);
	if (KIicPs_SetupMaster(InstancePtr, RECVING_ROLE) != KST_SUCCESS) {
		InstancePtr->StatusHandler(InstancePtr->CallBackRef, KIICPS_EVENT_ERROR);
		return;
	}

	InstancePtr->CurrByteCount = KIicPs_SetReadChunk(InstancePtr, ByteCount);

	KIicPs_WriteReg(Base, KIICPS_ISR_OFFSET, KIicPs_ReadReg(Base, KIICPS_ISR_OFFSET));
	KIicPs_EnableInterrupts(Base, KIICPS_IXR_ARB_LOST_MASK | KIICPS_IXR_RX_OVR_MASK | KIICPS_IXR_TO_MASK |
					      KIICPS_IXR_NACK_MASK | KIICPS_IXR_DATA_MASK | KIICPS_IXR_COMP_MASK);
	KIicPs_WriteReg(Base, KIICPS_ADDR_OFFSET, SlaveAddr);
}

void KIicPs_MasterInterruptHandler(KIicPs *InstancePtr)
{
	Kov_AssertVoid(InstancePtr != nullptr);
	Kov_AssertVoid(InstancePtr->IsReady == KOV_COMPONENT_IS_READY);
	const UINTPTR Base = InstancePtr->Config.BaseAddress;

	// Take and clear the latched events; only the enabled ones count.
	u32 IntrStatus = KIicPs_ReadReg(Base, KIICPS_ISR_OFFSET);
	KIicPs_WriteReg(Base, KIICPS_ISR_OFFSET, IntrStatus);
	IntrStatus &= ~KIicPs_ReadReg(Base, KIICPS_IMR_OFFSET);

	const u32 ErrorMask = KIICPS_IXR_NACK_MASK | KIICPS_IXR_RX_OVR_MASK | KIICPS_IXR_TX_OVR_MASK |
			      KIICPS_IXR_RX_UNF_MASK;
	u32 StatusEvent = 0U;

	// A transfer that failed is not carried on.
	if ((IntrStatus & (ErrorMask | KIICPS_IXR_ARB_LOST_MASK)) == 0U) {
		if (InstancePtr->IsSend != 0)
			StatusEvent |= (u32)KIicPs_MasterIntrSend(InstancePtr, IntrStatus);
		else
			StatusEvent |= (u32)KIicPs_MasterIntrRead(InstancePtr, IntrStatus);
	}

	if ((IntrStatus & KIICPS_IXR_SLV_RDY_MASK) != 0U)
		StatusEvent |= KIICPS_EVENT_SLAVE_RDY;
	if ((IntrStatus & KIICPS_IXR_NACK_MASK) != 0U)
		StatusEvent |= KIICPS_EVENT_NACK;
	if ((IntrStatus & KIICPS_IXR_ARB_LOST_MASK) != 0U)
		StatusEvent |= KIICPS_EVENT_ARB_LOST;
	if ((IntrStatus & KIICPS_IXR_TO_MASK) != 0U) {
		// Reported once: a held bus would raise it again and again.
		StatusEvent |= KIICPS_EVENT_TIME_OUT;
		KIicPs_DisableInterrupts(Base, KIICPS_IXR_TO_MASK);
	}
	if ((IntrStatus & ErrorMask) != 0U)
		StatusEvent |= KIICPS_EVENT_ERROR;

	if ((IntrStatus & (ErrorMask | KIICPS_IXR_ARB_LOST_MASK)) != 0U && InstancePtr->IsRepeatedStart == 0)
		KIicPsSclHold(InstancePtr, 0U);

	if (StatusEvent != 0U)
		InstancePtr->StatusHandler(InstancePtr->CallBackRef, StatusEvent);
}
