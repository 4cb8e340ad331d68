#include "clocks.h"
#include "common.h"

// Not built yet: a test that does not exist must never pass.
int clocks_test(void)
{
	return TEST_FAILED;
}
