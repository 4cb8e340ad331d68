// The console: one printing engine and the routine that puts each character
// on both sinks (the core's debug communications channel, then the console
// UART). Unbuffered.
//
// The engine's rules differ from a standard formatted print: hexadecimal is
// always upper case, '0' padding goes in front of the minus sign, unknown
// conversions print nothing and take no argument, and a backslash inside a
// conversion starts an escape (\a \h \r \n).
#pragma once

#include <stdarg.h>
#include "kov_types.h"

// Bits of MDCCSR_EL0.
#define DCC_TX_FULL (1U << 29)
#define DCC_RX_FULL (1U << 30)
// Status reads granted to each character before the channel gives it up.
#define TIMEOUT_COUNT 0x4000000U

typedef struct params_s {
	s32 len;
	s32 num1;
	s32 num2;
	char8 pad_character;
	s32 do_padding;
	s32 left_flag;
	s32 unsigned_flag;
} params_t;

void outbyte(char c);
char inbyte(void);

void kov_printf(const char8 *ctrl1, ...);
void kov_vprintf(const char8 *ctrl1, va_list argp);
