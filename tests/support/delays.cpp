/*
 * Forwards each delay unchanged to the firmware's routine; the A53 forms also hand back its return
 * value.
 */
#include "delays.h"

#include "sleep.h"

namespace simtest {

void firmwareUsleep(uint64_t useconds)
{
	usleep(useconds);
}

void firmwareSleep(uint32_t seconds)
{
	sleep(seconds);
}

int firmwareUsleepA53(unsigned long useconds)
{
	return usleep_A53(useconds);
}

unsigned int firmwareSleepA53(unsigned int seconds)
{
	return sleep_A53(seconds);
}

} // namespace simtest
