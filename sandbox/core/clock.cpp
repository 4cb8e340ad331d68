/*
 * Keeps the due time the inline steps compare against and runs due events, then the limit's
 * callback.
 */
#include "core/clock.h"

namespace sim {

void Clock::setNextEvent(uint64_t at)
{
	nextEvent_ = at;
	// Saturates: multiplying by 24 could wrap and make a far event due early.
	nextEventFine_ = at > UINT64_MAX / kInstructionsPerTick ? UINT64_MAX : at * kInstructionsPerTick;
}

void Clock::at(uint64_t when, std::function<void()> fn)
{
	events_.emplace(when, std::move(fn));
	setNextEvent(events_.begin()->first < limit_ ? events_.begin()->first : limit_);
}

void Clock::setLimit(uint64_t limit, std::function<void()> onLimit)
{
	limit_ = limit;
	onLimit_ = std::move(onLimit);
	const uint64_t ev = events_.empty() ? UINT64_MAX : events_.begin()->first;
	setNextEvent(ev < limit_ ? ev : limit_);
}

void Clock::runEvents()
{
	while (!events_.empty() && events_.begin()->first <= now()) {
		// Taken out before the call, as fn may add events or advance time and re-enter this loop.
		auto fn = std::move(events_.begin()->second);
		events_.erase(events_.begin());
		fn();
	}
	const uint64_t ev = events_.empty() ? UINT64_MAX : events_.begin()->first;
	setNextEvent(ev < limit_ ? ev : limit_);
	if (now() >= limit_ && onLimit_)
		onLimit_();
}

} // namespace sim
