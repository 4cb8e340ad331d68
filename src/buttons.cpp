// Push-button test. The button block is read and written directly, without
// the GPIO driver. Its waits are bounded by a number of register reads made
// back to back, not by a clock, so how long they last depends on the bus.
#include "buttons.h"
#include "common.h"
#include "kgpio_l.h"
#include "kgpio_params.h"
#include "kov_io.h"
#include "kov_printf.h"

#define BUTTON_TIMEOUT (50U * _Secs)  // reads allowed in one wait
#define SW4_BUTTON 0x01U
#define SW5_BUTTON 0x02U
#define BUTTONS (SW4_BUTTON | SW5_BUTTON)

// A data bit reads 1 while its button is held down.
#define BUTTON_DATA_REG (KPAR_GPIO_PB_BASEADDR + KGPIO_DATA_OFFSET)
#define BUTTON_TRI_REG (KPAR_GPIO_PB_BASEADDR + KGPIO_TRI_OFFSET)

int ReadButton(u32 button)
{
	u32 Count = 0U;

	// Press: any of the buttons that count. The read that runs the count
	// past its bound is not looked at.
	for (;;) {
		const u32 Data = Kov_In32(BUTTON_DATA_REG) & button;
		Count++;
		if (Count > BUTTON_TIMEOUT) {
			kov_printf("Button read timeout\r\n");
			return TEST_FAILED;
		}
		if (Data != 0U)
			break;
	}

	// Release: both buttons up, whichever one was asked for.
	Count = 0U;
	for (;;) {
		const u32 Data = Kov_In32(BUTTON_DATA_REG) & BUTTONS;
		Count++;
		if (Count > BUTTON_TIMEOUT) {
			kov_printf("Button read timeout\r\n");
			return TEST_FAILED;
		}
		if (Data == 0U)
			break;
	}

	kov_printf("Read button OK\r\n");
	return TEST_PASSED;
}

int buttons_test(void)
{
	// Both button lines inputs.
	Kov_Out32(BUTTON_TRI_REG, BUTTONS);

	kov_printf("Button press timeout = %d secs\r\n", (int)(BUTTON_TIMEOUT / _Secs));

	// All three waits are made, whatever the earlier ones gave.
	int Status = TEST_PASSED;
	kov_printf("\r\n\r\nPress SW4 button\r\n");
	if (ReadButton(SW4_BUTTON) != TEST_PASSED)
		Status = TEST_FAILED;
	kov_printf("\r\n\r\nPress SW5 button\r\n");
	if (ReadButton(SW5_BUTTON) != TEST_PASSED)
		Status = TEST_FAILED;
	kov_printf("\r\n\r\nPress any button\r\n");
	if (ReadButton(BUTTONS) != TEST_PASSED)
		Status = TEST_FAILED;

	kov_printf("\r\n");
	return Status;
}
