// Options and the bus clock.
#include "kiicps.h"

// Which control bit carries each option. Repeated start is kept in the
// record (HOLD is set per transfer), so its entry is never written to CR.
static const KIicPs_OptionsMap OptionsTable[] = {
	{KIICPS_7_BIT_ADDR_OPTION, KIICPS_CR_NEA_MASK},
	{KIICPS_10_BIT_ADDR_OPTION, KIICPS_CR_NEA_MASK},
	{KIICPS_SLAVE_MON_OPTION, KIICPS_CR_SLVMON_MASK},
	{KIICPS_REP_START_OPTION, KIICPS_CR_HOLD_MASK},
};
#define KIICPS_NUM_OPTIONS (sizeof(OptionsTable) / sizeof(OptionsTable[0]))

// Fast-mode and standard-mode ceilings the divisor search aims below.
#define KIICPS_MAX_FAST_HZ 384600U
#define KIICPS_STD_LOW_HZ 90001U
#define KIICPS_STD_HIGH_HZ 100000U
#define KIICPS_STD_TARGET_HZ 90000U
// SCL period in input clocks is 22 x (DivA + 1) x (DivB + 1).
#define KIICPS_SCL_CLOCKS 22U

static s32 ChangeOptions(KIicPs *InstancePtr, u32 Options, s32 Set)
{
	const UINTPTR Base = InstancePtr->Config.BaseAddress;
	u32 Cr = KIicPs_ReadReg(Base, KIICPS_CR_OFFSET);

	for (u32 Index = 0U; Index < KIICPS_NUM_OPTIONS; Index++) {
		const u32 Option = OptionsTable[Index].Option;
		if ((Options & Option) == 0U)
			continue;
		if (Option == KIICPS_REP_START_OPTION) {
			InstancePtr->IsRepeatedStart = Set;
		} else if (Option == KIICPS_10_BIT_ADDR_OPTION || Option == KIICPS_7_BIT_ADDR_OPTION) {
			// NEA set = normal 7-bit addressing; clearing one width selects the other.
			const s32 TenBit = (Option == KIICPS_10_BIT_ADDR_OPTION) ? Set : !Set;
			if (TenBit != 0)
				Cr &= ~KIICPS_CR_NEA_MASK;
			else
				Cr |= KIICPS_CR_NEA_MASK;
			InstancePtr->Is10BitAddr = TenBit;
		} else if (Set != 0) {
			Cr |= OptionsTable[Index].Mask;
		} else {
			Cr &= ~OptionsTable[Index].Mask;
		}
	}

	KIicPs_WriteReg(Base, KIICPS_CR_OFFSET, Cr);
	InstancePtr->Options = KIicPs_GetOptions(InstancePtr);
	return KST_SUCCESS;
}

s32 KIicPs_SetOptions(KIicPs *InstancePtr, u32 Options)
{
	Kov_AssertNonvoid(InstancePtr != nullptr);
	Kov_AssertNonvoid(InstancePtr->IsReady == KOV_COMPONENT_IS_READY);
	Kov_AssertNonvoid((Options & ~KIICPS_ALL_OPTIONS) == 0U);
	return ChangeOptions(InstancePtr, Options, 1);
}

s32 KIicPs_ClearOptions(KIicPs *InstancePtr, u32 Options)
{
	Kov_AssertNonvoid(InstancePtr != nullptr);
	Kov_AssertNonvoid(InstancePtr->IsReady == KOV_COMPONENT_IS_READY);
	Kov_AssertNonvoid((Options & ~KIICPS_ALL_OPTIONS) == 0U);
	return ChangeOptions(InstancePtr, Options, 0);
}

u32 KIicPs_GetOptions(KIicPs *InstancePtr)
{
	Kov_AssertNonvoid(InstancePtr != nullptr);
	Kov_AssertNonvoid(InstancePtr->IsReady == KOV_COMPONENT_IS_READY);
	const u32 Cr = KIicPs_ReadReg(InstancePtr->Config.BaseAddress, KIICPS_CR_OFFSET);

	u32 Options = 0U;
	for (u32 Index = 0U; Index < KIICPS_NUM_OPTIONS; Index++) {
		if ((Cr & OptionsTable[Index].Mask) != 0U)
			Options |= OptionsTable[Index].Option;
	}
	if ((Cr & KIICPS_CR_NEA_MASK) != 0U) {
		Options &= ~KIICPS_10_BIT_ADDR_OPTION;
	} else {
		Options &= ~KIICPS_7_BIT_ADDR_OPTION;
		Options |= KIICPS_10_BIT_ADDR_OPTION;
	}
	if (InstancePtr->IsRepeatedStart != 0)
		Options |= KIICPS_REP_START_OPTION;
	return Options;
}

// Searches the two divisors for the bus clock closest to the target. The
// target stays a little under the standard (100 kHz) and fast (400 kHz)
// ceilings, so the actual clock never exceeds what was asked.
//
// Requests below what the divisors reach (under 14,205 Hz at a 99,999,001 Hz
// input) find no pair; rather than write divisors 0/0, the fastest clock,
// and report success, the search reports KST_FAILURE and leaves the
// divisors as they were.
s32 KIicPs_SetSClk(KIicPs *InstancePtr, u32 FsclHz)
{
	Kov_AssertNonvoid(InstancePtr != nullptr);
	Kov_AssertNonvoid(InstancePtr->IsReady == KOV_COMPONENT_IS_READY);
	Kov_AssertNonvoid(FsclHz != 0U);
	const UINTPTR Base = InstancePtr->Config.BaseAddress;
	const u64 InputClockHz = InstancePtr->Config.InputClockHz;

	if (KIicPs_ReadReg(Base, KIICPS_TRANS_SIZE_OFFSET) != 0U)
		return KST_DEVICE_IS_STARTED;
	if (InputClockHz < (u64)KIICPS_SCL_CLOCKS * FsclHz)
		return KST_FAILURE;

	u64 Target = FsclHz;
	if (Target > KIICPS_MAX_FAST_HZ)
		Target = KIICPS_MAX_FAST_HZ;
	else if (Target >= KIICPS_STD_LOW_HZ && Target <= KIICPS_STD_HIGH_HZ)
		Target = KIICPS_STD_TARGET_HZ;

	const u64 Temp = InputClockHz / ((u64)KIICPS_SCL_CLOCKS * FsclHz);
	const u64 TempLimit = (InputClockHz % (KIICPS_SCL_CLOCKS * Target) != 0U) ? Temp + 1U : Temp;

	u64 BestError = Target;
	u32 BestDivA = 0U, BestDivB = 0U;
	s32 Found = 0;

	for (u64 T = Temp; T <= TempLimit; T++) {
		u64 LastError = Target;
		u32 CalcDivA = 0U, CalcDivB = 0U;
		for (u32 DivB = 0U; DivB < KIICPS_CR_DIV_B_MAX; DivB++) {
			u64 DivA = T / (DivB + 1U);
			if (DivA != 0U)
				DivA--;
			if (DivA > KIICPS_DIV_A_MAX - 1U)
				continue;
			const u64 Actual = InputClockHz / (KIICPS_SCL_CLOCKS * (DivA + 1U) * (DivB + 1U));
			const u64 Error = (Actual > Target) ? Actual - Target : Target - Actual;
			if (Error < LastError) {
				CalcDivA = (u32)DivA;
				CalcDivB = DivB;
				LastError = Error;
			}
		}
		if (LastError < BestError) {
			BestDivA = CalcDivA;
			BestDivB = CalcDivB;
			BestError = LastError;
			Found = 1;
		}
	}
	if (Found == 0)
		return KST_FAILURE;

	u32 Cr = KIicPs_ReadReg(Base, KIICPS_CR_OFFSET);
	Cr &= ~(KIICPS_CR_DIV_A_MASK | KIICPS_CR_DIV_B_MASK);
	Cr |= (BestDivA << KIICPS_CR_DIV_A_SHIFT) | (BestDivB << KIICPS_CR_DIV_B_SHIFT);
	KIicPs_WriteReg(Base, KIICPS_CR_OFFSET, Cr);
	return KST_SUCCESS;
}

u32 KIicPs_GetSClk(KIicPs *InstancePtr)
{
	Kov_AssertNonvoid(InstancePtr != nullptr);
	Kov_AssertNonvoid(InstancePtr->IsReady == KOV_COMPONENT_IS_READY);
	const u32 Cr = KIicPs_ReadReg(InstancePtr->Config.BaseAddress, KIICPS_CR_OFFSET);
	const u32 DivA = (Cr & KIICPS_CR_DIV_A_MASK) >> KIICPS_CR_DIV_A_SHIFT;
	const u32 DivB = (Cr & KIICPS_CR_DIV_B_MASK) >> KIICPS_CR_DIV_B_SHIFT;
	return InstancePtr->Config.InputClockHz / (KIICPS_SCL_CLOCKS * (DivA + 1U) * (DivB + 1U));
}
