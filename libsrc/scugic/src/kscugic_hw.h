// Register map of the GICv3 interrupt controller (distributor, the
// redistributor frames, the CPU interface's system registers) and the
// operations that need no instance record: those on a bare distributor
// address, device-level initialisation, the interrupt dispatcher, and the
// bounded steps shared with the instance operations.
#pragma once

#include "kov_io.h"
#include "kov_types.h"

#define KSCUGIC_MAX_NUM_INTR_INPUTS 192U
#define KSCUGIC_SPI_INT_ID_START 0x20U
#define KSCUGIC_MAX_SGI_ID 15U

// Distributor registers, offsets from its base.
#define KSCUGIC_DIST_EN_OFFSET 0x000U        // GICD_CTLR
#define KSCUGIC_DIST_TYPER_OFFSET 0x004U     // GICD_TYPER
#define KSCUGIC_SECURITY_OFFSET 0x080U       // GICD_IGROUPR<n>
#define KSCUGIC_ENABLE_SET_OFFSET 0x100U     // GICD_ISENABLER<n>
#define KSCUGIC_DISABLE_OFFSET 0x180U        // GICD_ICENABLER<n>
#define KSCUGIC_PRIORITY_OFFSET 0x400U       // GICD_IPRIORITYR<n>
#define KSCUGIC_SPI_TARGET_OFFSET 0x800U     // GICD_ITARGETSR<n>
#define KSCUGIC_INT_CFG_OFFSET 0xC00U        // GICD_ICFGR<n>
#define KSCUGIC_IROUTER_BASE_OFFSET 0x6000U  // GICD_IROUTER<n>, 64 bits each

// GICD_CTLR.
#define KSCUGIC_EN_INT_MASK 0x3U                     // EnableGrp0, EnableGrp1NS
#define KSCUGIC500_DCTLR_ARE_S_ENABLE 0x10U
#define KSCUGIC500_DCTLR_ARE_NS_ENABLE 0x20U
#define KSCUGIC_DCTLR_RWP_MASK 0x80000000U           // a register write is still taking effect

#define KSCUGIC_INTR_PRIO_MASK 0xF8U                 // five priority bits are implemented
#define KSCUGIC_MAX_INTR_PRIO_VAL 248U
#define KSCUGIC_INT_CFG_MASK 0x3U
#define KSCUGIC_DEFAULT_PRIORITY 0xA0A0A0A0U         // 0xA0 in each byte lane

// GICD_IROUTER and MPIDR_EL1 share one layout: Aff0 7:0, Aff1 15:8, Aff2
// 23:16, Aff3 39:32 (bit 31 of IROUTER is IRM, "any core").
#define KSCUGIC_IROUTER_AFF0_MASK 0xFFULL
#define KSCUGIC_IROUTER_UPPER_AFF_MASK 0xFF00FFFF00ULL   // Aff3, Aff2, Aff1
#define KSCUGIC_MPIDR_AFF012_MASK 0xFFFFFFU

// Redistributor frames: one per core, 128 KiB each (the RD frame, then
// the SGI/PPI frame 64 KiB above it).
#define KSCUGIC_RDIST_START_ADDR 0xF9080000U
#define KSCUGIC_RDIST_END_ADDR 0xF90B0000U
#define KSCUGIC_RDIST_OFFSET 0x20000U
#define KSCUGIC_RDIST_SGI_PPI_OFFSET 0x10000U
#define KSCUGIC_RDIST_TYPER_OFFSET 0x8U               // GICR_TYPER, 64 bits
#define KSCUGIC_GICR_TYPER_AFFINITY_MASK 0xFFFFFFFF00000000ULL
#define KSCUGIC_GICR_TYPER_AFFINITY_SHIFT 32U
#define KSCUGIC_RDIST_WAKER_OFFSET 0x14U              // GICR_WAKER
#define KSCUGIC_RDIST_WAKER_LOW_POWER_STATE_MASK 0x7U
#define KSCUGIC_RDIST_WAKER_PROCESSOR_SLEEP 0x2U
#define KSCUGIC_RDIST_WAKER_CHILDREN_ASLEEP 0x4U
// In the SGI/PPI frame.
#define KSCUGIC_RDIST_IGROUPR_OFFSET 0x80U            // GICR_IGROUPR0
#define KSCUGIC_RDIST_ISENABLE_OFFSET 0x100U          // GICR_ISENABLER0
#define KSCUGIC_RDIST_ICENABLE_OFFSET 0x180U          // GICR_ICENABLER0
#define KSCUGIC_RDIST_IPRIORITYR_OFFSET 0x400U        // GICR_IPRIORITYR<n>
#define KSCUGIC_RDIST_INT_CONFIG_OFFSET 0xC00U        // GICR_ICFGR<n>

// CPU interface system registers.
#define KSCUGIC_ICC_SRE_VALUE 0xFU       // SRE, DFB, DIB, and (EL3) Enable for lower levels
#define KSCUGIC_ICC_PMR_NONE_MASKED 0xFFU
#define KSCUGIC_ICC_IAR_INTID_MASK 0xFFFFFFU
// ICC_SGI0R_EL1: TargetList 15:0, Aff1 23:16, INTID 27:24, Aff2 39:32,
// Aff3 55:48.
#define KSCUGIC_SGIR_INTID_SHIFT 24U
#define KSCUGIC_SGIR_AFF1_SHIFT 16U
#define KSCUGIC_SGIR_AFF2_SHIFT 32U
#define KSCUGIC_SGIR_AFF3_SHIFT 48U
#define KSCUGIC_MAX_TARGET_LIST 0xFFU

// The architecture bounds neither wait; these are generous for a
// controller that answers in microseconds.
#define KSCUGIC_RWP_TIMEOUT_US 1000U
#define KSCUGIC_WAKE_TIMEOUT_US 1000U

#define KScuGic_ReadReg(BaseAddr, RegOffset) Kov_In32((UINTPTR)(BaseAddr) + (RegOffset))
#define KScuGic_WriteReg(BaseAddr, RegOffset, Data) Kov_Out32((UINTPTR)(BaseAddr) + (RegOffset), (u32)(Data))
#define KScuGic_ReadReg64(BaseAddr, RegOffset) Kov_In64((UINTPTR)(BaseAddr) + (RegOffset))
#define KScuGic_WriteReg64(BaseAddr, RegOffset, Data) Kov_Out64((UINTPTR)(BaseAddr) + (RegOffset), (u64)(Data))
#define KScuGic_DistReadReg(DistBase, RegOffset) KScuGic_ReadReg(DistBase, RegOffset)
#define KScuGic_DistWriteReg(DistBase, RegOffset, Data) KScuGic_WriteReg(DistBase, RegOffset, Data)
#define KScuGic_ReDistReadReg(FrameBase, RegOffset) KScuGic_ReadReg(FrameBase, RegOffset)
#define KScuGic_ReDistWriteReg(FrameBase, RegOffset, Data) KScuGic_WriteReg(FrameBase, RegOffset, Data)
#define KScuGic_ReDistSGIPPIReadReg(FrameBase, RegOffset)                   \
	KScuGic_ReadReg((UINTPTR)(FrameBase) + KSCUGIC_RDIST_SGI_PPI_OFFSET, RegOffset)
#define KScuGic_ReDistSGIPPIWriteReg(FrameBase, RegOffset, Data)            \
	KScuGic_WriteReg((UINTPTR)(FrameBase) + KSCUGIC_RDIST_SGI_PPI_OFFSET, RegOffset, Data)

typedef void (*Kov_InterruptHandler)(void *CallBackRef);

// Device-level operations, without an instance record.
s32 KScuGic_DeviceInitialize(u32 DeviceId);
void KScuGic_DeviceInterruptHandler(void *DeviceId);
void KScuGic_RegisterHandler(u32 BaseAddress, s32 InterruptID, Kov_InterruptHandler IntrHandler, void *CallBackRef);
void KScuGic_EnableIntr(u32 DistBaseAddress, u32 Int_Id);
void KScuGic_DisableIntr(u32 DistBaseAddress, u32 Int_Id);
void KScuGic_SetPriTrigTypeByDistAddr(u32 DistBaseAddress, u32 Int_Id, u8 Priority, u8 Trigger);
void KScuGic_GetPriTrigTypeByDistAddr(u32 DistBaseAddress, u32 Int_Id, u8 *Priority, u8 *Trigger);
void KScuGic_InterruptMapFromCpuByDistAddr(u32 DistBaseAddress, u8 Cpu_Id, u32 Int_Id);
void KScuGic_InterruptUnmapFromCpuByDistAddr(u32 DistBaseAddress, u8 Cpu_Id, u32 Int_Id);
void KScuGic_UnmapAllInterruptsFromCpuByDistAddr(u32 DistBaseAddress, u8 Cpu_Id);

// Steps shared by the instance operations and the device-level ones.
UINTPTR KScuGic_GetRedistBaseAddr(void);
s32 KScuGic_WakeRedistributor(UINTPTR RedistBase);
s32 KScuGic_WriteDistCtlr(UINTPTR DistBase, u32 Value);
void KScuGic_EnableSystemRegisters(void);
void KScuGic_CpuInterfaceInit(void);
u64 KScuGic_CoreRoute(u8 CoreAff0);
void KScuGic_RouteToCore(UINTPTR DistBase, u8 CoreAff0, u32 Int_Id);
void KScuGic_UnrouteFromCore(UINTPTR DistBase, u8 CoreAff0, u32 Int_Id);
void KScuGic_WritePriTrig(UINTPTR DistBase, UINTPTR RedistBase, u32 Int_Id, u8 Priority, u8 Trigger);
void KScuGic_ReadPriTrig(UINTPTR DistBase, UINTPTR RedistBase, u32 Int_Id, u8 *Priority, u8 *Trigger);
