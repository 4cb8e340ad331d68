// The DDR memory part: the low window (0x0, 2 GiB) and the high window
// (0x800000000, 30 GiB) with the faults the --ddr-* options put in force,
// and the accesses counted by the data cache state at the time.
#pragma once

#include <memory>
#include <vector>

#include "core/board.h"
#include "ddr/ddr.h"

namespace sim {

class DdrPart : public BoardPart {
public:
	static constexpr uint64_t kLowBase = 0x0ULL;
	static constexpr uint64_t kLowSize = 0x80000000ULL;
	static constexpr uint64_t kHighBase = 0x800000000ULL;
	static constexpr uint64_t kHighSize = 0x780000000ULL;

	explicit DdrPart(Board &board);

	// Puts a fault in force; its range must lie in one window.
	void addFault(const DdrFault &fault);

	const DdrAccounting &accounting() const { return accounting_; }
	const std::vector<DdrFault> &faults() const { return faults_; }

	void report(Report &r) const override;
	void unusedFaults(std::vector<UnusedFault> &out) const override;

private:
	DdrAccounting accounting_;
	DdrWindow *low_, *high_;   // owned by the bus
	std::vector<DdrFault> faults_;
};

} // namespace sim
