/*
 * Runs the firmware's main on an emulated board and builds the console text that tests expect from
 * it. A Scenario owns its board, and both run methods arm their stop condition before entering the
 * firmware, which would otherwise have nothing set here to end it.
 */
#include "scenario.h"

#include <gtest/gtest.h>

namespace simtest {

Scenario::Scenario(const sim::Config &config) : board_(std::make_unique<sim::Board>(config)) {}

sim::RunOutcome Scenario::runRequest(uint32_t word, double limitSeconds)
{
	board_->controller.requestAfterFirstPoll(word);
	board_->setTimeLimit(sim::secondsToTicks(limitSeconds));
	return sim::runFirmware();
}

sim::RunOutcome Scenario::runFor(double seconds)
{
	// The stop time is absolute, so the current clock is added and a later run gets its full
	// duration.
	board_->controller.stopAt(board_->clock.now() + sim::secondsToTicks(seconds));
	return sim::runFirmware();
}

std::optional<std::string> configError(const sim::Config &config)
{
	try {
		sim::Board board(config);
	} catch (const sim::ConfigError &e) {
		return std::string(e.what());
	}
	return std::nullopt;
}

std::optional<std::string> optionError(const std::string &option, const std::string &value)
{
	sim::Config config;
	config.set(option, value);
	std::optional<std::string> message = configError(config);
	// ADD_FAILURE does not end the test, so the caller still receives an empty optional.
	if (!message)
		ADD_FAILURE() << option << " " << value << " accepted";
	return message;
}

std::string banner(const std::string &name)
{
	const std::string stars = "\r\n" + std::string(56, '*');
	return stars + "\r\n**" + std::string(19, ' ') + name + " - Board Test" + std::string(14, ' ') + "**" + stars;
}

std::string testBlock(const std::string &boardName, const std::string &test, const std::string &body, bool passed)
{
	return "\n\r\n\r   **" + std::string(10, ' ') + boardName + " - " + test + " Test" + std::string(12, ' ') +
	       "**" + "\r\n" + std::string(56, '.') + "\n\r\n\r" + body + "\n\r" + test + " Test " +
	       (passed ? "PASSED!!" : "FAILED!!") + "\r\n" + std::string(56, '.') + "\r\n";
}

} // namespace simtest
