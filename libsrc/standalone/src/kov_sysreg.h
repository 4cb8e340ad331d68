// Arm system registers and special instructions of the Cortex-A72 at EL3.
//
//   u64 v = mfsr(MDCCSR_EL0);     MRS of a named register
//   mtsr(DBGDTRTX_EL0, ch);       MSR
//   dsb(); isb(); dmb();          barriers (full system / inner shareable)
//   dc(CISW, setway); ic(IALLU); tlbi(ALLE3);
//   Kov_HaltCore();               stop this core for good
//   daifset(1); daifclr(4);       mask / unmask D(8) A(4) I(2) F(1) in DAIF
//
// On the target these are inline assembly. In the sandbox they reach the
// emulated core, which keeps the register values, the cache geometry, the
// counter and debug channel, and a log of maintenance operations.
#pragma once

#include "kov_types.h"

// Every register the firmware names. On the target each one maps to its
// assembler spelling below; implementation-defined registers of the
// Cortex-A72 and the GICv3 CPU interface are spelled by their encoding.
#define KOV_SYSREG_LIST(X)                                                   \
	X(MDCCSR_EL0)                                          \
	X(DBGDTRTX_EL0)                                      \
	X(DBGDTRRX_EL0)                                      \
	X(CNTPCT_EL0)                                          \
	X(CNTFRQ_EL0)                                          \
	X(MPIDR_EL1)                                            \
	X(MIDR_EL1)                                              \
	X(CURRENTEL)                                            \
	X(SCTLR_EL3)                                            \
	X(CPTR_EL3)                                              \
	X(SCR_EL3)                                                \
	X(ESR_EL3)                                                \
	X(ELR_EL3)                                                \
	X(SPSR_EL3)                                              \
	X(VBAR_EL3)                                              \
	X(DAIF)                                                      \
	X(CLIDR_EL1)                                            \
	X(CSSELR_EL1)                                          \
	X(CCSIDR_EL1)                                          \
	X(CPUACTLR_EL1)                                     \
	X(CPUECTLR_EL1)                                     \
	X(PMCR_EL0)                                              \
	X(ICC_SRE_EL3)                                     \
	X(ICC_SRE_EL1)                                     \
	X(ICC_PMR_EL1)                                       \
	X(ICC_IGRPEN0_EL1)                                 \
	X(ICC_IGRPEN1_EL3)                                 \
	X(ICC_IAR0_EL1)                                     \
	X(ICC_EOIR0_EL1)                                    \
	X(ICC_SGI0R_EL1)

// Cache and TLB maintenance operations the firmware issues.
#define KOV_CACHEOP_LIST(X)                                                  \
	X(DC_CISW)                                                \
	X(DC_ISW)                                                  \
	X(DC_CIVAC)                                              \
	X(DC_IVAC)                                                \
	X(IC_IVAU)                                                \
	X(DC_CVAC)

#if defined(BOARDTEST_SANDBOX)

enum KovSysReg {
#define KOV_SYSREG_ENUM(name) KOV_SYSREG_##name,
	KOV_SYSREG_LIST(KOV_SYSREG_ENUM)
#undef KOV_SYSREG_ENUM
	KOV_SYSREG_COUNT
};

enum KovBarrier { KOV_BARRIER_DSB_SY, KOV_BARRIER_DSB_ISH, KOV_BARRIER_ISB, KOV_BARRIER_DMB_ISH };

enum KovCacheOp {
#define KOV_CACHEOP_ENUM(name) KOV_CACHEOP_##name,
	KOV_CACHEOP_LIST(KOV_CACHEOP_ENUM)
#undef KOV_CACHEOP_ENUM
	KOV_CACHEOP_IC_IALLU,
	KOV_CACHEOP_TLBI_ALLE3,
	KOV_CACHEOP_COUNT
};

u64 Kov_SimReadSysReg(KovSysReg Reg);
void Kov_SimWriteSysReg(KovSysReg Reg, u64 Value);
void Kov_SimBarrier(KovBarrier Kind);
void Kov_SimCacheOp(KovCacheOp Op, u64 Operand);
[[noreturn]] void Kov_SimHaltCore(const char *Where);

#define mfsr(reg) Kov_SimReadSysReg(KOV_SYSREG_##reg)
#define mtsr(reg, v) Kov_SimWriteSysReg(KOV_SYSREG_##reg, (u64)(v))
#define dsb() Kov_SimBarrier(KOV_BARRIER_DSB_SY)
#define dsb_ish() Kov_SimBarrier(KOV_BARRIER_DSB_ISH)
#define isb() Kov_SimBarrier(KOV_BARRIER_ISB)
#define dmb() Kov_SimBarrier(KOV_BARRIER_DMB_ISH)
#define dc(op, v) Kov_SimCacheOp(KOV_CACHEOP_DC_##op, (u64)(v))
#define ic(op) Kov_SimCacheOp(KOV_CACHEOP_IC_##op, 0)
#define ic_va(op, v) Kov_SimCacheOp(KOV_CACHEOP_IC_##op, (u64)(v))
#define tlbi(op) Kov_SimCacheOp(KOV_CACHEOP_TLBI_##op, 0)
#define Kov_HaltCore() Kov_SimHaltCore(__func__)
// DAIF holds the D, A, I and F masks in bits 9:6.
#define daifset(imm) mtsr(DAIF, mfsr(DAIF) | ((u64)(imm) << 6))
#define daifclr(imm) mtsr(DAIF, mfsr(DAIF) & ~((u64)(imm) << 6))

#else

// The register spelling has to be a string literal inside the asm statement,
// so each name maps to its spelling through a macro of its own.
#define KOV_ASMNAME_MDCCSR_EL0 "MDCCSR_EL0"
#define KOV_ASMNAME_DBGDTRTX_EL0 "DBGDTRTX_EL0"
#define KOV_ASMNAME_DBGDTRRX_EL0 "DBGDTRRX_EL0"
#define KOV_ASMNAME_CNTPCT_EL0 "CNTPCT_EL0"
#define KOV_ASMNAME_CNTFRQ_EL0 "CNTFRQ_EL0"
#define KOV_ASMNAME_MPIDR_EL1 "MPIDR_EL1"
#define KOV_ASMNAME_MIDR_EL1 "MIDR_EL1"
#define KOV_ASMNAME_CURRENTEL "CurrentEL"
#define KOV_ASMNAME_SCTLR_EL3 "SCTLR_EL3"
#define KOV_ASMNAME_CPTR_EL3 "CPTR_EL3"
#define KOV_ASMNAME_SCR_EL3 "SCR_EL3"
#define KOV_ASMNAME_ESR_EL3 "ESR_EL3"
#define KOV_ASMNAME_ELR_EL3 "ELR_EL3"
#define KOV_ASMNAME_SPSR_EL3 "SPSR_EL3"
#define KOV_ASMNAME_VBAR_EL3 "VBAR_EL3"
#define KOV_ASMNAME_DAIF "DAIF"
#define KOV_ASMNAME_CLIDR_EL1 "CLIDR_EL1"
#define KOV_ASMNAME_CSSELR_EL1 "CSSELR_EL1"
#define KOV_ASMNAME_CCSIDR_EL1 "CCSIDR_EL1"
#define KOV_ASMNAME_CPUACTLR_EL1 "S3_1_C15_C2_0"
#define KOV_ASMNAME_CPUECTLR_EL1 "S3_1_C15_C2_1"
#define KOV_ASMNAME_PMCR_EL0 "PMCR_EL0"
#define KOV_ASMNAME_ICC_SRE_EL3 "S3_6_C12_C12_5"
#define KOV_ASMNAME_ICC_SRE_EL1 "S3_0_C12_C12_5"
#define KOV_ASMNAME_ICC_PMR_EL1 "S3_0_C4_C6_0"
#define KOV_ASMNAME_ICC_IGRPEN0_EL1 "S3_0_C12_C12_6"
#define KOV_ASMNAME_ICC_IGRPEN1_EL3 "S3_6_C12_C12_7"
#define KOV_ASMNAME_ICC_IAR0_EL1 "S3_0_C12_C8_0"
#define KOV_ASMNAME_ICC_EOIR0_EL1 "S3_0_C12_C8_1"
#define KOV_ASMNAME_ICC_SGI0R_EL1 "S3_0_C12_C11_7"

#define mfsr(reg)                                                            \
	({                                                                   \
		u64 kov_v_;                                                  \
		__asm__ __volatile__("mrs %0, " KOV_ASMNAME_##reg            \
				     : "=r"(kov_v_)::"memory");              \
		kov_v_;                                                      \
	})
#define mtsr(reg, v)                                                         \
	__asm__ __volatile__("msr " KOV_ASMNAME_##reg ", %0" ::"r"((u64)(v)) \
			     : "memory")
#define dsb() __asm__ __volatile__("dsb sy" ::: "memory")
#define dsb_ish() __asm__ __volatile__("dsb ish" ::: "memory")
#define isb() __asm__ __volatile__("isb" ::: "memory")
#define dmb() __asm__ __volatile__("dmb ish" ::: "memory")
#define dc(op, v) __asm__ __volatile__("dc " #op ", %0" ::"r"((u64)(v)) : "memory")
#define ic(op) __asm__ __volatile__("ic " #op ::: "memory")
#define ic_va(op, v) __asm__ __volatile__("ic " #op ", %0" ::"r"((u64)(v)) : "memory")
#define tlbi(op) __asm__ __volatile__("tlbi " #op ::: "memory")
// The DAIFSet/DAIFClr forms change the masks in one instruction; imm must
// be a constant.
#define daifset(imm) __asm__ __volatile__("msr daifset, %0" ::"i"(imm) : "memory")
#define daifclr(imm) __asm__ __volatile__("msr daifclr, %0" ::"i"(imm) : "memory")

[[noreturn]] static inline void Kov_HaltCore(void)
{
	for (;;)
		__asm__ __volatile__("" ::: "memory");
}

#endif
