// Operations on an interrupt controller instance: initialisation with its
// stop step, handler connection, enable and disable, priority and trigger,
// routing, software-generated interrupts and the redistributor's power
// state.
#include "kscugic.h"
#include "kov_assert.h"
#include "kov_status.h"
#include "kov_sysreg.h"
#include "kplatform_info.h"

#define KSCUGIC_SPI_WORDS (KSCUGIC_MAX_NUM_INTR_INPUTS / 32U)

// The running core's number (MPIDR_EL1 Aff0), shared by every instance.
static u32 CpuId = 0U;

// The default handler of every interrupt without one.
static void StubHandler(void *CallBackRef)
{
	Kov_AssertVoid(CallBackRef != nullptr);
	((KScuGic *)CallBackRef)->UnhandledInterrupts++;
}

static UINTPTR KScuGic_DistBase(const KScuGic *InstancePtr)
{
	return InstancePtr->Config->DistBaseAddress;
}

// Takes this core off the SPIs' routes. When every SPI was routed to this
// core alone, no other core uses the distributor: every SPI is disabled and
// the distributor switched off. A running distributor that routes anything
// elsewhere is left running.
static s32 KScuGic_StopDistributor(KScuGic *InstancePtr)
{
	const UINTPTR Dist = KScuGic_DistBase(InstancePtr);
	if ((KScuGic_DistReadReg(Dist, KSCUGIC_DIST_EN_OFFSET) & KSCUGIC_EN_INT_MASK) == 0U)
		return KST_SUCCESS;

	// The low word of a route holds Aff2.Aff1.Aff0 and IRM; on this SoC the
	// core's route low word is its number.
	const u32 Own = (u32)KScuGic_CoreRoute((u8)CpuId);
	u32 Differs = 0U;
	for (u32 Int_Id = KSCUGIC_SPI_INT_ID_START; Int_Id < KSCUGIC_MAX_NUM_INTR_INPUTS; Int_Id++) {
		const u32 Offset = KSCUGIC_IROUTER_BASE_OFFSET + 8U * Int_Id;
		const u32 Route = KScuGic_DistReadReg(Dist, Offset);
		if (Route != Own)
			Differs = 1U;
		KScuGic_DistWriteReg(Dist, Offset, Route & ~CpuId);
	}
	if (Differs != 0U)
		return KST_SUCCESS;

	for (u32 Word = 0U; Word < KSCUGIC_SPI_WORDS; Word++)
		KScuGic_DistWriteReg(Dist, KSCUGIC_DISABLE_OFFSET + 4U * Word, 0xFFFFFFFFU);
	return KScuGic_WriteDistCtlr(Dist, 0U);
}

void KScuGic_Stop(KScuGic *InstancePtr)
{
	Kov_AssertVoid(InstancePtr != nullptr);
	Kov_AssertVoid(InstancePtr->Config != nullptr);
	(void)KScuGic_StopDistributor(InstancePtr);
}

// Every SPI level-sensitive, priority 0xA0 for every ID, every ID in
// group 0, every SPI disabled, then both groups on with affinity routing.
static s32 KScuGic_DistributorInit(UINTPTR Dist, UINTPTR Redist)
{
	(void)KScuGic_DistReadReg(Dist, KSCUGIC_DIST_EN_OFFSET);
	if (KScuGic_WriteDistCtlr(Dist, KSCUGIC500_DCTLR_ARE_S_ENABLE | KSCUGIC500_DCTLR_ARE_NS_ENABLE) != KST_SUCCESS)
		return KST_FAILURE;
	for (u32 Offset = 0xC08U; Offset <= 0xC2CU; Offset += 4U)
		KScuGic_DistWriteReg(Dist, Offset, 0U);
	for (u32 Offset = 0x420U; Offset <= 0x4BCU; Offset += 4U)
		KScuGic_DistWriteReg(Dist, Offset, KSCUGIC_DEFAULT_PRIORITY);
	for (u32 Offset = 0U; Offset < 0x20U; Offset += 4U)
		KScuGic_ReDistSGIPPIWriteReg(Redist, KSCUGIC_RDIST_IPRIORITYR_OFFSET + Offset, KSCUGIC_DEFAULT_PRIORITY);
	for (u32 Word = 0U; Word < KSCUGIC_SPI_WORDS; Word++)
		KScuGic_DistWriteReg(Dist, KSCUGIC_SECURITY_OFFSET + 4U * Word, 0U);
	KScuGic_ReDistSGIPPIWriteReg(Redist, KSCUGIC_RDIST_IGROUPR_OFFSET, 0U);
	for (u32 Word = 1U; Word < KSCUGIC_SPI_WORDS; Word++)
		KScuGic_DistWriteReg(Dist, KSCUGIC_DISABLE_OFFSET + 4U * Word, 0xFFFFFFFFU);
	// RWP may still be set from the disables: it is read-only, not written.
	const u32 Ctlr = KScuGic_DistReadReg(Dist, KSCUGIC_DIST_EN_OFFSET) & ~KSCUGIC_DCTLR_RWP_MASK;
	return KScuGic_WriteDistCtlr(Dist, Ctlr | KSCUGIC_EN_INT_MASK);
}

// Brings the controller into its known state. Returns KST_FAILURE, with
// the instance not ready, when no redistributor frame serves this core
// (nothing is then written), when the redistributor does not wake, or when
// the distributor does not finish a write of GICD_CTLR.
s32 KScuGic_CfgInitialize(KScuGic *InstancePtr, KScuGic_Config *ConfigPtr, u32 EffectiveAddr)
{
	(void)EffectiveAddr;
	Kov_AssertNonvoid(InstancePtr != nullptr);
	Kov_AssertNonvoid(ConfigPtr != nullptr);

	CpuId = KGetCoreId();
	if (InstancePtr->IsReady == KOV_COMPONENT_IS_READY)
		return KST_SUCCESS;

	InstancePtr->Config = ConfigPtr;
	InstancePtr->IsReady = 0U;
	// Handlers connected beforehand keep their function but get the
	// instance as their argument.
	for (u32 Int_Id = 0U; Int_Id < KSCUGIC_MAX_NUM_INTR_INPUTS; Int_Id++) {
		if (ConfigPtr->HandlerTable[Int_Id].Handler == nullptr)
			ConfigPtr->HandlerTable[Int_Id].Handler = StubHandler;
		ConfigPtr->HandlerTable[Int_Id].CallBackRef = InstancePtr;
	}

	InstancePtr->RedistBaseAddr = KScuGic_GetRedistBaseAddr();
	if (InstancePtr->RedistBaseAddr == 0U)
		return KST_FAILURE;
	if (KScuGic_WakeRedistributor(InstancePtr->RedistBaseAddr) != KST_SUCCESS)
		return KST_FAILURE;
	KScuGic_EnableSystemRegisters();

	if (KScuGic_StopDistributor(InstancePtr) != KST_SUCCESS)
		return KST_FAILURE;
	const UINTPTR Dist = ConfigPtr->DistBaseAddress;
	if ((KScuGic_DistReadReg(Dist, KSCUGIC_DIST_EN_OFFSET) & KSCUGIC_EN_INT_MASK) == 0U &&
	    KScuGic_DistributorInit(Dist, InstancePtr->RedistBaseAddr) != KST_SUCCESS)
		return KST_FAILURE;

	KScuGic_CpuInterfaceInit();
	InstancePtr->IsReady = KOV_COMPONENT_IS_READY;
	return KST_SUCCESS;
}

s32 KScuGic_Connect(KScuGic *InstancePtr, u32 Int_Id, Kov_InterruptHandler Handler, void *CallBackRef)
{
	Kov_AssertNonvoid(InstancePtr != nullptr);
	Kov_AssertNonvoid(Int_Id < KSCUGIC_MAX_NUM_INTR_INPUTS);
	Kov_AssertNonvoid(Handler != nullptr);
	Kov_AssertNonvoid(InstancePtr->IsReady == KOV_COMPONENT_IS_READY);
	InstancePtr->Config->HandlerTable[Int_Id].Handler = Handler;
	InstancePtr->Config->HandlerTable[Int_Id].CallBackRef = CallBackRef;
	return KST_SUCCESS;
}

// With affinity routing an SGI or PPI is disabled in the core's own
// redistributor (the distributor's first enable word reads as zero and
// ignores writes), an SPI in the distributor.
void KScuGic_Disconnect(KScuGic *InstancePtr, u32 Int_Id)
{
	Kov_AssertVoid(InstancePtr != nullptr);
	Kov_AssertVoid(Int_Id < KSCUGIC_MAX_NUM_INTR_INPUTS);
	Kov_AssertVoid(InstancePtr->IsReady == KOV_COMPONENT_IS_READY);
	if (Int_Id < KSCUGIC_SPI_INT_ID_START)
		KScuGic_ReDistSGIPPIWriteReg(InstancePtr->RedistBaseAddr, KSCUGIC_RDIST_ICENABLE_OFFSET, 1U << Int_Id);
	else
		KScuGic_DistWriteReg(KScuGic_DistBase(InstancePtr), KSCUGIC_DISABLE_OFFSET + 4U * (Int_Id / 32U),
				     1U << (Int_Id % 32U));
	InstancePtr->Config->HandlerTable[Int_Id].Handler = StubHandler;
	InstancePtr->Config->HandlerTable[Int_Id].CallBackRef = InstancePtr;
}

// An SPI is routed to the running core, then enabled.
void KScuGic_Enable(KScuGic *InstancePtr, u32 Int_Id)
{
	Kov_AssertVoid(InstancePtr != nullptr);
	Kov_AssertVoid(Int_Id < KSCUGIC_MAX_NUM_INTR_INPUTS);
	Kov_AssertVoid(InstancePtr->IsReady == KOV_COMPONENT_IS_READY);
	if (Int_Id < KSCUGIC_SPI_INT_ID_START) {
		const UINTPTR Redist = InstancePtr->RedistBaseAddr;
		const u32 Enabled = KScuGic_ReDistSGIPPIReadReg(Redist, KSCUGIC_RDIST_ISENABLE_OFFSET);
		KScuGic_ReDistSGIPPIWriteReg(Redist, KSCUGIC_RDIST_ISENABLE_OFFSET, Enabled | (1U << Int_Id));
		return;
	}
	const UINTPTR Dist = KScuGic_DistBase(InstancePtr);
	KScuGic_RouteToCore(Dist, (u8)CpuId, Int_Id);
	KScuGic_DistWriteReg(Dist, KSCUGIC_ENABLE_SET_OFFSET + 4U * (Int_Id / 32U), 1U << (Int_Id % 32U));
}

// Disabling needs no change of route.
void KScuGic_Disable(KScuGic *InstancePtr, u32 Int_Id)
{
	Kov_AssertVoid(InstancePtr != nullptr);
	Kov_AssertVoid(Int_Id < KSCUGIC_MAX_NUM_INTR_INPUTS);
	Kov_AssertVoid(InstancePtr->IsReady == KOV_COMPONENT_IS_READY);
	if (Int_Id < KSCUGIC_SPI_INT_ID_START) {
		KScuGic_ReDistSGIPPIWriteReg(InstancePtr->RedistBaseAddr, KSCUGIC_RDIST_ICENABLE_OFFSET, 1U << Int_Id);
		return;
	}
	KScuGic_DistWriteReg(KScuGic_DistBase(InstancePtr), KSCUGIC_DISABLE_OFFSET + 4U * (Int_Id / 32U),
			     1U << (Int_Id % 32U));
}

// Raises group 0 SGI Int_Id on the cores of Cpu_Identifier, a target list
// (bit n = core n) within the running core's cluster: ICC_SGI0R_EL1 takes
// the list with the cluster's Aff3.Aff2.Aff1.
s32 KScuGic_SoftwareIntr(KScuGic *InstancePtr, u32 Int_Id, u32 Cpu_Identifier)
{
	Kov_AssertNonvoid(InstancePtr != nullptr);
	Kov_AssertNonvoid(InstancePtr->IsReady == KOV_COMPONENT_IS_READY);
	Kov_AssertNonvoid(Int_Id <= KSCUGIC_MAX_SGI_ID);
	Kov_AssertNonvoid(Cpu_Identifier <= KSCUGIC_MAX_TARGET_LIST);
	const u64 Mpidr = mfsr(MPIDR_EL1);
	const u64 Aff1 = (Mpidr >> 8) & 0xFFU;
	const u64 Aff2 = (Mpidr >> 16) & 0xFFU;
	const u64 Aff3 = (Mpidr >> 32) & 0xFFU;
	mtsr(ICC_SGI0R_EL1, ((u64)Int_Id << KSCUGIC_SGIR_INTID_SHIFT) | (Aff1 << KSCUGIC_SGIR_AFF1_SHIFT) |
				    (Aff2 << KSCUGIC_SGIR_AFF2_SHIFT) | (Aff3 << KSCUGIC_SGIR_AFF3_SHIFT) |
				    (u64)Cpu_Identifier);
	return KST_SUCCESS;
}

void KScuGic_SetPriorityTriggerType(KScuGic *InstancePtr, u32 Int_Id, u8 Priority, u8 Trigger)
{
	Kov_AssertVoid(InstancePtr != nullptr);
	Kov_AssertVoid(InstancePtr->IsReady == KOV_COMPONENT_IS_READY);
	Kov_AssertVoid(Int_Id < KSCUGIC_MAX_NUM_INTR_INPUTS);
	Kov_AssertVoid(Trigger <= KSCUGIC_INT_CFG_MASK);
	Kov_AssertVoid(Priority <= KSCUGIC_MAX_INTR_PRIO_VAL);
	KScuGic_WritePriTrig(KScuGic_DistBase(InstancePtr), InstancePtr->RedistBaseAddr, Int_Id, Priority, Trigger);
}

void KScuGic_GetPriorityTriggerType(KScuGic *InstancePtr, u32 Int_Id, u8 *Priority, u8 *Trigger)
{
	Kov_AssertVoid(InstancePtr != nullptr);
	Kov_AssertVoid(InstancePtr->IsReady == KOV_COMPONENT_IS_READY);
	Kov_AssertVoid(Int_Id < KSCUGIC_MAX_NUM_INTR_INPUTS);
	Kov_AssertVoid(Priority != nullptr);
	Kov_AssertVoid(Trigger != nullptr);
	KScuGic_ReadPriTrig(KScuGic_DistBase(InstancePtr), InstancePtr->RedistBaseAddr, Int_Id, Priority, Trigger);
}

// Routes SPI Int_Id to core Cpu_Identifier of the running core's cluster.
// The identifier is checked: a route is written at 8 * Int_Id.
void KScuGic_InterruptMaptoCpu(KScuGic *InstancePtr, u8 Cpu_Identifier, u32 Int_Id)
{
	if (Int_Id < KSCUGIC_SPI_INT_ID_START)
		return;
	Kov_AssertVoid(InstancePtr != nullptr);
	Kov_AssertVoid(InstancePtr->IsReady == KOV_COMPONENT_IS_READY);
	Kov_AssertVoid(Int_Id < KSCUGIC_MAX_NUM_INTR_INPUTS);
	KScuGic_RouteToCore(KScuGic_DistBase(InstancePtr), Cpu_Identifier, Int_Id);
}

void KScuGic_InterruptUnmapFromCpu(KScuGic *InstancePtr, u8 Cpu_Identifier, u32 Int_Id)
{
	if (Int_Id < KSCUGIC_SPI_INT_ID_START)
		return;
	Kov_AssertVoid(InstancePtr != nullptr);
	Kov_AssertVoid(InstancePtr->IsReady == KOV_COMPONENT_IS_READY);
	Kov_AssertVoid(Int_Id < KSCUGIC_MAX_NUM_INTR_INPUTS);
	KScuGic_UnrouteFromCore(KScuGic_DistBase(InstancePtr), Cpu_Identifier, Int_Id);
}

void KScuGic_UnmapAllInterruptsFromCpu(KScuGic *InstancePtr, u8 Cpu_Identifier)
{
	Kov_AssertVoid(InstancePtr != nullptr);
	Kov_AssertVoid(InstancePtr->IsReady == KOV_COMPONENT_IS_READY);
	KScuGic_UnmapAllInterruptsFromCpuByDistAddr(InstancePtr->Config->DistBaseAddress, Cpu_Identifier);
}

void KScuGic_SetCpuID(u32 CpuCoreId)
{
	Kov_AssertVoid(CpuCoreId <= 1U);
	CpuId = CpuCoreId;
}

u32 KScuGic_GetCpuID(void)
{
	return CpuId;
}

u8 KScuGic_IsInitialized(u32 DeviceId)
{
	if (DeviceId > 0xFFFFU)
		return 0U;
	const KScuGic_Config *Config = KScuGic_LookupConfig((u16)DeviceId);
	if (Config == nullptr)
		return 0U;
	return (KScuGic_DistReadReg(Config->DistBaseAddress, KSCUGIC_DIST_EN_OFFSET) & KSCUGIC_EN_INT_MASK) != 0U ? 1U : 0U;
}

// Both act on the instance's own frame, so never on a record that found
// none (its frame address is 0).
void KScuGic_MarkCoreAsleep(KScuGic *InstancePtr)
{
	Kov_AssertVoid(InstancePtr != nullptr);
	if (InstancePtr->RedistBaseAddr == 0U)
		return;
	const u32 Waker = KScuGic_ReDistReadReg(InstancePtr->RedistBaseAddr, KSCUGIC_RDIST_WAKER_OFFSET);
	KScuGic_ReDistWriteReg(InstancePtr->RedistBaseAddr, KSCUGIC_RDIST_WAKER_OFFSET,
			       Waker | KSCUGIC_RDIST_WAKER_LOW_POWER_STATE_MASK);
}

// Waits (bounded) for the redistributor to report itself awake.
void KScuGic_MarkCoreAwake(KScuGic *InstancePtr)
{
	Kov_AssertVoid(InstancePtr != nullptr);
	if (InstancePtr->RedistBaseAddr == 0U)
		return;
	(void)KScuGic_WakeRedistributor(InstancePtr->RedistBaseAddr);
}
