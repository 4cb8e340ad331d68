#include "ospi.h"
#include "common.h"

// Not built yet: a test that does not exist must never pass.
int ospi_test(void)
{
	return TEST_FAILED;
}
