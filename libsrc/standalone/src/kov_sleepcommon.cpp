/*
 * Spins until CNTPCT_EL0 reaches a deadline computed in 64 bits.
 */
#include "kov_sleepcommon.h"
#include "ktime_l.h"
#include "kov_sysreg.h"

void sleep_common(u32 n, u32 count)
{
	KTime_StartTimer();
	const u64 end = mfsr(CNTPCT_EL0) + (u64)n * (u64)count;
	while (mfsr(CNTPCT_EL0) < end) {
	}
}
