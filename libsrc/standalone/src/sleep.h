// Delays on the generic timer. Callers use usleep; only the low 32 bits of
// its argument count (at most about 71.6 minutes).
#pragma once

#include "kov_types.h"

void usleep(ULONG useconds);
void sleep(u32 seconds);
int usleep_A53(unsigned long useconds);
unsigned int sleep_A53(unsigned int seconds);
