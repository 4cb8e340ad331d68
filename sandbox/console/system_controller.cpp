/*
 * Plays the host side of the mailbox: it hooks the firmware's accesses to the storage registers,
 * puts its own request words in as clock events and logs both sides' writes in one history.
 * pending_ rises when a request is queued and falls when it is written, so a completion can end
 * the run only after the last queued request has gone out.
 */
#include "console/system_controller.h"

namespace sim {

SystemController::SystemController(Clock &clock, PmcGlobal &pmc) : clock_(clock), pmc_(pmc)
{
	pmc_.onFirmwareRead = [this](uint64_t offset) {
		if (offset != PmcGlobal::kPggsReg1)
			return;
		pollTicks_.push_back(clock_.now());
		if (pollTicks_.size() == 1 && !afterFirstPoll_.empty()) {
			// The firmware's read has already returned its value; the
			// controller's write lands just after it.
			const auto words = afterFirstPoll_;
			afterFirstPoll_.clear();
			for (uint32_t w : words)
				clock_.at(clock_.now() + 1, [this, w] { write(w); });
		}
	};
	pmc_.onFirmwareWrite = [this](uint64_t offset, uint32_t value) { onWrite(offset, value); };
}

// Call this before the first poll, since the list is taken only then.
void SystemController::requestAfterFirstPoll(uint32_t word)
{
	afterFirstPoll_.push_back(word);
	pending_++;
}

void SystemController::requestAt(uint64_t tick, uint32_t word)
{
	pending_++;
	clock_.at(tick, [this, word] { write(word); });
}

void SystemController::stopAt(uint64_t tick)
{
	clock_.at(tick, [] { throw RunStop{StopReason::Completed, "scenario over"}; });
}

void SystemController::write(uint32_t word)
{
	pmc_.poke(PmcGlobal::kPggsReg1, word);
	history_.push_back({clock_.now(), Writer::Controller, 1, word});
	pending_--;
	lastRequestTick_ = clock_.now();
	anyRequest_ = true;
}

void SystemController::onWrite(uint64_t offset, uint32_t value)
{
	if (offset != PmcGlobal::kPggsReg1 && offset != PmcGlobal::kPggsReg4)
		return;
	history_.push_back({clock_.now(), Writer::Firmware, offset == PmcGlobal::kPggsReg1 ? 1 : 4, value});
	if (offset == PmcGlobal::kPggsReg4 && (value & kComplete) != 0) {
		completions_.push_back({clock_.now(), value});
		// The throw leaves through the firmware's own register write, after the value has been
		// stored and logged.
		if (stopAfterCompletion_ && anyRequest_ && pending_ == 0)
			throw RunStop{StopReason::Completed, "pass complete"};
	}
}

const Completion *SystemController::finalCompletion() const
{
	if (!anyRequest_ || pending_ != 0)
		return nullptr;
	// With the last request at tick 500, completions at 300 and 900 yield the one at 900.
	for (const Completion &c : completions_)
		if (c.tick >= lastRequestTick_)
			return &c;
	return nullptr;
}

} // namespace sim
