// Register sequences below the transfer paths: address size, instruction
// registers, the STIG command word and its data registers, the indirect
// read engine with its DMA, the DLL lock wait and the bypass tap count.
#include "kospipso.h"

#include "kov_cache.h"
#include "kov_physmem.h"
#include "kov_util.h"

namespace {

struct LaneTypes {
	u8 Instr;
	u8 Addr;
	u8 Data;
};

constexpr u8 S = KOSPIPSO_LANE_TYPE_SINGLE;
constexpr u8 O = KOSPIPSO_LANE_TYPE_OCTAL;

// Lane types by protocol code; codes without a row use one lane throughout.
constexpr LaneTypes ReadLanes[] = {
	{S, S, S}, // 0: 1-1-1
	{S, S, S}, // 1: no such read
	{S, S, S}, // 2: no such read
	{S, S, O}, // 3: 1-1-8
	{S, O, O}, // 4: 1-8-8
	{O, O, O}, // 5: 8-8-8
	{O, S, O}, // 6: 8-0-8
};

constexpr LaneTypes WriteLanes[] = {
	{S, S, S}, // 0: 1-1-1
	{S, S, S}, // 1: 1-0-1
	{S, S, S}, // 2: no such write
	{S, S, O}, // 3: 1-1-8
	{S, O, O}, // 4: 1-8-8
	{O, O, O}, // 5: 8-8-8
	{O, S, S}, // 6: 8-0-0
	{O, O, S}, // 7: 8-8-0
	{O, S, O}, // 8: 8-0-8
};

template <u32 N>
constexpr LaneTypes Lanes(const LaneTypes (&Table)[N], u8 Proto)
{
	return Proto < N ? Table[Proto] : LaneTypes{S, S, S};
}

} // namespace

void KOspiPso_Setup_Devsize(const KOspiPso *InstancePtr, const KOspiPso_Msg *Msg)
{
	const UINTPTR Base = InstancePtr->Config.BaseAddress;
	u32 Value = KOspiPso_ReadReg(Base, KOSPIPSO_DEV_SIZE_CONFIG_REG) &
		    ~KOSPIPSO_DEV_SIZE_CONFIG_REG_NUM_ADDR_BYTES_FLD_MASK;

	if (Msg->Addrsize != 0U)
		Value |= ((u32)Msg->Addrsize - 1U) & KOSPIPSO_DEV_SIZE_CONFIG_REG_NUM_ADDR_BYTES_FLD_MASK;
	KOspiPso_WriteReg(Base, KOSPIPSO_DEV_SIZE_CONFIG_REG, Value);
}

void KOspiPso_Setup_Dev_Read_Instr_Reg(const KOspiPso *InstancePtr, const KOspiPso_Msg *Msg)
{
	const UINTPTR Base = InstancePtr->Config.BaseAddress;
	const LaneTypes L = Lanes(ReadLanes, Msg->Proto);

	KOspiPso_WriteReg(Base, KOSPIPSO_DEV_INSTR_RD_CONFIG_REG,
			  (u32)Msg->Opcode | ((u32)L.Instr << KOSPIPSO_DEV_INSTR_RD_CONFIG_REG_INSTR_TYPE_FLD_SHIFT) |
				  (((u32)Msg->IsDDROpCode & 1U) << KOSPIPSO_DEV_INSTR_RD_CONFIG_REG_DDR_EN_FLD_SHIFT) |
				  ((u32)L.Addr << KOSPIPSO_DEV_INSTR_RD_CONFIG_REG_ADDR_XFER_TYPE_STD_MODE_FLD_SHIFT) |
				  ((u32)L.Data << KOSPIPSO_DEV_INSTR_RD_CONFIG_REG_DATA_XFER_TYPE_EXT_MODE_FLD_SHIFT) |
				  (((u32)Msg->Dummy << KOSPIPSO_DEV_INSTR_RD_CONFIG_REG_DUMMY_RD_CLK_CYCLES_FLD_SHIFT) &
				   KOSPIPSO_DEV_INSTR_RD_CONFIG_REG_DUMMY_RD_CLK_CYCLES_FLD_MASK));

	// Double-rate data is captured on the flash's data strobe.
	u32 Capture = KOspiPso_ReadReg(Base, KOSPIPSO_RD_DATA_CAPTURE_REG);
	if (Msg->IsDDROpCode != 0U || InstancePtr->SdrDdrMode == KOSPIPSO_EDGE_MODE_DDR_PHY)
		Capture |= KOSPIPSO_RD_DATA_CAPTURE_REG_DQS_ENABLE_FLD_MASK;
	else
		Capture &= ~KOSPIPSO_RD_DATA_CAPTURE_REG_DQS_ENABLE_FLD_MASK;
	KOspiPso_WriteReg(Base, KOSPIPSO_RD_DATA_CAPTURE_REG, Capture);

	if (InstancePtr->DualByteOpcodeEn != 0U) {
		const u32 Ext = KOspiPso_ReadReg(Base, KOSPIPSO_OPCODE_EXT_LOWER_REG) &
				~KOSPIPSO_OPCODE_EXT_LOWER_REG_EXT_READ_OPCODE_FLD_MASK;
		KOspiPso_WriteReg(Base, KOSPIPSO_OPCODE_EXT_LOWER_REG,
				  Ext | ((u32)Msg->ExtendedOpcode << KOSPIPSO_OPCODE_EXT_LOWER_REG_EXT_READ_OPCODE_FLD_SHIFT));
	}
}

void KOspiPso_Setup_Dev_Write_Instr_Reg(const KOspiPso *InstancePtr, const KOspiPso_Msg *Msg)
{
	const UINTPTR Base = InstancePtr->Config.BaseAddress;
	const LaneTypes L = Lanes(WriteLanes, Msg->Proto);

	// No write dummy cycles.
	KOspiPso_WriteReg(Base, KOSPIPSO_DEV_INSTR_WR_CONFIG_REG,
			  (u32)Msg->Opcode |
				  ((u32)L.Addr << KOSPIPSO_DEV_INSTR_WR_CONFIG_REG_ADDR_XFER_TYPE_STD_MODE_FLD_SHIFT) |
				  ((u32)L.Data << KOSPIPSO_DEV_INSTR_WR_CONFIG_REG_DATA_XFER_TYPE_EXT_MODE_FLD_SHIFT));

	// The instruction phase's lanes of writes are the read register's.
	const u32 Rd = KOspiPso_ReadReg(Base, KOSPIPSO_DEV_INSTR_RD_CONFIG_REG) &
		       ~KOSPIPSO_DEV_INSTR_RD_CONFIG_REG_INSTR_TYPE_FLD_MASK;
	KOspiPso_WriteReg(Base, KOSPIPSO_DEV_INSTR_RD_CONFIG_REG,
			  Rd | ((u32)L.Instr << KOSPIPSO_DEV_INSTR_RD_CONFIG_REG_INSTR_TYPE_FLD_SHIFT));

	if (InstancePtr->DualByteOpcodeEn != 0U) {
		const u32 Ext = KOspiPso_ReadReg(Base, KOSPIPSO_OPCODE_EXT_LOWER_REG) &
				~KOSPIPSO_OPCODE_EXT_LOWER_REG_EXT_WRITE_OPCODE_FLD_MASK;
		KOspiPso_WriteReg(Base, KOSPIPSO_OPCODE_EXT_LOWER_REG,
				  Ext | ((u32)Msg->ExtendedOpcode << KOSPIPSO_OPCODE_EXT_LOWER_REG_EXT_WRITE_OPCODE_FLD_SHIFT));
	}
}

void KOspiPso_Setup_Stig_Ctrl(const KOspiPso *InstancePtr, u32 Cmd_op, u32 Rd_data_en, u32 Num_rd_data_bytes,
			      u32 Cmd_addr_en, u32 Mode_bit_en, u32 Num_addr_bytes, u32 Wr_data_en,
			      u32 Num_wr_data_bytes, u32 Dummy, u32 Membank_en)
{
	// Byte counts are count - 1 in 3-bit fields, address bytes - 1 in a
	// 2-bit field; CMD_EXEC stays 0 here.
	KOspiPso_WriteReg(InstancePtr->Config.BaseAddress, KOSPIPSO_FLASH_CMD_CTRL_REG,
			  (Cmd_op << 24) | ((Rd_data_en & 1U) << 23) | ((Num_rd_data_bytes & 7U) << 20) |
				  ((Cmd_addr_en & 1U) << 19) | ((Mode_bit_en & 1U) << 18) |
				  ((Num_addr_bytes & 3U) << 16) | ((Wr_data_en & 1U) << 15) |
				  ((Num_wr_data_bytes & 7U) << 12) | ((Dummy & 0x1FU) << 7) | ((Membank_en & 1U) << 2));
}

s32 KOspiPso_Exec_Flash_Cmd(const KOspiPso *InstancePtr)
{
	const UINTPTR Base = InstancePtr->Config.BaseAddress;

	KOspiPso_WriteReg(Base, KOSPIPSO_FLASH_CMD_CTRL_REG,
			  KOspiPso_ReadReg(Base, KOSPIPSO_FLASH_CMD_CTRL_REG) | KOSPIPSO_FLASH_CMD_CTRL_REG_CMD_EXEC_FLD_MASK);
	return Kov_WaitForEvent(Base + KOSPIPSO_FLASH_CMD_CTRL_REG, KOSPIPSO_FLASH_CMD_CTRL_REG_CMD_EXEC_STATUS_FLD_MASK,
				0U, KOSPIPSO_STIG_TIMEOUT);
}

void KOspiPso_FifoRead(KOspiPso *InstancePtr, KOspiPso_Msg *Msg)
{
	const UINTPTR Base = InstancePtr->Config.BaseAddress;
	const u32 Lower = KOspiPso_ReadReg(Base, KOSPIPSO_FLASH_RD_DATA_LOWER_REG);
	const u32 Bytes = InstancePtr->RxBytes;

	// The data registers hold the bytes in arrival order, least
	// significant first.
	if (Bytes > 4U) {
		for (u32 i = 0U; i < 4U; i++)
			Msg->RxBfrPtr[i] = (u8)(Lower >> (8U * i));
		const u32 Upper = KOspiPso_ReadReg(Base, KOSPIPSO_FLASH_RD_DATA_UPPER_REG);
		for (u32 i = 0U; i < Bytes - 4U; i++)
			Msg->RxBfrPtr[4U + i] = (u8)(Upper >> (8U * i));
	} else {
		for (u32 i = 0U; i < Bytes; i++)
			Msg->RxBfrPtr[i] = (u8)(Lower >> (8U * i));
	}
	InstancePtr->RxBytes = 0U;
}

void KOspiPso_FifoWrite(KOspiPso *InstancePtr, KOspiPso_Msg *Msg)
{
	const UINTPTR Base = InstancePtr->Config.BaseAddress;
	const u32 Bytes = InstancePtr->TxBytes;
	u32 Lower = 0U;
	u32 Upper = 0U;

	if (Bytes > 4U) {
		for (u32 i = 0U; i < 4U; i++)
			Lower |= (u32)Msg->TxBfrPtr[i] << (8U * i);
		KOspiPso_WriteReg(Base, KOSPIPSO_FLASH_WR_DATA_LOWER_REG, Lower);
		for (u32 i = 0U; i < Bytes - 4U; i++)
			Upper |= (u32)Msg->TxBfrPtr[4U + i] << (8U * i);
		KOspiPso_WriteReg(Base, KOSPIPSO_FLASH_WR_DATA_UPPER_REG, Upper);
	} else {
		for (u32 i = 0U; i < Bytes; i++)
			Lower |= (u32)Msg->TxBfrPtr[i] << (8U * i);
		KOspiPso_WriteReg(Base, KOSPIPSO_FLASH_WR_DATA_LOWER_REG, Lower);
	}
	InstancePtr->TxBytes = 0U;
}

void KOspiPso_Config_Dma(const KOspiPso *InstancePtr, const KOspiPso_Msg *Msg)
{
	const UINTPTR Base = InstancePtr->Config.BaseAddress;
	u64 Dest;

	KOspiPso_WriteReg(Base, KOSPIPSO_DMA_PERIPH_CONFIG_REG, KOSPIPSO_DMA_PERIPH_CONFIG_VAL);
	if (Msg->Xfer64bit != 0U && Msg->RxAddr64bit >= 0x100000000ULL) {
		// Memory above 4 GiB is not cached by this program.
		Dest = Msg->RxAddr64bit;
	} else {
		// The DMA writes behind the cache: no dirty line may later be
		// evicted over what it wrote.
		if (InstancePtr->Config.IsCacheCoherent == 0U)
			Kov_DCacheInvalidateRange((INTPTR)Msg->RxBfrPtr, (INTPTR)Msg->ByteCount);
		Dest = Kov_PtrToPhys(Msg->RxBfrPtr, Msg->ByteCount);
	}
	// The destination register drops address bits 1:0; KOspiPso_Dma_Read
	// only starts word-aligned destinations.
	KOspiPso_WriteReg(Base, KOSPIPSO_OSPIDMA_DST_ADDR, (u32)Dest & KOSPIPSO_OSPIDMA_DST_ADDR_ADDR_MASK);
	KOspiPso_WriteReg(Base, KOSPIPSO_OSPIDMA_DST_ADDR_MSB, (u32)(Dest >> 32) & KOSPIPSO_OSPIDMA_DST_ADDR_MSB_MASK);

	KOspiPso_WriteReg(Base, KOSPIPSO_SRAM_PARTITION_CFG_REG, KOSPIPSO_SRAM_PARTITION_CFG_VAL);
	KOspiPso_WriteReg(Base, KOSPIPSO_OSPIDMA_SRC_RD_ADDR, KOSPIPSO_IND_TRIGGAHB_BASE);
	KOspiPso_WriteReg(Base, KOSPIPSO_OSPIDMA_DST_SIZE, Msg->ByteCount);
	KOspiPso_WriteReg(Base, KOSPIPSO_OSPIDMA_DST_CTRL, KOSPIPSO_DMA_DST_CTRL_DEF);
}

void KOspiPso_Config_IndirectAhb(const KOspiPso *InstancePtr, const KOspiPso_Msg *Msg)
{
	const UINTPTR Base = InstancePtr->Config.BaseAddress;

	KOspiPso_WriteReg(Base, KOSPIPSO_INDIRECT_READ_XFER_WATERMARK_REG, KOSPIPSO_RXWATER_MARK_DEF);
	KOspiPso_WriteReg(Base, KOSPIPSO_INDIRECT_READ_XFER_START_REG, Msg->Addr);
	KOspiPso_WriteReg(Base, KOSPIPSO_INDIRECT_READ_XFER_NUM_BYTES_REG, Msg->ByteCount);
	KOspiPso_WriteReg(Base, KOSPIPSO_IND_AHB_ADDR_TRIGGER_REG, KOSPIPSO_IND_TRIGGAHB_BASE);
	KOspiPso_WriteReg(Base, KOSPIPSO_INDIRECT_TRIGGER_ADDR_RANGE_REG, KOSPIPSO_IND_TRIGGER_RANGE);
}

void KOspiPso_Start_Indr_RdTransfer(const KOspiPso *InstancePtr)
{
	// Only START: a 1 written to the done bit beside it would clear it.
	KOspiPso_WriteReg(InstancePtr->Config.BaseAddress, KOSPIPSO_INDIRECT_READ_XFER_CTRL_REG,
			  KOSPIPSO_INDIRECT_READ_XFER_CTRL_REG_START_FLD_MASK);
}

s32 KOspiPso_Exec_Dma(const KOspiPso *InstancePtr)
{
	const UINTPTR Base = InstancePtr->Config.BaseAddress;

	KOspiPso_Start_Indr_RdTransfer(InstancePtr);
	if (Kov_WaitForEvent(Base + KOSPIPSO_OSPIDMA_DST_I_STS, KOSPIPSO_OSPIDMA_DST_I_STS_DONE_MASK,
			     KOSPIPSO_OSPIDMA_DST_I_STS_DONE_MASK, KOSPIPSO_DMA_TIMEOUT) != KST_SUCCESS)
		return KST_FAILURE;
	KOspiPso_WriteReg(Base, KOSPIPSO_OSPIDMA_DST_I_STS, KOspiPso_ReadReg(Base, KOSPIPSO_OSPIDMA_DST_I_STS));
	KOspiPso_WriteReg(Base, KOSPIPSO_INDIRECT_READ_XFER_CTRL_REG, KOSPIPSO_IND_OPS_DONE_CLEAR);
	return KST_SUCCESS;
}

s32 KOspiPso_WaitForLock(const KOspiPso *InstancePtr, u32 Mask)
{
	return Kov_WaitForEvent(InstancePtr->Config.BaseAddress + KOSPIPSO_DLL_OBSERVABLE_LOWER_REG, Mask, Mask,
				KOSPIPSO_DLL_LOCK_TIMEOUT);
}

u8 KOspiPso_BypassMaxTap(const KOspiPso *InstancePtr)
{
	// Without the DLL a tap is a fixed 160 ps: the reference clock's
	// period holds this many (31 at 199,998,001 Hz). The receive delay
	// field is 7 bits wide, so a slow reference clock stops at tap 127
	// rather than wrapping an 8-bit count.
	const u64 Taps = (1000000000000ULL / InstancePtr->Config.InputClockHz) / KOSPIPSO_DLL_PS_PER_TAP;
	return (u8)(Taps < KOSPIPSO_DLL_MAX_TAPS ? Taps : KOSPIPSO_DLL_MAX_TAPS);
}
