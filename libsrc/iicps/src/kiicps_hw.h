// Register map of the processing system's I2C controllers and the
// register-level steps that need no instance record.
#pragma once

#include "kov_io.h"
#include "kov_types.h"

// Register offsets from a controller's base address; all 32 bits wide.
#define KIICPS_CR_OFFSET 0x00U         // control
#define KIICPS_SR_OFFSET 0x04U         // status
#define KIICPS_ADDR_OFFSET 0x08U       // slave address; writing it starts a master transfer
#define KIICPS_DATA_OFFSET 0x0CU       // data FIFO
#define KIICPS_ISR_OFFSET 0x10U        // interrupt status, write 1 to clear
#define KIICPS_TRANS_SIZE_OFFSET 0x14U // bytes to receive / bytes still in the FIFO
#define KIICPS_SLV_PAUSE_OFFSET 0x18U  // slave-monitor pause interval
#define KIICPS_TIME_OUT_OFFSET 0x1CU   // bus time-out
#define KIICPS_IMR_OFFSET 0x20U        // interrupt mask (read-only, 1 = disabled)
#define KIICPS_IER_OFFSET 0x24U        // interrupt enable
#define KIICPS_IDR_OFFSET 0x28U        // interrupt disable

// Control register.
#define KIICPS_CR_DIV_A_MASK 0x0000C000U
#define KIICPS_CR_DIV_A_SHIFT 14U
#define KIICPS_DIV_A_MAX 4U
#define KIICPS_CR_DIV_B_MASK 0x00003F00U
#define KIICPS_CR_DIV_B_SHIFT 8U
#define KIICPS_CR_DIV_B_MAX 64U
#define KIICPS_CR_CLR_FIFO_MASK 0x00000040U
#define KIICPS_CR_SLVMON_MASK 0x00000020U
#define KIICPS_CR_HOLD_MASK 0x00000010U
#define KIICPS_CR_ACKEN_MASK 0x00000008U
#define KIICPS_CR_NEA_MASK 0x00000004U
#define KIICPS_CR_MS_MASK 0x00000002U
#define KIICPS_CR_RD_WR_MASK 0x00000001U
#define KIICPS_CR_RESET_VALUE 0U

// Status register.
#define KIICPS_SR_BA_MASK 0x00000100U
#define KIICPS_SR_RXOVF_MASK 0x00000080U
#define KIICPS_SR_TXDV_MASK 0x00000040U
#define KIICPS_SR_RXDV_MASK 0x00000020U
#define KIICPS_SR_RXRW_MASK 0x00000008U

#define KIICPS_ADDR_MASK 0x000003FFU
#define KIICPS_DATA_MASK 0x000000FFU
#define KIICPS_TRANS_SIZE_MASK 0x0000003FU
#define KIICPS_SLV_PAUSE_MASK 0x0000000FU
#define KIICPS_TIME_OUT_MASK 0x000000FFU
#define KIICPS_TO_RESET_VALUE 0x000000FFU

// Interrupt bits, the same in ISR, IMR, IER and IDR.
#define KIICPS_IXR_COMP_MASK 0x00000001U
#define KIICPS_IXR_DATA_MASK 0x00000002U
#define KIICPS_IXR_NACK_MASK 0x00000004U
#define KIICPS_IXR_TO_MASK 0x00000008U
#define KIICPS_IXR_SLV_RDY_MASK 0x00000010U
#define KIICPS_IXR_RX_OVR_MASK 0x00000020U
#define KIICPS_IXR_TX_OVR_MASK 0x00000040U
#define KIICPS_IXR_RX_UNF_MASK 0x00000080U
#define KIICPS_IXR_ARB_LOST_MASK 0x00000200U
#define KIICPS_IXR_ALL_INTR_MASK 0x000002FFU
#define KIICPS_IXR_DEFAULT_MASK 0x000002FFU

#define KIICPS_FIFO_DEPTH 16
#define KIICPS_DATA_INTR_DEPTH 14
#define KIICPS_MAX_TRANSFER_SIZE (255 - 3)

#define KIicPs_ReadReg(BaseAddress, RegOffset) Kov_In32((BaseAddress) + (u32)(RegOffset))
#define KIicPs_WriteReg(BaseAddress, RegOffset, RegisterValue)               \
	Kov_Out32((BaseAddress) + (u32)(RegOffset), (u32)(RegisterValue))

// Interrupt enable and disable by mask.
#define KIicPs_EnableInterrupts(BaseAddress, IntrMask)                       \
	KIicPs_WriteReg((BaseAddress), KIICPS_IER_OFFSET, ((IntrMask) & KIICPS_IXR_ALL_INTR_MASK))
#define KIicPs_DisableInterrupts(BaseAddress, IntrMask)                      \
	KIicPs_WriteReg((BaseAddress), KIICPS_IDR_OFFSET, ((IntrMask) & KIICPS_IXR_ALL_INTR_MASK))

// Puts a controller into its reset state without an instance record.
void KIicPs_ResetHw(UINTPTR BaseAddress);
