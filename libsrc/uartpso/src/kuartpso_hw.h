// Register-level access to the SoC's PL011 console UART, by base address
// alone: no instance record and no argument checks.
#pragma once

#include "kov_io.h"
#include "kov_types.h"

// One address serves both directions: a write queues a byte to send, while a read removes the
// oldest received byte, so a second read does not return it again.
#define KUARTPSO_UARTDR_OFFSET 0x00U
#define KUARTPSO_UARTRSR_OFFSET 0x04U
#define KUARTPSO_UARTFR_OFFSET 0x18U
#define KUARTPSO_UARTILPR_OFFSET 0x20U
// A new divisor in this pair takes effect only once UARTLCR is written afterwards.
#define KUARTPSO_UARTIBRD_OFFSET 0x24U
#define KUARTPSO_UARTFBRD_OFFSET 0x28U
#define KUARTPSO_UARTLCR_OFFSET 0x2CU
#define KUARTPSO_UARTCR_OFFSET 0x30U
#define KUARTPSO_UARTIFLS_OFFSET 0x34U
#define KUARTPSO_UARTIMSC_OFFSET 0x38U
#define KUARTPSO_UARTRIS_OFFSET 0x3CU
#define KUARTPSO_UARTMIS_OFFSET 0x40U
#define KUARTPSO_UARTICR_OFFSET 0x44U
#define KUARTPSO_UARTDMACR_OFFSET 0x48U

// Flag register bits.
#define KUARTPSO_UARTFR_CTS 0x001U
#define KUARTPSO_UARTFR_DSR 0x002U
#define KUARTPSO_UARTFR_DCD 0x004U
#define KUARTPSO_UARTFR_BUSY 0x008U
#define KUARTPSO_UARTFR_RXFE 0x010U
#define KUARTPSO_UARTFR_TXFF 0x020U
#define KUARTPSO_UARTFR_RXFF 0x040U
#define KUARTPSO_UARTFR_TXFE 0x080U
#define KUARTPSO_UARTFR_RI 0x100U

#define KUartPso_ReadReg(BaseAddress, RegOffset) Kov_In32((BaseAddress) + (u32)(RegOffset))
#define KUartPso_WriteReg(BaseAddress, RegOffset, RegisterValue)             \
	Kov_Out32((BaseAddress) + (u32)(RegOffset), (u32)(RegisterValue))

// The flag means empty, hence the inverted test: flags of 0x090 (TXFE and RXFE) give false, 0x080
// gives true.
#define KUartPso_IsReceiveData(BaseAddress)                                  \
	((KUartPso_ReadReg((BaseAddress), KUARTPSO_UARTFR_OFFSET) & KUARTPSO_UARTFR_RXFE) == 0U)
#define KUartPso_IsTransmitFull(BaseAddress)                                 \
	((KUartPso_ReadReg((BaseAddress), KUARTPSO_UARTFR_OFFSET) & KUARTPSO_UARTFR_TXFF) == KUARTPSO_UARTFR_TXFF)
// Stays true until the last stop bit has left the shift register, so an empty FIFO alone does not
// mean the line is idle.
#define KUartPso_IsTransmitbusy(BaseAddress)                                 \
	((KUartPso_ReadReg((BaseAddress), KUARTPSO_UARTFR_OFFSET) & KUARTPSO_UARTFR_BUSY) == KUARTPSO_UARTFR_BUSY)

void KUartPso_SendByte(UINTPTR BaseAddress, u8 Data);
// Blocks until a byte arrives; the receive error bits above the low 8 are dropped.
u8 KUartPso_RecvByte(UINTPTR BaseAddress);
void KUartPso_ResetHw(UINTPTR BaseAddress);
