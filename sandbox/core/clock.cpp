/*
 * Runs callbacks in order of board time. nextEvent_ caches the earlier of the first queued event
 * and the limit, so the inline clock methods need one comparison to see that nothing is due.
 */
#include "core/clock.h"

namespace sim {

void Clock::at(uint64_t when, std::function<void()> fn)
{
	events_.emplace(when, std::move(fn));
	nextEvent_ = events_.begin()->first < limit_ ? events_.begin()->first : limit_;
}

void Clock::setLimit(uint64_t limit, std::function<void()> onLimit)
{
	limit_ = limit;
	onLimit_ = std::move(onLimit);
	const uint64_t ev = events_.empty() ? UINT64_MAX : events_.begin()->first;
	nextEvent_ = ev < limit_ ? ev : limit_;
}

void Clock::runEvents()
{
	while (!events_.empty() && events_.begin()->first <= now_) {
		// Taken off the queue before the call, because fn may schedule events or advance the
		// clock, which can re-enter this loop.
		auto fn = std::move(events_.begin()->second);
		events_.erase(events_.begin());
		fn();
	}
	const uint64_t ev = events_.empty() ? UINT64_MAX : events_.begin()->first;
	nextEvent_ = ev < limit_ ? ev : limit_;
	if (now_ >= limit_ && onLimit_)
		onLimit_();
}

} // namespace sim
