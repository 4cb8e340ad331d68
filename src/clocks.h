// The board clock test: thirteen clocks measured by frequency counters in
// the programmable logic, each checked against its window.
#pragma once

#include "kov_types.h"

typedef struct {
	const char8 *Name;      // printed for the clock
	const u32 CounterAddr;  // the clock's counter register
	const float min;        // lowest passing frequency, MHz
	const float max;        // highest passing frequency, MHz
	float val;              // last frequency taken, MHz
} ClockInfo;

#define NUMBER_OF_CLOCKS 13U
#define MAX_SAMPLES 1000U

// The last readings live here for the whole power-on: a clock found inside
// its window is not measured again by a later run.
extern ClockInfo Clocks[NUMBER_OF_CLOCKS];

int clocks_test(void);
