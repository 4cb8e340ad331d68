// Driver of the octal-SPI flash controller.
//
// The controller talks to a serial NOR flash on chip select 0 or 1. Single
// flash commands run through its software-triggered instruction generator
// (STIG), bulk reads through the indirect engine and its DMA, and the flash
// can be mapped linearly at 0xC0000000 (direct access). A PHY with a
// delay-locked loop sits between the controller and the pins; setting up a
// PHY mode tunes its receive tap by reading the flash identification.
//
// Modules: kospipso (initialisation, resets, transfer entry points, PHY
// delay set-up, two-byte opcodes, status handler), kospipso_control
// (transfer paths, receive tuning, tap programming, idle wait), kospipso_hw
// (register map, register sequences, lock wait), kospipso_options (options,
// prescaler, edge mode, chip select, automatic polling), kospipso_sinit
// (look-up) and kospipso_g (instance table). Everything runs polled; the
// interrupt-driven operations are provided but the program never uses them.
#pragma once

#include "kospipso_hw.h"
#include "kov_assert.h"
#include "kov_status.h"
#include "kov_types.h"

// Hardware instance of this SoC.
#define KPAR_KOSPIPSO_NUM_INSTANCES 1U
#define KPAR_KOSPIPSO_0_DEVICE_ID 0U
#define KPAR_KOSPIPSO_0_BASEADDR 0xF1010000U
#define KPAR_KOSPIPSO_0_HIGHADDR 0xF101FFFFU
#define KPAR_KOSPIPSO_0_OSPI_CLK_FREQ_HZ 199998001U
#define KPAR_KOSPIPSO_0_IS_CACHE_COHERENT 0U
#define KPAR_KOSPIPSO_0_OSPI_MODE 0U

#define KOSPIPSO_CONNECTION_MODE_SINGLE 0U
#define KOSPIPSO_CONNECTION_MODE_STACKED 1U

// Options (KOspiPso_SetOptions). Only the first six have a row in the
// options table; the others are accepted and ignored.
#define KOSPIPSO_DAC_EN_OPTION 0x1U
#define KOSPIPSO_IDAC_EN_OPTION 0x2U
#define KOSPIPSO_STIG_EN_OPTION 0x4U
#define KOSPIPSO_CLK_POL_OPTION 0x8U
#define KOSPIPSO_CLK_PHASE_OPTION 0x10U
#define KOSPIPSO_PHY_EN_OPTION 0x20U
#define KOSPIPSO_LEGIP_EN_OPTION 0x40U
#define KOSPIPSO_DTR_EN_OPTION 0x80U
#define KOSPIPSO_CRC_EN_OPTION 0x100U
#define KOSPIPSO_DB_OP_EN_OPTION 0x200U

// Prescaler codes: code n divides the reference clock by 2 x (n + 1).
#define KOSPIPSO_CLK_PRESCALE_2 0U
#define KOSPIPSO_CLK_PRESCALE_4 1U
#define KOSPIPSO_CLK_PRESCALE_6 2U
#define KOSPIPSO_CLK_PRESCALE_8 3U
#define KOSPIPSO_CLK_PRESCALE_10 4U
#define KOSPIPSO_CLK_PRESCALE_12 5U
#define KOSPIPSO_CLK_PRESCALE_14 6U
#define KOSPIPSO_CLK_PRESCALE_16 7U
#define KOSPIPSO_CLK_PRESCALE_18 8U
#define KOSPIPSO_CLK_PRESCALE_20 9U
#define KOSPIPSO_CLK_PRESCALE_22 10U
#define KOSPIPSO_CLK_PRESCALE_24 11U
#define KOSPIPSO_CLK_PRESCALE_26 12U
#define KOSPIPSO_CLK_PRESCALE_28 13U
#define KOSPIPSO_CLK_PRESCALE_30 14U
#define KOSPIPSO_CLK_PRESCALE_32 15U
#define KOSPIPSO_CR_PRESC_MAXIMUM 15U

// Access modes (OpMode).
#define KOSPIPSO_IDAC_MODE 0U
#define KOSPIPSO_DAC_MODE 1U

// Edge modes (SdrDdrMode).
#define KOSPIPSO_EDGE_MODE_SDR_PHY 0U
#define KOSPIPSO_EDGE_MODE_SDR_NON_PHY 1U
#define KOSPIPSO_EDGE_MODE_DDR_PHY 2U

// Chip selects.
#define KOSPIPSO_SELECT_FLASH_CS0 0U
#define KOSPIPSO_SELECT_FLASH_CS1 1U

// DLL modes (DllMode).
#define KOSPIPSO_DLL_BYPASS_MODE 0U
#define KOSPIPSO_DLL_MASTER_MODE 1U

// Two-byte opcodes (DualByteOpcodeEn).
#define KOSPIPSO_DUAL_BYTE_OP_DISABLE 0U
#define KOSPIPSO_DUAL_BYTE_OP_ENABLE 1U
#define KOSPIPSO_DUAL_BYTE_OP_SAME 2U

// Flash reset types.
#define KOSPIPSO_HWPIN_RESET 0U
#define KOSPIPSO_INBAND_RESET 1U

// Message direction (KOspiPso_Msg.Flags): exactly one of them.
#define KOSPIPSO_MSG_FLAG_RX 0x2U
#define KOSPIPSO_MSG_FLAG_TX 0x4U

// Protocol codes: lanes of instruction, address and data (0 = no phase).
#define KOSPIPSO_READ_1_1_1 0U
#define KOSPIPSO_READ_1_1_8 3U
#define KOSPIPSO_READ_1_8_8 4U
#define KOSPIPSO_READ_8_8_8 5U
#define KOSPIPSO_READ_8_0_8 6U
#define KOSPIPSO_WRITE_1_1_1 0U
#define KOSPIPSO_WRITE_1_0_1 1U
#define KOSPIPSO_WRITE_1_1_8 3U
#define KOSPIPSO_WRITE_1_8_8 4U
#define KOSPIPSO_WRITE_8_8_8 5U
#define KOSPIPSO_WRITE_8_0_0 6U
#define KOSPIPSO_WRITE_8_8_0 7U
#define KOSPIPSO_WRITE_8_0_8 8U
// Lane types as the controller encodes a phase.
#define KOSPIPSO_LANE_TYPE_SINGLE 0U
#define KOSPIPSO_LANE_TYPE_OCTAL 3U

// Controller set-up values.
#define KOSPIPSO_CONFIG_INIT_VALUE 0x3C00U
#define KOSPIPSO_NO_SLAVE_SELCT_VALUE 0xFU
#define KOSPIPSO_DELY_DEF_VALUE 0x101U
#define KOSPIPSO_POLL_CNT_FLD_PHY 3U
#define KOSPIPSO_POLL_CNT_FLD_NON_PHY 1U
#define KOSPIPSO_NON_PHY_RD_DLY 1U
#define KOSPIPSO_REMAP_ADDR_VAL 0x40000000U
#define KOSPIPSO_IRQ_MASK_INIT 0x74078U
#define KOSPIPSO_ECO_CLK_THRESHOLD_HZ 119999999U
#define KOSPIPSO_PS_VERSION_BYPASS_DLL 0x10U

// Indirect and DMA paths.
#define KOSPIPSO_IND_TRIGGAHB_BASE 0xC0000000U
#define KOSPIPSO_IND_TRIGGER_RANGE 6U
#define KOSPIPSO_IND_TRIGGER_WINDOW (1U << KOSPIPSO_IND_TRIGGER_RANGE)
#define KOSPIPSO_RXWATER_MARK_DEF 0U
#define KOSPIPSO_TXWATER_MARK_DEF 0xFFFFFFFFU
#define KOSPIPSO_DMA_PERIPH_CONFIG_VAL 0x602U
#define KOSPIPSO_SRAM_PARTITION_CFG_VAL 0xFEU
#define KOSPIPSO_SRAM_PARTITION_WR_VAL 0x80U
#define KOSPIPSO_DMA_DST_CTRL_DEF 0xF43FFA00U
#define KOSPIPSO_IND_OPS_DONE_CLEAR 0x20U

// Direct access: the flash mapped linearly, 512 MiB.
#define KOSPIPSO_LINEAR_ADDR_BASE 0xC0000000U
#define KOSPIPSO_LINEAR_WINDOW_SIZE 0x20000000U

// STIG: at most 8 data bytes per command, in two 32-bit registers.
#define KOSPIPSO_STIG_MAX_DATA_BYTES 8U

// Poll budgets of Kov_WaitForEvent (register reads 1 us apart).
#define KOSPIPSO_IDLE_TIMEOUT 10000U
#define KOSPIPSO_STIG_TIMEOUT 50000U
#define KOSPIPSO_DMA_TIMEOUT 10000000U
#define KOSPIPSO_IDAC_WRITE_TIMEOUT 10000000U
#define KOSPIPSO_DLL_LOCK_TIMEOUT 10000000U

// PHY and receive tuning.
#define KOSPIPSO_DLL_MAX_TAPS 0x7FU
#define KOSPIPSO_SDR_TX_VAL 0x5U
#define KOSPIPSO_SDR_TX_VAL_MASTER 0x3CU
#define KOSPIPSO_DDR_TX_VAL 0x0U
#define KOSPIPSO_DDR_TX_VAL_MASTER 0x1EU
#define KOSPIPSO_DLL_PS_PER_TAP 160U
#define KOSPIPSO_RX_TUNING_READS 11U
#define KOSPIPSO_MIN_RX_WINDOW 3U
#define KOSPIPSO_PHY_MASTER_INIT_DELAY 4U
#define KOSPIPSO_READ_ID_OPCODE 0x9FU

// Status events handed to a status handler.
#define KOSPIPSO_EVENT_TRANSFER_DONE 0x480U

typedef void (*KOspiPso_StatusHandler)(void *CallBackRef, u32 StatusEvent);

typedef struct {
	u16 DeviceId;
	UINTPTR BaseAddress;
	u32 InputClockHz;
	u8 IsCacheCoherent;
	u8 ConnectionMode;
} KOspiPso_Config;

// One flash command, owned by the caller. Only the DMA read path writes into
// it (RxBfrPtr, ByteCount, Addr), so callers rebuild it for each transfer.
typedef struct {
	u8 *TxBfrPtr;
	u8 *RxBfrPtr;
	u32 ByteCount;
	u32 Flags;
	u8 Opcode;
	u32 Addr;
	u8 Addrsize;
	u8 Addrvalid;
	u8 Dummy;
	u8 Proto;
	u8 IsDDROpCode;
	u64 RxAddr64bit;
	u8 Xfer64bit;
	u8 ExtendedOpcode;
} KOspiPso_Msg;

// The instance record, owned by the caller and zero-filled before
// initialisation. The DMA writes the last partial word of a read into
// UnalignReadBuffer, which has a cache line of its own so that invalidating
// it touches no other data.
typedef struct {
	KOspiPso_Config Config;
	u32 IsReady;
	u8 *SendBufferPtr;
	u8 *RecvBufferPtr;
	u32 TxBytes;
	u32 RxBytes;
	u32 IsBusy;
	u32 OpMode;
	u32 SdrDdrMode;
	u8 ChipSelect;
	KOspiPso_Msg *Msg;
	KOspiPso_StatusHandler StatusHandler;
	void *StatusRef;
	u8 IsUnaligned;
	u32 DeviceIdData;
	u8 Extra_DummyCycle;
	u8 DllMode;
	u8 DualByteOpcodeEn;
	alignas(64) u8 UnalignReadBuffer[4];
} KOspiPso;

typedef struct {
	u32 Option;
	u32 Mask;
} KOspiPso_OptionsMap;

extern KOspiPso_Config KOspiPso_ConfigTable[KPAR_KOSPIPSO_NUM_INSTANCES];

// Look-up (kospipso_sinit).
KOspiPso_Config *KOspiPso_LookupConfig(u16 DeviceId);

// Initialisation, resets, transfers, PHY delay (kospipso).
s32 KOspiPso_CfgInitialize(KOspiPso *InstancePtr, const KOspiPso_Config *ConfigPtr);
void KOspiPso_Reset(KOspiPso *InstancePtr);
s32 KOspiPso_DeviceReset(u8 Type);
s32 KOspiPso_DeviceResetViaOspi(const KOspiPso *InstancePtr, u8 Type);
void KOspiPso_Idle(const KOspiPso *InstancePtr);
s32 KOspiPso_PollTransfer(KOspiPso *InstancePtr, KOspiPso_Msg *Msg);
s32 KOspiPso_IntrTransfer(KOspiPso *InstancePtr, KOspiPso_Msg *Msg);
s32 KOspiPso_IntrHandler(KOspiPso *InstancePtr);
s32 KOspiPso_StartDmaTransfer(KOspiPso *InstancePtr, KOspiPso_Msg *Msg);
s32 KOspiPso_CheckDmaDone(KOspiPso *InstancePtr);
s32 KOspiPso_SetDllDelay(KOspiPso *InstancePtr);
s32 KOspiPso_ConfigDualByteOpcode(KOspiPso *InstancePtr, u8 Enable);
void KOspiPso_SetStatusHandler(KOspiPso *InstancePtr, void *CallBackRef, KOspiPso_StatusHandler FuncPointer);
void StubStatusHandler(void *CallBackRef, u32 StatusEvent);

// Options and modes (kospipso_options).
s32 KOspiPso_SetOptions(KOspiPso *InstancePtr, u32 Options);
u32 KOspiPso_GetOptions(const KOspiPso *InstancePtr);
s32 KOspiPso_SetClkPrescaler(KOspiPso *InstancePtr, u8 Prescaler);
s32 KOspiPso_SetSdrDdrMode(KOspiPso *InstancePtr, u32 Mode);
s32 KOspiPso_SelectFlash(KOspiPso *InstancePtr, u8 chip_select);
void KOspiPso_ConfigureAutoPolling(const KOspiPso *InstancePtr, u32 FlashMode);

// Transfer paths, receive tuning, tap programming, idle wait
// (kospipso_control).
s32 KOspiPso_CheckOspiIdle(const KOspiPso *InstancePtr);
s32 KOspiPso_Stig_Read(KOspiPso *InstancePtr, KOspiPso_Msg *Msg);
s32 KOspiPso_Stig_Write(KOspiPso *InstancePtr, KOspiPso_Msg *Msg);
s32 KOspiPso_Dma_Read(KOspiPso *InstancePtr, KOspiPso_Msg *Msg);
s32 KOspiPso_Dac_Read(KOspiPso *InstancePtr, KOspiPso_Msg *Msg);
s32 KOspiPso_Dac_Write(KOspiPso *InstancePtr, KOspiPso_Msg *Msg);
s32 KOspiPso_IDac_Write(KOspiPso *InstancePtr, KOspiPso_Msg *Msg);
s32 KOspiPso_ExecuteRxTuning(KOspiPso *InstancePtr, KOspiPso_Msg *Msg, u32 TXTap);
s32 KOspiPso_CalculateRxTap(KOspiPso *InstancePtr, KOspiPso_Msg *Msg, u8 *AvgRXTap, u8 *MaxWindowSize,
			    u8 DummyIncr, u32 TXTap);
s32 KOspiPso_ConfigureTaps(const KOspiPso *InstancePtr, u32 RxTap, u32 TxTap);

// Register sequences (kospipso_hw).
void KOspiPso_FifoRead(KOspiPso *InstancePtr, KOspiPso_Msg *Msg);
void KOspiPso_FifoWrite(KOspiPso *InstancePtr, KOspiPso_Msg *Msg);
void KOspiPso_Setup_Dev_Read_Instr_Reg(const KOspiPso *InstancePtr, const KOspiPso_Msg *Msg);
void KOspiPso_Setup_Dev_Write_Instr_Reg(const KOspiPso *InstancePtr, const KOspiPso_Msg *Msg);
void KOspiPso_Setup_Devsize(const KOspiPso *InstancePtr, const KOspiPso_Msg *Msg);
void KOspiPso_Config_IndirectAhb(const KOspiPso *InstancePtr, const KOspiPso_Msg *Msg);
void KOspiPso_Config_Dma(const KOspiPso *InstancePtr, const KOspiPso_Msg *Msg);
void KOspiPso_Setup_Stig_Ctrl(const KOspiPso *InstancePtr, u32 Cmd_op, u32 Rd_data_en, u32 Num_rd_data_bytes,
			      u32 Cmd_addr_en, u32 Mode_bit_en, u32 Num_addr_bytes, u32 Wr_data_en,
			      u32 Num_wr_data_bytes, u32 Dummy, u32 Membank_en);
s32 KOspiPso_Exec_Flash_Cmd(const KOspiPso *InstancePtr);
s32 KOspiPso_Exec_Dma(const KOspiPso *InstancePtr);
void KOspiPso_Start_Indr_RdTransfer(const KOspiPso *InstancePtr);
s32 KOspiPso_WaitForLock(const KOspiPso *InstancePtr, u32 Mask);
u8 KOspiPso_BypassMaxTap(const KOspiPso *InstancePtr);

// The DMA destination register holds address bits 31:2 only: a destination
// that is not word-aligned would land the data up to three bytes before the
// buffer, so the DMA paths start only word-aligned ones.
static inline bool KOspiPso_DmaDestAligned(const KOspiPso_Msg *Msg)
{
	const u64 Dest = (Msg->Xfer64bit != 0U && Msg->RxAddr64bit >= 0x100000000ULL) ? Msg->RxAddr64bit
										: (u64)(UINTPTR)Msg->RxBfrPtr;
	return (Dest & 3U) == 0U;
}
