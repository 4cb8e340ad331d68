#include "dip_switches.h"
#include "common.h"

// Not built yet: a test that does not exist must never pass.
int dip_switches_test(void)
{
	return TEST_FAILED;
}
