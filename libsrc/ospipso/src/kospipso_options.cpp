// Options, clock prescaler, edge mode, chip select and the dummy cycles of
// automatic status polling.
#include "kospipso.h"

#include "kov_io.h"

// Walked in this order by KOspiPso_SetOptions and KOspiPso_GetOptions.
static constexpr KOspiPso_OptionsMap OptionsTable[] = {
	{KOSPIPSO_CLK_POL_OPTION, KOSPIPSO_CONFIG_REG_SEL_CLK_POL_FLD_MASK},
	{KOSPIPSO_CLK_PHASE_OPTION, KOSPIPSO_CONFIG_REG_SEL_CLK_PHASE_FLD_MASK},
	{KOSPIPSO_DAC_EN_OPTION,
	 KOSPIPSO_CONFIG_REG_ENB_DIR_ACC_CTLR_FLD_MASK | KOSPIPSO_CONFIG_REG_ENB_AHB_ADDR_REMAP_FLD_MASK},
	{KOSPIPSO_IDAC_EN_OPTION, KOSPIPSO_CONFIG_REG_ENB_DMA_IF_FLD_MASK},
	{KOSPIPSO_CRC_EN_OPTION, KOSPIPSO_CONFIG_REG_CRC_ENABLE_FLD_MASK},
	{KOSPIPSO_DB_OP_EN_OPTION, KOSPIPSO_CONFIG_REG_DUAL_BYTE_OPCODE_EN_FLD_MASK},
};

// Routes the controller's data path to direct access or away from it. The mux register sits at a
// fixed address outside the instance's own registers, so its other bits are read and written back
// unchanged.
static void SetMuxDac(bool Direct)
{
	const u32 Mux = Kov_In32(KPMC_IOU_SLCR_OSPI_MUX_SEL);
	Kov_Out32(KPMC_IOU_SLCR_OSPI_MUX_SEL, Direct ? (Mux | KPMC_IOU_SLCR_OSPI_MUX_SEL_DAC_MASK)
						     : (Mux & ~KPMC_IOU_SLCR_OSPI_MUX_SEL_DAC_MASK));
}

// Options is the complete wanted set, not a list of additions: an option left out is switched off.
// Passing only KOSPIPSO_CLK_POL_OPTION, for example, also clears clock phase, direct access, DMA,
// CRC and dual-byte opcodes. A busy instance is refused before any register is touched.
s32 KOspiPso_SetOptions(KOspiPso *InstancePtr, u32 Options)
{
	Kov_AssertNonvoid(InstancePtr != nullptr);
	Kov_AssertNonvoid(InstancePtr->IsReady == KOV_COMPONENT_IS_READY);
	if (InstancePtr->IsBusy == TRUE)
		return KST_DEVICE_BUSY;

	const UINTPTR Base = InstancePtr->Config.BaseAddress;
	KOspiPso_ConfigClearSet(Base, KOSPIPSO_CONFIG_REG_ENB_SPI_FLD_MASK, 0U);
	// Read after the controller is disabled, so the single write after the loop changes the
	// options while ENB_SPI is still clear; the controller is enabled again only as the last step.
	u32 Config = KOspiPso_ConfigRead(Base);

	for (const KOspiPso_OptionsMap &Row : OptionsTable) {
		if ((Options & Row.Option) != 0U) {
			if ((Row.Mask & KOSPIPSO_CONFIG_REG_ENB_DIR_ACC_CTLR_FLD_MASK) != 0U) {
				KOspiPso_WriteReg(Base, KOSPIPSO_REMAP_ADDR_REG, KOSPIPSO_REMAP_ADDR_VAL);
				InstancePtr->OpMode = KOSPIPSO_DAC_MODE;
				SetMuxDac(true);
			} else {
				KOspiPso_WriteReg(Base, KOSPIPSO_REMAP_ADDR_REG, 0U);
				// Of the rows that reach this branch only the DMA one changes the transfer mode;
				// the clock, CRC and dual-byte rows leave OpMode and the mux alone.
				if ((Row.Mask & KOSPIPSO_CONFIG_REG_ENB_DMA_IF_FLD_MASK) != 0U) {
					InstancePtr->OpMode = KOSPIPSO_IDAC_MODE;
					SetMuxDac(false);
				}
			}
			Config |= Row.Mask;
		} else {
			// Config still holds the old direct access bit here, because the row is cleared just
			// below. The mux is therefore switched back only when direct access was on.
			if (Row.Option == KOSPIPSO_DAC_EN_OPTION &&
			    (Config & KOSPIPSO_CONFIG_REG_ENB_DIR_ACC_CTLR_FLD_MASK) != 0U)
				SetMuxDac(false);
			Config &= ~Row.Mask;
		}
	}
	KOspiPso_WriteReg(Base, KOSPIPSO_CONFIG_REG, Config);
	KOspiPso_ConfigClearSet(Base, 0U, KOSPIPSO_CONFIG_REG_ENB_SPI_FLD_MASK);
	return KST_SUCCESS;
}

u32 KOspiPso_GetOptions(const KOspiPso *InstancePtr)
{
	Kov_AssertNonvoid(InstancePtr != nullptr);
	Kov_AssertNonvoid(InstancePtr->IsReady == KOV_COMPONENT_IS_READY);

	const u32 Config = KOspiPso_ReadReg(InstancePtr->Config.BaseAddress, KOSPIPSO_CONFIG_REG);
	u32 Options = 0U;
	for (const KOspiPso_OptionsMap &Row : OptionsTable) {
		// One set bit of a row is enough to report its option, so the direct access row counts as
		// on with either the access bit or the remap bit set.
		if ((Config & Row.Mask) != 0U)
			Options |= Row.Option;
	}
	return Options;
}

s32 KOspiPso_SetClkPrescaler(KOspiPso *InstancePtr, u8 Prescaler)
{
	Kov_AssertNonvoid(InstancePtr != nullptr);
	Kov_AssertNonvoid(InstancePtr->IsReady == KOV_COMPONENT_IS_READY);
	Kov_AssertNonvoid(Prescaler <= KOSPIPSO_CR_PRESC_MAXIMUM);
	if (InstancePtr->IsBusy == TRUE)
		return KST_DEVICE_BUSY;
	// Half the reference clock is too fast for the flash without the PHY.
	if (Prescaler == KOSPIPSO_CLK_PRESCALE_2 && InstancePtr->SdrDdrMode == KOSPIPSO_EDGE_MODE_SDR_NON_PHY)
		return KST_FAILURE;

	const UINTPTR Base = InstancePtr->Config.BaseAddress;
	KOspiPso_ConfigClearSet(Base, KOSPIPSO_CONFIG_REG_ENB_SPI_FLD_MASK, 0U);
	// The old divisor is cleared and the new one put in its field while the controller is
	// disabled.
	KOspiPso_ConfigClearSet(Base, KOSPIPSO_CONFIG_REG_MSTR_BAUD_DIV_FLD_MASK,
				(u32)Prescaler << KOSPIPSO_CONFIG_REG_MSTR_BAUD_DIV_FLD_SHIFT);
	KOspiPso_ConfigClearSet(Base, 0U, KOSPIPSO_CONFIG_REG_ENB_SPI_FLD_MASK);
	// The delay is set up again after the clock change. A failure reported from here leaves the
	// new prescaler in the register.
	return KOspiPso_SetDllDelay(InstancePtr);
}

s32 KOspiPso_SetSdrDdrMode(KOspiPso *InstancePtr, u32 Mode)
{
	Kov_AssertNonvoid(InstancePtr != nullptr);
	if (Mode > KOSPIPSO_EDGE_MODE_DDR_PHY)
		return KST_FAILURE;
	if (InstancePtr->IsBusy == TRUE)
		return KST_DEVICE_BUSY;

	const UINTPTR Base = InstancePtr->Config.BaseAddress;
	// Recorded before the delay setup at the end, which is given only the instance.
	// KOspiPso_SetClkPrescaler also reads this field to refuse a prescaler of 2 without the PHY.
	InstancePtr->SdrDdrMode = Mode;
	KOspiPso_ConfigClearSet(Base, KOSPIPSO_CONFIG_REG_ENB_SPI_FLD_MASK, 0U);

	// Both mode bits start cleared, so a change from DDR to SDR drops the DTR bit and the non-PHY
	// mode needs to set nothing.
	u32 Config = KOspiPso_ConfigRead(Base) &
		     ~(KOSPIPSO_CONFIG_REG_ENABLE_DTR_PROTOCOL_FLD_MASK | KOSPIPSO_CONFIG_REG_PHY_MODE_ENABLE_FLD_MASK);
	u32 Completion = KOspiPso_ReadReg(Base, KOSPIPSO_WRITE_COMPLETION_CTRL_REG) &
			 ~KOSPIPSO_WRITE_COMPLETION_CTRL_REG_POLL_COUNT_FLD_MASK;
	// These starting values suit both PHY modes; only the non-PHY case replaces them.
	u32 PollCount = KOSPIPSO_POLL_CNT_FLD_PHY;
	u32 CaptureDelay = 0U;
	switch (Mode) {
	case KOSPIPSO_EDGE_MODE_SDR_PHY:
		Config |= KOSPIPSO_CONFIG_REG_PHY_MODE_ENABLE_FLD_MASK;
		break;
	case KOSPIPSO_EDGE_MODE_DDR_PHY:
		Config |= KOSPIPSO_CONFIG_REG_PHY_MODE_ENABLE_FLD_MASK | KOSPIPSO_CONFIG_REG_ENABLE_DTR_PROTOCOL_FLD_MASK;
		break;
	default:
		// Without the PHY the data is captured one reference cycle late.
		PollCount = KOSPIPSO_POLL_CNT_FLD_NON_PHY;
		CaptureDelay = KOSPIPSO_NON_PHY_RD_DLY;
		break;
	}
	KOspiPso_WriteReg(Base, KOSPIPSO_CONFIG_REG, Config);
	KOspiPso_WriteReg(Base, KOSPIPSO_WRITE_COMPLETION_CTRL_REG,
			  Completion | (PollCount << KOSPIPSO_WRITE_COMPLETION_CTRL_REG_POLL_COUNT_FLD_SHIFT));

	const u32 Capture = KOspiPso_ReadReg(Base, KOSPIPSO_RD_DATA_CAPTURE_REG) &
			    ~KOSPIPSO_RD_DATA_CAPTURE_REG_DELAY_FLD_MASK;
	KOspiPso_WriteReg(Base, KOSPIPSO_RD_DATA_CAPTURE_REG,
			  Capture | (CaptureDelay << KOSPIPSO_RD_DATA_CAPTURE_REG_DELAY_FLD_SHIFT));

	KOspiPso_ConfigClearSet(Base, 0U, KOSPIPSO_CONFIG_REG_ENB_SPI_FLD_MASK);
	return KOspiPso_SetDllDelay(InstancePtr);
}

s32 KOspiPso_SelectFlash(KOspiPso *InstancePtr, u8 chip_select)
{
	Kov_AssertNonvoid(InstancePtr != nullptr);
	// A refused number leaves the earlier selection in place.
	if (chip_select > KOSPIPSO_SELECT_FLASH_CS1)
		return KST_FAILURE;
	// Applied to CONFIG_REG by each transfer for its own duration.
	InstancePtr->ChipSelect = chip_select;
	return KST_SUCCESS;
}

void KOspiPso_ConfigureAutoPolling(const KOspiPso *InstancePtr, u32 FlashMode)
{
	Kov_AssertVoid(InstancePtr != nullptr);

	const UINTPTR Base = InstancePtr->Config.BaseAddress;
	const u32 Config = KOspiPso_ConfigRead(Base);
	KOspiPso_WriteReg(Base, KOSPIPSO_CONFIG_REG, Config & ~KOSPIPSO_CONFIG_REG_ENB_SPI_FLD_MASK);

	// A status read at double rate needs eight dummy cycles more.
	u32 Dummy = InstancePtr->Extra_DummyCycle;
	// The caller's FlashMode decides this, not the mode held in the instance. With
	// Extra_DummyCycle at 4, the count is 12 for DDR and 4 otherwise.
	if (FlashMode == KOSPIPSO_EDGE_MODE_DDR_PHY)
		Dummy += 8U;
	const u32 Polling = KOspiPso_ReadReg(Base, KOSPIPSO_POLLING_FLASH_STATUS_REG) &
			    ~KOSPIPSO_POLLING_FLASH_STATUS_REG_DEVICE_STATUS_NB_DUMMY_MASK;
	// The mask keeps a count too large for its field from spilling into neighbouring bits; its
	// upper bits are dropped instead.
	KOspiPso_WriteReg(Base, KOSPIPSO_POLLING_FLASH_STATUS_REG,
			  Polling | ((Dummy << KOSPIPSO_POLLING_FLASH_STATUS_REG_DEVICE_STATUS_NB_DUMMY_SHIFT) &
				     KOSPIPSO_POLLING_FLASH_STATUS_REG_DEVICE_STATUS_NB_DUMMY_MASK));
	// Restores the saved configuration but with ENB_SPI set, so the controller ends up enabled
	// even if it was disabled on entry.
	KOspiPso_WriteReg(Base, KOSPIPSO_CONFIG_REG, Config | KOSPIPSO_CONFIG_REG_ENB_SPI_FLD_MASK);
}
