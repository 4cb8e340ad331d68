// Transfer paths (STIG, DMA read through the indirect engine, direct access,
// indirect write), receive tuning, tap programming and the idle wait.
#include "kospipso.h"

#include "kov_cache.h"
#include "kov_mem.h"
#include "kov_util.h"

s32 KOspiPso_CheckOspiIdle(const KOspiPso *InstancePtr)
{
	return Kov_WaitForEvent(InstancePtr->Config.BaseAddress + KOSPIPSO_CONFIG_REG,
				KOSPIPSO_CONFIG_REG_IDLE_FLD_MASK, KOSPIPSO_CONFIG_REG_IDLE_FLD_MASK,
				KOSPIPSO_IDLE_TIMEOUT);
}

// A command's address, when it has one, goes to the address register;
// returns the command's address enable.
static u32 SetStigAddress(UINTPTR Base, const KOspiPso_Msg *Msg)
{
	if (Msg->Addrvalid == 0U)
		return 0U;
	KOspiPso_WriteReg(Base, KOSPIPSO_FLASH_CMD_ADDR_REG, Msg->Addr);
	return 1U;
}

// With two-byte opcodes, the command's second byte.
static void SetStigExtendedOpcode(const KOspiPso *InstancePtr, const KOspiPso_Msg *Msg)
{
	if (InstancePtr->DualByteOpcodeEn == 0U)
		return;
	const UINTPTR Base = InstancePtr->Config.BaseAddress;
	const u32 Ext = KOspiPso_ReadReg(Base, KOSPIPSO_OPCODE_EXT_LOWER_REG) &
			~KOSPIPSO_OPCODE_EXT_LOWER_REG_EXT_STIG_OPCODE_FLD_MASK;
	KOspiPso_WriteReg(Base, KOSPIPSO_OPCODE_EXT_LOWER_REG, Ext | Msg->ExtendedOpcode);
}

s32 KOspiPso_Stig_Read(KOspiPso *InstancePtr, KOspiPso_Msg *Msg)
{
	const UINTPTR Base = InstancePtr->Config.BaseAddress;

	// One command carries 1 to 8 bytes in its two data registers; a longer
	// count would wrap in the 3-bit field and the rest be lost.
	if (InstancePtr->RxBytes == 0U || InstancePtr->RxBytes > KOSPIPSO_STIG_MAX_DATA_BYTES)
		return KST_FAILURE;
	const u32 AddrEn = SetStigAddress(Base, Msg);
	KOspiPso_Setup_Stig_Ctrl(InstancePtr, Msg->Opcode, 1U, InstancePtr->RxBytes - 1U, AddrEn, 0U,
				 (u32)Msg->Addrsize - 1U, 0U, 0U, Msg->Dummy, 0U);
	SetStigExtendedOpcode(InstancePtr, Msg);
	const s32 Status = KOspiPso_Exec_Flash_Cmd(InstancePtr);
	if (Status == KST_SUCCESS)
		KOspiPso_FifoRead(InstancePtr, Msg);
	return Status;
}

s32 KOspiPso_Stig_Write(KOspiPso *InstancePtr, KOspiPso_Msg *Msg)
{
	const UINTPTR Base = InstancePtr->Config.BaseAddress;
	u32 WrEn = 0U;
	u32 WrBytes = 0U;

	const u32 AddrEn = SetStigAddress(Base, Msg);
	if (InstancePtr->TxBytes != 0U) {
		WrEn = 1U;
		WrBytes = InstancePtr->TxBytes - 1U;
		KOspiPso_FifoWrite(InstancePtr, Msg);
	}
	KOspiPso_Setup_Stig_Ctrl(InstancePtr, Msg->Opcode, 0U, 0U, AddrEn, 0U, (u32)Msg->Addrsize - 1U, WrEn,
				 WrBytes, 0U, 0U);
	SetStigExtendedOpcode(InstancePtr, Msg);
	return KOspiPso_Exec_Flash_Cmd(InstancePtr);
}

s32 KOspiPso_Dma_Read(KOspiPso *InstancePtr, KOspiPso_Msg *Msg)
{
	const u32 Total = Msg->ByteCount;
	const bool Coherent = InstancePtr->Config.IsCacheCoherent != 0U;
	s32 Status;

	// Set only while this read owes its last partial word: a failed read
	// leaves no tail owed to the next one.
	InstancePtr->IsUnaligned = (Total & 3U) != 0U ? 1U : 0U;

	if (Total >= 4U) {
		if (!KOspiPso_DmaDestAligned(Msg)) {
			InstancePtr->IsUnaligned = 0U;
			return KST_FAILURE;
		}
		const u32 Body = Total & ~3U;
		Msg->ByteCount = Body;
		KOspiPso_Config_Dma(InstancePtr, Msg);
		KOspiPso_Config_IndirectAhb(InstancePtr, Msg);
		Status = KOspiPso_Exec_Dma(InstancePtr);
		if (Status != KST_SUCCESS) {
			InstancePtr->IsUnaligned = 0U;
			return Status;
		}
		// Lines the core speculatively fetched while the DMA ran go too.
		if (Msg->Xfer64bit != 1U && !Coherent)
			Kov_DCacheInvalidateRange((INTPTR)Msg->RxBfrPtr, (INTPTR)Body);
		if (InstancePtr->IsUnaligned == 0U)
			return KST_SUCCESS;
		InstancePtr->RecvBufferPtr += Body;
		Msg->Addr += Body;
	} else if (InstancePtr->IsUnaligned == 0U) {
		return KST_SUCCESS;
	}

	// The tail: one whole word into the instance's own cache line, of which
	// the owed bytes are copied out; the rest of the word is discarded.
	InstancePtr->RxBytes %= 4U;
	Msg->RxBfrPtr = InstancePtr->UnalignReadBuffer;
	Msg->ByteCount = 4U;
	KOspiPso_Config_Dma(InstancePtr, Msg);
	KOspiPso_Config_IndirectAhb(InstancePtr, Msg);
	Status = KOspiPso_Exec_Dma(InstancePtr);
	InstancePtr->IsUnaligned = 0U;
	if (Status != KST_SUCCESS)
		return Status;
	if (!Coherent)
		Kov_DCacheInvalidateRange((INTPTR)InstancePtr->UnalignReadBuffer, 4);
	Kov_MemCpy(InstancePtr->RecvBufferPtr, InstancePtr->UnalignReadBuffer, InstancePtr->RxBytes);
	return KST_SUCCESS;
}

// The whole of [Addr, Addr + Bytes) must lie in the 512 MiB window, not
// only its start.
static bool InsideWindow(u32 Addr, u32 Bytes)
{
	return (u64)Addr + Bytes <= KOSPIPSO_LINEAR_WINDOW_SIZE && Addr < KOSPIPSO_LINEAR_WINDOW_SIZE;
}

s32 KOspiPso_Dac_Read(KOspiPso *InstancePtr, KOspiPso_Msg *Msg)
{
	if (!InsideWindow(Msg->Addr, InstancePtr->RxBytes))
		return KST_FAILURE;
	Kov_MemCpyFromBus(Msg->RxBfrPtr, (UINTPTR)KOSPIPSO_LINEAR_ADDR_BASE + Msg->Addr, InstancePtr->RxBytes);
	InstancePtr->RxBytes = 0U;
	return KST_SUCCESS;
}

s32 KOspiPso_Dac_Write(KOspiPso *InstancePtr, KOspiPso_Msg *Msg)
{
	if (!InsideWindow(Msg->Addr, InstancePtr->TxBytes))
		return KST_FAILURE;
	Kov_MemCpyToBus((UINTPTR)KOSPIPSO_LINEAR_ADDR_BASE + Msg->Addr, Msg->TxBfrPtr, InstancePtr->TxBytes);
	InstancePtr->TxBytes = 0U;
	return KST_SUCCESS;
}

s32 KOspiPso_IDac_Write(KOspiPso *InstancePtr, KOspiPso_Msg *Msg)
{
	const UINTPTR Base = InstancePtr->Config.BaseAddress;

	KOspiPso_WriteReg(Base, KOSPIPSO_SRAM_PARTITION_CFG_REG, KOSPIPSO_SRAM_PARTITION_WR_VAL);
	KOspiPso_WriteReg(Base, KOSPIPSO_INDIRECT_WRITE_XFER_WATERMARK_REG, KOSPIPSO_TXWATER_MARK_DEF);
	KOspiPso_WriteReg(Base, KOSPIPSO_INDIRECT_WRITE_XFER_START_REG, Msg->Addr);
	KOspiPso_WriteReg(Base, KOSPIPSO_INDIRECT_WRITE_XFER_NUM_BYTES_REG, Msg->ByteCount);
	KOspiPso_WriteReg(Base, KOSPIPSO_IND_AHB_ADDR_TRIGGER_REG, KOSPIPSO_IND_TRIGGAHB_BASE);
	KOspiPso_WriteReg(Base, KOSPIPSO_INDIRECT_TRIGGER_ADDR_RANGE_REG, KOSPIPSO_IND_TRIGGER_RANGE);
	KOspiPso_WriteReg(Base, KOSPIPSO_INDIRECT_WRITE_XFER_CTRL_REG,
			  KOSPIPSO_INDIRECT_WRITE_XFER_CTRL_REG_START_FLD_MASK);

	// The engine takes its data through the 64-byte trigger window only;
	// what is written beyond it would land in the direct-access window. So
	// the data goes in pieces of at most the window's size, each from the
	// trigger address; a write into a full SRAM partition is held off by
	// the controller until the flash has taken data out of it.
	for (u32 Done = 0U; Done < Msg->ByteCount; Done += KOSPIPSO_IND_TRIGGER_WINDOW) {
		const u32 Left = Msg->ByteCount - Done;
		Kov_MemCpyToBus(KOSPIPSO_IND_TRIGGAHB_BASE, Msg->TxBfrPtr + Done,
				Left < KOSPIPSO_IND_TRIGGER_WINDOW ? Left : KOSPIPSO_IND_TRIGGER_WINDOW);
	}

	if (Kov_WaitForEvent(Base + KOSPIPSO_INDIRECT_WRITE_XFER_CTRL_REG,
			     KOSPIPSO_INDIRECT_WRITE_XFER_CTRL_REG_IND_OPS_DONE_STATUS_FLD_MASK,
			     KOSPIPSO_INDIRECT_WRITE_XFER_CTRL_REG_IND_OPS_DONE_STATUS_FLD_MASK,
			     KOSPIPSO_IDAC_WRITE_TIMEOUT) != KST_SUCCESS)
		return KST_FAILURE;
	KOspiPso_WriteReg(Base, KOSPIPSO_INDIRECT_WRITE_XFER_CTRL_REG, KOSPIPSO_IND_OPS_DONE_CLEAR);
	return KST_SUCCESS;
}

s32 KOspiPso_ConfigureTaps(const KOspiPso *InstancePtr, u32 RxTap, u32 TxTap)
{
	const UINTPTR Base = InstancePtr->Config.BaseAddress;

	KOspiPso_WriteReg(Base, KOSPIPSO_PHY_CONFIGURATION_REG,
			  RxTap | TxTap | KOSPIPSO_PHY_CONFIGURATION_REG_PHY_CONFIG_RESET_FLD_MASK);
	KOspiPso_WriteReg(Base, KOSPIPSO_PHY_CONFIGURATION_REG,
			  RxTap | TxTap | KOSPIPSO_PHY_CONFIGURATION_REG_PHY_CONFIG_RESET_FLD_MASK |
				  KOSPIPSO_PHY_CONFIGURATION_REG_PHY_CONFIG_RESYNC_FLD_MASK);
	if (InstancePtr->DllMode == KOSPIPSO_DLL_MASTER_MODE)
		return KOspiPso_WaitForLock(InstancePtr, KOSPIPSO_DLL_OBSERVABLE_LOWER_DLL_LOCK_FLD_MASK);
	return KST_SUCCESS;
}

// Reads the identification up to 11 times at the programmed tap: the tap
// passes when every read matches the identification read without the PHY.
static s32 SampleTap(KOspiPso *InstancePtr, KOspiPso_Msg *Msg, bool *Passed)
{
	u8 *const Buffer = Msg->RxBfrPtr;

	*Passed = false;
	for (u32 Read = 0U; Read < KOSPIPSO_RX_TUNING_READS; Read++) {
		// A DMA read may redirect the message; every read starts afresh.
		Msg->RxBfrPtr = Buffer;
		Msg->ByteCount = 4U;
		const s32 Status = KOspiPso_PollTransfer(InstancePtr, Msg);
		if (Status != KST_SUCCESS)
			return Status;
		const u32 Id = (u32)Buffer[0] | ((u32)Buffer[1] << 8) | ((u32)Buffer[2] << 16) | ((u32)Buffer[3] << 24);
		if (Id != InstancePtr->DeviceIdData)
			return KST_SUCCESS;
	}
	*Passed = true;
	return KST_SUCCESS;
}

s32 KOspiPso_CalculateRxTap(KOspiPso *InstancePtr, KOspiPso_Msg *Msg, u8 *AvgRXTap, u8 *MaxWindowSize,
			    u8 DummyIncr, u32 TXTap)
{
	const bool Master = InstancePtr->DllMode == KOSPIPSO_DLL_MASTER_MODE;
	const u8 MaxTap = Master ? (u8)KOSPIPSO_DLL_MAX_TAPS : KOspiPso_BypassMaxTap(InstancePtr);
	bool RXTapFound = false;
	u8 RXMinTap = 0U, RXMaxTap = 0U, MinIndex = 0U, MaxIndex = 0U;

	// The index is wider than the 8-bit tap arithmetic: with a maximum
	// tap of 255 (a slow reference clock in bypass mode) an 8-bit index
	// would wrap to 0 and the scan never end.
	for (u32 Index = 0U; Index <= MaxTap; Index++) {
		s32 Status = KOspiPso_ConfigureTaps(InstancePtr, Index, TXTap);
		if (Status != KST_SUCCESS)
			return Status;
		bool Passed;
		Status = SampleTap(InstancePtr, Msg, &Passed);
		if (Status != KST_SUCCESS)
			return Status;

		if (Passed) {
			u8 Observed = (u8)Index;
			if (Master)
				Observed = (u8)(KOspiPso_ReadReg(InstancePtr->Config.BaseAddress,
								 KOSPIPSO_DLL_OBSERVABLE_UPPER_REG) &
						KOSPIPSO_DLL_OBSERVABLE_UPPER_RX_DECODER_OUTPUT_FLD_MASK);
			if (!RXTapFound) {
				RXTapFound = true;
				MinIndex = (u8)Index;
				RXMinTap = Observed;
			}
			MaxIndex = (u8)Index;
			RXMaxTap = Observed;
			if (Index < MaxTap)
				continue;
		} else if (!RXTapFound) {
			continue;
		}

		// A failing tap, or the last tap, closes the open window.
		const u8 WindowSize = (u8)(RXMaxTap - RXMinTap + 1U);
		if (WindowSize > *MaxWindowSize) {
			InstancePtr->Extra_DummyCycle = DummyIncr;
			*MaxWindowSize = WindowSize;
			*AvgRXTap = Master ? (u8)(((u32)MinIndex + MaxIndex) / 2U) : (u8)(((u32)RXMinTap + RXMaxTap) / 2U);
		}
		if (WindowSize >= KOSPIPSO_MIN_RX_WINDOW)
			return KST_SUCCESS;
		RXTapFound = false;
	}
	return KST_SUCCESS;
}

s32 KOspiPso_ExecuteRxTuning(KOspiPso *InstancePtr, KOspiPso_Msg *Msg, u32 TXTap)
{
	u8 AvgRXTap = 0U;
	u8 MaxWindowSize = 0U;
	const u8 Dummy = Msg->Dummy;

	s32 Status = KOspiPso_CalculateRxTap(InstancePtr, Msg, &AvgRXTap, &MaxWindowSize, 0U, TXTap);
	if (Status != KST_SUCCESS)
		return Status;
	// The same scan with one more dummy cycle: the data may arrive a cycle
	// later at this clock.
	Msg->Dummy = (u8)(Dummy + 1U);
	Status = KOspiPso_CalculateRxTap(InstancePtr, Msg, &AvgRXTap, &MaxWindowSize, 1U, TXTap);
	if (Status != KST_SUCCESS)
		return Status;
	if (MaxWindowSize < KOSPIPSO_MIN_RX_WINDOW)
		return KST_FAILURE;

	return KOspiPso_ConfigureTaps(InstancePtr, AvgRXTap, TXTap);
}
