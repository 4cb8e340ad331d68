// The SoC's interrupt controller on the board.
#pragma once

#include "core/board.h"
#include "core/vacant.h"
#include "gic/gicv3.h"

namespace sim {

class GicPart : public BoardPart {
public:
	GicPart(Clock &clock, Core &core)
		: gic_(clock, core), absentDist_("interrupt controller", Gicv3::kDistBase),
		  absentRedist_("interrupt controller", Gicv3::kRedistBase)
	{
	}

	Gicv3 &gic() { return gic_; }
	void report(Report &r) const override;
	void unusedFaults(std::vector<UnusedFault> &out) const override;

	// With the gic-absent fault: nothing at the distributor's and the
	// redistributors' addresses.
	void attachNothing(Bus &bus);
	// The faults in force that act on the controller itself, as named.
	std::vector<std::string> controllerFaults;

private:
	Gicv3 gic_;
	Vacant absentDist_, absentRedist_;
	bool absent_ = false;
};

} // namespace sim
