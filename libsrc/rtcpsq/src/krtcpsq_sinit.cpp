// Look-up of a real-time clock by device identifier.
#include "krtcpsq.h"

const KRtcPsq_Config *KRtcPsq_LookupConfig(u16 DeviceId)
{
	for (u32 Index = 0U; Index < KPAR_KRTCPSQ_NUM_INSTANCES; Index++) {
		if (KRtcPsq_ConfigTable[Index].DeviceId == DeviceId)
			return &KRtcPsq_ConfigTable[Index];
	}
	return nullptr;
}
