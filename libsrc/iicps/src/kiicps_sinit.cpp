// Look-up of a controller's description by device identifier.
#include "kiicps.h"

KIicPs_Config *KIicPs_LookupConfig(u16 DeviceId)
{
	for (u32 Index = 0U; Index < KPAR_KIICPS_NUM_INSTANCES; Index++) {
		if (KIicPs_ConfigTable[Index].DeviceId == DeviceId)
			return &KIicPs_ConfigTable[Index];
	}
	return nullptr;
}
