// Data and instruction cache control of the Cortex-A72 at EL3: the enable
// bits in SCTLR_EL3, whole-cache maintenance by set/way over the geometry
// CCSIDR_EL1 reports for each level, and maintenance of one line or of an
// address range by virtual address.
#pragma once

#include "kov_types.h"

#define KREG_CONTROL_DCACHE_BIT (1U << 2)   // SCTLR_EL3.C
#define KREG_CONTROL_ICACHE_BIT (1U << 12)  // SCTLR_EL3.I

// CPUACTLR_EL1 bits 15:13, the L1 data prefetch control.
#define L1_DATA_PREFETCH_CONTROL_MASK 0xE000U
#define L1_DATA_PREFETCH_CONTROL_SHIFT 13U

void Kov_DCacheEnable(void);
void Kov_DCacheDisable(void);
void Kov_DCacheInvalidate(void);
void Kov_DCacheInvalidateLine(INTPTR adr);
void Kov_DCacheInvalidateRange(INTPTR adr, INTPTR len);
void Kov_DCacheFlushRange(INTPTR adr, INTPTR len);
void Kov_DCacheFlush(void);
void Kov_DCacheFlushLine(INTPTR adr);

void Kov_ICacheEnable(void);
void Kov_ICacheDisable(void);
void Kov_ICacheInvalidate(void);
void Kov_ICacheInvalidateLine(INTPTR adr);
void Kov_ICacheInvalidateRange(INTPTR adr, INTPTR len);

void Kov_ConfigureL1Prefetch(u8 num);
