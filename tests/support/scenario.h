// A test fixture for end-to-end runs: one emulated board, the firmware's
// main on it, and the system controller asking for tests.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "core/board.h"
#include "core/runner.h"

namespace simtest {

class Scenario {
public:
	explicit Scenario(const sim::Config &config = sim::Config());

	sim::Board &board() { return *board_; }

	// The controller writes word once the supervisor polls; the run ends when
	// that pass completes or at limitSeconds of board time.
	sim::RunOutcome runRequest(uint32_t word, double limitSeconds = 600.0);
	// Runs main for the given board time whatever it does.
	sim::RunOutcome runFor(double seconds);

	// What the debug channel's host received.
	const std::string &console() const { return board_->dcc.transcript(); }

private:
	std::unique_ptr<sim::Board> board_;
};

// The message of the sim::ConfigError that building a board from config
// throws; none when the board is built.
std::optional<std::string> configError(const sim::Config &config);
// The same for a board with the one option set to value; a test failure
// naming both, and none, when the board is built.
std::optional<std::string> optionError(const std::string &option, const std::string &value);

// The banner as the supervisor prints it for a board name.
std::string banner(const std::string &name);
// The text of one test between the banner and the next test, verdict given.
std::string testBlock(const std::string &boardName, const std::string &test, const std::string &body, bool passed);

} // namespace simtest
