// A stand-in for main, linked with the start-up modules into boot_probe.elf
// and run on an emulated Cortex-A72 board of QEMU's with this SoC's on-chip
// memory, console UART and DDR where this board has them. It reports
// over the UART what start-up left behind, then takes the FP trap, reads
// DDR and finally loads from an unmapped range, which must fault into the
// synchronous handler.
//
// Interrupts are driven by a group-0 SGI from the GICv3 to this core, taken
// as an FIQ at EL3, with a handler registered as IRQ (served on the FIQ
// path) that uses every FP/SIMD register: once before main has used FP, and
// once while main holds live values in all 32 registers.
//
// The emulator's loader zero-fills .bss, so the first pass dirties it and
// enters _boot again, as a warm restart: the report comes from the second
// pass, after start-up has had a .bss to clear.
#include "kov_exception.h"
#include "kov_io.h"
#include "kov_sysreg.h"
#include "probe_console.h"

// GICv3 of the SoC: distributor and core 0's redistributor.
#define GICD_CTLR 0xF9000000U
#define GICD_CTLR_GRP0_ARE 0x31U            // EnableGrp0, ARE_S, ARE_NS
#define GICR_WAKER 0xF9080014U
#define GICR_WAKER_PROCESSOR_SLEEP 0x2U
#define GICR_WAKER_CHILDREN_ASLEEP 0x4U
#define GICR_ISENABLER0 0xF9090100U         // SGI_base + 0x100
#define ICC_SRE_EL3_ENABLE 0xFU             // SRE, DFB, DIB, Enable
#define SGI0_TO_CORE0 0x1U                  // INTID 0, target list core 0

extern "C" u8 FPUStatus;
extern "C" u8 FPUContext[];
extern "C" u8 *FPUContextBase;

// volatile: read from memory, not folded to their initial values.
static volatile u32 ZeroWord;       // .bss
static volatile u32 DataWord = 0x5AA5C33CU;  // .data
static u32 CtorWord;
// .data (a non-zero initial value keeps it out of .bss): kept across the
// restart.
static volatile u32 Passes = 1U;

extern "C" [[noreturn]] void _boot(void);

struct SetAtStart {
	SetAtStart() { CtorWord = 0xC0DEU; }
};
static SetAtStart setAtStart;       // .init_array

static volatile double FactorA = 1.5;
static volatile double FactorB = 2.25;

// Control and status values main sets before the second interrupt: FPCR
// AHP, DN, FZ and RMode 3; FPSR QC, IDC and the five cumulative flags.
#define FPCR_MAIN 0x07C00000U
#define FPSR_MAIN 0x0800009FU

// Acknowledges the SGI and overwrites every FP/SIMD register, FPCR and
// FPSR.
static void InterruptProbe(void *Data)
{
	const u64 Iar = mfsr(ICC_IAR0_EL1);
	__asm__ __volatile__(".irp n, 0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31\n"
			     "movi v\\n\\().16b, #0xEE\n"
			     ".endr\n"
			     "msr fpcr, xzr\n"
			     "msr fpsr, xzr\n" ::
				     : "v0", "v1", "v2", "v3", "v4", "v5", "v6", "v7", "v8", "v9", "v10",
				       "v11", "v12", "v13", "v14", "v15", "v16", "v17", "v18", "v19", "v20",
				       "v21", "v22", "v23", "v24", "v25", "v26", "v27", "v28", "v29", "v30",
				       "v31");
	(*(volatile u32 *)Data)++;
	mtsr(ICC_EOIR0_EL1, Iar);
}

static volatile u32 InterruptCalls;

static void SetUpSgi(void)
{
	mtsr(ICC_SRE_EL3, ICC_SRE_EL3_ENABLE);
	isb();
	Kov_Out32(GICD_CTLR, GICD_CTLR_GRP0_ARE);
	Kov_Out32(GICR_WAKER, Kov_In32(GICR_WAKER) & ~GICR_WAKER_PROCESSOR_SLEEP);
	while ((Kov_In32(GICR_WAKER) & GICR_WAKER_CHILDREN_ASLEEP) != 0U) {
	}
	Kov_Out32(GICR_ISENABLER0, 1U);  // SGI 0, group 0 and priority 0 from reset
	mtsr(ICC_PMR_EL1, 0xFFU);
	mtsr(ICC_IGRPEN0_EL1, 1U);
	isb();
	Kov_ExceptionRegisterHandler(KOV_EXCEPTION_ID_IRQ_INT, InterruptProbe, (void *)&InterruptCalls);
}

// Fills v0-v31 with their own numbers and sets FPCR and FPSR, lets the
// pending FIQ in, and stores the registers as the interrupted code finds
// them afterwards (Ctl: FPCR, FPSR); FPCR and FPSR are then cleared. Not
// inlined: its clobbers make the caller save d8-d15, an FP use of its own.
__attribute__((noinline)) static void FpAcrossInterrupt(u8 (*Regs)[16], u64 *Ctl)
{
	mtsr(ICC_SGI0R_EL1, SGI0_TO_CORE0);
	isb();
	u64 Scratch;
	__asm__ __volatile__(".irp n, 0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31\n"
			     "movi v\\n\\().16b, #(\\n + 1)\n"
			     ".endr\n"
			     "msr fpcr, %[fpcr]\n"
			     "msr fpsr, %[fpsr]\n"
			     "msr daifclr, #1\n"
			     "isb\n"
			     "msr daifset, #1\n"
			     ".irp n, 0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31\n"
			     "str q\\n, [%[regs], #(\\n * 16)]\n"
			     ".endr\n"
			     "mrs %[t], fpcr\n"
			     "str %[t], [%[ctl]]\n"
			     "mrs %[t], fpsr\n"
			     "str %[t], [%[ctl], #8]\n"
			     "msr fpcr, xzr\n"
			     "msr fpsr, xzr\n"
			     : [t] "=&r"(Scratch)
			     : [regs] "r"(Regs), [ctl] "r"(Ctl), [fpcr] "r"((u64)FPCR_MAIN),
			       [fpsr] "r"((u64)FPSR_MAIN)
			     : "memory", "v0", "v1", "v2", "v3", "v4", "v5", "v6", "v7", "v8", "v9",
			       "v10", "v11", "v12", "v13", "v14", "v15", "v16", "v17", "v18", "v19",
			       "v20", "v21", "v22", "v23", "v24", "v25", "v26", "v27", "v28", "v29",
			       "v30", "v31");
}

static void SyncProbe(void *Data)
{
	(void)Data;
	putHex("SYNC_ESR", mfsr(ESR_EL3));
	put("END\n");
	Kov_HaltCore();
}

extern "C" int main(void)
{
	if (Passes == 1U) {
		Passes = 2U;
		ZeroWord = 0xDEADBEEFU;
		put("RESTART\n");
		_boot();
	}
	putHex("PASSES", Passes);
	putHex("MIDR", mfsr(MIDR_EL1));
	putHex("EL", mfsr(CURRENTEL) >> 2);
	putHex("SCTLR", mfsr(SCTLR_EL3));
	putHex("DAIF", mfsr(DAIF));
	putHex("PMCR_E", mfsr(PMCR_EL0) & 1U);
	putHex("BSS", ZeroWord);
	putHex("DATA", DataWord);
	putHex("CTOR", CtorWord);
	putHex("FPST0", FPUStatus);
	putHex("CPTR0", mfsr(CPTR_EL3));
	// An interrupt handler makes the first FP use of the run.
	SetUpSgi();
	mtsr(ICC_SGI0R_EL1, SGI0_TO_CORE0);
	isb();
	Kov_ExceptionEnable();
	isb();
	Kov_ExceptionDisable();
	putHex("IRQ1", InterruptCalls);
	putHex("FPST_IRQ", FPUStatus);
	putHex("CPTR_IRQ", mfsr(CPTR_EL3));
	putHex("BASE_IRQ", (u64)(FPUContextBase - FPUContext));
	// The first FP instruction traps once and then runs.
	const double Product = FactorA * FactorB * 8.0;
	putHex("FP", (u64)Product);
	putHex("FPST1", FPUStatus);
	putHex("CPTR1", mfsr(CPTR_EL3));
	putHex("FP2", (u64)(FactorA * 4.0));
	// Main's FP registers survive an interrupt handler that uses them all.
	static u8 Regs[32][16];
	static u64 Ctl[2];
	FpAcrossInterrupt(Regs, Ctl);
	u32 Wrong = 0U;
	for (u32 r = 0U; r < 32U; r++)
		for (u32 b = 0U; b < 16U; b++)
			Wrong += (Regs[r][b] != (u8)(r + 1U)) ? 1U : 0U;
	putHex("IRQ2", InterruptCalls);
	putHex("FPKEPT_WRONG", Wrong);
	putHex("FPCR_KEPT", Ctl[0]);
	putHex("FPSR_KEPT", Ctl[1]);
	putHex("BASE_IRQ2", (u64)(FPUContextBase - FPUContext));
	// Both DDR windows are mapped as memory.
	(void)Kov_In32(0x0U);
	put("DDR0 OK\n");
	(void)Kov_In32(0x800000000ULL);
	put("DDR1 OK\n");
	Kov_ExceptionRegisterHandler(KOV_EXCEPTION_ID_SYNC_INT, SyncProbe, nullptr);
	putHex("UNMAPPED", Kov_In32(0xA0000000U));
	put("NOFAULT\n");
	return 0;
}
