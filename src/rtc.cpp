#include "rtc.h"
#include "common.h"

// Not built yet: a test that does not exist must never pass.
int rtc_test(void)
{
	return TEST_FAILED;
}
