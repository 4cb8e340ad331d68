#pragma once

#include "kov_types.h"

int pl_uart_test(void);
// Sends Msg, up to its terminating zero, unchanged through the PL UART.
void pluart_printf(const char8 *Msg);
