// Register map of a programmable-logic GPIO block and its register access.
// Each channel has a data and a direction (tri-state) register; channel 2's
// pair sits KGPIO_CHAN_OFFSET above channel 1's. The interrupt registers are
// listed for completeness: this firmware polls and never uses them.
#pragma once

#include "kov_io.h"
#include "kov_types.h"

#define KGPIO_DATA_OFFSET 0x0U   // channel 1 data: line levels in, output lines out
#define KGPIO_TRI_OFFSET 0x4U    // channel 1 direction: bit n = 1 makes line n an input
#define KGPIO_DATA2_OFFSET 0x8U  // channel 2 data
#define KGPIO_TRI2_OFFSET 0xCU   // channel 2 direction

#define KGPIO_GIE_OFFSET 0x11CU  // global interrupt enable
#define KGPIO_ISR_OFFSET 0x120U  // interrupt status
#define KGPIO_IER_OFFSET 0x128U  // interrupt enable

#define KGPIO_GIE_GINTR_ENABLE_MASK 0x80000000U
#define KGPIO_IR_CH1_MASK 0x1U
#define KGPIO_IR_CH2_MASK 0x2U
#define KGPIO_IR_MASK (KGPIO_IR_CH1_MASK | KGPIO_IR_CH2_MASK)

// Distance between the register pairs of channel 1 and channel 2.
#define KGPIO_CHAN_OFFSET 8U

// One whole 32-bit register at base address plus offset.
#define KGpio_ReadReg(BaseAddress, RegOffset) Kov_In32((BaseAddress) + (RegOffset))
#define KGpio_WriteReg(BaseAddress, RegOffset, Data) Kov_Out32((BaseAddress) + (RegOffset), (u32)(Data))
