/*
 * Advances a seconds counter lazily: nothing runs between accesses, and sync() replays the crystal
 * edges that board time has produced since the last call. Register reads, register writes and
 * currentTime() sync first, so a register write takes effect only from the present moment on.
 * sync() spends the edges second by second, with endOfSecond() updating time and status and
 * startSecond() fixing the next second's length. Long gaps are skipped in whole 16-second cycles.
 */
#include "rtc/rtc.h"

#include "core/sim_types.h"

namespace sim {

namespace {

constexpr uint64_t kSetTimeWr = 0x00, kSetTimeRd = 0x04, kCalibWr = 0x08, kCalibRd = 0x0C, kCurTime = 0x10,
		   kCurTck = 0x14, kAlrm = 0x18, kIntSts = 0x20, kIntMsk = 0x24, kIntEn = 0x28, kIntDis = 0x2C,
		   kAddErr = 0x30, kAddErrIntMsk = 0x34, kAddErrIntEn = 0x38, kAddErrIntDis = 0x3C, kCtl = 0x40,
		   kSftyChk = 0x50, kEco = 0x60;

constexpr uint32_t kSecs = 0x1, kAlrmBit = 0x2, kIntBits = 0x3;
constexpr uint32_t kCalibBits = 0x001FFFFF;       // MAX_TCK, FRACTN_DATA, FRACTN_EN
constexpr uint32_t kFractnEn = 0x00100000;
constexpr uint32_t kCtlSlvErrEn = 0x00000001, kCtlOsc = 0x0F000000;
constexpr uint32_t kCtlBits = 0x8F000001;         // SLVERR_EN, OSC, BATTERY_EN
constexpr uint32_t kFractionCycle = 16;

} // namespace

RealTimeClock::RealTimeClock(Clock &clock, uint32_t crystalHz, uint32_t time, uint32_t lastSet)
	: clock_(clock), crystalHz_(crystalHz), cur_(time), lastSet_(lastSet)
{
	syncedTick_ = clock_.now();
	syncedEdges_ = edgesAt(syncedTick_);
	startSecond();
}

uint64_t RealTimeClock::edgesAt(uint64_t tick) const
{
	using u128 = unsigned __int128;
	// Counts from tick 0 rather than from the last sync, so rounding down never accumulates; the
	// product can outgrow 64 bits on long runs.
	return static_cast<uint64_t>(static_cast<u128>(tick) * crystalHz_ / kTicksPerSecond);
}

// The first board tick at which the crystal has made edge edges.
uint64_t RealTimeClock::tickOfEdge(uint64_t edge) const
{
	using u128 = unsigned __int128;
	// Rounds up, since rounding down could name a tick at which the edge has not yet happened.
	return static_cast<uint64_t>((static_cast<u128>(edge) * kTicksPerSecond + crystalHz_ - 1) / crystalHz_);
}

uint64_t RealTimeClock::secondLength(uint32_t index) const
{
	const uint64_t whole = (calib_ & 0xFFFFU) + 1U;
	const uint32_t extra = ((calib_ >> 16) & 0xFU) + 1U;
	// With MAX_TCK 0x7FFF, FRACTN_DATA 3 and FRACTN_EN set, seconds 0 to 3 last 32769 edges and 4
	// to 15 last 32768.
	return whole + ((calib_ & kFractnEn) != 0 && index < extra ? 1U : 0U);
}

bool RealTimeClock::running() const
{
	return !dead_ && (ctl_ & kCtlOsc) != 0;
}

void RealTimeClock::setOscillatorDead(bool dead)
{
	// Edges up to now must be counted under the old state before it changes.
	sync();
	dead_ = dead;
}

void RealTimeClock::startSecond()
{
	tck_ = 0;
	// Latched here, so a write to CALIB_WR cannot alter the second in progress.
	secondLen_ = secondLength(secondIndex_);
}

void RealTimeClock::endOfSecond()
{
	if (pending_) {
		// A load replaces the increment: with 100 showing and 101 written, this second ends at
		// 101, not 102.
		cur_ = lastSet_;
		pending_ = false;
	} else {
		cur_++;
	}
	if (!noSecondsEvent_)
		sts_ |= kSecs;
	// Compared after the update, so a freshly loaded time can also hit the alarm.
	if (cur_ == alarm_)
		sts_ |= kAlrmBit;
	secondIndex_ = (secondIndex_ + 1) % kFractionCycle;
	startSecond();
}

void RealTimeClock::sync()
{
	const uint64_t now = clock_.now();
	if (now <= syncedTick_)
		return;
	const uint64_t edges = edgesAt(now);
	uint64_t n = edges - syncedEdges_;
	uint64_t edge = syncedEdges_;   // the crystal edge reached so far
	syncedTick_ = now;
	syncedEdges_ = edges;
	// The sync point has already moved, so edges that pass during a stop are dropped for good.
	if (!running())
		return;

	while (n != 0) {
		const uint64_t left = secondLen_ - tck_;
		if (n < left) {
			tck_ += static_cast<uint32_t>(n);
			return;
		}
		n -= left;
		edge += left;
		if (!noSecondsEvent_)
			secondsEvents_.push_back(tickOfEdge(edge));
		endOfSecond();
		// Whole 16-second cycles at once: nothing but the count and the
		// alarm changes within them.
		if (secondIndex_ == 0 && !pending_) {
			uint64_t cycle = 0;
			for (uint32_t i = 0; i < kFractionCycle; i++)
				cycle += secondLength(i);
			const uint64_t cycles = n / cycle;
			if (cycles != 0) {
				const uint64_t seconds = cycles * kFractionCycle;
				// Distance modulo 2^32, which stays right across a wrap: alarm 5 and count
				// 0xFFFFFFFE give 7. Zero means the count already equals the alarm, and
				// endOfSecond() has just flagged it.
				const uint64_t toAlarm = static_cast<uint32_t>(alarm_ - cur_);
				if (toAlarm != 0 && toAlarm <= seconds)
					sts_ |= kAlrmBit;
				cur_ = static_cast<uint32_t>(cur_ + seconds);
				if (!noSecondsEvent_) {
					sts_ |= kSecs;
					for (uint64_t i = 0; i < seconds; i++) {
						edge += secondLength(static_cast<uint32_t>(i % kFractionCycle));
						secondsEvents_.push_back(tickOfEdge(edge));
					}
				}
				n -= cycles * cycle;
				// Recomputed from the edges left over, because edge is not advanced above when
				// seconds events are off.
				edge = syncedEdges_ - n;
			}
		}
	}
}

uint32_t RealTimeClock::currentTime()
{
	sync();
	return cur_;
}

void RealTimeClock::undefined(uint64_t offset, const char *access)
{
	// Recorded before the possible refusal, so ADD_ERR is set either way.
	addErr_ = 1;
	if ((ctl_ & kCtlSlvErrEn) != 0)
		refuse(offset, std::string("no register here (") + access + ", slave error enabled)");
}

uint32_t RealTimeClock::read32(uint64_t offset)
{
	sync();
	accessed_ = true;
	switch (offset) {
	case kSetTimeRd:
		return lastSet_;
	case kCalibRd:
		return calib_;
	case kCurTime:
		return cur_;
	case kCurTck:
		return tck_ & 0xFFFFU;
	case kAlrm:
		return alarm_;
	case kIntSts:
		return sts_;
	case kIntMsk:
		return msk_;
	case kAddErr:
		return addErr_;
	case kAddErrIntMsk:
		return addErrMsk_;
	case kCtl:
		return ctl_;
	case kSftyChk:
		return scratchStuck_ ? kScratchStuckValue : scratch_;
	case kEco:
		return eco_;
	case kSetTimeWr:
	case kCalibWr:
	case kIntEn:
	case kIntDis:
	case kAddErrIntEn:
	case kAddErrIntDis:
		return 0;   // write-only
	default:
		undefined(offset, "read");
		return 0;
	}
}

void RealTimeClock::write32(uint64_t offset, uint32_t value)
{
	sync();
	accessed_ = true;
	switch (offset) {
	case kSetTimeWr:
		// Logged before the fault check, so lost writes appear in the list too.
		writes_.push_back({clock_.now(), true, value, ignoresSet_});
		if (ignoresSet_)
			return;
		lastSet_ = value;
		pending_ = true;
		// The fraction cycle restarts as well, so the second beginning now counts as index 0.
		secondIndex_ = 0;
		startSecond();
		return;
	case kCalibWr:
		writes_.push_back({clock_.now(), false, value, false});
		calib_ = value & kCalibBits;
		return;
	case kAlrm:
		alarm_ = value;
		return;
	case kIntSts:
		sts_ &= ~(value & kIntBits);
		return;
	case kIntEn:
		msk_ &= ~(value & kIntBits);
		return;
	case kIntDis:
		msk_ |= value & kIntBits;
		return;
	case kAddErr:
		addErr_ &= ~(value & 1U);
		return;
	case kAddErrIntEn:
		addErrMsk_ &= ~(value & 1U);
		return;
	case kAddErrIntDis:
		addErrMsk_ |= value & 1U;
		return;
	case kCtl:
		ctl_ = value & kCtlBits;
		return;
	case kSftyChk:
		scratch_ = value;
		return;
	case kEco:
		eco_ = value;
		return;
	case kSetTimeRd:
	case kCalibRd:
	case kCurTime:
	case kCurTck:
	case kIntMsk:
		return;   // read-only
	default:
		undefined(offset, "write");
		return;
	}
}

} // namespace sim
