#pragma once

int pl_uart_test(void);
