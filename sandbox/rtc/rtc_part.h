// The real-time clock at 0xF12A0000 and the board's settings for it: its
// time and last-set value at power-on (as it kept them on its battery) and
// its crystal. The report lists every write of the time and calibration
// with its board time, and the clock's time at the end of the run.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/board.h"
#include "core/vacant.h"
#include "rtc/rtc.h"

namespace sim {

// A time as the clock counts it: seconds with 86400 = 2000-01-01T00:00:00
// (counts below 86400 fall on that day too).
// "YYYY-MM-DDTHH:MM:SS" of a count.
std::string rtcDateText(uint32_t count);
// A count given as a number (decimal or 0x hex, 0 to 0xFFFFFFFF) or as a
// date YYYY-MM-DDTHH:MM:SS from 2000-01-01T00:00:00 to the largest count;
// ConfigError naming the option otherwise.
uint32_t parseRtcWhen(const std::string &option, const std::string &text);

class RtcPart : public BoardPart {
public:
	RtcPart(Clock &clock, uint32_t crystalHz, uint32_t time, uint32_t lastSet)
		: rtc_(clock, crystalHz, time, lastSet), absent_("real-time clock", RealTimeClock::kBase)
	{
	}

	RealTimeClock &rtc() { return rtc_; }
	// What answers at the clock's addresses: the clock, or with the
	// rtc-absent fault nothing.
	void attach(Bus &bus, bool absent);
	void report(Report &r) const override;
	void unusedFaults(std::vector<UnusedFault> &out) const override;
	void trace(vcd::Dump &dump, uint64_t endTick) override;

	// The faults in force that act on the clock itself, as named.
	std::vector<std::string> clockFaults;

private:
	mutable RealTimeClock rtc_;   // reporting brings the clock up to date
	Vacant absent_;
	bool isAbsent_ = false;
};

} // namespace sim
