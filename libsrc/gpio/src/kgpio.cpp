// Operations on an initialised GPIO instance. Every access is one 32-bit
// read or write of the whole register: lines a block does not have are the
// block's business, not masked here.
#include "kgpio.h"
#include "kov_assert.h"
#include "kov_status.h"

// Offset of a channel's register pair from the channel 1 pair.
#define KGPIO_CHANNEL_BASE(Channel) (((UINTPTR)(Channel) - 1U) * KGPIO_CHAN_OFFSET)

s32 KGpio_CfgInitialize(KGpio *InstancePtr, const KGpio_Config *Config, UINTPTR EffectiveAddr)
{
	Kov_AssertNonvoid(InstancePtr != nullptr);
	Kov_AssertNonvoid(Config != nullptr);

	InstancePtr->BaseAddress = EffectiveAddr;
	InstancePtr->InterruptPresent = Config->InterruptPresent;
	InstancePtr->IsDual = Config->IsDual;
	InstancePtr->IsReady = KOV_COMPONENT_IS_READY;
	return KST_SUCCESS;
}

void KGpio_SetDataDirection(KGpio *InstancePtr, unsigned Channel, u32 DirectionMask)
{
	Kov_AssertVoid(InstancePtr != nullptr);
	Kov_AssertVoid(InstancePtr->IsReady == KOV_COMPONENT_IS_READY);
	Kov_AssertVoid((Channel == 1U) || ((Channel == 2U) && (InstancePtr->IsDual == 1)));

	KGpio_WriteReg(InstancePtr->BaseAddress, KGPIO_CHANNEL_BASE(Channel) + KGPIO_TRI_OFFSET, DirectionMask);
}

u32 KGpio_GetDataDirection(KGpio *InstancePtr, unsigned Channel)
{
	Kov_AssertNonvoid(InstancePtr != nullptr);
	Kov_AssertNonvoid(InstancePtr->IsReady == KOV_COMPONENT_IS_READY);
	Kov_AssertNonvoid((Channel == 1U) || ((Channel == 2U) && (InstancePtr->IsDual == 1)));

	return KGpio_ReadReg(InstancePtr->BaseAddress, KGPIO_CHANNEL_BASE(Channel) + KGPIO_TRI_OFFSET);
}

u32 KGpio_DiscreteRead(KGpio *InstancePtr, unsigned Channel)
{
	Kov_AssertNonvoid(InstancePtr != nullptr);
	Kov_AssertNonvoid(InstancePtr->IsReady == KOV_COMPONENT_IS_READY);
	Kov_AssertNonvoid((Channel == 1U) || ((Channel == 2U) && (InstancePtr->IsDual == 1)));

	return KGpio_ReadReg(InstancePtr->BaseAddress, KGPIO_CHANNEL_BASE(Channel) + KGPIO_DATA_OFFSET);
}

void KGpio_DiscreteWrite(KGpio *InstancePtr, unsigned Channel, u32 Mask)
{
	Kov_AssertVoid(InstancePtr != nullptr);
	Kov_AssertVoid(InstancePtr->IsReady == KOV_COMPONENT_IS_READY);
	Kov_AssertVoid((Channel == 1U) || ((Channel == 2U) && (InstancePtr->IsDual == 1)));

	KGpio_WriteReg(InstancePtr->BaseAddress, KGPIO_CHANNEL_BASE(Channel) + KGPIO_DATA_OFFSET, Mask);
}
