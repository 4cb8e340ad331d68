/*
 * Puts the UART, or a vacant device in its place, at the same bus addresses, and turns the bytes
 * that left its transmitter into a report line, JSON and a waveform. The faults are read once,
 * when the part is created; unusedFaults later names those that had no chance to act. Both the
 * report and the waveform start from the UART's list of sent bytes, which the report groups into
 * runs of equal line settings.
 */
#include "uart/ns16550_part.h"

#include <cmath>
#include <cstdio>

#include "core/config.h"
#include "core/json.h"
#include "core/sim_types.h"
#include "trace/board_trace.h"

namespace sim {

namespace {

std::unique_ptr<BoardPart> makePlUart(Board &board, const Config &config)
{
	auto part = std::make_unique<PlUartPart>(board.clock);
	part->uart().setStuck(config.fault("pl-uart-stuck"));
	// The bus is given the address of a member, so the part must stay at this heap address while
	// it is mapped.
	part->attach(board.bus, config.fault("pl-uart-absent"));
	return part;
}

// The fault names here must match those makePlUart looks up and unusedFaults prints.
PartRegistration reg("PL UART", makePlUart, {},
		     {
			     {"pl-uart-stuck", "the PL UART's transmitter never takes a byte (transmit-empty stays clear)"},
			     {"pl-uart-absent", "no UART in the programmable logic: its first access is a bus fault"},
		     });

// Runs of bytes sent with the same line settings.
struct Segment {
	UartLine line;
	std::string text;
};

std::vector<Segment> segments(const std::vector<UartByte> &bytes)
{
	std::vector<Segment> out;
	for (const UartByte &b : bytes) {
		// Only neighbours are merged: 8N1, 7E2, then 8N1 again gives three segments. Testing for
		// empty first keeps back() off an empty vector.
		if (out.empty() || out.back().line != b.line)
			out.push_back({b.line, ""});
		out.back().text.push_back(static_cast<char>(b.value));
	}
	return out;
}

std::string baudText(const UartLine &l, uint32_t clockHz)
{
	// Rounded to a whole number: divisor 54 gives 99999001 / (16 * 54) = 115739.58, printed as
	// 115740.
	return std::to_string(static_cast<uint64_t>(std::llround(l.baud(clockHz))));
}

} // namespace

void PlUartPart::attach(Bus &bus, bool absent)
{
	isAbsent_ = absent;
	if (absent)
		bus.map(Ns16550::kBase, Ns16550::kSize, &absent_);
	else
		bus.map(Ns16550::kBase, Ns16550::kSize, &uart_);
}

void PlUartPart::trace(vcd::Dump &dump, uint64_t)
{
	const unsigned tx = dump.wire("pl_uart_tx", 1, 1);
	sim::trace::ns16550Waveform(dump, tx, uart().sent(), uart().inputClockHz());
}

void PlUartPart::unusedFaults(std::vector<UnusedFault> &out) const
{
	if (uart_.stuck() && !uart_.accessed())
		out.push_back({"--fault pl-uart-stuck", "the PL UART was never accessed"});
	if (isAbsent_ && !absent_.tried())
		out.push_back({"--fault pl-uart-absent", "nothing accessed the PL UART's addresses"});
}

void PlUartPart::report(Report &r) const
{
	const std::vector<UartByte> &bytes = uart_.sent();
	const std::vector<Segment> segs = segments(bytes);
	const uint32_t hz = uart_.inputClockHz();

	// An untouched UART gets no text line, but its JSON entry is still written below.
	if (uart_.accessed()) {
		std::string line = "PL UART received " + std::to_string(bytes.size()) + " bytes";
		for (size_t i = 0; i < segs.size(); i++) {
			line += std::string(i == 0 ? ": " : "; ");
			if (segs.size() > 1)
				line += std::to_string(segs[i].text.size()) + " ";
			line += "at " + baudText(segs[i].line, hz) + " baud " + segs[i].line.format() + " " +
				jsonString(segs[i].text);
		}
		if (uart_.pending() != 0)
			line += ", " + std::to_string(uart_.pending()) + " still in the transmitter";
		if (uart_.lostBytes() != 0)
			line += ", " + std::to_string(uart_.lostBytes()) + " lost to a full transmitter";
		r.lines.push_back(line);
	}

	std::string text;
	for (const UartByte &b : bytes)
		text.push_back(static_cast<char>(b.value));
	// From here on this name hides the segments() function, so the grouping has to be done above.
	Json segments = Json::array();
	for (const Segment &s : segs) {
		char baud[32];
		std::snprintf(baud, sizeof baud, "%.1f", s.line.baud(hz));
		segments.push_back({{"bytes", s.text.size()},
				    {"baud", jsonLiteral(baud)},
				    {"divisor", s.line.divisor},
				    {"format", s.line.format()},
				    {"text", s.text}});
	}
	r.json.emplace_back("pl_uart", jsonText({{"bytes", bytes.size()},
						 {"text", text},
						 {"pending", uart_.pending()},
						 {"lost", uart_.lostBytes()},
						 {"segments", segments}}));
}

} // namespace sim
