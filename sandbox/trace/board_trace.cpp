#include "trace/board_trace.h"

#include <algorithm>
#include <string>

#include "core/board.h"
#include "supervisor.h"

namespace sim {

namespace trace {

uint64_t nanoseconds(uint64_t tick, uint64_t num, uint64_t den)
{
	using u128 = unsigned __int128;
	const u128 q = (static_cast<u128>(tick) * den + num) * 1000000000U;
	return static_cast<uint64_t>(q / (static_cast<u128>(kTicksPerSecond) * den));
}

void iicWaveform(vcd::Dump &dump, unsigned scl, unsigned sda, const std::vector<IicWireSlot> &wire, uint64_t endTick)
{
	bool held = false;   // a device holds SDA low from here on
	for (size_t i = 0; i < wire.size(); i++) {
		const IicWireSlot &s = wire[i];
		// A slot's changes end where the next slot begins (an abandoned
		// byte stops there).
		const uint64_t limit = (i + 1 < wire.size() ? wire[i + 1].tick : endTick) * 4;
		const uint64_t bit = s.bitTicks;
		// quarters: quarter bit times from the slot's start.
		auto put = [&](uint64_t quarters, unsigned line, int level) {
			if (s.tick * 4 + quarters * bit > limit || (line == sda && held))
				return;
			dump.change(line, nanoseconds(s.tick, quarters * bit, 4), static_cast<uint64_t>(level));
		};
		auto start = [&](uint64_t q) {
			put(q + 1, sda, 1);   // from a held bus: SDA up while SCL is low
			put(q + 2, scl, 1);
			put(q + 3, sda, 0);   // SDA falls while SCL is high
			put(q + 4, scl, 0);
		};
		auto byte = [&](uint64_t q, uint8_t value, bool ack) {
			for (unsigned b = 0; b < 9; b++) {
				const int level = b < 8 ? (value >> (7 - b)) & 1 : (ack ? 0 : 1);
				put(q + 4 * b + 1, sda, level);
				put(q + 4 * b + 2, scl, 1);
				put(q + 4 * b + 4, scl, 0);
			}
		};
		auto stop = [&](uint64_t q) {
			put(q + 1, sda, 0);
			put(q + 2, scl, 1);
			put(q + 3, sda, 1);   // SDA rises while SCL is high
		};
		switch (s.kind) {
		case IicWireSlot::Kind::Start: start(0); break;
		case IicWireSlot::Kind::Byte: byte(0, s.byte, s.ack); break;
		case IicWireSlot::Kind::Stop: stop(0); break;
		case IicWireSlot::Kind::LostArbitration:
			// Both masters start; the other one sends 0 where we sent our
			// first address bit, 1, and goes on alone.
			start(0);
			byte(4, static_cast<uint8_t>(s.byte & 0x7F), true);
			byte(40, 0x00, true);
			stop(76);
			break;
		case IicWireSlot::Kind::Release:
			put(0, scl, 1);
			put(2, sda, 1);
			break;
		case IicWireSlot::Kind::SdaHeld:
			put(0, sda, 0);
			held = true;
			break;
		}
	}
}

namespace {

int parityBit(char parity, unsigned value)
{
	const int ones = __builtin_popcount(value) & 1;
	switch (parity) {
	case 'O': return ones ^ 1;
	case 'E': return ones;
	case 'M': return 1;
	default: return 0;   // 'S'
	}
}

// One frame: start bit, data bits least significant first, parity, stop.
// at(k) is the time the k-th bit of the frame begins.
template <typename At>
void frame(vcd::Dump &dump, unsigned tx, unsigned value, unsigned dataBits, char parity, At at)
{
	dump.change(tx, at(0), 0);
	for (unsigned b = 0; b < dataBits; b++)
		dump.change(tx, at(1 + b), (value >> b) & 1);
	unsigned k = 1 + dataBits;
	if (parity != 'N')
		dump.change(tx, at(k++), static_cast<uint64_t>(parityBit(parity, value)));
	dump.change(tx, at(k), 1);
}

} // namespace

void ns16550Waveform(vcd::Dump &dump, unsigned tx, const std::vector<UartByte> &bytes, uint32_t inputClockHz)
{
	for (const UartByte &b : bytes) {
		if (b.line.brk) {
			dump.change(tx, nanoseconds(b.startTick), 0);
			dump.change(tx, nanoseconds(b.endTick), 1);
			continue;
		}
		// A bit is 16 input clocks of the divisor.
		const uint64_t perBit = 16ULL * b.line.divisor * kTicksPerSecond;
		frame(dump, tx, b.value, static_cast<unsigned>(b.line.dataBits), b.line.parity,
		      [&](unsigned k) { return nanoseconds(b.startTick, k * perBit, inputClockHz); });
	}
}

void pl011Waveform(vcd::Dump &dump, unsigned tx, const std::vector<Pl011Char> &chars)
{
	for (const Pl011Char &c : chars) {
		const unsigned bits = 5 + ((c.lcr >> 5) & 3);
		char parity = 'N';
		if ((c.lcr & 0x02) != 0) {
			const bool even = (c.lcr & 0x04) != 0;
			if ((c.lcr & 0x80) != 0)
				parity = even ? 'S' : 'M';   // stick parity: EPS set sends 0
			else
				parity = even ? 'E' : 'O';
		}
		const unsigned value = c.value & ((1U << bits) - 1);
		if ((c.lcr & 0x01) != 0) {
			const uint64_t frameBits = 1 + bits + (parity != 'N' ? 1 : 0) + ((c.lcr & 0x08) != 0 ? 2 : 1);
			dump.change(tx, nanoseconds(c.start), 0);
			dump.change(tx, nanoseconds(c.start, frameBits * c.divisor64, 4), 1);
			continue;
		}
		// A bit is 16 UART clocks of IBRD + FBRD/64, the UART clock at the
		// counter's rate: divisor64 / 4 ticks.
		frame(dump, tx, value, bits, parity, [&](unsigned k) { return nanoseconds(c.start, uint64_t(k) * c.divisor64, 4); });
	}
}

std::vector<std::pair<uint64_t, uint8_t>> testRows(const std::vector<Pl011Char> &chars)
{
	std::string text;
	for (const Pl011Char &c : chars)
		text.push_back(static_cast<char>(c.value));
	// As util.cpp prints them: the header line "   **          BOARD - NAME
	// Test            **" after two line breaks, the verdict line "NAME Test
	// PASSED!!" or "FAILED!!".
	static const std::string prefix = "\n\r\n\r   **          ";
	std::vector<std::pair<uint64_t, uint8_t>> rows;
	size_t pos = 0;
	for (;;) {
		const size_t h = text.find(prefix, pos);
		if (h == std::string::npos)
			break;
		const size_t eol = text.find("\r\n", h + prefix.size());
		if (eol == std::string::npos)
			break;
		const std::string line = text.substr(h + prefix.size(), eol - h - prefix.size());
		int row = -1;
		for (uint32_t i = 0; i < NUMBER_OF_TESTS && row < 0; i++) {
			const std::string tail = std::string(" - ") + Tests[i].name + " Test            **";
			if (line.size() >= tail.size() && line.compare(line.size() - tail.size(), tail.size(), tail) == 0)
				row = static_cast<int>(i);
		}
		if (row < 0) {
			pos = h + 1;
			continue;
		}
		rows.emplace_back(chars[h].queued, static_cast<uint8_t>(row));
		const std::string name = Tests[row].name;
		const std::string passed = "\n\r" + name + " Test PASSED!!\r\n", failed = "\n\r" + name + " Test FAILED!!\r\n";
		const size_t v = std::min(text.find(passed, eol), text.find(failed, eol));
		if (v == std::string::npos)
			break;   // the run ended in the test
		const size_t last = v + passed.size() - 1;
		rows.emplace_back(chars[last].queued, 0xFF);
		pos = last + 1;
	}
	return rows;
}

} // namespace trace

bool writeBoardTrace(Board &board, std::ostream &out)
{
	using trace::nanoseconds;
	const uint64_t endTick = board.clock.now();
	vcd::Dump dump("board");

	// The board's own devices: the console UART and the mailbox, and the
	// test rows from the console text.
	const unsigned console = dump.wire("console_tx", 1, 1);
	trace::pl011Waveform(dump, console, board.uart.line());
	// Then each part's wires, in the order the parts were built.
	for (const auto &p : board.parts())
		p->trace(dump, endTick);

	// Both registers are 0 at power-on; every write to them is in the
	// system controller's history.
	const unsigned request = dump.wire("mailbox_request", 32, 0), result = dump.wire("mailbox_result", 32, 0);
	for (const MailboxWrite &w : board.controller.history())
		dump.change(w.reg == 1 ? request : result, nanoseconds(w.tick), w.value);

	const unsigned row = dump.wire("test_row", 8, 0xFF);
	for (const auto &r : trace::testRows(board.uart.line()))
		dump.change(row, nanoseconds(r.first), r.second);

	dump.write(out, nanoseconds(endTick));
	out.flush();
	return static_cast<bool>(out);
}

} // namespace sim
