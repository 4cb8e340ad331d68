// The SoC's octal-SPI controller, keyed by device identifier.
#include "kospipso.h"

KOspiPso_Config KOspiPso_ConfigTable[KPAR_KOSPIPSO_NUM_INSTANCES] = {
	{KPAR_KOSPIPSO_0_DEVICE_ID, KPAR_KOSPIPSO_0_BASEADDR, KPAR_KOSPIPSO_0_OSPI_CLK_FREQ_HZ,
	 KPAR_KOSPIPSO_0_IS_CACHE_COHERENT, KPAR_KOSPIPSO_0_OSPI_MODE},
};
