// Driver of the processing system's I2C controllers as bus masters.
//
// The system drives the controllers by polling: look-up and initialisation
// (kiicps_sinit, kiicps), bus clock and options (kiicps_options), polled
// master transfers (kiicps_master) with their FIFO and chunking steps
// (kiicps, kiicps_hw, kiicps_xfer). Interrupt-driven transfers and the
// handler (kiicps_intr) and slave operations (kiicps_slave) are provided
// for completeness; nothing in the board test calls them.
#pragma once

#include "kiicps_hw.h"
#include "kov_assert.h"
#include "kov_status.h"
#include "kov_types.h"

// Hardware instances of this SoC.
#define KPAR_KIICPS_NUM_INSTANCES 2U
#define KPAR_KIICPS_0_DEVICE_ID 0U
#define KPAR_KIICPS_0_BASEADDR 0xFF020000U
#define KPAR_KIICPS_0_I2C_CLK_FREQ_HZ 99999001U
#define KPAR_KIICPS_1_DEVICE_ID 1U
#define KPAR_KIICPS_1_BASEADDR 0xFF030000U
#define KPAR_KIICPS_1_I2C_CLK_FREQ_HZ 99999001U

// Options, tied to control bits through the options table.
#define KIICPS_7_BIT_ADDR_OPTION 0x01U
#define KIICPS_10_BIT_ADDR_OPTION 0x02U
#define KIICPS_SLAVE_MON_OPTION 0x04U
#define KIICPS_REP_START_OPTION 0x08U
#define KIICPS_ALL_OPTIONS 0x0FU

// Events reported to a status handler (interrupt-driven mode).
#define KIICPS_EVENT_COMPLETE_SEND 0x0001U
#define KIICPS_EVENT_COMPLETE_RECV 0x0002U
#define KIICPS_EVENT_TIME_OUT 0x0004U
#define KIICPS_EVENT_ERROR 0x0008U
#define KIICPS_EVENT_ARB_LOST 0x0010U
#define KIICPS_EVENT_NACK 0x0020U
#define KIICPS_EVENT_SLAVE_RDY 0x0040U
#define KIICPS_EVENT_RX_OVR 0x0080U
#define KIICPS_EVENT_TX_OVR 0x0100U
#define KIICPS_EVENT_RX_UNF 0x0200U

#define SENDING_ROLE 1
#define RECVING_ROLE 0

// The completion wait of a polled write polls this many times this many
// times, with a 1 us delay after each poll.
#define KIICPS_POLL_DEFAULT_TIMEOUT_VAL 1000U

// Error bits that end a polled write / a polled read.
#define KIICPS_SEND_ERROR_MASK                                               \
	(KIICPS_IXR_ARB_LOST_MASK | KIICPS_IXR_TX_OVR_MASK | KIICPS_IXR_NACK_MASK)
#define KIICPS_RECV_ERROR_MASK                                               \
	(KIICPS_IXR_ARB_LOST_MASK | KIICPS_IXR_RX_UNF_MASK | KIICPS_IXR_RX_OVR_MASK | KIICPS_IXR_NACK_MASK)

// Bounds of the polled waits that the bus itself could otherwise make
// endless. The slowest bus clock the divisors reach is
// 99,999,001 / (22 x 4 x 64) = 17,755 Hz, i.e. 507 us per byte (9 bits).
//
// Bus free: the longest a healthy transfer keeps the bus is one full chunk
// of 252 bytes plus the address at that clock, 253 x 507 us = 128 ms.
#define KIICPS_BUS_FREE_TIMEOUT_US 200000U
// Stall: a healthy transfer moves a byte at least every start + address +
// one data byte (about 1.1 ms at the slowest clock), or within the
// controller's own time-out of 255 SCL periods (14 ms) for a target that
// stretches the clock. No byte moving for this long ends the transfer.
#define KIICPS_STALL_TIMEOUT_US 50000U
// Delay between polls of a busy bus: about one bit time at 89 kHz.
#define KIICPS_BUSY_POLL_US 10U

typedef void (*KIicPs_IntrHandler)(void *CallBackRef, u32 StatusEvent);

typedef struct {
	u16 DeviceId;
	UINTPTR BaseAddress;
	u32 InputClockHz;
} KIicPs_Config;

typedef struct {
	KIicPs_Config Config;
	u32 IsReady;
	u32 Options;
	u8 *SendBufferPtr;
	u8 *RecvBufferPtr;
	s32 SendByteCount;
	s32 RecvByteCount;
	s32 CurrByteCount;
	s32 UpdateTxSize;
	s32 IsSend;
	s32 IsRepeatedStart;
	s32 Is10BitAddr;
	KIicPs_IntrHandler StatusHandler;
	void *CallBackRef;
} KIicPs;

typedef struct {
	u32 Option;
	u32 Mask;
} KIicPs_OptionsMap;

extern KIicPs_Config KIicPs_ConfigTable[KPAR_KIICPS_NUM_INSTANCES];

// Look-up and initialisation (kiicps_sinit, kiicps).
KIicPs_Config *KIicPs_LookupConfig(u16 DeviceId);
s32 KIicPs_CfgInitialize(KIicPs *InstancePtr, KIicPs_Config *ConfigPtr, u32 EffectiveAddr);
void KIicPs_Reset(KIicPs *InstancePtr);
void KIicPs_Abort(KIicPs *InstancePtr);
s32 KIicPs_BusIsBusy(KIicPs *InstancePtr);
void KIicPs_SetStatusHandler(KIicPs *InstancePtr, void *CallBackRef, KIicPs_IntrHandler FunctionPtr);
void StubHandler(void *CallBackRef, u32 StatusEvent);

// Options and bus clock (kiicps_options).
s32 KIicPs_SetOptions(KIicPs *InstancePtr, u32 Options);
s32 KIicPs_ClearOptions(KIicPs *InstancePtr, u32 Options);
u32 KIicPs_GetOptions(KIicPs *InstancePtr);
s32 KIicPs_SetSClk(KIicPs *InstancePtr, u32 FsclHz);
u32 KIicPs_GetSClk(KIicPs *InstancePtr);

// Polled master transfers (kiicps_master).
s32 KIicPs_MasterSendPolled(KIicPs *InstancePtr, u8 *MsgPtr, s32 ByteCount, u16 SlaveAddr);
s32 KIicPs_MasterRecvPolled(KIicPs *InstancePtr, u8 *MsgPtr, s32 ByteCount, u16 SlaveAddr);
s32 KIicPs_SetupMaster(KIicPs *InstancePtr, s32 Role);

// Interrupt-driven master transfers and the handler (kiicps_intr).
void KIicPs_MasterSend(KIicPs *InstancePtr, u8 *MsgPtr, s32 ByteCount, u16 SlaveAddr);
void KIicPs_MasterRecv(KIicPs *InstancePtr, u8 *MsgPtr, s32 ByteCount, u16 SlaveAddr);
void KIicPs_MasterInterruptHandler(KIicPs *InstancePtr);

// Slave monitor and slave receive (kiicps_slave).
void KIicPs_EnableSlaveMonitor(KIicPs *InstancePtr, u16 SlaveAddr);
void KIicPs_DisableSlaveMonitor(KIicPs *InstancePtr);
s32 SlaveRecvData(KIicPs *InstancePtr);

// Transfer steps (kiicps, kiicps_hw, kiicps_xfer).
s32 TransmitFifoFill(KIicPs *InstancePtr);
s32 KIicPs_MasterRead(KIicPs *InstancePtr, s32 IsHold, s32 *ByteCntPtr);
s32 KIicPs_MasterPolledRead(KIicPs *InstancePtr, s32 IsHold, s32 ByteCountVar);
s32 KIicPs_SetReadChunk(KIicPs *InstancePtr, s32 Remaining);
s32 KIicPs_MasterIntrSend(KIicPs *InstancePtr, u32 IntrStatus);
s32 MasterSendData(KIicPs *InstancePtr);
s32 KIicPs_MasterIntrRead(KIicPs *InstancePtr, u32 IntrStatus);
void KIicPsSclHold(KIicPs *InstancePtr, u8 Enable);
void KIicPsSetTimeOut(KIicPs *InstancePtr, u8 Value);
s32 KIicPs_WaitBusFree(KIicPs *InstancePtr, u32 TimeoutUs);
u64 KIicPs_ElapsedUs(u64 SinceTicks);
u64 KIicPs_Now(void);
