// Driver of the programmable logic's GPIO blocks: look a block up by device
// identifier, initialise a caller-owned instance record, then set or read a
// channel's direction and read or write its data, the whole 32-bit word at
// once. Polled only.
#pragma once

#include "kgpio_l.h"
#include "kgpio_params.h"
#include "kov_types.h"

// One hardware instance, an entry of KGpio_ConfigTable.
typedef struct {
	u16 DeviceId;          // key of look-up
	UINTPTR BaseAddress;   // physical base of the block's registers
	int InterruptPresent;  // 1 if the block's interrupt output is wired
	int IsDual;            // 1 if the block has a second channel
} KGpio_Config;

// The instance record, owned and zero-filled by the caller.
typedef struct {
	UINTPTR BaseAddress;   // base in use (the effective address)
	u32 IsReady;           // KOV_COMPONENT_IS_READY once initialised
	int InterruptPresent;
	int IsDual;
} KGpio;

extern const KGpio_Config KGpio_ConfigTable[KPAR_KGPIO_NUM_INSTANCES];

// kgpio_sinit: look-up and initialisation by device identifier.
const KGpio_Config *KGpio_LookupConfig(u16 DeviceId);
s32 KGpio_Initialize(KGpio *InstancePtr, u16 DeviceId);

// kgpio: initialisation from a configuration, then channel operations
// (Channel 1, or 2 on a dual block).
s32 KGpio_CfgInitialize(KGpio *InstancePtr, const KGpio_Config *Config, UINTPTR EffectiveAddr);
void KGpio_SetDataDirection(KGpio *InstancePtr, unsigned Channel, u32 DirectionMask);
u32 KGpio_GetDataDirection(KGpio *InstancePtr, unsigned Channel);
u32 KGpio_DiscreteRead(KGpio *InstancePtr, unsigned Channel);
void KGpio_DiscreteWrite(KGpio *InstancePtr, unsigned Channel, u32 Mask);
