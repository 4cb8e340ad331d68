// Board time. The generic-timer counter is virtual and deterministic: every
// register access costs a little board time, and a run of counter reads with
// nothing in between (a delay loop) lets time advance in growing steps. A
// delay therefore waits at least the ticks it asked for, overshoots by at
// most an eighth of its length and never by more than kMaxPollStep, and a
// second of board time costs a few thousand loop turns of wall time.
#pragma once

#include <cstdint>
#include <functional>
#include <map>

namespace sim {

class Clock {
public:
	static constexpr uint64_t kBusAccessTicks = 10;   // ~100 ns per register access
	static constexpr uint64_t kSysRegTicks = 1;       // ~10 ns per system register access
	static constexpr uint64_t kMaxPollStep = 16384;   // ~164 us
	// The core's own instructions: a core clock of 1.2 GHz against the
	// generic timer's 100 MHz, two instructions a cycle (the Cortex-A72
	// issues up to three), so 24 instructions a counter tick.
	static constexpr unsigned kInstructionsPerTick = 24;

	uint64_t now() const { return now_; }

	// Finer steps for tests that pin down a delay to the tick.
	void setMaxPollStep(uint64_t ticks) { maxPollStep_ = ticks != 0 ? ticks : 1; }

	// Time spent by an access; ends a run of counter polls.
	void spend(uint64_t ticks)
	{
		pollStep_ = 1;
		advance(ticks);
	}

	// spend() when no event falls due in those ticks, and true; otherwise
	// nothing is spent and the caller takes the way through spend().
	bool spendQuietly(uint64_t ticks)
	{
		if (now_ + ticks >= nextEvent_)
			return false;
		pollStep_ = 1;
		now_ += ticks;
		return true;
	}

	// A read of the counter: the value is sampled at the end of the read's
	// cost, so the read that ends a delay loop adds nothing after it.
	uint64_t pollCounter()
	{
		advance(pollStep_);
		const uint64_t t = now_;
		pollStep_ = pollStep_ + (pollStep_ >> 3) + 1;
		if (pollStep_ > maxPollStep_)
			pollStep_ = maxPollStep_;
		return t;
	}

	// Instructions the core ran, their whole ticks spent and the rest
	// carried to the next ones. Like the instructions of a delay loop,
	// they do not end a run of counter polls.
	void runInstructions(uint64_t insns)
	{
		if (takeInstructions(insns))
			spendInstructionTicks();
	}
	// The same in two steps: the instructions added to the rest, true when
	// they make a whole tick or more; then those ticks spent.
	bool takeInstructions(uint64_t insns)
	{
		insnRest_ += static_cast<int64_t>(insns);
		return insnRest_ >= kInstructionsPerTick;
	}
	void spendInstructionTicks()
	{
		const uint64_t ticks = static_cast<uint64_t>(insnRest_) / kInstructionsPerTick;
		insnRest_ %= kInstructionsPerTick;
		advance(ticks);
	}
	// runInstructions(insns) and then spendQuietly(ticks) at once, when the
	// instructions make at most one tick with the rest and no event falls
	// due in all those ticks, and true (a wait's turn: no division);
	// otherwise nothing is spent and the caller takes the way through
	// runInstructions().
	bool spendQuietlyAfter(uint64_t insns, uint64_t ticks)
	{
		const int64_t sum = insnRest_ + static_cast<int64_t>(insns);
		if (sum < 0)
			return false;   // instructions still owed back: the general way
		uint64_t rest = static_cast<uint64_t>(sum);
		uint64_t until = now_ + ticks;
		// A branch, not a data dependency: the next turn's time need not
		// wait for this one's rest.
		if (__builtin_expect(rest >= kInstructionsPerTick, 0)) {
			if (rest >= 2 * kInstructionsPerTick)
				return false;
			rest -= kInstructionsPerTick;
			until++;
		}
		if (until >= nextEvent_)
			return false;
		insnRest_ = static_cast<int64_t>(rest);
		pollStep_ = 1;
		now_ = until;
		return true;
	}
	// Instructions counted that did not run after all (a debugger's stop
	// before an access inside a block): the next ones pay them back.
	void returnInstructions(uint64_t insns) { insnRest_ -= static_cast<int64_t>(insns); }
	// Instructions run short of a whole tick.
	uint64_t instructionRest() const { return insnRest_ > 0 ? static_cast<uint64_t>(insnRest_) : 0; }

	// How far the next counter read advances time.
	uint64_t nextPollStep() const { return pollStep_; }

	// Lets time pass (for models that wait, e.g. a stalled bus).
	void advance(uint64_t ticks)
	{
		now_ += ticks;
		if (now_ >= nextEvent_)
			runEvents();
	}

	// Calls fn once board time reaches at (or at once, at the next advance,
	// when at is already past).
	void at(uint64_t at, std::function<void()> fn);

	// Called on every advance that crosses the limit.
	void setLimit(uint64_t limit, std::function<void()> onLimit);

	// The first tick at which an event or the limit falls due: time may
	// jump to just before it with nothing but the clock to see it.
	uint64_t quietUntil() const { return nextEvent_; }

private:
	void runEvents();

	uint64_t now_ = 0;
	uint64_t pollStep_ = 1;
	int64_t insnRest_ = 0;   // below 0 while instructions returned are paid back
	uint64_t maxPollStep_ = kMaxPollStep;
	uint64_t nextEvent_ = UINT64_MAX;
	std::multimap<uint64_t, std::function<void()>> events_;
	uint64_t limit_ = UINT64_MAX;
	std::function<void()> onLimit_;
};

} // namespace sim
