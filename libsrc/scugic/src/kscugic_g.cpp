// The interrupt controller of this SoC. Its handler table starts all null:
// initialisation fills it with the default handler.
#include "kscugic.h"

KScuGic_Config KScuGic_ConfigTable[KPAR_SCUGIC_NUM_INSTANCES] = {
	{KPAR_SCUGIC_0_DEVICE_ID, KPAR_SCUGIC_0_CPU_BASEADDR, KPAR_SCUGIC_0_DIST_BASEADDR, {}},
};
