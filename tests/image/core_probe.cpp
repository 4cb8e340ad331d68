// A stand-in for main, linked with the start-up modules into
// core_probe.elf: it makes the core take each exception the board's core
// takes (and a few accesses it must not fault on) and prints, one line per
// case, what the synchronous handler found in ESR_EL3, ELR_EL3, FAR_EL3 and
// SPSR_EL3. The instruction of each case has a global label (probe_*), so
// that the test reads the addresses the registers must hold from the
// image's symbols. The handler resumes at the case's end.
//
// Nothing before probe_fp is an FP/SIMD instruction: it takes the lazy FP
// trap of the run, whose ESR_EL3 and ELR_EL3 main reads afterwards.
#include "kov_cache.h"
#include "kov_exception.h"
#include "kov_io.h"
#include "kov_sysreg.h"
#define PROBE_CONSOLE_DCC
#include "probe_console.h"

extern "C" u8 FPUStatus;
extern "C" u8 FPUContext[];
extern "C" u8 *FPUContextBase;

// Addresses the cases reach: an invalid 2 MiB block of the tables, the
// console UART (a Device block, execute-never), Device memory no device
// answers (below and above 4 GiB).
#define HOLE 0xA0000000UL
#define UART 0xFF000000UL
#define VACANT_DEVICE 0x90000000UL
#define VACANT_DEVICE_HIGH 0x200000000UL
#define SYSTEM_COUNTER_CNTCR 0xFF140000UL   // bit 0: EN
#define GICD_IROUTER 0xF9006100UL          // GICD_IROUTER32: a 64-bit register

// What the handler saw; where it resumes and the SPSR_EL3 it returns with
// (0: as taken). The probe's own vectors (below) reach them by name.
extern "C" {
volatile u64 SeenEsr, SeenElr, SeenFar, SeenSpsr;
volatile u64 Taken;
volatile u64 Resume;
}
static volatile u64 NewSpsr;

// The translation tables of start-up: MMUTableL2 maps 0-0x13FFFFFFF in
// 2 MiB blocks. The cases below rewrite one descriptor at a time.
extern "C" u64 MMUTableL2[];
#define L2_OUTPUT 0x0000FFFFFFE00000ULL   // a block's output address
#define L2_DDR_LOW 0U                     // 0x0: DDR, Normal memory
#define L2_DEVICE (0x80000000UL >> 21)    // the programmable logic: Device memory

// Vectors of the probe's own for the cases taken with SP_EL0 selected:
// start-up's vector at VBAR_EL3 + 0x000 is its reset entry. The entry for
// the current level with SP_EL0 records what the firmware's handler
// records and returns to Resume; the SP_ELx entry parks the core (it must
// not be taken).
__asm__(".section .text.probe_vectors, \"ax\"\n"
	".balign 2048\n"
	".global probe_vectors\n"
	"probe_vectors:\n"
	"	b	probe_sp0_sync\n"
	".balign 0x200\n"
	"	b	.\n"
	"probe_sp0_sync:\n"
	"	stp	x0, x1, [sp, #-16]!\n"
	"	ldr	x1, =SeenEsr\n	mrs	x0, esr_el3\n	str	x0, [x1]\n"
	"	ldr	x1, =SeenElr\n	mrs	x0, elr_el3\n	str	x0, [x1]\n"
	"	ldr	x1, =SeenFar\n	mrs	x0, far_el3\n	str	x0, [x1]\n"
	"	ldr	x1, =SeenSpsr\n	mrs	x0, spsr_el3\n	str	x0, [x1]\n"
	"	ldr	x1, =Taken\n	ldr	x0, [x1]\n	add	x0, x0, #1\n	str	x0, [x1]\n"
	"	ldr	x1, =Resume\n	ldr	x0, [x1]\n	msr	elr_el3, x0\n	str	xzr, [x1]\n"
	"	ldp	x0, x1, [sp], #16\n"
	"	eret\n"
	"	.ltorg\n"
	".text\n");
extern "C" u8 probe_vectors[];

// A stack for SP_EL0, 16-byte aligned.
static u64 Sp0Stack[8] __attribute__((aligned(16)));

static inline void TlbiVa(UINTPTR Va)
{
	__asm__ __volatile__("tlbi vae3, %0" ::"r"(Va >> 12) : "memory");
}
static inline void TlbiVaLast(UINTPTR Va)
{
	__asm__ __volatile__("tlbi vale3, %0" ::"r"(Va >> 12) : "memory");
}
static inline void TlbiAllIs(void)
{
	__asm__ __volatile__("tlbi alle3is" ::: "memory");
}
static inline void TlbiAll(void)
{
	__asm__ __volatile__("tlbi alle3" ::: "memory");
}

// Normal memory for the unaligned accesses: eight known bytes.
static volatile u8 Bytes[16] __attribute__((aligned(16))) = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};

static void SyncProbe(void *Data)
{
	(void)Data;
	u64 Far;
	__asm__ __volatile__("mrs %0, FAR_EL3" : "=r"(Far));
	SeenEsr = mfsr(ESR_EL3);
	SeenElr = mfsr(ELR_EL3);
	SeenFar = Far;
	SeenSpsr = mfsr(SPSR_EL3);
	Taken = Taken + 1U;
	// An exception no case expects parks the core: the run stops at once,
	// naming it, instead of taking it again and again.
	if (Resume == 0U) {
		for (;;) {
		}
	}
	mtsr(ELR_EL3, Resume);
	if (NewSpsr != 0U)
		mtsr(SPSR_EL3, NewSpsr);
	Resume = 0U;
	NewSpsr = 0U;
}

static void Report(const char *Name, u64 Value)
{
	put(Name);
	putField("ESR", SeenEsr);
	putField("ELR", SeenElr);
	putField("FAR", SeenFar);
	putField("SPSR", SeenSpsr);
	putField("TAKEN", Taken);
	putField("VALUE", Value);
	put("\n");
	SeenEsr = SeenElr = SeenFar = SeenSpsr = 0U;
}

// One instruction at a global label, with Resume set to just past it.
#define CASE(label, insn, ...)                                                                     \
	__asm__ __volatile__("adr x9, 1f\n"                                                        \
			     "str x9, [%[resume]]\n"                                               \
			     ".global " label "\n" label ": " insn "\n"                            \
			     "1:\n" ::[resume] "r"(&Resume),                                      \
			     ##__VA_ARGS__                                                          \
			     : "x9", "x10", "x30", "memory")

// A load of Width bytes from Addr at probe_<label>, resumed past it.
#define LOAD(label, ldr, Addr)                                                                     \
	({                                                                                         \
		u64 v_ = 0;                                                                        \
		__asm__ __volatile__("adr x9, 1f\n"                                                \
				     "str x9, [%[resume]]\n"                                       \
				     ".global " label "\n" label ": " ldr "\n"                     \
				     "1:\n"                                                        \
				     : "+r"(v_)                                                    \
				     : [resume] "r"(&Resume), [a] "r"(Addr)                        \
				     : "x9", "memory");                                            \
		Resume = 0U;                                                                       \
		v_;                                                                                \
	})

__attribute__((destructor)) static void AtExit(void)
{
	put("EXIT SEQUENCE\n");
}

static u64 Counter(void)
{
	return mfsr(CNTPCT_EL0);
}

extern "C" int main(void)
{
	Kov_ExceptionRegisterHandler(KOV_EXCEPTION_ID_SYNC_INT, SyncProbe, nullptr);
	putHex("START_FPST", FPUStatus);
	putHex("START_CPTR", mfsr(CPTR_EL3));
	putHex("START_DAIF", mfsr(DAIF));

	// The lazy FP trap: taken at the first FP instruction, which then runs.
	u64 Sum;
	__asm__ __volatile__(".global probe_fp\nprobe_fp: fmov d0, %1\n"
			     "fadd d0, d0, d0\n"
			     "fmov %0, d0\n"
			     : "=r"(Sum)
			     : "r"(0x3FF8000000000000ULL)   // 1.5
			     : "v0");
	putHex("FP_ESR", mfsr(ESR_EL3));
	putHex("FP_ELR", mfsr(ELR_EL3));
	putHex("FP_SUM", Sum);
	putHex("FP_FPST", FPUStatus);
	putHex("FP_BASE", (u64)(FPUContextBase - FPUContext));
	putHex("FP_CPTR", mfsr(CPTR_EL3));

	// Exception-generating and undefined instructions.
	CASE("probe_svc", "svc #0x42");
	Report("SVC", 0);
	CASE("probe_brk", "brk #0x7");
	Report("BRK", 0);
	CASE("probe_hlt", "hlt #0x1");
	Report("HLT", 0);
	CASE("probe_udf", "udf #0x1");
	Report("UDF", 0);

	// Translation and permission faults.
	CASE("probe_hole_read", "ldr w10, [%[a]]", [a] "r"(HOLE));
	Report("HOLE_READ", 0);
	CASE("probe_hole_write", "str w10, [%[a], #4]", [a] "r"(HOLE));
	Report("HOLE_WRITE", 0);
	// FAR is the address the access used, not the aligned piece of it
	// that faulted.
	Report("HOLE_UNALIGNED", LOAD("probe_hole_unaligned", "ldr %w0, [%[a]]", HOLE + 1U));
	CASE("probe_exec_device", "blr %[a]", [a] "r"(UART));
	Report("EXEC_DEVICE", 0);
	CASE("probe_exec_hole", "blr %[a]", [a] "r"(HOLE));
	Report("EXEC_HOLE", 0);

	// Unaligned accesses: Normal memory takes them.
	Report("NORMAL_UNALIGNED32", LOAD("probe_normal32", "ldr %w0, [%[a]]", &Bytes[1]));
	Report("NORMAL_UNALIGNED64", LOAD("probe_normal64", "ldr %0, [%[a]]", &Bytes[3]));
	Report("DDR_UNALIGNED", LOAD("probe_ddr", "ldr %w0, [%[a]]", 0x1001UL));
	// Device memory: each width at an address one half of it off faults
	// on alignment; aligned, the access reaches the bus (nothing answers).
	Report("DEVICE16_OFF", LOAD("probe_dev16_off", "ldrh %w0, [%[a]]", VACANT_DEVICE + 1U));
	Report("DEVICE32_OFF", LOAD("probe_dev32_off", "ldr %w0, [%[a]]", VACANT_DEVICE + 2U));
	Report("DEVICE64_OFF", LOAD("probe_dev64_off", "ldr %0, [%[a]]", VACANT_DEVICE + 4U));
	Report("DEVICE8", LOAD("probe_dev8", "ldrb %w0, [%[a]]", VACANT_DEVICE + 1U));
	Report("DEVICE32_ALIGNED", LOAD("probe_dev32", "ldr %w0, [%[a]]", VACANT_DEVICE + 4U));
	Report("DEVICE_HIGH_OFF", LOAD("probe_dev_high", "ldr %w0, [%[a]]", VACANT_DEVICE_HIGH + 2U));

	// SCTLR_EL3.A: Normal memory too takes only aligned accesses.
	const u64 Sctlr = mfsr(SCTLR_EL3);
	mtsr(SCTLR_EL3, Sctlr | 0x2U);
	isb();
	Report("STRICT_UNALIGNED", LOAD("probe_strict", "ldr %w0, [%[a]]", &Bytes[1]));
	// With the MMU off every data access is to Device-nGnRnE memory,
	// which the data cache does not serve: what it holds dirty goes to
	// memory first, as the stack's lines must.
	Kov_DCacheFlush();
	mtsr(SCTLR_EL3, Sctlr & ~0x3U);
	isb();
	Report("MMU_OFF_UNALIGNED", LOAD("probe_mmu_off", "ldr %w0, [%[a]]", &Bytes[1]));
	// Past the core's 44 physical address bits: the address size fault
	// of level 0.
	Report("MMU_OFF_HIGH", LOAD("probe_mmu_off_high", "ldr %w0, [%[a]]", 1ULL << 44));
	mtsr(SCTLR_EL3, Sctlr);
	isb();

	// SPSR_EL3 holds the flags and masks at the fault; the handler's
	// SPSR_EL3 is what its ERET restores.
	u64 Nzcv;
	NewSpsr = 0x800003CDU;   // N; D, A, I, F masked; EL3h
	__asm__ __volatile__("msr nzcv, %[zc]\n"
			     "adr x9, 1f\n"
			     "str x9, [%[resume]]\n"
			     ".global probe_spsr\nprobe_spsr: ldr w10, [%[a]]\n"
			     "1: mrs %[nzcv], nzcv\n"
			     : [nzcv] "=r"(Nzcv)
			     : [zc] "r"(0x60000000UL), [resume] "r"(&Resume), [a] "r"(HOLE)
			     : "x9", "x10", "memory", "cc");
	const u64 DaifAfter = mfsr(DAIF);
	Report("SPSR", Nzcv | DaifAfter);

	// Exclusives and acquire/release need their alignment in Normal
	// memory too; a branch to an address not word-aligned takes the PC
	// alignment fault at that address.
	Report("LDAR_UNALIGNED", LOAD("probe_ldar", "ldar %w0, [%[a]]", &Bytes[1]));
	Report("LDXR_UNALIGNED", LOAD("probe_ldxr", "ldxr %w0, [%[a]]", &Bytes[2]));
	CASE("probe_stlr", "stlr w10, [%[a]]", [a] "r"(&Bytes[1]));
	Report("STLR_UNALIGNED", 0);
	CASE("probe_pc_align", "adr x10, probe_pc_align + 6\nblr x10");
	Report("PC_ALIGNMENT", 0);

	// DDR mapped as Device memory takes only aligned accesses.
	const u64 DdrBlock = MMUTableL2[1];
	MMUTableL2[1] = (MMUTableL2[L2_DEVICE] & ~L2_OUTPUT) | 0x200000U;
	dsb();
	TlbiVa(0x200000U);
	dsb();
	isb();
	Report("DDR_DEVICE", LOAD("probe_ddr_device", "ldr %w0, [%[a]]", 0x200001UL));
	MMUTableL2[1] = DdrBlock;
	dsb();
	TlbiVa(0x200000U);
	dsb();
	isb();

	// The TLB: a walk that faulted is never held; a valid entry is held
	// until a TLBI drops it (one access through it once its descriptor
	// has changed: the run's one TLB hazard).
	Kov_Out32(0x1100U, 0xAAAA0001U);
	Kov_Out32(0x201100U, 0xBBBB0002U);
	const u64 Normal = MMUTableL2[L2_DDR_LOW] & ~L2_OUTPUT;
	volatile u64 *const Hole = &MMUTableL2[HOLE >> 21];
	*Hole = Normal;
	dsb();
	isb();
	Report("TLB_FAULT_NOT_HELD", Kov_In32(HOLE + 0x1100U));
	*Hole = Normal | 0x200000U;
	dsb();
	isb();
	Report("TLB_STALE", Kov_In32(HOLE + 0x1100U));
	TlbiVa(HOLE);
	dsb();
	isb();
	Report("TLB_VAE3", Kov_In32(HOLE + 0x1100U));
	*Hole = Normal;
	dsb();
	TlbiAllIs();
	dsb();
	isb();
	Report("TLB_ALLE3IS", Kov_In32(HOLE + 0x1100U));
	*Hole = 0U;
	dsb();
	TlbiVaLast(HOLE);
	dsb();
	isb();
	Report("TLB_VALE3", LOAD("probe_tlb_vale3", "ldr %w0, [%[a]]", HOLE + 0x1100U));

	// TCR_EL3.PS above the core's 44 bits is taken as 44: an output
	// address of 2^44 is an address size fault.
	u64 Tcr;
	__asm__ __volatile__("mrs %0, tcr_el3" : "=r"(Tcr));
	__asm__ __volatile__("msr tcr_el3, %0" ::"r"((Tcr & ~(7ULL << 16)) | (5ULL << 16)));
	*Hole = Normal | (1ULL << 44);
	dsb();
	TlbiAll();
	dsb();
	isb();
	Report("PS_ABOVE_44", LOAD("probe_ps", "ldr %w0, [%[a]]", HOLE));
	*Hole = 0U;
	__asm__ __volatile__("msr tcr_el3, %0" ::"r"(Tcr));
	dsb();
	TlbiAll();
	dsb();
	isb();

	// A 64-bit access to a device register through a read-only, then an
	// invalid, mapping: the fault is taken and the device never sees it
	// (the GIC's log stays empty).
	volatile u64 *const Gicd = &MMUTableL2[GICD_IROUTER >> 21];
	const u64 GicdBlock = *Gicd;
	*Gicd = GicdBlock | (1ULL << 7);   // AP[2]: read-only
	dsb();
	TlbiVa(GICD_IROUTER);
	dsb();
	isb();
	CASE("probe_wide_ro", "str x10, [%[a]]", [a] "r"(GICD_IROUTER));
	Report("WIDE_READ_ONLY", 0);
	*Gicd = 0U;
	dsb();
	TlbiVa(GICD_IROUTER);
	dsb();
	isb();
	Report("WIDE_INVALID", LOAD("probe_wide_invalid", "ldr %0, [%[a]]", GICD_IROUTER));
	*Gicd = GicdBlock;
	dsb();
	TlbiVa(GICD_IROUTER);
	dsb();
	isb();

	// With SP_EL0 selected an exception is taken to VBAR_EL3 + 0x000 with
	// SPSR_EL3.M EL3t, on SP_EL3; SCTLR_EL3.SA checks the SP an access
	// uses as its base.
	const u64 Vbar = mfsr(VBAR_EL3);
	mtsr(VBAR_EL3, (UINTPTR)probe_vectors);
	isb();
	__asm__ __volatile__("msr spsel, #0\n"
			     "mov sp, %[sp0]\n"
			     "adr x9, 1f\n"
			     "str x9, [%[resume]]\n"
			     ".global probe_sp0\nprobe_sp0: ldr w10, [%[a]]\n"
			     "1: msr spsel, #1\n" ::[sp0] "r"(&Sp0Stack[8]),
			     [resume] "r"(&Resume), [a] "r"(HOLE)
			     : "x9", "x10", "memory");
	Report("SP_EL0", 0);
	__asm__ __volatile__("msr spsel, #0\n"
			     "mov sp, %[sp0]\n"
			     "adr x9, 1f\n"
			     "str x9, [%[resume]]\n"
			     ".global probe_sp_align\nprobe_sp_align: ldr x10, [sp]\n"
			     "1: msr spsel, #1\n" ::[sp0] "r"((u8 *)&Sp0Stack[4] + 8),
			     [resume] "r"(&Resume)
			     : "x9", "x10", "memory");
	Report("SP_ALIGNMENT", 0);
	mtsr(VBAR_EL3, Vbar);
	isb();

	// A wfe after sevl finds the event register set and goes on (a core
	// parked there would stop the run).
	__asm__ __volatile__("sevl\nwfe\n");
	put("WFE_AFTER_SEVL\n");

	// Instructions short of a whole counter tick carry over to the next
	// block: 1,920 turns of a seven-instruction loop are 560 ticks (the
	// system counter started first); each block alone is short of one.
	Kov_Out32(SYSTEM_COUNTER_CNTCR, 1U);
	const u64 Before = Counter();
	u64 Turns = 1920U, Scratch = 0U;
	__asm__ __volatile__("1: add %1, %1, #1\n"
			     "add %1, %1, #1\n"
			     "add %1, %1, #1\n"
			     "add %1, %1, #1\n"
			     "add %1, %1, #1\n"
			     "subs %0, %0, #1\n"
			     "b.ne 1b\n"
			     : "+r"(Turns), "+r"(Scratch)::"cc");
	putHex("LOOP_TICKS", Counter() - Before);
	return 0;
}
