// The board's system controller as the firmware meets it: it writes request
// words into the mailbox, watches the result register for the completion
// bit, and drains the debug channel into a transcript (the channel's host).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/clock.h"
#include "console/dcc.h"
#include "console/pmc_global.h"

namespace sim {

enum class Writer { Controller, Firmware };

struct MailboxWrite {
	uint64_t tick;
	Writer who;
	int reg;          // 1 (PGGS_REG1) or 4 (PGGS_REG4)
	uint32_t value;
};

struct Completion {
	uint64_t tick;
	uint32_t word;
};

class SystemController {
public:
	static constexpr uint32_t kComplete = 0x80000000U;

	SystemController(Clock &clock, PmcGlobal &pmc);

	// Writes word to PGGS_REG1 right after the firmware's first poll of it,
	// i.e. once the banner is out and the supervisor serves requests.
	void requestAfterFirstPoll(uint32_t word);
	// Writes word to PGGS_REG1 at board time tick.
	void requestAt(uint64_t tick, uint32_t word);
	// End the run at the first completion after the last request.
	void stopAfterCompletion(bool on) { stopAfterCompletion_ = on; }
	// End the run at board time tick whatever happens.
	void stopAt(uint64_t tick);

	const std::vector<MailboxWrite> &history() const { return history_; }
	const std::vector<Completion> &completions() const { return completions_; }
	// Completion of the pass that answered the last request, if any.
	const Completion *finalCompletion() const;
	// Board times of the firmware's reads of PGGS_REG1.
	const std::vector<uint64_t> &polls() const { return pollTicks_; }

private:
	void write(uint32_t word);
	void onWrite(uint64_t offset, uint32_t value);

	Clock &clock_;
	PmcGlobal &pmc_;
	std::vector<MailboxWrite> history_;
	std::vector<Completion> completions_;
	std::vector<uint32_t> afterFirstPoll_;
	size_t pending_ = 0;              // requests not yet written
	uint64_t lastRequestTick_ = 0;
	bool anyRequest_ = false;
	bool stopAfterCompletion_ = true;
	std::vector<uint64_t> pollTicks_;
};

} // namespace sim
