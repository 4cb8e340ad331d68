#include "kuartpso_hw.h"

void KUartPso_SendByte(UINTPTR BaseAddress, u8 Data)
{
	// No bound: a UART that never drains its FIFO stops the console here.
	while (KUartPso_IsTransmitFull(BaseAddress)) {
	}
	KUartPso_WriteReg(BaseAddress, KUARTPSO_UARTDR_OFFSET, Data);
}

u8 KUartPso_RecvByte(UINTPTR BaseAddress)
{
	while (!KUartPso_IsReceiveData(BaseAddress)) {
	}
	return (u8)KUartPso_ReadReg(BaseAddress, KUARTPSO_UARTDR_OFFSET);
}

void KUartPso_ResetHw(UINTPTR BaseAddress)
{
	// The console never configures its UART: nothing to reset.
	(void)BaseAddress;
}
