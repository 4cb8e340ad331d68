// Register map of the SoC's real-time clock and its register access.
//
// A battery-backed counter of whole seconds. The crystal's ticks are counted
// up to MAX_TCK (plus a fractional tick in some seconds when FRACTN_EN is
// set); each wrap is one second: CUR_TIME advances and INT_STS.SECS is set.
// A value written to SET_TIME_WR is kept in SET_TIME_RD across resets.
#pragma once

#include "kov_io.h"
#include "kov_types.h"

#define KRTC_SET_TIME_WR_OFFSET 0x00U     // time to load, in seconds
#define KRTC_SET_TIME_RD_OFFSET 0x04U     // last value written to SET_TIME_WR
#define KRTC_CALIB_WR_OFFSET 0x08U        // calibration to load
#define KRTC_CALIB_RD_OFFSET 0x0CU        // calibration in force
#define KRTC_CUR_TIME_OFFSET 0x10U        // current time, in seconds
#define KRTC_CUR_TCK_OFFSET 0x14U         // crystal ticks into the current second
#define KRTC_ALRM_OFFSET 0x18U            // alarm time, in seconds
#define KRTC_INT_STS_OFFSET 0x20U         // event status, write 1 to clear
#define KRTC_INT_MSK_OFFSET 0x24U         // interrupt mask, 1 = masked
#define KRTC_INT_EN_OFFSET 0x28U          // write 1 to unmask
#define KRTC_INT_DIS_OFFSET 0x2CU         // write 1 to mask
#define KRTC_ADD_ERR_OFFSET 0x30U         // access to an undefined offset
#define KRTC_ADD_ERR_INT_MSK_OFFSET 0x34U
#define KRTC_ADD_ERR_INT_EN_OFFSET 0x38U
#define KRTC_ADD_ERR_INT_DIS_OFFSET 0x3CU
#define KRTC_CTL_OFFSET 0x40U             // control
#define KRTC_SFTY_CHK_OFFSET 0x50U        // scratch register
#define KRTC_ECO_OFFSET 0x60U             // spare

// CALIB_WR / CALIB_RD fields.
#define KRTC_CALIB_MAX_TCK_MASK 0x0000FFFFU      // crystal ticks per second minus one
#define KRTC_CALIB_FRACTN_DATA_MASK 0x000F0000U  // fractional ticks, in sixteenths
#define KRTC_CALIB_FRACTN_DATA_SHIFT 16U
#define KRTC_CALIB_FRACTN_EN_MASK 0x00100000U

// INT_STS / INT_MSK / INT_EN / INT_DIS bits.
#define KRTC_INT_SECS_MASK 0x1U
#define KRTC_INT_ALRM_MASK 0x2U
#define KRTC_INT_ALL_MASK (KRTC_INT_SECS_MASK | KRTC_INT_ALRM_MASK)

// CTL fields.
#define KRTC_CTL_SLVERR_EN_MASK 0x00000001U   // refuse accesses to undefined offsets
#define KRTC_CTL_OSC_SHIFT 24U
#define KRTC_CTL_OSC_MASK 0x0F000000U         // crystal oscillator enable
#define KRTC_CTL_BATTERY_EN_MASK 0x80000000U  // battery switch

// Default calibration: 32768 ticks per second of the typical crystal.
#define KRTC_CALIBRATION_VALUE 0x7FFFU
#define KRTC_TYPICAL_OSC_FREQ 32768U

#define KRTCPSQ_CRYSTAL_OSC_EN (1U << KRTC_CTL_OSC_SHIFT)

// One whole 32-bit register at base address plus offset.
#define KRtcPsq_ReadReg(BaseAddr, RegOffset) Kov_In32((BaseAddr) + (RegOffset))
#define KRtcPsq_WriteReg(BaseAddr, RegOffset, Data) Kov_Out32((BaseAddr) + (RegOffset), (u32)(Data))
