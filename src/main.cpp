#include "common.h"
#include "supervisor.h"
#include "kov_io.h"
#include "kov_printf.h"
#include "sleep.h"
#include "kiicps.h"
#include "util.h"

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

// The board's identification EEPROM sits behind a multiplexer on the bus of
// the processing system's I2C controller 1.
#define IIC_DEVICE_ID 1U
#define IIC_CLOCK_HZ (100U * _KHz)
#define IICMUX_IIC_ADDR 0x74U
#define IICMUX_CHANNEL 0x01U
#define EEPROM_IIC_ADDR 0x54U
#define NV_BOARD_NAME_OFFSET 0x16U

// Reads the board-name field of the EEPROM into BoardName: three transfers,
// each ended by a stop: the multiplexer's channel byte, the EEPROM's
// internal address (high byte first), then the 7 bytes of the field.
// Returns 0 on success, 1 after printing the message of the failed step.
//
// Before the second and third transfer the bus must have gone idle. That
// wait is bounded (KIICPS_BUS_FREE_TIMEOUT_US, 200 ms: a full 252-byte chunk
// at the slowest bus clock takes 128 ms); a bus still active then means the
// next transfer cannot run, and it is reported as that transfer's failure.
static int ReadBoardName(void)
{
	int Status;
	KIicPs Iic_1 = {};
	KIicPs_Config *Config;
	u8 Offset[2];

	Config = KIicPs_LookupConfig(IIC_DEVICE_ID);
	if (Config == nullptr) {
		kov_printf("KIicPs_LookupConfig Failed\r\n");
		return 1;
	}

	Status = KIicPs_CfgInitialize(&Iic_1, Config, (u32)Config->BaseAddress);
	if (Status != KST_SUCCESS) {
		kov_printf("KIicPs_CfgInitialize Failed\r\n");
		return 1;
	}

	Status = KIicPs_SetSClk(&Iic_1, IIC_CLOCK_HZ);
	if (Status != KST_SUCCESS) {
		kov_printf("KIicPs_SetSClk Failed\r\n");
		return 1;
	}

	Offset[0] = IICMUX_CHANNEL;
	Status = KIicPs_MasterSendPolled(&Iic_1, Offset, 1, IICMUX_IIC_ADDR);
	if (Status != KST_SUCCESS) {
		kov_printf("Failed to set PS-side IIC Bus 1 Mux\r\n");
		return 1;
	}

	Offset[0] = 0x00U;
	Offset[1] = NV_BOARD_NAME_OFFSET;
	Status = KIicPs_WaitBusFree(&Iic_1, KIICPS_BUS_FREE_TIMEOUT_US);
	if (Status == KST_SUCCESS)
		Status = KIicPs_MasterSendPolled(&Iic_1, Offset, 2, EEPROM_IIC_ADDR);
	if (Status != KST_SUCCESS) {
		kov_printf("KIicPs_MasterSendPolled error sending EEPROM OFFSET\r\n");
		return 1;
	}

	Status = KIicPs_WaitBusFree(&Iic_1, KIICPS_BUS_FREE_TIMEOUT_US);
	if (Status == KST_SUCCESS)
		Status = KIicPs_MasterRecvPolled(&Iic_1, (u8 *)BoardName, (s32)BOARD_NAME_LENGTH, EEPROM_IIC_ADDR);
	if (Status != KST_SUCCESS) {
		kov_printf("KIicPs_MasterRecvPolled error reading EEPROM\r\n");
		return 1;
	}
	return 0;
}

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

		PrintTestHeader(BoardName, Tests[i].name);

		const u32 TestStatus = (u32)Tests[i].test() << i;
		Status |= TestStatus << i;

		PrintTestVerdict(Tests[i].name, TestStatus);
		usleep(AFTER_TEST_PAUSE_US);
		PrintTestFooter();
	}

	Status |= PASS_COMPLETE;
	Kov_Out32(PGGS_REG4, Status);
}

int main(void)
{
	// Identification: without the board's name no request is served.
	if (ReadBoardName() != 0) {
		kov_printf("Error reading board name from EEPROM\r\n");
		return 1;
	}

	PrintBanner(BoardName);

	for (;;) {
		const u32 RunTests = Kov_In32(PGGS_REG1);
		if (RunTests != 0U)
			RunPass(RunTests);
		usleep(POLL_INTERVAL_US);
	}
}
