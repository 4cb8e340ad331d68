#include "kov_cache.h"

#include "kov_assert.h"
#include "kov_sysreg.h"

namespace {

// Line length the line and range operations assume (the Cortex-A72's, at
// every level).
constexpr INTPTR cacheline = 64;
// DAIF.I and DAIF.F: IRQ and FIQ masked.
constexpr u64 IrqFiqMask = 0xC0U;

// CSSELR_EL1 values: level 1 data, level 1 instruction, level 2 unified.
constexpr u64 SelL1Data = 0U;
constexpr u64 SelL1Instr = 1U;
constexpr u64 SelL2 = 2U;

enum class SetWay { CleanInvalidate, Invalidate };

// Masks IRQ and FIQ and returns the mask state to restore.
inline u64 MaskInterrupts()
{
	const u64 currmask = mfsr(DAIF);
	mtsr(DAIF, currmask | IrqFiqMask);
	return currmask;
}

inline void RestoreInterrupts(u64 currmask)
{
	mtsr(DAIF, currmask);
}

// One set/way walk of the level that CsSelr selects: ways in the outer loop,
// sets in the inner one, the operand built as the DC ISW/CISW encoding wants
// it (way in the top bits, set scaled by the line length, level at bit 1).
// Inlined into its callers, so that Kov_DCacheDisable stays a leaf whose
// values all live in registers: once SCTLR_EL3.C is clear a stack access
// would bypass dirty lines still held in the cache.
__attribute__((always_inline)) inline void WalkLevel(u64 CsSelr, u32 CacheLevel, SetWay Op)
{
	mtsr(CSSELR_EL1, CsSelr);
	isb();
	const u64 CsId = mfsr(CCSIDR_EL1);
	const u32 NumWays = (u32)((CsId >> 3) & 0x3FFU) + 1U;
	const u32 NumSet = (u32)((CsId >> 13) & 0x7FFFU) + 1U;
	const u32 LineSize = 1U << ((CsId & 0x7U) + 4U);
	// Bit position of the way number: 31 for two ways, 28 for sixteen.
	const u32 WayAdjust = (u32)__builtin_clzll((u64)NumWays) - 31U;

	for (u32 Way = 0U; Way < NumWays; Way++) {
		for (u32 Set = 0U; Set < NumSet; Set++) {
			// The way is shifted as a 64-bit value and the operand
			// kept to its 32 bits.
			const u32 C7Reg = (u32)((u64)Way << WayAdjust) | (Set * LineSize) | (CacheLevel << 1);
			if (Op == SetWay::CleanInvalidate)
				dc(CISW, C7Reg);
			else
				dc(ISW, C7Reg);
		}
	}
}

// Both data cache levels, each walk completed by a DSB.
__attribute__((always_inline)) inline void WalkDataLevels(SetWay Op)
{
	WalkLevel(SelL1Data, 0U, Op);
	dsb();
	WalkLevel(SelL2, 1U, Op);
	dsb();
}

inline void InvalidateICacheAll()
{
	mtsr(CSSELR_EL1, SelL1Instr);
	dsb();
	ic(IALLU);
	dsb();
}

inline INTPTR LineOf(INTPTR adr)
{
	return adr & ~(cacheline - 1);
}

// End of [adr, adr + len), formed without signed overflow.
inline INTPTR RangeEnd(INTPTR adr, INTPTR len)
{
	return (INTPTR)((UINTPTR)adr + (UINTPTR)len);
}

} // namespace

void Kov_DCacheEnable(void)
{
	const u64 CtrlReg = mfsr(SCTLR_EL3);
	if ((CtrlReg & KREG_CONTROL_DCACHE_BIT) != 0U)
		return;
	Kov_DCacheInvalidate();
	// SCTLR_EL3 is carried as its low 32 bits; the upper half is RES0.
	mtsr(SCTLR_EL3, (u32)CtrlReg | KREG_CONTROL_DCACHE_BIT);
}

// No interrupt masking here and nothing but registers from the moment C is
// cleared to the end of the clean: the walk runs with the cache no longer
// allocating, and a spill to the stack would go around lines still dirty.
void Kov_DCacheDisable(void)
{
	dsb();
	const u64 CtrlReg = mfsr(SCTLR_EL3);
	mtsr(SCTLR_EL3, (u32)CtrlReg & ~KREG_CONTROL_DCACHE_BIT);
	dsb();
	WalkDataLevels(SetWay::CleanInvalidate);
	tlbi(ALLE3);
	dsb();
	isb();
}

void Kov_DCacheInvalidate(void)
{
	const u64 currmask = MaskInterrupts();
	WalkDataLevels(SetWay::Invalidate);
	RestoreInterrupts(currmask);
}

void Kov_DCacheFlush(void)
{
	const u64 currmask = MaskInterrupts();
	WalkDataLevels(SetWay::CleanInvalidate);
	RestoreInterrupts(currmask);
}

void Kov_DCacheInvalidateLine(INTPTR adr)
{
	const u64 currmask = MaskInterrupts();
	mtsr(CSSELR_EL1, SelL1Data);
	const INTPTR line = LineOf(adr);
	dc(CIVAC, line);
	dsb();
	mtsr(CSSELR_EL1, SelL2);
	dc(IVAC, line);
	dsb();
	RestoreInterrupts(currmask);
}

void Kov_DCacheFlushLine(INTPTR adr)
{
	const u64 currmask = MaskInterrupts();
	mtsr(CSSELR_EL1, SelL1Data);
	const INTPTR line = LineOf(adr);
	dc(CIVAC, line);
	dsb();
	mtsr(CSSELR_EL1, SelL2);
	dc(CIVAC, line);
	dsb();
	RestoreInterrupts(currmask);
}

// Clean and invalidate, not invalidate only: a partly covered first or last
// line may hold data the core wrote next to the range, which must reach
// memory rather than be discarded.
void Kov_DCacheInvalidateRange(INTPTR adr, INTPTR len)
{
	const u64 currmask = MaskInterrupts();
	if (len != 0) {
		const INTPTR end = RangeEnd(adr, len);
		for (INTPTR line = LineOf(adr); line < end; line += cacheline)
			dc(CIVAC, line);
	}
	dsb();
	RestoreInterrupts(currmask);
}

void Kov_DCacheFlushRange(INTPTR adr, INTPTR len)
{
	Kov_DCacheInvalidateRange(adr, len);
}

void Kov_ICacheEnable(void)
{
	const u64 CtrlReg = mfsr(SCTLR_EL3);
	if ((CtrlReg & KREG_CONTROL_ICACHE_BIT) != 0U)
		return;
	const u64 currmask = MaskInterrupts();
	InvalidateICacheAll();
	RestoreInterrupts(currmask);
	mtsr(SCTLR_EL3, (u32)CtrlReg | KREG_CONTROL_ICACHE_BIT);
}

void Kov_ICacheDisable(void)
{
	const u64 CtrlReg = mfsr(SCTLR_EL3);
	const u64 currmask = MaskInterrupts();
	InvalidateICacheAll();
	RestoreInterrupts(currmask);
	mtsr(SCTLR_EL3, (u32)CtrlReg & ~KREG_CONTROL_ICACHE_BIT);
}

void Kov_ICacheInvalidate(void)
{
	const u64 currmask = MaskInterrupts();
	InvalidateICacheAll();
	RestoreInterrupts(currmask);
}

void Kov_ICacheInvalidateLine(INTPTR adr)
{
	const u64 currmask = MaskInterrupts();
	mtsr(CSSELR_EL1, SelL1Instr);
	ic_va(IVAU, LineOf(adr));
	dsb();
	RestoreInterrupts(currmask);
}

void Kov_ICacheInvalidateRange(INTPTR adr, INTPTR len)
{
	const u64 currmask = MaskInterrupts();
	if (len != 0) {
		const INTPTR end = RangeEnd(adr, len);
		INTPTR tempadr = LineOf(adr);
		mtsr(CSSELR_EL1, SelL1Instr);
		while (tempadr < end) {
			ic_va(IVAU, tempadr);
			tempadr += cacheline;
		}
	}
	dsb();
	RestoreInterrupts(currmask);
}

// The field is three bits wide: a larger value would also set bits 16 and
// up of CPUACTLR_EL1, other implementation-defined controls, so it is a
// programming error and refused like any other bad argument.
void Kov_ConfigureL1Prefetch(u8 num)
{
	Kov_AssertVoid(num <= (L1_DATA_PREFETCH_CONTROL_MASK >> L1_DATA_PREFETCH_CONTROL_SHIFT));
	u64 val = mfsr(CPUACTLR_EL1);
	val &= ~(u64)L1_DATA_PREFETCH_CONTROL_MASK;
	val |= (u64)num << L1_DATA_PREFETCH_CONTROL_SHIFT;
	mtsr(CPUACTLR_EL1, val);
}
