// The device self test: brings up the SoC's interrupt controller through
// the driver's full initialisation.
#include "ostrel.h"
#include "common.h"
#include "kov_printf.h"
#include "kscugic.h"

int ostrel_test(void)
{
	KScuGic_Config *GicConfig;
	KScuGic IntcInst = {};
	int Status;

	kov_printf("\r\nStarting Ostrel device Self Test\r\n");

	GicConfig = KScuGic_LookupConfig(0);
	if (GicConfig == nullptr) {
		kov_printf("Ostrel Self Test Lookup config failed\r\n!");
		return TEST_FAILED;
	}

	Status = KScuGic_CfgInitialize(&IntcInst, GicConfig, GicConfig->CpuBaseAddress);
	if (Status != 0) {
		kov_printf("Ostrel Self Test Initialize failed\r\n!");
		return TEST_FAILED;
	}

	return TEST_PASSED;
}
