// The board's signals over a run as a value change dump, module `board`,
// board time from 0. Built once the run is over from the board time
// histories the models keep, so writing it changes nothing in the run.
//
// Signals (single-bit unless a width is given):
// - i2c1_scl, i2c1_sda: the bus of I2C controller 1, bit by bit at the
//   clock programmed for each slot the controller put on it (start,
//   address and direction, acknowledge, data, repeated start, stop). A
//   bit's SDA level is set a quarter bit after SCL falls, SCL rises at the
//   half bit and falls at its end; an unanswered acknowledge reads high
//   (the pull-up), a held bus or stretched clock keeps SCL low, a lost
//   arbitration shows the other master's transfer (its address with our
//   lost bit 0, one byte 0x00, both acknowledged, a stop).
// - pl_uart_tx: the NS16550's line, each byte framed with the divisor and
//   format it was sent with (start bit, data least significant first,
//   parity, stop bits; idle high; a byte sent during a break is low for
//   its frame).
// - console_tx: the PL011's line, likewise.
// - led0.., button0.., dip0..: the LEDs (1 = lit), the push buttons
//   (1 = pressed) and the DIP switches (1 = on) as their GPIO lines carry
//   them, a line stuck by a fault included.
// - flash_reset_n, ospi_cs0_n, ospi_opcode[7:0]: the flash's reset line,
//   chip select 0 low for each command on the wire, and that command's
//   opcode while it is low (x otherwise).
// - mailbox_request[31:0], mailbox_result[31:0]: PGGS_REG1 and PGGS_REG4.
// - test_row[7:0]: the row of the test being run, from the first character
//   of its header to the last of its verdict on the console; 0xFF between.
// - rtc_seconds: high for 1 us at each seconds event of the real-time clock.
#pragma once

#include <cstdint>
#include <ostream>
#include <utility>
#include <vector>

#include "console/pl011.h"
#include "iic/iic_controller.h"
#include "trace/vcd.h"
#include "uart/ns16550.h"

namespace sim {

class Board;

// Writes the trace of the run from board time 0 to now. False when the
// stream failed.
bool writeBoardTrace(Board &board, std::ostream &out);

namespace trace {

// Nanoseconds from board time 0 to tick + num/den ticks (rounded down).
uint64_t nanoseconds(uint64_t tick, uint64_t num = 0, uint64_t den = 1);

// The waveforms, as changes of the dump's wires, up to board time endTick.
void iicWaveform(vcd::Dump &dump, unsigned scl, unsigned sda, const std::vector<IicWireSlot> &wire, uint64_t endTick);
void ns16550Waveform(vcd::Dump &dump, unsigned tx, const std::vector<UartByte> &bytes, uint32_t inputClockHz);
void pl011Waveform(vcd::Dump &dump, unsigned tx, const std::vector<Pl011Char> &chars);

// Where each test's text runs on the console, from the characters the
// PL011 took: (board time, row) at each header's first character and
// (board time, 0xFF) after each verdict's last.
std::vector<std::pair<uint64_t, uint8_t>> testRows(const std::vector<Pl011Char> &chars);

} // namespace trace

} // namespace sim
