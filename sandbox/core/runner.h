// Runs the firmware's unmodified main on the current board until the
// scenario ends.
#pragma once

#include <string>

#include "core/sim_types.h"

namespace sim {

struct RunOutcome {
	StopReason reason;
	std::string message;
	int mainResult = 0;   // when main returned
};

RunOutcome runFirmware();

} // namespace sim
