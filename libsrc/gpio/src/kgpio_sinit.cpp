// Look-up of a GPIO block by device identifier and initialisation from it.
#include "kgpio.h"
#include "kov_assert.h"
#include "kov_status.h"

const KGpio_Config *KGpio_LookupConfig(u16 DeviceId)
{
	// Linear scan in table order; the first match wins. Never by address.
	for (u32 Index = 0U; Index < KPAR_KGPIO_NUM_INSTANCES; Index++) {
		if (KGpio_ConfigTable[Index].DeviceId == DeviceId)
			return &KGpio_ConfigTable[Index];
	}
	return nullptr;
}

s32 KGpio_Initialize(KGpio *InstancePtr, u16 DeviceId)
{
	Kov_AssertNonvoid(InstancePtr != nullptr);

	const KGpio_Config *Config = KGpio_LookupConfig(DeviceId);
	if (Config == nullptr) {
		// Unknown identifier: the record stays not ready, nothing else
		// changes.
		InstancePtr->IsReady = 0U;
		return KST_DEVICE_NOT_FOUND;
	}
	return KGpio_CfgInitialize(InstancePtr, Config, Config->BaseAddress);
}
