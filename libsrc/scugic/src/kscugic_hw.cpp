// Operations on a bare distributor address, device-level initialisation,
// the interrupt dispatcher, and the register steps every initialisation
// shares: finding the running core's redistributor, waking it, writing
// GICD_CTLR and routing an SPI, each with the waits the GICv3 architecture
// asks for.
#include "kscugic.h"
#include "kov_assert.h"
#include "kov_status.h"
#include "kov_sysreg.h"
#include "ktime_l.h"

// GICD_IROUTER bits that name a target: Aff3, Aff2, Aff1, Aff0 and IRM.
#define KSCUGIC_IROUTER_TARGET_MASK 0xFF80FFFFFFULL
#define KSCUGIC_SPI_WORDS (KSCUGIC_MAX_NUM_INTR_INPUTS / 32U)

static u64 KScuGic_Now(void)
{
	KTime Now;
	KTime_GetTime(&Now);
	return Now;
}

// Polls the register at Addr until the bits of Mask read 0, for at most
// TimeoutUs. The time is taken before each read, so the last read is made
// once the time-out has passed.
static s32 KScuGic_WaitClear(UINTPTR Addr, u32 Mask, u32 TimeoutUs)
{
	const u64 Start = KScuGic_Now();
	const u64 Limit = (u64)TimeoutUs * COUNTS_PER_USECOND;
	for (;;) {
		const u64 Elapsed = KScuGic_Now() - Start;
		if ((Kov_In32(Addr) & Mask) == 0U)
			return KST_SUCCESS;
		if (Elapsed >= Limit)
			return KST_FAILURE;
	}
}

// The frame whose GICR_TYPER affinity (bits 63:32) is the running core's
// (MPIDR_EL1 affinity levels 0-2), or 0 when no frame serves this core.
UINTPTR KScuGic_GetRedistBaseAddr(void)
{
	const u64 Affinity = mfsr(MPIDR_EL1) & KSCUGIC_MPIDR_AFF012_MASK;
	for (UINTPTR Frame = KSCUGIC_RDIST_START_ADDR; Frame < KSCUGIC_RDIST_END_ADDR; Frame += KSCUGIC_RDIST_OFFSET) {
		const u64 Typer = KScuGic_ReadReg64(Frame, KSCUGIC_RDIST_TYPER_OFFSET);
		if (((Typer & KSCUGIC_GICR_TYPER_AFFINITY_MASK) >> KSCUGIC_GICR_TYPER_AFFINITY_SHIFT) == Affinity)
			return Frame;
	}
	return 0U;
}

// Clears ProcessorSleep; the CPU interface may be used only once the
// redistributor reports ChildrenAsleep clear.
s32 KScuGic_WakeRedistributor(UINTPTR RedistBase)
{
	const u32 Waker = KScuGic_ReDistReadReg(RedistBase, KSCUGIC_RDIST_WAKER_OFFSET);
	KScuGic_ReDistWriteReg(RedistBase, KSCUGIC_RDIST_WAKER_OFFSET, Waker & ~KSCUGIC_RDIST_WAKER_LOW_POWER_STATE_MASK);
	return KScuGic_WaitClear(RedistBase + KSCUGIC_RDIST_WAKER_OFFSET, KSCUGIC_RDIST_WAKER_CHILDREN_ASLEEP,
				 KSCUGIC_WAKE_TIMEOUT_US);
}

// A write of GICD_CTLR takes effect when RWP reads 0 again.
s32 KScuGic_WriteDistCtlr(UINTPTR DistBase, u32 Value)
{
	KScuGic_DistWriteReg(DistBase, KSCUGIC_DIST_EN_OFFSET, Value);
	return KScuGic_WaitClear(DistBase + KSCUGIC_DIST_EN_OFFSET, KSCUGIC_DCTLR_RWP_MASK, KSCUGIC_RWP_TIMEOUT_US);
}

void KScuGic_EnableSystemRegisters(void)
{
	mtsr(ICC_SRE_EL3, KSCUGIC_ICC_SRE_VALUE);
	mtsr(ICC_SRE_EL1, KSCUGIC_ICC_SRE_VALUE);
	isb();
}

// Both groups signalled to this core, no priority masked.
void KScuGic_CpuInterfaceInit(void)
{
	const u64 Grpen1 = mfsr(ICC_IGRPEN1_EL3);
	mtsr(ICC_IGRPEN1_EL3, Grpen1 | 0x1U);
	mtsr(ICC_IGRPEN0_EL1, 0x1U);
	mtsr(ICC_PMR_EL1, KSCUGIC_ICC_PMR_NONE_MASKED);
}

// The GICD_IROUTER value naming core CoreAff0 of the running core's
// cluster. A route names one core: it is written whole, never ORed.
u64 KScuGic_CoreRoute(u8 CoreAff0)
{
	return (mfsr(MPIDR_EL1) & KSCUGIC_IROUTER_UPPER_AFF_MASK) | ((u64)CoreAff0 & KSCUGIC_IROUTER_AFF0_MASK);
}

void KScuGic_RouteToCore(UINTPTR DistBase, u8 CoreAff0, u32 Int_Id)
{
	KScuGic_WriteReg64(DistBase, KSCUGIC_IROUTER_BASE_OFFSET + 8U * Int_Id, KScuGic_CoreRoute(CoreAff0));
}

// An SPI goes to exactly one core (or, with IRM, to any): there is no route
// that leaves one core out. An SPI routed to that core is disabled instead,
// so that core no longer takes it; its route is left as it is.
void KScuGic_UnrouteFromCore(UINTPTR DistBase, u8 CoreAff0, u32 Int_Id)
{
	const u64 Route = KScuGic_ReadReg64(DistBase, KSCUGIC_IROUTER_BASE_OFFSET + 8U * Int_Id);
	if ((Route & KSCUGIC_IROUTER_TARGET_MASK) == KScuGic_CoreRoute(CoreAff0))
		KScuGic_DistWriteReg(DistBase, KSCUGIC_DISABLE_OFFSET + 4U * (Int_Id / 32U), 1U << (Int_Id % 32U));
}

// Priority byte and trigger bits of an ID: in the distributor for an SPI,
// in the running core's SGI/PPI frame otherwise.
static void KScuGic_PriTrigAddrs(UINTPTR DistBase, UINTPTR RedistBase, u32 Int_Id, UINTPTR *Prio, UINTPTR *Cfg)
{
	if (Int_Id < KSCUGIC_SPI_INT_ID_START) {
		const UINTPTR Sgi = RedistBase + KSCUGIC_RDIST_SGI_PPI_OFFSET;
		*Prio = Sgi + KSCUGIC_RDIST_IPRIORITYR_OFFSET + (Int_Id & ~3U);
		*Cfg = Sgi + KSCUGIC_RDIST_INT_CONFIG_OFFSET + 4U * (Int_Id / 16U);
	} else {
		*Prio = DistBase + KSCUGIC_PRIORITY_OFFSET + (Int_Id & ~3U);
		*Cfg = DistBase + KSCUGIC_INT_CFG_OFFSET + 4U * (Int_Id / 16U);
	}
}

void KScuGic_WritePriTrig(UINTPTR DistBase, UINTPTR RedistBase, u32 Int_Id, u8 Priority, u8 Trigger)
{
	UINTPTR Prio, Cfg;
	KScuGic_PriTrigAddrs(DistBase, RedistBase, Int_Id, &Prio, &Cfg);
	const u32 PrioShift = (Int_Id % 4U) * 8U;
	u32 Reg = Kov_In32(Prio);
	Reg &= ~(0xFFU << PrioShift);
	Reg |= ((u32)Priority & KSCUGIC_INTR_PRIO_MASK) << PrioShift;
	Kov_Out32(Prio, Reg);

	const u32 CfgShift = (Int_Id % 16U) * 2U;
	Reg = Kov_In32(Cfg);
	Reg &= ~(KSCUGIC_INT_CFG_MASK << CfgShift);
	Reg |= ((u32)Trigger & KSCUGIC_INT_CFG_MASK) << CfgShift;
	Kov_Out32(Cfg, Reg);
}

void KScuGic_ReadPriTrig(UINTPTR DistBase, UINTPTR RedistBase, u32 Int_Id, u8 *Priority, u8 *Trigger)
{
	UINTPTR Prio, Cfg;
	KScuGic_PriTrigAddrs(DistBase, RedistBase, Int_Id, &Prio, &Cfg);
	*Priority = (u8)(Kov_In32(Prio) >> ((Int_Id % 4U) * 8U));
	*Trigger = (u8)((Kov_In32(Cfg) >> ((Int_Id % 16U) * 2U)) & KSCUGIC_INT_CFG_MASK);
}

s32 KScuGic_DeviceInitialize(u32 DeviceId)
{
	const KScuGic_Config *Config = nullptr;
	for (u32 Index = 0U; Index < KPAR_SCUGIC_NUM_INSTANCES; Index++) {
		if (KScuGic_ConfigTable[Index].DeviceId == DeviceId)
			Config = &KScuGic_ConfigTable[Index];
	}
	if (Config == nullptr)
		return KST_DEVICE_NOT_FOUND;
	const UINTPTR Dist = Config->DistBaseAddress;

	// No frame for this core: nothing is written relative to address 0.
	const UINTPTR Redist = KScuGic_GetRedistBaseAddr();
	if (Redist == 0U || KScuGic_WakeRedistributor(Redist) != KST_SUCCESS)
		return KST_FAILURE;
	KScuGic_EnableSystemRegisters();

	const u32 Ctlr = KScuGic_DistReadReg(Dist, KSCUGIC_DIST_EN_OFFSET) & ~KSCUGIC_DCTLR_RWP_MASK;
	if (KScuGic_WriteDistCtlr(Dist, (Ctlr & ~KSCUGIC_EN_INT_MASK) | KSCUGIC500_DCTLR_ARE_S_ENABLE |
						KSCUGIC500_DCTLR_ARE_NS_ENABLE) != KST_SUCCESS)
		return KST_FAILURE;
	for (u32 Offset = 0xC08U; Offset <= 0xC2CU; Offset += 4U)
		KScuGic_DistWriteReg(Dist, Offset, 0U);
	for (u32 Offset = 0x400U; Offset <= 0x4BCU; Offset += 4U)
		KScuGic_DistWriteReg(Dist, Offset, KSCUGIC_DEFAULT_PRIORITY);
	for (u32 Word = 0U; Word < KSCUGIC_SPI_WORDS; Word++)
		KScuGic_DistWriteReg(Dist, KSCUGIC_SECURITY_OFFSET + 4U * Word, 0U);
	KScuGic_ReDistSGIPPIWriteReg(Redist, KSCUGIC_RDIST_IGROUPR_OFFSET, 0U);
	for (u32 Word = 0U; Word < KSCUGIC_SPI_WORDS; Word++)
		KScuGic_DistWriteReg(Dist, KSCUGIC_DISABLE_OFFSET + 4U * Word, 0xFFFFFFFFU);
	const u32 Ctlr2 = KScuGic_DistReadReg(Dist, KSCUGIC_DIST_EN_OFFSET) & ~KSCUGIC_DCTLR_RWP_MASK;
	if (KScuGic_WriteDistCtlr(Dist, Ctlr2 | KSCUGIC_EN_INT_MASK) != KST_SUCCESS)
		return KST_FAILURE;

	KScuGic_CpuInterfaceInit();
	return KST_SUCCESS;
}

// Acknowledges the highest-priority group 0 interrupt, calls its handler
// and ends it. The acknowledged value, a spurious 1023 included, is written
// back as the end of interrupt.
void KScuGic_DeviceInterruptHandler(void *DeviceId)
{
	const UINTPTR Index = (UINTPTR)DeviceId;
	Kov_AssertVoid(Index < KPAR_SCUGIC_NUM_INSTANCES);
	const KScuGic_Config *Config = &KScuGic_ConfigTable[Index];

	const u64 Iar = mfsr(ICC_IAR0_EL1);
	const u32 Int_Id = (u32)(Iar & KSCUGIC_ICC_IAR_INTID_MASK);
	if (Int_Id < KSCUGIC_MAX_NUM_INTR_INPUTS) {
		const KScuGic_VectorTableEntry *Entry = &Config->HandlerTable[Int_Id];
		// Before initialisation the table holds no handler at all.
		if (Entry->Handler != nullptr)
			Entry->Handler(Entry->CallBackRef);
	}
	mtsr(ICC_EOIR0_EL1, Iar);
}

// The identifier indexes the handler table: one out of range is refused
// rather than written past the table's end.
void KScuGic_RegisterHandler(u32 BaseAddress, s32 InterruptID, Kov_InterruptHandler IntrHandler, void *CallBackRef)
{
	Kov_AssertVoid(InterruptID >= 0 && (u32)InterruptID < KSCUGIC_MAX_NUM_INTR_INPUTS);
	for (u32 Index = 0U; Index < KPAR_SCUGIC_NUM_INSTANCES; Index++) {
		KScuGic_Config *Config = &KScuGic_ConfigTable[Index];
		if (Config->CpuBaseAddress != BaseAddress)
			continue;
		if (IntrHandler != nullptr)
			Config->HandlerTable[InterruptID].Handler = IntrHandler;
		if (CallBackRef != nullptr)
			Config->HandlerTable[InterruptID].CallBackRef = CallBackRef;
	}
}

void KScuGic_EnableIntr(u32 DistBaseAddress, u32 Int_Id)
{
	Kov_AssertVoid(Int_Id < KSCUGIC_MAX_NUM_INTR_INPUTS);
	if (Int_Id < KSCUGIC_SPI_INT_ID_START) {
		const UINTPTR Redist = KScuGic_GetRedistBaseAddr();
		if (Redist == 0U)
			return;
		const u32 Enabled = KScuGic_ReDistSGIPPIReadReg(Redist, KSCUGIC_RDIST_ISENABLE_OFFSET);
		KScuGic_ReDistSGIPPIWriteReg(Redist, KSCUGIC_RDIST_ISENABLE_OFFSET, Enabled | (1U << Int_Id));
		return;
	}
	KScuGic_RouteToCore(DistBaseAddress, (u8)KScuGic_GetCpuID(), Int_Id);
	KScuGic_DistWriteReg(DistBaseAddress, KSCUGIC_ENABLE_SET_OFFSET + 4U * (Int_Id / 32U), 1U << (Int_Id % 32U));
}

void KScuGic_DisableIntr(u32 DistBaseAddress, u32 Int_Id)
{
	Kov_AssertVoid(Int_Id < KSCUGIC_MAX_NUM_INTR_INPUTS);
	if (Int_Id < KSCUGIC_SPI_INT_ID_START) {
		const UINTPTR Redist = KScuGic_GetRedistBaseAddr();
		if (Redist == 0U)
			return;
		KScuGic_ReDistSGIPPIWriteReg(Redist, KSCUGIC_RDIST_ICENABLE_OFFSET, 1U << Int_Id);
		return;
	}
	KScuGic_DistWriteReg(DistBaseAddress, KSCUGIC_DISABLE_OFFSET + 4U * (Int_Id / 32U), 1U << (Int_Id % 32U));
}

void KScuGic_SetPriTrigTypeByDistAddr(u32 DistBaseAddress, u32 Int_Id, u8 Priority, u8 Trigger)
{
	Kov_AssertVoid(Int_Id < KSCUGIC_MAX_NUM_INTR_INPUTS);
	Kov_AssertVoid(Trigger <= KSCUGIC_INT_CFG_MASK);
	Kov_AssertVoid(Priority <= KSCUGIC_MAX_INTR_PRIO_VAL);
	const UINTPTR Redist = Int_Id < KSCUGIC_SPI_INT_ID_START ? KScuGic_GetRedistBaseAddr() : 0U;
	if (Int_Id < KSCUGIC_SPI_INT_ID_START && Redist == 0U)
		return;
	KScuGic_WritePriTrig(DistBaseAddress, Redist, Int_Id, Priority, Trigger);
}

void KScuGic_GetPriTrigTypeByDistAddr(u32 DistBaseAddress, u32 Int_Id, u8 *Priority, u8 *Trigger)
{
	Kov_AssertVoid(Int_Id < KSCUGIC_MAX_NUM_INTR_INPUTS);
	Kov_AssertVoid(Priority != nullptr);
	Kov_AssertVoid(Trigger != nullptr);
	const UINTPTR Redist = Int_Id < KSCUGIC_SPI_INT_ID_START ? KScuGic_GetRedistBaseAddr() : 0U;
	if (Int_Id < KSCUGIC_SPI_INT_ID_START && Redist == 0U) {
		*Priority = 0U;
		*Trigger = 0U;
		return;
	}
	KScuGic_ReadPriTrig(DistBaseAddress, Redist, Int_Id, Priority, Trigger);
}

void KScuGic_InterruptMapFromCpuByDistAddr(u32 DistBaseAddress, u8 Cpu_Id, u32 Int_Id)
{
	Kov_AssertVoid(Int_Id < KSCUGIC_MAX_NUM_INTR_INPUTS);
	if (Int_Id < KSCUGIC_SPI_INT_ID_START)
		return;
	KScuGic_RouteToCore(DistBaseAddress, Cpu_Id, Int_Id);
}

void KScuGic_InterruptUnmapFromCpuByDistAddr(u32 DistBaseAddress, u8 Cpu_Id, u32 Int_Id)
{
	Kov_AssertVoid(Int_Id < KSCUGIC_MAX_NUM_INTR_INPUTS);
	if (Int_Id < KSCUGIC_SPI_INT_ID_START)
		return;
	KScuGic_UnrouteFromCore(DistBaseAddress, Cpu_Id, Int_Id);
}

void KScuGic_UnmapAllInterruptsFromCpuByDistAddr(u32 DistBaseAddress, u8 Cpu_Id)
{
	for (u32 Int_Id = KSCUGIC_SPI_INT_ID_START; Int_Id < KSCUGIC_MAX_NUM_INTR_INPUTS; Int_Id++)
		KScuGic_UnrouteFromCore(DistBaseAddress, Cpu_Id, Int_Id);
}
