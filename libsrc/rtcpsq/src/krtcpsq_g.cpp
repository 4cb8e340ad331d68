// The real-time clocks of this SoC: one.
#include "krtcpsq.h"

const KRtcPsq_Config KRtcPsq_ConfigTable[KPAR_KRTCPSQ_NUM_INSTANCES] = {
	{KPAR_KRTCPSQ_0_DEVICE_ID, KPAR_KRTCPSQ_0_BASEADDR},
};
