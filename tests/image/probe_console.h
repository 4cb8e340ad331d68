// What the probe images print with: the console UART's transmitter (or,
// with PROBE_CONSOLE_DCC, the debug channel the system controller reads),
// polled, one character at a time and with integer code only (so that
// nothing of it is an FP/SIMD instruction the lazy FP trap would take
// first).
#pragma once

#include "kov_io.h"
#include "kov_sysreg.h"

#define PROBE_UART_DR 0xFF000000U
#define PROBE_UART_FR 0xFF000018U
#define PROBE_UART_FR_TXFF 0x20U

#define PROBE_DCC_TX_FULL (1U << 29)   // MDCCSR_EL0.TXfull

static inline void put(const char *s)
{
	for (; *s != '\0'; s++) {
#if defined(PROBE_CONSOLE_DCC)
		while ((mfsr(MDCCSR_EL0) & PROBE_DCC_TX_FULL) != 0U) {
		}
		mtsr(DBGDTRTX_EL0, (u8)*s);
#else
		while ((Kov_In32(PROBE_UART_FR) & PROBE_UART_FR_TXFF) != 0U) {
		}
		Kov_Out32(PROBE_UART_DR, (u32)(u8)*s);
#endif
	}
}

// value in 16 hexadecimal digits.
static inline void putDigits(u64 value)
{
	char digit[2] = {0, 0};
	for (int i = 0; i < 16; i++) {
		const u32 nibble = (u32)(value >> (60 - 4 * i)) & 0xFU;
		digit[0] = (char)(nibble < 10U ? '0' + nibble : 'A' + nibble - 10U);
		put(digit);
	}
}

// " name=0123456789ABCDEF"
static inline void putField(const char *name, u64 value)
{
	put(" ");
	put(name);
	put("=");
	putDigits(value);
}

// "name 0123456789ABCDEF\n"
static inline void putHex(const char *name, u64 value)
{
	put(name);
	put(" ");
	putDigits(value);
	put("\n");
}
