// Initialisation, controller and flash resets, the transfer entry points,
// the PHY delay set-up, two-byte opcodes and the status handler.
#include "kospipso.h"

#include "kov_cache.h"
#include "kov_io.h"
#include "kov_mem.h"
#include "kplatform_info.h"
#include "sleep.h"

// Flash reset pulse: set-up before, width of the low pulse, and the time
// the flash needs after its release before it takes commands.
#define KOSPIPSO_RESET_SETUP_US 5U
// The time the reset stays asserted. A whole reset therefore blocks the caller for at least 5 +
// 150 + 1200 = 1355 us, through either of the two reset functions.
#define KOSPIPSO_RESET_PULSE_US 150U
#define KOSPIPSO_RESET_RECOVERY_US 1200U

// Both levels carry the same mask field and differ just in the data bit of the pin. That is why
// the data register is written outright, while the direction, enable and tri-state registers go
// through a read and a write back.
#define KPMC_MIO12_DATA(High)                                                                   \
	((KPMC_MIO12_DATA_MASK_LSW << KPMC_MIO12_DATA_MASK_LSW_SHIFT) | ((High) ? KPMC_MIO12_MASK : 0U))

// Brings an instance from plain memory to ready. IsBusy is read before anything here sets it, so a
// new instance must arrive with it not TRUE, for example zeroed. An instance in the middle of a
// transfer is refused with KST_DEVICE_IS_STARTED and left unchanged.
s32 KOspiPso_CfgInitialize(KOspiPso *InstancePtr, const KOspiPso_Config *ConfigPtr)
{
	Kov_AssertNonvoid(InstancePtr != nullptr);
	Kov_AssertNonvoid(ConfigPtr != nullptr);
	if (InstancePtr->IsBusy == TRUE)
		return KST_DEVICE_IS_STARTED;

	// The description is copied field by field, so ConfigPtr need not outlive the call. The copy
	// has to come first because KOspiPso_Reset and the register writes below take the base address
	// from the instance.
	InstancePtr->Config.DeviceId = ConfigPtr->DeviceId;
	InstancePtr->Config.BaseAddress = ConfigPtr->BaseAddress;
	InstancePtr->Config.InputClockHz = ConfigPtr->InputClockHz;
	InstancePtr->Config.IsCacheCoherent = ConfigPtr->IsCacheCoherent;
	InstancePtr->Config.ConnectionMode = ConfigPtr->ConnectionMode;

	InstancePtr->SendBufferPtr = nullptr;
	InstancePtr->RecvBufferPtr = nullptr;
	InstancePtr->TxBytes = 0U;
	InstancePtr->RxBytes = 0U;
	InstancePtr->IsBusy = FALSE;
	InstancePtr->OpMode = KOSPIPSO_IDAC_MODE;
	InstancePtr->SdrDdrMode = KOSPIPSO_EDGE_MODE_SDR_NON_PHY;
	// A second initialisation also lands here, so a handler installed earlier is replaced by the
	// stub and has to be installed again.
	InstancePtr->StatusHandler = StubStatusHandler;
	InstancePtr->IsUnaligned = 0U;
	InstancePtr->DeviceIdData = 0U;
	InstancePtr->Extra_DummyCycle = 0U;
	InstancePtr->DllMode = KOSPIPSO_DLL_BYPASS_MODE;
	InstancePtr->DualByteOpcodeEn = KOSPIPSO_DUAL_BYTE_OP_DISABLE;

	const UINTPTR Base = InstancePtr->Config.BaseAddress;
	// Silicon version 0x10 runs the PHY with its DLL bypassed; later
	// versions lock it, and need ECO_REG bit 0 from 120 MHz up.
	if (KGetPSVersion_Info() != KOSPIPSO_PS_VERSION_BYPASS_DLL) {
		// Bypass was set above as the default; any version other than the bypass one changes it
		// here, before KOspiPso_SetSdrDdrMode is called. KOspiPso_SetDllDelay reads this field to
		// choose the transmit tap and to decide whether to wait for a lock.
		InstancePtr->DllMode = KOSPIPSO_DLL_MASTER_MODE;
		if (InstancePtr->Config.InputClockHz > KOSPIPSO_ECO_CLK_THRESHOLD_HZ)
			KOspiPso_WriteReg(Base, KOSPIPSO_ECO_REG, KOSPIPSO_ECO_REG_FIELD_FLD_MASK);
	}

	KOspiPso_Reset(InstancePtr);

	// A controller that never goes idle leaves the PHY unprogrammed: the
	// instance is then not usable and stays not ready.
	const s32 Status = KOspiPso_SetSdrDdrMode(InstancePtr, KOSPIPSO_EDGE_MODE_SDR_NON_PHY);
	if (Status != KST_SUCCESS)
		return Status;

	// Interrupt sources are set up before the controller is enabled, and the DMA done interrupt
	// has its own enable register. IsReady comes last because the transfer entry points assert it,
	// so an early return above does not set it.
	KOspiPso_WriteReg(Base, KOSPIPSO_IRQ_MASK_REG, KOSPIPSO_IRQ_MASK_INIT);
	KOspiPso_WriteReg(Base, KOSPIPSO_OSPIDMA_DST_I_EN, KOSPIPSO_OSPIDMA_DST_I_EN_DONE_MASK);
	KOspiPso_ConfigClearSet(Base, 0U, KOSPIPSO_CONFIG_REG_ENB_SPI_FLD_MASK);
	InstancePtr->IsReady = KOV_COMPONENT_IS_READY;
	return KST_SUCCESS;
}

// Puts the configuration and delay registers back to their start values with whole writes, so chip
// select, enable and two-byte opcode bits set earlier are replaced. It does not assert IsReady,
// since initialisation calls it before the instance is ready. Clearing IsBusy forgets a running
// transfer without calling its handler.
void KOspiPso_Reset(KOspiPso *InstancePtr)
{
	Kov_AssertVoid(InstancePtr != nullptr);

	InstancePtr->IsBusy = FALSE;
	KOspiPso_WriteReg(InstancePtr->Config.BaseAddress, KOSPIPSO_CONFIG_REG, KOSPIPSO_CONFIG_INIT_VALUE);
	KOspiPso_WriteReg(InstancePtr->Config.BaseAddress, KOSPIPSO_DEV_DELAY_REG, KOSPIPSO_DELY_DEF_VALUE);
}

// Needs no instance, so it can run before initialisation. A type other than the hardware pin gives
// KST_FAILURE before any register is touched.
s32 KOspiPso_DeviceReset(u8 Type)
{
	if (Type != KOSPIPSO_HWPIN_RESET)
		return KST_FAILURE;

	// Pin 12 of the platform GPIO drives the flash's reset input: an
	// output with input hysteresis, driven high before the pad leaves
	// tri-state, so that enabling it does not itself pulse the line.
	Kov_Out32(KPMC_BNK0_EN_RX_SCHMITT_HYST, Kov_In32(KPMC_BNK0_EN_RX_SCHMITT_HYST) | KPMC_MIO12_MASK);
	Kov_Out32(KPMC_GPIO_DIRM, Kov_In32(KPMC_GPIO_DIRM) | KPMC_MIO12_MASK);
	Kov_Out32(KPMC_GPIO_OUTEN, Kov_In32(KPMC_GPIO_OUTEN) | KPMC_MIO12_MASK);
	Kov_Out32(KPMC_GPIO_DATA, KPMC_MIO12_DATA(true));
	Kov_Out32(KPMC_IOU_MIO_TRI0, Kov_In32(KPMC_IOU_MIO_TRI0) & ~KPMC_MIO12_MASK);
	usleep(KOSPIPSO_RESET_SETUP_US);
	// The reset itself: the line goes low here, stays low for the pulse time, and is driven high
	// again before the recovery wait. Returning earlier would let a command reach a flash that
	// does not accept it yet.
	Kov_Out32(KPMC_GPIO_DATA, KPMC_MIO12_DATA(false));
	usleep(KOSPIPSO_RESET_PULSE_US);
	Kov_Out32(KPMC_GPIO_DATA, KPMC_MIO12_DATA(true));
	usleep(KOSPIPSO_RESET_RECOVERY_US);
	return KST_SUCCESS;
}

// The same pulse made by the controller's own reset output. The polarity of the bit is the reverse
// of the GPIO version: RESET_PIN set is the asserted state, so the sequence is clear, set for 150
// us, clear. RESET_CFG stays set afterwards.
s32 KOspiPso_DeviceResetViaOspi(const KOspiPso *InstancePtr, u8 Type)
{
	Kov_AssertNonvoid(InstancePtr != nullptr);
	if (Type != KOSPIPSO_HWPIN_RESET)
		return KST_FAILURE;

	const UINTPTR Base = InstancePtr->Config.BaseAddress;
	// RESET_CFG hands the reset line to RESET_PIN.
	KOspiPso_ConfigClearSet(Base, 0U, KOSPIPSO_CONFIG_REG_RESET_CFG_FLD_MASK);
	KOspiPso_ConfigClearSet(Base, KOSPIPSO_CONFIG_REG_RESET_PIN_FLD_MASK, 0U);
	usleep(KOSPIPSO_RESET_SETUP_US);
	KOspiPso_ConfigClearSet(Base, 0U, KOSPIPSO_CONFIG_REG_RESET_PIN_FLD_MASK);
	usleep(KOSPIPSO_RESET_PULSE_US);
	KOspiPso_ConfigClearSet(Base, KOSPIPSO_CONFIG_REG_RESET_PIN_FLD_MASK, 0U);
	usleep(KOSPIPSO_RESET_RECOVERY_US);
	return KST_SUCCESS;
}

// Asks the DMA to pause on both its memory and its stream side, keeping the other control bits. A
// disabled controller is left alone. It does not wait for the DMA to stop, and IsBusy does not
// change.
void KOspiPso_Idle(const KOspiPso *InstancePtr)
{
	Kov_AssertVoid(InstancePtr != nullptr);

	const UINTPTR Base = InstancePtr->Config.BaseAddress;
	if ((KOspiPso_ReadReg(Base, KOSPIPSO_CONFIG_REG) & KOSPIPSO_CONFIG_REG_ENB_SPI_FLD_MASK) != 0U)
		KOspiPso_WriteReg(Base, KOSPIPSO_OSPIDMA_DST_CTRL,
				  KOspiPso_ReadReg(Base, KOSPIPSO_OSPIDMA_DST_CTRL) |
					  KOSPIPSO_OSPIDMA_DST_CTRL_PAUSE_MEM_MASK | KOSPIPSO_OSPIDMA_DST_CTRL_PAUSE_STRM_MASK);
}

// A chip-select line is active when its bit is 0.
static void SelectChip(const KOspiPso *InstancePtr)
{
	// For chip 1 the mask is ~(1 << 1), so bit 1 becomes 0 and the other lines keep their inactive
	// value. ChipSelect must be a valid line number, as it is used directly as a shift count.
	const u32 Lines = KOSPIPSO_NO_SLAVE_SELCT_VALUE & ~(1U << InstancePtr->ChipSelect);
	KOspiPso_ConfigClearSet(InstancePtr->Config.BaseAddress, KOSPIPSO_CONFIG_REG_PERIPH_CS_LINES_FLD_MASK,
				Lines << KOSPIPSO_CONFIG_REG_PERIPH_CS_LINES_FLD_SHIFT);
}

static void ReleaseChip(const KOspiPso *InstancePtr)
{
	KOspiPso_ConfigClearSet(InstancePtr->Config.BaseAddress, 0U, KOSPIPSO_CONFIG_REG_PERIPH_CS_LINES_FLD_MASK);
}

static void EnableSpi(UINTPTR Base, bool Enable)
{
	if (Enable)
		KOspiPso_ConfigClearSet(Base, 0U, KOSPIPSO_CONFIG_REG_ENB_SPI_FLD_MASK);
	else
		KOspiPso_ConfigClearSet(Base, KOSPIPSO_CONFIG_REG_ENB_SPI_FLD_MASK, 0U);
}

// The pin multiplexer's direct-access select, switched with the controller
// disabled.
static void SwitchMuxDac(UINTPTR Base, bool Direct)
{
	// The controller ends up enabled whatever its state was before, so this is for use inside a
	// transfer, where it is meant to be running.
	EnableSpi(Base, false);
	const u32 Mux = Kov_In32(KPMC_IOU_SLCR_OSPI_MUX_SEL);
	Kov_Out32(KPMC_IOU_SLCR_OSPI_MUX_SEL, Direct ? (Mux | KPMC_IOU_SLCR_OSPI_MUX_SEL_DAC_MASK)
						     : (Mux & ~KPMC_IOU_SLCR_OSPI_MUX_SEL_DAC_MASK));
	EnableSpi(Base, true);
}

// Picks the hardware path from direction, address, mode and length. Reads without an address go
// through STIG, others through DAC or DMA by mode. In DAC mode a write with data goes direct and
// one without data uses STIG. In indirect mode a write of 8 bytes still fits one STIG command,
// while 9 bytes take the indirect write.
static s32 RunPath(KOspiPso *InstancePtr, KOspiPso_Msg *Msg)
{
	const bool Direct = InstancePtr->OpMode == KOSPIPSO_DAC_MODE;

	if (Msg->Flags == KOSPIPSO_MSG_FLAG_RX) {
		if (Msg->Addrvalid == 0U)
			return KOspiPso_Stig_Read(InstancePtr, Msg);
		return Direct ? KOspiPso_Dac_Read(InstancePtr, Msg) : KOspiPso_Dma_Read(InstancePtr, Msg);
	}
	if (Direct)
		return Msg->ByteCount > 0U ? KOspiPso_Dac_Write(InstancePtr, Msg) : KOspiPso_Stig_Write(InstancePtr, Msg);
	if (Msg->ByteCount <= KOSPIPSO_STIG_MAX_DATA_BYTES)
		return KOspiPso_Stig_Write(InstancePtr, Msg);

	const UINTPTR Base = InstancePtr->Config.BaseAddress;
	// The indirect write needs the multiplexer on direct access. The status is kept until it has
	// been switched back, so a failed write does not leave later transfers on the wrong setting.
	SwitchMuxDac(Base, true);
	const s32 Status = KOspiPso_IDac_Write(InstancePtr, Msg);
	SwitchMuxDac(Base, false);
	return Status;
}

// The chip is released before the instance is marked free, so a new transfer cannot be accepted
// while the old selection still stands.
static void EndTransfer(KOspiPso *InstancePtr)
{
	ReleaseChip(InstancePtr);
	InstancePtr->IsBusy = FALSE;
}

// The start of every transfer: the instance busy with Msg, the chip
// selected, the wait for the controller to be idle (a failed one releases
// the chip and the instance, so that the instance is not left marked busy
// for good), then the address size.
static s32 BeginTransfer(KOspiPso *InstancePtr, KOspiPso_Msg *Msg)
{
	InstancePtr->IsBusy = TRUE;
	InstancePtr->Msg = Msg;
	SelectChip(InstancePtr);

	const s32 Status = KOspiPso_CheckOspiIdle(InstancePtr);
	if (Status != KST_SUCCESS) {
		EndTransfer(InstancePtr);
		return Status;
	}
	KOspiPso_Setup_Devsize(InstancePtr, Msg);
	return KST_SUCCESS;
}

// The instruction register of the transfer's direction, and the instance's
// buffers and count.
static void SetupDirection(KOspiPso *InstancePtr, const KOspiPso_Msg *Msg)
{
	if (Msg->Flags == KOSPIPSO_MSG_FLAG_RX) {
		KOspiPso_Setup_Dev_Read_Instr_Reg(InstancePtr, Msg);
		InstancePtr->SendBufferPtr = nullptr;
		InstancePtr->RecvBufferPtr = Msg->RxBfrPtr;
		// RxBytes and RecvBufferPtr keep the caller's length and buffer. KOspiPso_IntrTransfer
		// later rewrites the message for the DMA, and the interrupt handler relies on these copies
		// to finish the read.
		InstancePtr->RxBytes = Msg->ByteCount;
	} else {
		KOspiPso_Setup_Dev_Write_Instr_Reg(InstancePtr, Msg);
		InstancePtr->SendBufferPtr = Msg->TxBfrPtr;
		InstancePtr->RecvBufferPtr = nullptr;
		InstancePtr->TxBytes = Msg->ByteCount;
	}
}

// Runs one transfer to its end before returning. A busy instance or an unknown direction is
// refused before the chip is selected; after a successful start, both success and failure reach
// EndTransfer.
s32 KOspiPso_PollTransfer(KOspiPso *InstancePtr, KOspiPso_Msg *Msg)
{
	Kov_AssertNonvoid(InstancePtr != nullptr);
	Kov_AssertNonvoid(Msg != nullptr);
	Kov_AssertNonvoid(InstancePtr->IsReady == KOV_COMPONENT_IS_READY);
	if (InstancePtr->IsBusy == TRUE)
		return KST_DEVICE_BUSY;
	if (Msg->Flags != KOSPIPSO_MSG_FLAG_RX && Msg->Flags != KOSPIPSO_MSG_FLAG_TX)
		return KST_FAILURE;

	const UINTPTR Base = InstancePtr->Config.BaseAddress;
	s32 Status = BeginTransfer(InstancePtr, Msg);
	if (Status != KST_SUCCESS)
		return Status;
	SetupDirection(InstancePtr, Msg);
	Status = RunPath(InstancePtr, Msg);

	// Writing the status back to itself acknowledges the bits that are set, so they are not taken
	// for events of a later transfer. The idle check follows even after a failed path, but the
	// path's own error is the one reported.
	KOspiPso_WriteReg(Base, KOSPIPSO_IRQ_STATUS_REG, KOspiPso_ReadReg(Base, KOSPIPSO_IRQ_STATUS_REG));
	const s32 Idle = KOspiPso_CheckOspiIdle(InstancePtr);
	if (Status == KST_SUCCESS)
		Status = Idle;

	EndTransfer(InstancePtr);
	return Status;
}

// Starts a DMA read of Msg->ByteCount bytes (a multiple of 4) without waiting.
static void StartDmaRead(const KOspiPso *InstancePtr, const KOspiPso_Msg *Msg)
{
	// The DMA destination and the indirect read are programmed before the start, because the data
	// begins to move with the last call.
	KOspiPso_Config_Dma(InstancePtr, Msg);
	KOspiPso_Config_IndirectAhb(InstancePtr, Msg);
	KOspiPso_Start_Indr_RdTransfer(InstancePtr);
}

static bool IsDmaRead(const KOspiPso *InstancePtr, const KOspiPso_Msg *Msg)
{
	// The start and the interrupt handler both use this test, so they must get the same answer.
	// The message's Flags and Addrvalid and the instance's OpMode must not change while the
	// transfer runs.
	return Msg->Flags == KOSPIPSO_MSG_FLAG_RX && Msg->Addrvalid != 0U && InstancePtr->OpMode == KOSPIPSO_IDAC_MODE;
}

// Starts a transfer and returns; KOspiPso_IntrHandler finishes it. The instance keeps the pointer
// to Msg, so the message and its buffer must stay valid until then. For DMA reads the message's
// count, and at times its buffer and address, are changed and not restored.
s32 KOspiPso_IntrTransfer(KOspiPso *InstancePtr, KOspiPso_Msg *Msg)
{
	Kov_AssertNonvoid(InstancePtr != nullptr);
	Kov_AssertNonvoid(Msg != nullptr);
	Kov_AssertNonvoid(InstancePtr->IsReady == KOV_COMPONENT_IS_READY);
	if (InstancePtr->IsBusy == TRUE)
		return KST_DEVICE_BUSY;
	if (Msg->Flags != KOSPIPSO_MSG_FLAG_RX && Msg->Flags != KOSPIPSO_MSG_FLAG_TX)
		return KST_FAILURE;
	if (InstancePtr->OpMode == KOSPIPSO_DAC_MODE)
		return KST_FAILURE;
	// The same limits as the polled paths: one STIG command carries at most
	// 8 bytes and the DMA needs a word-aligned destination.
	if (IsDmaRead(InstancePtr, Msg) ? !KOspiPso_DmaDestAligned(Msg)
					: (Msg->ByteCount > KOSPIPSO_STIG_MAX_DATA_BYTES ||
					   (Msg->Flags == KOSPIPSO_MSG_FLAG_RX && Msg->ByteCount == 0U)))
		return KST_FAILURE;

	const UINTPTR Base = InstancePtr->Config.BaseAddress;
	const s32 Status = BeginTransfer(InstancePtr, Msg);
	if (Status != KST_SUCCESS)
		return Status;
	SetupDirection(InstancePtr, Msg);

	if (Msg->Flags == KOSPIPSO_MSG_FLAG_RX) {
		if (Msg->Addrvalid != 0U) {
			InstancePtr->IsUnaligned = 0U;
			// The DMA moves whole words. A read of 3 bytes fetches 4 into the instance's own
			// buffer, from which the handler copies 3. A read of 10 bytes fetches 8 straight to
			// the caller and sets IsUnaligned, which asks the handler for a second read of the
			// last 2.
			if (Msg->ByteCount < 4U) {
				Msg->RxBfrPtr = InstancePtr->UnalignReadBuffer;
				Msg->ByteCount = 4U;
			} else {
				if ((Msg->ByteCount & 3U) != 0U)
					InstancePtr->IsUnaligned = 1U;
				Msg->ByteCount &= ~3U;
			}
			StartDmaRead(InstancePtr, Msg);
			return KST_SUCCESS;
		}
		KOspiPso_Setup_Stig_Ctrl(InstancePtr, Msg->Opcode, 1U, Msg->ByteCount - 1U, 0U, 0U,
					 (u32)Msg->Addrsize - 1U, 0U, 0U, Msg->Dummy, 0U);
	} else {
		u32 AddrEn = 0U;
		if (Msg->Addrvalid != 0U) {
			KOspiPso_WriteReg(Base, KOSPIPSO_FLASH_CMD_ADDR_REG, Msg->Addr);
			AddrEn = 1U;
		}
		// Count fields hold the length minus one, with a separate enable bit: 5 bytes give enable
		// 1 and count 4, none gives 0 and 0. The data goes into the FIFO before the command is
		// executed.
		const u32 Bytes = Msg->ByteCount;
		if (Bytes != 0U)
			KOspiPso_FifoWrite(InstancePtr, Msg);
		KOspiPso_Setup_Stig_Ctrl(InstancePtr, Msg->Opcode, 0U, 0U, AddrEn, 0U, (u32)Msg->Addrsize - 1U,
					 Bytes != 0U ? 1U : 0U, Bytes != 0U ? Bytes - 1U : 0U, 0U, 0U);
	}
	// The execute bit is added last, on top of the fields just programmed, since setting it starts
	// the command.
	KOspiPso_WriteReg(Base, KOSPIPSO_FLASH_CMD_CTRL_REG,
			  KOspiPso_ReadReg(Base, KOSPIPSO_FLASH_CMD_CTRL_REG) | KOSPIPSO_FLASH_CMD_CTRL_REG_CMD_EXEC_FLD_MASK);
	return KST_SUCCESS;
}

// Finishes or continues what KOspiPso_IntrTransfer started. KST_SUCCESS does not by itself mean
// the transfer is over: it is also returned when the DMA is not done and when a tail read was just
// started. Completion is reported through the status handler.
s32 KOspiPso_IntrHandler(KOspiPso *InstancePtr)
{
	Kov_AssertNonvoid(InstancePtr != nullptr);
	Kov_AssertNonvoid(InstancePtr->Msg != nullptr);

	const UINTPTR Base = InstancePtr->Config.BaseAddress;
	KOspiPso_Msg *const Msg = InstancePtr->Msg;

	if (IsDmaRead(InstancePtr, Msg)) {
		const u32 DmaStatus = KOspiPso_ReadReg(Base, KOSPIPSO_OSPIDMA_DST_I_STS);
		if ((DmaStatus & KOSPIPSO_OSPIDMA_DST_I_STS_DONE_MASK) == 0U)
			return KST_SUCCESS;
		KOspiPso_WriteReg(Base, KOSPIPSO_INDIRECT_READ_XFER_CTRL_REG, KOSPIPSO_IND_OPS_DONE_CLEAR);
		// The CPU may hold old cache lines for the destination, so they are dropped before anyone
		// reads the data. Coherent systems do not need this, and 64-bit destinations are left out.
		if (Msg->Xfer64bit != 1U && InstancePtr->Config.IsCacheCoherent == 0U)
			Kov_DCacheInvalidateRange((INTPTR)Msg->RxBfrPtr, (INTPTR)Msg->ByteCount);
		// The done bit is acknowledged before a tail read can start; otherwise the first part's
		// completion could be taken for the tail's.
		KOspiPso_WriteReg(Base, KOSPIPSO_OSPIDMA_DST_I_STS, DmaStatus);
		KOspiPso_WriteReg(Base, KOSPIPSO_IRQ_STATUS_REG, KOSPIPSO_IRQ_STATUS_REG_INDIRECT_OP_DONE_FLD_MASK);

		// Second part of an uneven read. For 10 bytes, the buffer pointer and flash address move
		// on by 8, RxBytes becomes 10 % 4 = 2, and one word is read into the instance's buffer.
		// Both advances must come before ByteCount is set to 4. Clearing IsUnaligned makes the
		// next completion the final one.
		if (InstancePtr->IsUnaligned != 0U) {
			InstancePtr->RecvBufferPtr += Msg->ByteCount;
			Msg->Addr += Msg->ByteCount;
			InstancePtr->RxBytes %= 4U;
			Msg->RxBfrPtr = InstancePtr->UnalignReadBuffer;
			Msg->ByteCount = 4U;
			StartDmaRead(InstancePtr, Msg);
			InstancePtr->IsUnaligned = 0U;
			return KST_SUCCESS;
		}
		if (Msg->RxBfrPtr == InstancePtr->UnalignReadBuffer)
			Kov_MemCpy(InstancePtr->RecvBufferPtr, InstancePtr->UnalignReadBuffer, InstancePtr->RxBytes);
		// The handler runs while the instance is still busy, so a transfer started from inside it
		// gets KST_DEVICE_BUSY.
		InstancePtr->StatusHandler(InstancePtr->StatusRef, KOSPIPSO_EVENT_TRANSFER_DONE);
		EndTransfer(InstancePtr);
		return KST_SUCCESS;
	}

	u32 Event = KOspiPso_ReadReg(Base, KOSPIPSO_IRQ_STATUS_REG);
	// A finished STIG command is reported as KOSPIPSO_EVENT_TRANSFER_DONE in place of its raw bit,
	// so handlers see the same event as for DMA. Other status bits are passed on as they are. Read
	// data is fetched from the FIFO before the handler hears of it.
	if ((Event & KOSPIPSO_IRQ_STATUS_REG_STIG_REQ_INT_FLD_MASK) != 0U) {
		if (Msg->Flags == KOSPIPSO_MSG_FLAG_RX)
			KOspiPso_FifoRead(InstancePtr, Msg);
		Event = (Event & ~KOSPIPSO_IRQ_STATUS_REG_STIG_REQ_INT_FLD_MASK) | KOSPIPSO_EVENT_TRANSFER_DONE;
	}
	KOspiPso_WriteReg(Base, KOSPIPSO_IRQ_STATUS_REG, KOspiPso_ReadReg(Base, KOSPIPSO_IRQ_STATUS_REG));
	// A controller that does not go idle ends the transfer without calling the status handler; the
	// return value is the sole report.
	if (KOspiPso_CheckOspiIdle(InstancePtr) != KST_SUCCESS) {
		EndTransfer(InstancePtr);
		return KST_FAILURE;
	}
	InstancePtr->StatusHandler(InstancePtr->StatusRef, Event);
	EndTransfer(InstancePtr);
	return KST_SUCCESS;
}

// Starts a DMA read to be completed by polling KOspiPso_CheckDmaDone. Unlike the interrupt form it
// leaves the message as given, so a length of 10 is refused where that form would split it.
s32 KOspiPso_StartDmaTransfer(KOspiPso *InstancePtr, KOspiPso_Msg *Msg)
{
	Kov_AssertNonvoid(InstancePtr != nullptr);
	Kov_AssertNonvoid(Msg != nullptr);
	Kov_AssertNonvoid(InstancePtr->IsReady == KOV_COMPONENT_IS_READY);
	// The DMA moves whole words into a word-aligned destination; this
	// non-blocking form has no tail read, so other lengths are refused.
	if (Msg->Flags != KOSPIPSO_MSG_FLAG_RX || InstancePtr->OpMode != KOSPIPSO_IDAC_MODE ||
	    (Msg->ByteCount & 3U) != 0U || Msg->ByteCount == 0U || !KOspiPso_DmaDestAligned(Msg))
		return KST_FAILURE;
	if (InstancePtr->IsBusy == TRUE)
		return KST_DEVICE_BUSY;

	const s32 Status = BeginTransfer(InstancePtr, Msg);
	if (Status != KST_SUCCESS)
		return Status;
	KOspiPso_Setup_Dev_Read_Instr_Reg(InstancePtr, Msg);
	StartDmaRead(InstancePtr, Msg);
	return KST_SUCCESS;
}

// KST_FAILURE with the instance still busy means the DMA is not done: nothing has been changed and
// the call can be repeated. Once it is done, the chip and instance are released whatever the final
// idle check returns.
s32 KOspiPso_CheckDmaDone(KOspiPso *InstancePtr)
{
	Kov_AssertNonvoid(InstancePtr != nullptr);
	Kov_AssertNonvoid(InstancePtr->Msg != nullptr);

	const UINTPTR Base = InstancePtr->Config.BaseAddress;
	const u32 DmaStatus = KOspiPso_ReadReg(Base, KOSPIPSO_OSPIDMA_DST_I_STS);
	if ((DmaStatus & KOSPIPSO_OSPIDMA_DST_I_STS_DONE_MASK) == 0U)
		return KST_FAILURE;
	KOspiPso_WriteReg(Base, KOSPIPSO_OSPIDMA_DST_I_STS, DmaStatus);
	KOspiPso_WriteReg(Base, KOSPIPSO_INDIRECT_READ_XFER_CTRL_REG, KOSPIPSO_IND_OPS_DONE_CLEAR);
	KOspiPso_WriteReg(Base, KOSPIPSO_IRQ_STATUS_REG, KOspiPso_ReadReg(Base, KOSPIPSO_IRQ_STATUS_REG));
	const KOspiPso_Msg *const Msg = InstancePtr->Msg;
	if (Msg->Xfer64bit != 1U && InstancePtr->Config.IsCacheCoherent == 0U)
		Kov_DCacheInvalidateRange((INTPTR)Msg->RxBfrPtr, (INTPTR)Msg->ByteCount);
	const s32 Status = KOspiPso_CheckOspiIdle(InstancePtr);
	EndTransfer(InstancePtr);
	return Status;
}

// Sets the PHY up for the current edge mode. Without the PHY it clears the configuration,
// resynchronises and is finished; otherwise it builds an identification read and lets the receive
// tuning run with it.
s32 KOspiPso_SetDllDelay(KOspiPso *InstancePtr)
{
	Kov_AssertNonvoid(InstancePtr != nullptr);

	const UINTPTR Base = InstancePtr->Config.BaseAddress;
	s32 Status = KOspiPso_CheckOspiIdle(InstancePtr);
	if (Status != KST_SUCCESS)
		return Status;

	if (InstancePtr->SdrDdrMode == KOSPIPSO_EDGE_MODE_SDR_NON_PHY) {
		InstancePtr->Extra_DummyCycle = 0U;
		KOspiPso_WriteReg(Base, KOSPIPSO_PHY_CONFIGURATION_REG, 0U);
		KOspiPso_WriteReg(Base, KOSPIPSO_PHY_CONFIGURATION_REG,
				  KOSPIPSO_PHY_CONFIGURATION_REG_PHY_CONFIG_RESYNC_FLD_MASK);
		return KST_SUCCESS;
	}

	// Tuning reads the identification; the buffer has a cache line of its
	// own since the reads may come by DMA.
	alignas(64) u8 ReadBuffer[64] = {};
	KOspiPso_Msg Msg = {};
	Msg.Opcode = KOSPIPSO_READ_ID_OPCODE;
	Msg.RxBfrPtr = ReadBuffer;
	Msg.ByteCount = 4U;
	Msg.Flags = KOSPIPSO_MSG_FLAG_RX;
	const bool Master = InstancePtr->DllMode == KOSPIPSO_DLL_MASTER_MODE;
	u32 TxTap;
	if (InstancePtr->SdrDdrMode == KOSPIPSO_EDGE_MODE_SDR_PHY) {
		Msg.Dummy = 0U;
		Msg.Proto = KOSPIPSO_READ_1_1_1;
		TxTap = Master ? KOSPIPSO_SDR_TX_VAL_MASTER : KOSPIPSO_SDR_TX_VAL;
	} else {
		Msg.Dummy = 8U;
		Msg.Proto = KOSPIPSO_READ_8_0_8;
		TxTap = Master ? KOSPIPSO_DDR_TX_VAL_MASTER : KOSPIPSO_DDR_TX_VAL;
	}
	// Two-byte opcodes replace the protocol chosen above with an all-octal read that carries a
	// 4-byte address and 4 dummy cycles; the transmit tap stays. The second opcode byte is 0x9F
	// for the "same" setting, else its bitwise complement, 0x60.
	if (InstancePtr->DualByteOpcodeEn == KOSPIPSO_DUAL_BYTE_OP_ENABLE ||
	    InstancePtr->DualByteOpcodeEn == KOSPIPSO_DUAL_BYTE_OP_SAME) {
		Msg.Addrsize = 4U;
		Msg.Addrvalid = 1U;
		Msg.Addr = 0U;
		Msg.Dummy = 4U;
		Msg.Proto = KOSPIPSO_READ_8_8_8;
		Msg.ExtendedOpcode = InstancePtr->DualByteOpcodeEn == KOSPIPSO_DUAL_BYTE_OP_ENABLE ? 0x60U : 0x9FU;
	}
	TxTap <<= KOSPIPSO_PHY_CONFIGURATION_REG_PHY_CONFIG_TX_DLL_DELAY_FLD_SHIFT;

	if (Master) {
		// Bring the DLL up from its initial delay before any tap.
		KOspiPso_WriteReg(Base, KOSPIPSO_PHY_CONFIGURATION_REG, 0U);
		KOspiPso_WriteReg(Base, KOSPIPSO_PHY_MASTER_CONTROL_REG, KOSPIPSO_PHY_MASTER_INIT_DELAY);
		KOspiPso_WriteReg(Base, KOSPIPSO_PHY_CONFIGURATION_REG,
				  KOSPIPSO_PHY_CONFIGURATION_REG_PHY_CONFIG_RESET_FLD_MASK);
		// Tuning depends on a locked DLL, so without a lock the function gives up here and no
		// tuning read is made.
		if (KOspiPso_WaitForLock(InstancePtr, KOSPIPSO_DLL_OBSERVABLE_LOWER_LOOPBACK_LOCK_FLD_MASK) !=
		    KST_SUCCESS)
			return KST_FAILURE;
		KOspiPso_WriteReg(Base, KOSPIPSO_PHY_CONFIGURATION_REG,
				  KOSPIPSO_PHY_CONFIGURATION_REG_PHY_CONFIG_RESET_FLD_MASK);
		KOspiPso_WriteReg(Base, KOSPIPSO_PHY_CONFIGURATION_REG,
				  KOSPIPSO_PHY_CONFIGURATION_REG_PHY_CONFIG_RESET_FLD_MASK |
					  KOSPIPSO_PHY_CONFIGURATION_REG_PHY_CONFIG_RESYNC_FLD_MASK);
	}
	Status = KOspiPso_ExecuteRxTuning(InstancePtr, &Msg, TxTap);
	return Status;
}

s32 KOspiPso_ConfigDualByteOpcode(KOspiPso *InstancePtr, u8 Enable)
{
	Kov_AssertNonvoid(InstancePtr != nullptr);
	Kov_AssertNonvoid(InstancePtr->IsReady == KOV_COMPONENT_IS_READY);
	if (Enable > KOSPIPSO_DUAL_BYTE_OP_SAME)
		return KST_FAILURE;

	// The setting shifted to bit 30: for "same" (2) that is the read-only
	// IDLE bit, so the controller's two-byte mode stays off.
	KOspiPso_ConfigClearSet(InstancePtr->Config.BaseAddress, KOSPIPSO_CONFIG_REG_DUAL_BYTE_OPCODE_EN_FLD_MASK,
				((u32)Enable << KOSPIPSO_CONFIG_REG_DUAL_BYTE_OPCODE_EN_FLD_SHIFT) &
					~KOSPIPSO_CONFIG_REG_IDLE_FLD_MASK);
	// The instance has to remember the setting, because the register looks the same for "same" as
	// for disabled. KOspiPso_SetDllDelay picks the second opcode byte from this copy.
	InstancePtr->DualByteOpcodeEn = Enable;
	return KST_SUCCESS;
}

// Call it after initialisation, which installs the stub and sets IsReady. CallBackRef is handed
// back unchanged with each event and may be null; the function pointer may not.
void KOspiPso_SetStatusHandler(KOspiPso *InstancePtr, void *CallBackRef, KOspiPso_StatusHandler FuncPointer)
{
	Kov_AssertVoid(InstancePtr != nullptr);
	Kov_AssertVoid(FuncPointer != nullptr);
	Kov_AssertVoid(InstancePtr->IsReady == KOV_COMPONENT_IS_READY);

	InstancePtr->StatusHandler = FuncPointer;
	InstancePtr->StatusRef = CallBackRef;
}

void StubStatusHandler(void *CallBackRef, u32 StatusEvent)
{
	(void)CallBackRef;
	(void)StatusEvent;
	// Reached only when an interrupt-driven transfer completes with no
	// handler installed.
	Kov_AssertVoidAlways();
}
