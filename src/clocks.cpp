#include "clocks.h"
#include "common.h"
#include "kov_io.h"
#include "kov_printf.h"
#include "sleep.h"

// Each counter counts its clock during 2^20 cycles of a 100 MHz reference,
// so one count is 100 / 2^20 MHz (exact in single precision: 0x38C80000).
static const float COUNT_TO_MHZ = 0.000095367431640625f;
// Nine fraction digits (1e9 is exact in single precision: 0x4E6E6B28).
static const float FRACTION_SCALE = 1000000000.0f;
#define SWEEP_PAUSE_US 10U

ClockInfo Clocks[NUMBER_OF_CLOCKS] = {
	{"A34001_Q6_OUT", 0x80010000U, 155.0f, 157.0f, 0.0f},
	{"A34001_Q7_OUT", 0x80020000U, 155.0f, 157.0f, 0.0f},
	{"A34001_Q8_OUT", 0x80030000U, 155.0f, 157.0f, 0.0f},
	{"A34001_Q9_OUT", 0x80040000U, 155.0f, 157.0f, 0.0f},
	{"GTM_RC21008A_GTCLK1_OUT1", 0x800E0000U, 155.0f, 157.0f, 0.0f},
	{"GTM_RC21008A_GTCLK1_OUT2", 0x800F0000U, 155.0f, 157.0f, 0.0f},
	{"GTM_RC21008A_GTCLK1_OUT6", 0x80100000U, 155.0f, 157.0f, 0.0f},
	{"GTM_RC21008A_GTCLK1_OUT7", 0x80110000U, 155.0f, 157.0f, 0.0f},
	{"GTM_RC21008A_GTCLK1_OUT8", 0x80120000U, 155.0f, 157.0f, 0.0f},
	{"RC21008A_GTCLK1_OUT1", 0x800A0000U, 155.0f, 157.0f, 0.0f},
	{"RC21008A_GTCLK1_OUT3", 0x800B0000U, 155.0f, 157.0f, 0.0f},
	{"RC21008A_GTCLK2_OUT2", 0x800C0000U, 99.0f, 101.0f, 0.0f},
	{"RC21008A_GTCLK2_OUT3", 0x800D0000U, 99.0f, 101.0f, 0.0f},
};

// Both limits pass.
static u32 OutsideWindow(const ClockInfo *Clock)
{
	return (Clock->val < Clock->min || Clock->val > Clock->max) ? 1U : 0U;
}

int clocks_test(void)
{
	u32 i;
	u32 j;
	u32 FailCount;
	u32 Counts;
	u32 Decimal;

	kov_printf("Testing Clocks\r\n");

	// A clock may need time to settle, so every sweep measures again the
	// clocks not yet inside their windows. All sweeps run, so the test
	// takes the same time whatever the clocks do.
	for (j = 0U; j < MAX_SAMPLES; j++) {
		for (i = 0U; i < NUMBER_OF_CLOCKS; i++) {
			if (OutsideWindow(&Clocks[i]) != 0U) {
				Counts = Kov_In32(Clocks[i].CounterAddr);
				Clocks[i].val = (float)Counts * COUNT_TO_MHZ;
			}
		}
		usleep(SWEEP_PAUSE_US);
	}

	kov_printf("\r\n\r\n");
	FailCount = 0U;

	// The printing engine has no floating-point conversion: the reading
	// prints as its integer part and nine fraction digits.
	for (i = 0U; i < NUMBER_OF_CLOCKS; i++) {
		const float Value = Clocks[i].val;
		const s32 Whole = (s32)Value;
		Decimal = (u32)((Value - (float)(u32)Value) * FRACTION_SCALE);
		kov_printf("%-24s = %4d.%09u", Clocks[i].Name, Whole, Decimal);

		if (OutsideWindow(&Clocks[i]) != 0U) {
			FailCount++;
			kov_printf("\t failed\r\n");
		} else {
			kov_printf("\t passed\r\n");
		}
	}

	if (FailCount != 0U)
		kov_printf("\r\n%d Clocks Failed\r\n\r\n", FailCount);

	return (FailCount != 0U) ? TEST_FAILED : TEST_PASSED;
}
