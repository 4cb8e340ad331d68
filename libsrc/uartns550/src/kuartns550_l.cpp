#include "kuartns550_l.h"

// The divisor latch is 16 bits wide; 0 stops the baud generator.
#define KUN_DIVISOR_MIN 1U
#define KUN_DIVISOR_MAX 0xFFFFU

void KUartNs550_SendByte(UINTPTR BaseAddress, u8 Data)
{
	while ((KUartNs550_GetLineStatusReg(BaseAddress) & KUN_LSR_TX_BUFFER_EMPTY) == 0U) {
	}
	KUartNs550_WriteReg(BaseAddress, KUN_THR_OFFSET, Data);
}

u8 KUartNs550_RecvByte(UINTPTR BaseAddress)
{
	while ((KUartNs550_GetLineStatusReg(BaseAddress) & KUN_LSR_DATA_READY) == 0U) {
	}
	return (u8)(KUartNs550_ReadReg(BaseAddress, KUN_RBR_OFFSET) & 0xFFU);
}

void KUartNs550_SetBaud(UINTPTR BaseAddress, u32 InputClockHz, u32 BaudRate)
{
	// No divisor gives a rate of 0: leave the UART as it is rather than
	// divide by zero.
	if (BaudRate == 0U)
		return;

	const u32 LineControl = KUartNs550_GetLineControlReg(BaseAddress);

	// The UART samples at 16 clocks per bit; adding half the denominator
	// rounds to the nearest divisor.
	u64 Divisor = ((u64)InputClockHz + 8U * (u64)BaudRate) / (16U * (u64)BaudRate);

	// A rate the latch cannot reach gets the nearest one it can, instead
	// of a divisor cut to 16 bits (an unrelated rate) or 0 (no clock).
	if (Divisor < KUN_DIVISOR_MIN)
		Divisor = KUN_DIVISOR_MIN;
	else if (Divisor > KUN_DIVISOR_MAX)
		Divisor = KUN_DIVISOR_MAX;

	KUartNs550_SetLineControlReg(BaseAddress, LineControl | KUN_LCR_DLAB);
	// DLL goes to 0xFF first so that the latch never holds 0 (a stopped
	// baud generator) between the two byte writes.
	KUartNs550_WriteReg(BaseAddress, KUN_DLL_OFFSET, KUN_DIVISOR_BYTE_MASK);
	KUartNs550_WriteReg(BaseAddress, KUN_DLM_OFFSET, (Divisor >> 8) & KUN_DIVISOR_BYTE_MASK);
	KUartNs550_WriteReg(BaseAddress, KUN_DLL_OFFSET, Divisor & KUN_DIVISOR_BYTE_MASK);
	KUartNs550_SetLineControlReg(BaseAddress, LineControl);
}
