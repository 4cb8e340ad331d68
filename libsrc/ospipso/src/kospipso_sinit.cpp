// Look-up of the controller's description by device identifier.
#include "kospipso.h"

KOspiPso_Config *KOspiPso_LookupConfig(u16 DeviceId)
{
	for (u32 Index = 0U; Index < KPAR_KOSPIPSO_NUM_INSTANCES; Index++) {
		if (KOspiPso_ConfigTable[Index].DeviceId == DeviceId)
			return &KOspiPso_ConfigTable[Index];
	}
	return nullptr;
}
