// Time base: the generic timer's physical count, driven by the SoC's system
// counter module.
#pragma once

#include "kov_types.h"
#include "kparameters.h"

typedef u64 KTime;

#define COUNTS_PER_SECOND KPAR_CPU_CORTEXA72_0_TIMESTAMP_CLK_FREQ
// Rounded to the nearest whole count: 100, not 99.
#define COUNTS_PER_USECOND ((COUNTS_PER_SECOND + 500000U) / 1000000U)

#define KIOU_SCNTRS_CNT_CNTRL_REG (KPAR_PSO_SCNTRS_0_S_AXI_BASEADDR + KPAR_PSO_SCNTRS_0_CNTCR_OFFSET)
#define KIOU_SCNTRS_FREQ_REG (KPAR_PSO_SCNTRS_0_S_AXI_BASEADDR + KPAR_PSO_SCNTRS_0_BASEFREQ_OFFSET)
#define KIOU_SCNTRS_CNT_CNTRL_REG_EN_MASK 0x1U

void KTime_StartTimer(void);
void KTime_SetTime(KTime Kov_Time_Global);
void KTime_GetTime(KTime *Kov_Time_Global);
