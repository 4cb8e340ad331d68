// The UART in the programmable logic and what its far end received.
#pragma once

#include <memory>

#include "core/board.h"
#include "core/vacant.h"
#include "uart/ns16550.h"

namespace sim {

class PlUartPart : public BoardPart {
public:
	// The UART's input clock, from the same 99,999,001 Hz source as the
	// system counter.
	static constexpr uint32_t kInputClockHz = 99999001U;

	explicit PlUartPart(Clock &clock) : uart_(clock, kInputClockHz), absent_("PL UART", Ns16550::kBase) {}

	Ns16550 &uart() { return uart_; }
	// What answers at the UART's addresses: the UART, or with the
	// pl-uart-absent fault nothing.
	void attach(Bus &bus, bool absent);
	void report(Report &r) const override;
	void unusedFaults(std::vector<UnusedFault> &out) const override;
	void trace(vcd::Dump &dump, uint64_t endTick) override;

private:
	mutable Ns16550 uart_;   // reporting brings its transmitter up to date
	Vacant absent_;
	bool isAbsent_ = false;
};

} // namespace sim
