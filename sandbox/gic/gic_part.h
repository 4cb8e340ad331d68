// The SoC's interrupt controller on the board.
#pragma once

#include "core/board.h"
#include "gic/gicv3.h"

namespace sim {

class GicPart : public BoardPart {
public:
	GicPart(Clock &clock, Core &core) : gic_(clock, core) {}

	Gicv3 &gic() { return gic_; }
	void report(Report &r) const override;

private:
	Gicv3 gic_;
};

} // namespace sim
