// Register-level access to an NS16550-type UART by base address alone: no
// instance record, no configuration table, no argument checks. The UART in
// the programmable logic decodes its registers from base + 0x1000, four bytes
// apart, with the UART data in the low 8 bits of each 32-bit register.
#pragma once

#include "kov_io.h"
#include "kov_types.h"

#define KUN_REG_OFFSET 0x1000U

// Register offsets from the base address. DLL and DLM replace RBR/THR and
// IER while LCR's divisor latch access bit is set.
#define KUN_RBR_OFFSET (KUN_REG_OFFSET + 0x00U)  // receive buffer (read)
#define KUN_THR_OFFSET (KUN_REG_OFFSET + 0x00U)  // transmit holding (write)
#define KUN_IER_OFFSET (KUN_REG_OFFSET + 0x04U)  // interrupt enable
#define KUN_IIR_OFFSET (KUN_REG_OFFSET + 0x08U)  // interrupt identification (read)
#define KUN_FCR_OFFSET (KUN_REG_OFFSET + 0x08U)  // FIFO control (write)
#define KUN_LCR_OFFSET (KUN_REG_OFFSET + 0x0CU)  // line control
#define KUN_MCR_OFFSET (KUN_REG_OFFSET + 0x10U)  // modem control
#define KUN_LSR_OFFSET (KUN_REG_OFFSET + 0x14U)  // line status
#define KUN_MSR_OFFSET (KUN_REG_OFFSET + 0x18U)  // modem status
#define KUN_DLL_OFFSET (KUN_REG_OFFSET + 0x00U)  // divisor low byte
#define KUN_DLM_OFFSET (KUN_REG_OFFSET + 0x04U)  // divisor high byte
#define KUN_DRLS_OFFSET KUN_DLL_OFFSET
#define KUN_DRLM_OFFSET KUN_DLM_OFFSET

// Line control.
#define KUN_LCR_DLAB 0x80U
#define KUN_LCR_SET_BREAK 0x40U
#define KUN_LCR_STICK_PARITY 0x20U
#define KUN_LCR_EVEN_PARITY 0x10U
#define KUN_LCR_ENABLE_PARITY 0x08U
#define KUN_LCR_2_STOP_BITS 0x04U
#define KUN_LCR_LENGTH_MASK 0x03U
#define KUN_LCR_8_DATA_BITS 0x03U
#define KUN_LCR_7_DATA_BITS 0x02U
#define KUN_LCR_6_DATA_BITS 0x01U

// Line status.
#define KUN_LSR_DATA_READY 0x01U
#define KUN_LSR_OVERRUN_ERROR 0x02U
#define KUN_LSR_PARITY_ERROR 0x04U
#define KUN_LSR_FRAMING_ERROR 0x08U
#define KUN_LSR_BREAK_INT 0x10U
#define KUN_LSR_TX_BUFFER_EMPTY 0x20U
#define KUN_LSR_TX_EMPTY 0x40U
#define KUN_LSR_RX_FIFO_ERROR 0x80U

// FIFO control.
#define KUN_FIFO_ENABLE 0x01U
#define KUN_FIFO_RX_RESET 0x02U
#define KUN_FIFO_TX_RESET 0x04U
#define KUN_FIFO_RX_TRIGGER 0xC0U
#define KUN_FIFO_TRIGGER_01 0x00U
#define KUN_FIFO_TRIGGER_04 0x40U
#define KUN_FIFO_TRIGGER_08 0x80U
#define KUN_FIFO_TRIGGER_14 0xC0U
#define KUN_FIFO_SIZE 16U

// Interrupt enable.
#define KUN_IER_RX_DATA 0x01U
#define KUN_IER_TX_EMPTY 0x02U
#define KUN_IER_RX_LINE 0x04U
#define KUN_IER_MODEM_STATUS 0x08U

// Modem control.
#define KUN_MCR_DTR 0x01U
#define KUN_MCR_RTS 0x02U
#define KUN_MCR_OUT_1 0x04U
#define KUN_MCR_OUT_2 0x08U
#define KUN_MCR_LOOP 0x10U

#define KUN_DIVISOR_BYTE_MASK 0xFFU

#define KUN_NS16550_MIN_RATE 300U
#define KUN_NS16550_MAX_RATE 115200U

#define KUartNs550_ReadReg(BaseAddress, RegOffset) Kov_In32((BaseAddress) + (u32)(RegOffset))
#define KUartNs550_WriteReg(BaseAddress, RegOffset, RegisterValue)           \
	Kov_Out32((BaseAddress) + (u32)(RegOffset), (u32)(RegisterValue))

#define KUartNs550_GetLineStatusReg(BaseAddress) KUartNs550_ReadReg((BaseAddress), KUN_LSR_OFFSET)
#define KUartNs550_GetLineControlReg(BaseAddress) KUartNs550_ReadReg((BaseAddress), KUN_LCR_OFFSET)
#define KUartNs550_SetLineControlReg(BaseAddress, RegisterValue)             \
	KUartNs550_WriteReg((BaseAddress), KUN_LCR_OFFSET, (RegisterValue))

#define KUartNs550_IsTransmitEmpty(BaseAddress)                              \
	(KUartNs550_GetLineStatusReg(BaseAddress) & KUN_LSR_TX_BUFFER_EMPTY)
#define KUartNs550_IsReceiveData(BaseAddress)                                \
	(KUartNs550_GetLineStatusReg(BaseAddress) & KUN_LSR_DATA_READY)

#define KUN_IER_ALL_INTR (KUN_IER_RX_LINE | KUN_IER_TX_EMPTY | KUN_IER_RX_DATA)
#define KUartNs550_EnableIntr(BaseAddress)                                   \
	KUartNs550_WriteReg((BaseAddress), KUN_IER_OFFSET,                   \
			    KUartNs550_ReadReg((BaseAddress), KUN_IER_OFFSET) | KUN_IER_ALL_INTR)
#define KUartNs550_DisableIntr(BaseAddress)                                  \
	KUartNs550_WriteReg((BaseAddress), KUN_IER_OFFSET,                   \
			    KUartNs550_ReadReg((BaseAddress), KUN_IER_OFFSET) & ~KUN_IER_ALL_INTR)

// Waits, without bound, for room in the transmitter, then writes Data.
void KUartNs550_SendByte(UINTPTR BaseAddress, u8 Data);
// Waits, without bound, for a received byte and returns it.
u8 KUartNs550_RecvByte(UINTPTR BaseAddress);
// Programs the divisor latch for BaudRate from an input clock of
// InputClockHz, leaving the line format as it was.
void KUartNs550_SetBaud(UINTPTR BaseAddress, u32 InputClockHz, u32 BaudRate);
