// LED test: shows fifteen patterns twice, one second each, on the LED block's
// channel 1. Nothing is read back; the operator judges the LEDs, so the test
// passes whenever the port can be initialised.
#include "leds.h"
#include "common.h"
#include "kgpio.h"
#include "kov_printf.h"
#include "kov_status.h"
#include "sleep.h"

#define LED_CHANNEL 1U
#define LED_DELAY (1U * _Secs)

// Bit n lights LED n. The sequence ends with all LEDs off.
static const u32 LedPatterns[] = {
	0x1U, 0x2U, 0x4U, 0x8U, 0xFU, 0x0U, 0xFU, 0x0U, 0xFU, 0x0U, 0xFU, 0x7U, 0x3U, 0x1U, 0x0U,
};
static const u32 NumTimes = 2U;

int leds_test(void)
{
	KGpio LedPort = {};

	if (KGpio_Initialize(&LedPort, KPAR_GPIO_LED_DEVICE_ID) != KST_SUCCESS) {
		kov_printf("Initialization failed 1 \r\n");
		return TEST_FAILED;
	}

	// All lines outputs.
	KGpio_SetDataDirection(&LedPort, LED_CHANNEL, 0U);

	for (u32 Round = 0U; Round < NumTimes; Round++) {
		for (u32 Step = 0U; Step < ARRAY_ELEMENTS(LedPatterns); Step++) {
			KGpio_DiscreteWrite(&LedPort, LED_CHANNEL, LedPatterns[Step]);
			usleep(LED_DELAY);
		}
	}
	return TEST_PASSED;
}
