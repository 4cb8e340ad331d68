#include "leds.h"
#include "common.h"

// Not built yet: a test that does not exist must never pass.
int leds_test(void)
{
	return TEST_FAILED;
}
