// The device self test: brings up the SoC's interrupt controller through
// the driver's full initialisation.
#include "ostrel.h"
#include "common.h"
#include "kov_printf.h"
#include "kscugic.h"

// Initialisation points every entry of the controller's shared handler
// table at the instance, and the table lives as long as the program: so
// must the instance. Each run still starts from a zero-filled record, so
// every run carries out the whole initialisation.
static KScuGic IntcInst;

int ostrel_test(void)
{
	KScuGic_Config *GicConfig;
	int Status;

	kov_printf("\r\nStarting Ostrel device Self Test\r\n");

	GicConfig = KScuGic_LookupConfig(0);
	if (GicConfig == nullptr) {
		kov_printf("Ostrel Self Test Lookup config failed\r\n!");
		return TEST_FAILED;
	}

	IntcInst = {};
	Status = KScuGic_CfgInitialize(&IntcInst, GicConfig, GicConfig->CpuBaseAddress);
	if (Status != 0) {
		kov_printf("Ostrel Self Test Initialize failed\r\n!");
		return TEST_FAILED;
	}

	return TEST_PASSED;
}
