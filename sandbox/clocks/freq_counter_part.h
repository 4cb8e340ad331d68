// The board's clocks as the clock test sees them: thirteen frequency
// counters in the programmable logic, each measuring one clock output.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/board.h"
#include "clocks/freq_counter.h"

namespace sim {

struct BoardClock {
	const char *name;      // as the clock test prints it
	uint64_t counterAddr;
	double nominalMHz;     // what the board's synthesizers put out
};

// The clocks in the order the clock test reports them.
const std::vector<BoardClock> &boardClocks();

class FreqCounterPart : public BoardPart {
public:
	explicit FreqCounterPart(Clock &clock);

	FreqCounter *counter(const std::string &clockName) const;
	// The counter of the board's clock number i (boardClocks() order).
	FreqCounter &counter(size_t i) const { return *counters_.at(i); }
	size_t size() const { return counters_.size(); }

	void report(Report &r) const override;
	void unusedFaults(std::vector<UnusedFault> &out) const override;

	bool stopped = false;   // the clocks-stopped fault is in force

private:
	std::vector<std::unique_ptr<FreqCounter>> counters_;
};

} // namespace sim
