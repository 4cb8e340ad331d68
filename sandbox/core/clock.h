// Board time. The generic-timer counter is virtual and deterministic: every
// register access costs a little board time, and a run of counter reads with
// nothing in between (a delay loop) lets time advance in growing steps. A
// delay therefore waits at least the ticks it asked for, overshoots by at
// most an eighth of its length and never by more than kMaxPollStep, and a
// second of board time costs a few thousand loop turns of wall time.
#pragma once

#include <algorithm>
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

	uint64_t now() const { return fine_ / kInstructionsPerTick; }
	// The same in instructions' time, a 24th of a tick (no division: what
	// an access stamps its tally with).
	uint64_t fine() const { return fine_; }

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
		const uint64_t until = fine_ + ticks * kInstructionsPerTick;
		if (until >= nextEventFine_)
			return false;
		pollStep_ = 1;
		fine_ = until;
		return true;
	}

	// A read of the counter: the value is sampled at the end of the read's
	// cost, so the read that ends a delay loop adds nothing after it.
	uint64_t pollCounter()
	{
		advance(pollStep_);
		const uint64_t t = now();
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
	// The same in two steps: the instructions added, those returned paid
	// back first, true when an event or the limit falls due in the ticks
	// they complete; then those events run.
	bool takeInstructions(uint64_t insns)
	{
		if (__builtin_expect(owed_ != 0, 0))
			insns = payBack(insns);
		fine_ += insns;
		return fine_ >= nextEventFine_;
	}
	void spendInstructionTicks()
	{
		if (fine_ >= nextEventFine_)
			runEvents();
	}
	// runInstructions(insns) and then spendQuietly(ticks) at once, when no
	// event falls due in all those ticks, and true (a wait's turn: one add
	// to board time); otherwise nothing is spent and the caller takes the
	// way through runInstructions().
	bool spendQuietlyAfter(uint64_t insns, uint64_t ticks)
	{
		const uint64_t until = fine_ + insns + ticks * kInstructionsPerTick;
		if (until >= nextEventFine_ || owed_ != 0)
			return false;
		pollStep_ = 1;
		fine_ = until;
		return true;
	}
	// Instructions counted that did not run after all (a debugger's stop
	// before an access inside a block): the next ones pay them back.
	// Time does not go back: those short of a whole tick are taken back,
	// the others owed.
	void returnInstructions(uint64_t insns)
	{
		const uint64_t back = std::min<uint64_t>(insns, fine_ % kInstructionsPerTick);
		fine_ -= back;
		owed_ += insns - back;
	}
	// Instructions run short of a whole tick.
	uint64_t instructionRest() const { return fine_ % kInstructionsPerTick; }

	// How far the next counter read advances time.
	uint64_t nextPollStep() const { return pollStep_; }

	// Lets time pass (for models that wait, e.g. a stalled bus).
	void advance(uint64_t ticks)
	{
		fine_ += ticks * kInstructionsPerTick;
		if (fine_ >= nextEventFine_)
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
	void setNextEvent(uint64_t at);
	uint64_t payBack(uint64_t insns)
	{
		const uint64_t paid = std::min(owed_, insns);
		owed_ -= paid;
		return insns - paid;
	}

	// Board time in instructions' time (a 24th of a tick): whole ticks and
	// the instructions run since the last one, in one count, so that a
	// wait's access adds its instructions and its ticks at once.
	uint64_t fine_ = 0;
	uint64_t owed_ = 0;       // instructions returned, paid back before time moves on
	uint64_t pollStep_ = 1;
	uint64_t maxPollStep_ = kMaxPollStep;
	uint64_t nextEvent_ = UINT64_MAX;
	uint64_t nextEventFine_ = UINT64_MAX;   // nextEvent_ in instructions' time
	std::multimap<uint64_t, std::function<void()>> events_;
	uint64_t limit_ = UINT64_MAX;
	std::function<void()> onLimit_;
};

} // namespace sim
