// A stand-in for main, linked with the start-up modules into boot_probe.elf
// and run on an emulated Cortex-A72 board (QEMU's xlnx-versal-virt, whose
// on-chip memory, UART and DDR sit where this board has them). It reports
// over the UART what start-up left behind, then takes the FP trap, reads
// DDR and finally loads from an unmapped range, which must fault into the
// synchronous handler.
//
// The emulator's loader zero-fills .bss, so the first pass dirties it and
// enters _boot again, as a warm restart: the report comes from the second
// pass, after start-up has had a .bss to clear.
#include "kov_exception.h"
#include "kov_io.h"
#include "kov_sysreg.h"

#define UART_DR 0xFF000000U
#define UART_FR 0xFF000018U
#define UART_FR_TXFF 0x20U

extern "C" u8 FPUStatus;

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

static void put(const char *s)
{
	for (; *s != '\0'; s++) {
		while ((Kov_In32(UART_FR) & UART_FR_TXFF) != 0U) {
		}
		Kov_Out32(UART_DR, (u32)(u8)*s);
	}
}

static void putHex(const char *name, u64 value)
{
	char buf[19];
	buf[0] = ' ';
	for (int i = 0; i < 16; i++) {
		const u32 nibble = (u32)(value >> (60 - 4 * i)) & 0xFU;
		buf[1 + i] = (char)(nibble < 10U ? '0' + nibble : 'A' + nibble - 10U);
	}
	buf[17] = '\n';
	buf[18] = '\0';
	put(name);
	put(buf);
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
	putHex("EL", mfsr(CURRENTEL) >> 2);
	putHex("SCTLR", mfsr(SCTLR_EL3));
	putHex("DAIF", mfsr(DAIF));
	putHex("PMCR_E", mfsr(PMCR_EL0) & 1U);
	putHex("BSS", ZeroWord);
	putHex("DATA", DataWord);
	putHex("CTOR", CtorWord);
	putHex("FPST0", FPUStatus);
	putHex("CPTR0", mfsr(CPTR_EL3));
	// The first FP instruction traps once and then runs.
	const double Product = FactorA * FactorB * 8.0;
	putHex("FP", (u64)Product);
	putHex("FPST1", FPUStatus);
	putHex("CPTR1", mfsr(CPTR_EL3));
	putHex("FP2", (u64)(FactorA * 4.0));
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
