#include "common.h"
#include "supervisor.h"
#include "kov_io.h"
#include "kov_printf.h"
#include "sleep.h"

#include "buttons.h"
#include "clocks.h"
#include "dip_switches.h"
#include "dram.h"
#include "leds.h"
#include "ospi.h"
#include "ostrel.h"
#include "pl_uart.h"
#include "rtc.h"

// Row i answers request bit i and reports in result bit 2*i.
const TestEntry Tests[NUMBER_OF_TESTS] = {
	{"Clocks", clocks_test},
	{"RTC", rtc_test},
	{"Ostrel", ostrel_test},
	{"DRAM", dram_test},
	{"OSPI", ospi_test},
	{"PL UART", pl_uart_test},
	{"LEDs", leds_test},
	{"Buttons", buttons_test},
	{"DIP Switches", dip_switches_test},
};

// Overwritten from the board EEPROM before it is ever printed.
char8 BoardName[BOARD_NAME_LENGTH + 1U] = "OSTREL";

static void RunPass(u32 RunTests)
{
	u32 Status = 0U;
	Kov_Out32(PGGS_REG4, 0U);

	for (u32 i = 0U; i < NUMBER_OF_TESTS; i++) {
		if ((RunTests & (1U << i)) == 0U)
			continue;

		// The request bit goes before the test runs; the value written is
		// this copy, so bits the controller set meanwhile are cleared too
		// and bits above the table are written back as they were read.
		RunTests &= ~(1U << i);
		Kov_Out32(PGGS_REG1, RunTests);

		kov_printf("\n\r\n\r   **          %s - %s Test            **", BoardName, Tests[i].name);
		kov_printf("\r\n........................................................\n\r\n\r");

		const u32 TestStatus = (u32)Tests[i].test() << i;
		Status |= TestStatus << i;

		kov_printf("\n\r%s Test %s\r\n", Tests[i].name, (TestStatus != 0U) ? "FAILED!!" : "PASSED!!");
		usleep(AFTER_TEST_PAUSE_US);
		kov_printf("........................................................\r\n");
	}

	Status |= PASS_COMPLETE;
	Kov_Out32(PGGS_REG4, Status);
}

int main(void)
{
	kov_printf("\r\n********************************************************");
	kov_printf("\r\n**                   %s - Board Test              **", BoardName);
	kov_printf("\r\n********************************************************");

	for (;;) {
		const u32 RunTests = Kov_In32(PGGS_REG1);
		if (RunTests != 0U)
			RunPass(RunTests);
		usleep(POLL_INTERVAL_US);
	}
}
