/*
 * Both delays hand sleep_common a length and the timer counts per unit; the void forms discard the
 * constant 0 result.
 */
#include "sleep.h"
#include "kov_sleepcommon.h"
#include "ktime_l.h"

int usleep_A53(unsigned long useconds)
{
	sleep_common((u32)useconds, COUNTS_PER_USECOND);
	return 0;
}

unsigned int sleep_A53(unsigned int seconds)
{
	sleep_common(seconds, COUNTS_PER_SECOND);
	return 0;
}

void usleep(ULONG useconds)
{
	(void)usleep_A53(useconds);
}

void sleep(u32 seconds)
{
	(void)sleep_A53(seconds);
}
