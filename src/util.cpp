/*
 * Formats the supervisor's console lines through kov_printf and keeps no state, so their order is
 * up to the caller.
 */
#include "util.h"
#include "kov_printf.h"

void PrintBanner(const char8 *boardName)
{
	// The name is not padded: six characters make the middle line as wide as the 56 stars.
	kov_printf("\r\n********************************************************");
	kov_printf("\r\n**                   %s - Board Test              **", boardName);
	kov_printf("\r\n********************************************************");
}

void PrintTestHeader(const char8 *boardName, const char8 *testName)
{
	kov_printf("\n\r\n\r   **          %s - %s Test            **", boardName, testName);
	kov_printf("\r\n........................................................\n\r\n\r");
}

void PrintTestVerdict(const char8 *testName, u32 failed)
{
	kov_printf("\n\r%s Test %s\r\n", testName, (failed != 0U) ? "FAILED!!" : "PASSED!!");
}

void PrintTestFooter(void)
{
	kov_printf("........................................................\r\n");
}
