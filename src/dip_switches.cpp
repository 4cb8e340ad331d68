// DIP-switch test. Two phases, each bounded by a number of 10 ms polls: all
// four switches on (the switch byte reads exactly 0x0F), then all off
// (exactly 0x00). Meanwhile the LEDs blink, slowly (every 100 polls) while
// the test waits for a first change and fast (every 25 polls) once the
// switches are part way there.
#include "dip_switches.h"
#include "common.h"
#include "kgpio.h"
#include "kov_printf.h"
#include "kov_status.h"
#include "sleep.h"

#define LED_CHANNEL 1U
#define DIP_CHANNEL 1U
#define DIP_TEST_DELAY (10U * _mSecs)
#define SWITCH_READ_TIMEOUT ((50U * _Secs) / DIP_TEST_DELAY)  // polls per phase

#define ALL_SWITCHES_ON 0x0FU
#define ALL_SWITCHES_OFF 0x00U
#define SLOW_BLINK 100U
#define FAST_BLINK 25U

// One poll's blink step: Counter runs on across both phases.
static void Blink(KGpio *LedPort, u32 *Counter, u32 BlinkCount, u8 *LedVal)
{
	(*Counter)++;
	if ((*Counter % BlinkCount) == 0U) {
		*LedVal = (u8)(*LedVal ^ 0xFU);
		KGpio_DiscreteWrite(LedPort, LED_CHANNEL, *LedVal);
	}
}

int dip_switches_test(void)
{
	KGpio LedPort = {};
	KGpio DipPort = {};

	if (KGpio_Initialize(&LedPort, KPAR_GPIO_LED_DEVICE_ID) != KST_SUCCESS) {
		kov_printf("LED port Initialization failed\r\n");
		return TEST_FAILED;
	}
	if (KGpio_Initialize(&DipPort, KPAR_GPIO_DP_DEVICE_ID) != KST_SUCCESS) {
		kov_printf("DIP Switch port Initialization failed\r\n");
		return TEST_FAILED;
	}

	// LEDs all outputs. The switch block has input buffers only, so the
	// value its direction register gets (1) leaves every line an input.
	KGpio_SetDataDirection(&LedPort, LED_CHANNEL, 0U);
	KGpio_SetDataDirection(&DipPort, DIP_CHANNEL, 1U);

	kov_printf("\r\n\rDIP switches read timeout = %d secs\r\n",
		   (int)((SWITCH_READ_TIMEOUT * DIP_TEST_DELAY) / _Secs));

	u32 Counter = 0U;
	int Status = TEST_PASSED;
	u32 Timeout = 0U;
	u8 LedVal = 0U;
	u8 DipReadData = 0U;
	u32 BlinkCount = SLOW_BLINK;

	// Phase 1: all switches on. Only the low 8 bits of a read count.
	while (DipReadData != ALL_SWITCHES_ON) {
		Timeout++;
		if (Timeout > SWITCH_READ_TIMEOUT) {
			kov_printf("DIP Switch read timeout\r\n");
			Status = TEST_FAILED;
			break;
		}
		Blink(&LedPort, &Counter, BlinkCount, &LedVal);
		DipReadData = (u8)KGpio_DiscreteRead(&DipPort, DIP_CHANNEL);
		usleep(DIP_TEST_DELAY);
		if (DipReadData != ALL_SWITCHES_OFF)
			BlinkCount = FAST_BLINK;
	}

	// Phase 2: all switches off; runs after a phase 1 time-out too. The
	// start value forces at least one poll.
	Timeout = 0U;
	DipReadData = ALL_SWITCHES_ON;
	while (DipReadData != ALL_SWITCHES_OFF) {
		Timeout++;
		if (Timeout > SWITCH_READ_TIMEOUT) {
			kov_printf("DIP Switch read timeout\r\n");
			Status = TEST_FAILED;
			break;
		}
		Blink(&LedPort, &Counter, BlinkCount, &LedVal);
		DipReadData = (u8)KGpio_DiscreteRead(&DipPort, DIP_CHANNEL);
		usleep(DIP_TEST_DELAY);
		BlinkCount = (DipReadData == ALL_SWITCHES_ON) ? SLOW_BLINK : FAST_BLINK;
	}

	// All LEDs off.
	KGpio_DiscreteWrite(&LedPort, LED_CHANNEL, 0U);
	return Status;
}
