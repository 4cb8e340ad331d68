// Driver of the SoC's GICv3 interrupt controller as the application
// processor sees it: the distributor shared by all cores, the running
// core's redistributor, and the CPU interface reached through the ICC
// system registers. It keeps one table of handlers for the 192 interrupt
// identifiers (0-15 SGIs, 16-31 PPIs, 32-191 SPIs), brings the controller
// into a known state and connects, enables, prioritises, routes and raises
// interrupts. Polled only: nothing here unmasks the core's interrupts.
#pragma once

#include "kov_types.h"
#include "kscugic_hw.h"
#include "kscugic_params.h"

typedef struct {
	Kov_InterruptHandler Handler;
	void *CallBackRef;
} KScuGic_VectorTableEntry;

// One controller. The table entry is writable: its handler table is shared
// by every instance and lasts for the life of the program.
typedef struct {
	u16 DeviceId;
	u32 CpuBaseAddress;
	u32 DistBaseAddress;
	KScuGic_VectorTableEntry HandlerTable[KSCUGIC_MAX_NUM_INTR_INPUTS];
} KScuGic_Config;

// The instance record, owned and zero-filled by the caller.
typedef struct {
	KScuGic_Config *Config;
	UINTPTR RedistBaseAddr;     // the running core's redistributor frame
	u32 IsReady;                // KOV_COMPONENT_IS_READY once initialised
	u32 UnhandledInterrupts;    // counted by the default handler
} KScuGic;

extern KScuGic_Config KScuGic_ConfigTable[KPAR_SCUGIC_NUM_INSTANCES];

// kscugic_sinit: look-up.
KScuGic_Config *KScuGic_LookupConfig(u16 DeviceId);
KScuGic_Config *KScuGic_LookupConfigBaseAddr(UINTPTR BaseAddress);

// kscugic: operations on an instance.
s32 KScuGic_CfgInitialize(KScuGic *InstancePtr, KScuGic_Config *ConfigPtr, u32 EffectiveAddr);
void KScuGic_Stop(KScuGic *InstancePtr);
s32 KScuGic_Connect(KScuGic *InstancePtr, u32 Int_Id, Kov_InterruptHandler Handler, void *CallBackRef);
void KScuGic_Disconnect(KScuGic *InstancePtr, u32 Int_Id);
void KScuGic_Enable(KScuGic *InstancePtr, u32 Int_Id);
void KScuGic_Disable(KScuGic *InstancePtr, u32 Int_Id);
s32 KScuGic_SoftwareIntr(KScuGic *InstancePtr, u32 Int_Id, u32 Cpu_Identifier);
void KScuGic_SetPriorityTriggerType(KScuGic *InstancePtr, u32 Int_Id, u8 Priority, u8 Trigger);
void KScuGic_GetPriorityTriggerType(KScuGic *InstancePtr, u32 Int_Id, u8 *Priority, u8 *Trigger);
void KScuGic_InterruptMaptoCpu(KScuGic *InstancePtr, u8 Cpu_Identifier, u32 Int_Id);
void KScuGic_InterruptUnmapFromCpu(KScuGic *InstancePtr, u8 Cpu_Identifier, u32 Int_Id);
void KScuGic_UnmapAllInterruptsFromCpu(KScuGic *InstancePtr, u8 Cpu_Identifier);
void KScuGic_SetCpuID(u32 CpuCoreId);
u32 KScuGic_GetCpuID(void);
u8 KScuGic_IsInitialized(u32 DeviceId);
void KScuGic_MarkCoreAsleep(KScuGic *InstancePtr);
void KScuGic_MarkCoreAwake(KScuGic *InstancePtr);
