#include "ktime_l.h"
#include "kov_io.h"
#include "kov_sysreg.h"

void KTime_StartTimer(void)
{
	// Earlier firmware may have started the counter already; its frequency
	// register is written only on the first enabling.
	if ((Kov_In32(KIOU_SCNTRS_CNT_CNTRL_REG) & KIOU_SCNTRS_CNT_CNTRL_REG_EN_MASK) != 0U)
		return;
	Kov_Out32(KIOU_SCNTRS_FREQ_REG, KPAR_CPU_CORTEXA72_0_TIMESTAMP_CLK_FREQ);
	Kov_Out32(KIOU_SCNTRS_CNT_CNTRL_REG, KIOU_SCNTRS_CNT_CNTRL_REG_EN_MASK);
}

void KTime_SetTime(KTime Kov_Time_Global)
{
	// The physical count cannot be set from EL3 on this SoC.
	(void)Kov_Time_Global;
}

void KTime_GetTime(KTime *Kov_Time_Global)
{
	KTime_StartTimer();
	*Kov_Time_Global = mfsr(CNTPCT_EL0);
}
