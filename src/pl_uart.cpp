#include "pl_uart.h"
#include "common.h"

// Not built yet: a test that does not exist must never pass.
int pl_uart_test(void)
{
	return TEST_FAILED;
}
