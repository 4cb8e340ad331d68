// Look-up of the interrupt controller by device identifier or distributor
// address.
#include "kscugic.h"

KScuGic_Config *KScuGic_LookupConfig(u16 DeviceId)
{
	for (u32 Index = 0U; Index < KPAR_SCUGIC_NUM_INSTANCES; Index++) {
		if (KScuGic_ConfigTable[Index].DeviceId == DeviceId)
			return &KScuGic_ConfigTable[Index];
	}
	return nullptr;
}

KScuGic_Config *KScuGic_LookupConfigBaseAddr(UINTPTR BaseAddress)
{
	for (u32 Index = 0U; Index < KPAR_SCUGIC_NUM_INSTANCES; Index++) {
		if (KScuGic_ConfigTable[Index].DistBaseAddress == BaseAddress)
			return &KScuGic_ConfigTable[Index];
	}
	return nullptr;
}
