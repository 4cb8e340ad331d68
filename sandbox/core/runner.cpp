#include "core/runner.h"

#include "core/board.h"

// The firmware's main, renamed in the sandbox build so the host keeps its own.
int board_main(void);

namespace sim {

RunOutcome runFirmware()
{
	Board::current();   // a board must exist
	try {
		const int r = board_main();
		return {StopReason::MainReturned, "main returned " + std::to_string(r), r};
	} catch (const RunStop &stop) {
		return {stop.reason, stop.message, 0};
	}
}

} // namespace sim
