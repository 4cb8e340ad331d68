// The firmware's delay routines for test programs. The host C library
// declares its own sleep and usleep, so tests call the firmware's through
// these wrappers, compiled apart from the host headers.
#pragma once

#include <cstdint>

namespace simtest {

void firmwareUsleep(uint64_t useconds);
void firmwareSleep(uint32_t seconds);
int firmwareUsleepA53(unsigned long useconds);
unsigned int firmwareSleepA53(unsigned int seconds);

} // namespace simtest
