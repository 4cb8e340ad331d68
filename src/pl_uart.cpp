// The UART in the programmable logic: set it up for 115200 8N1 and send two
// lines to whatever listens at the far end. Nothing comes back to check, so
// the test passes once the bytes are handed to the transmitter.
#include "pl_uart.h"
#include "common.h"
#include "kparameters.h"
#include "kov_printf.h"
#include "kuartns550_l.h"

#define UART_BAUD 115200U
#define PL_UART_ADDR KPAR_AXI_UART16550_0_BASEADDR
#define PL_UART_FEQ_HZ KPAR_AXI_UART16550_0_CLOCK_FREQ_HZ

void pluart_printf(const char8 *Msg)
{
	while (*Msg != '\0') {
		KUartNs550_SendByte(PL_UART_ADDR, (u8)*Msg);
		Msg++;
	}
}

int pl_uart_test(void)
{
	KUartNs550_SetBaud(PL_UART_ADDR, PL_UART_FEQ_HZ, UART_BAUD);
	// 8 data bits, 1 stop bit, no parity; the divisor latch stays closed.
	KUartNs550_WriteReg(PL_UART_ADDR, KUN_LCR_OFFSET, KUN_LCR_8_DATA_BITS);
	KUartNs550_WriteReg(PL_UART_ADDR, KUN_FCR_OFFSET, KUN_FIFO_ENABLE);

	kov_printf("Testing UART\r\n");
	kov_printf("%d,8,N,1\r\n", UART_BAUD);
	kov_printf("Hello world!\r\n");

	pluart_printf("Testing UART\r\n");
	pluart_printf("Hello world!\r\n");

	return TEST_PASSED;
}
