// The measurement behind the sandbox build's list of wait costs
// (core/poll_cost.h): for each board access the image makes, how many
// instructions it ran since the board access before it. Made when
// BOARDTEST_IMAGE_POLL_COSTS names a file (every turn of every wait is then
// made, the skips off); written there at the end of
// the run, one line an access: its name, where, how often, and its
// instruction counts with how often each came, the most frequent first.
// scripts/poll-costs.py turns it into the list.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "core/poll_cost.h"

namespace sim {

class PollMeter {
public:
	explicit PollMeter(std::string path) : path_(std::move(path)) {}
	// The meter the environment asks for, or none.
	static std::unique_ptr<PollMeter> fromEnvironment();

	// An access, the retired-instruction count including its own.
	void access(CoreAccess access, uint64_t where, uint64_t retired);
	void write() const;

private:
	std::string path_;
	uint64_t last_ = 0;
	std::map<std::pair<uint64_t, CoreAccess>, std::map<uint64_t, uint64_t>> counts_;
};

} // namespace sim
