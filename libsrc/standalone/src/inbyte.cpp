/*
 * Polls the debug channel until data arrives, then returns its low byte.
 */
#include "kov_printf.h"
#include "kov_sysreg.h"

char inbyte(void)
{
	while (((u32)mfsr(MDCCSR_EL0) & DCC_RX_FULL) == 0U) {
	}
	return (char)(mfsr(DBGDTRRX_EL0) & 0xFFU);
}
