#include "kov_printf.h"
#include "kov_sysreg.h"
#include "kparameters.h"
#include "kuartpso_hw.h"

void outbyte(char c)
{
	// The time-out starts afresh for every character, so with no host on
	// the channel each character costs the full count and is then dropped
	// from the channel; the UART copy is always sent.
	u32 TimeoutCount = TIMEOUT_COUNT;
	for (;;) {
		TimeoutCount--;
		if (TimeoutCount == 0U)
			break;
		const u32 Reg = (u32)mfsr(MDCCSR_EL0);
		if ((Reg & DCC_TX_FULL) == 0U) {
			mtsr(DBGDTRTX_EL0, (u8)c);
			break;
		}
	}
	KUartPso_SendByte(STDOUT_BASEADDRESS, (u8)c);
}
