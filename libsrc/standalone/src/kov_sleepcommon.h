#pragma once

#include "kov_types.h"

// Busy-waits n units of count ticks each on the generic timer.
void sleep_common(u32 n, u32 count);
