/*
 * Turns the clock's options and faults into a clock on the board's bus, and reads its histories
 * back as a waveform, report lines and JSON. Control enters at makeRtc, which parses the settings,
 * builds the part, passes it the faults and attaches it. Times are 32-bit counts in which day 1 is
 * 2000-01-01, so the calendar helpers work on day numbers one lower than count / 86400. The clock
 * advances only when asked, so trace and report call currentTime before they read its state.
 */
#include "rtc/rtc_part.h"

#include <cstdio>

#include "core/config.h"
#include "core/json.h"
#include "core/sim_types.h"
#include "trace/board_trace.h"

namespace sim {

namespace {

constexpr uint32_t kSecondsPerDay = 86400;
constexpr uint32_t kMaxCrystalHz = 1000000;

// Days from 1 January 2000 to y-m-d in the Gregorian calendar (the usual
// era arithmetic on years counted from March).
int64_t daysFrom2000(int64_t y, unsigned m, unsigned d)
{
	// January and February count as months 10 and 11 of the year before, which puts a leap day
	// last in its year, where it shifts no other month.
	y -= m <= 2 ? 1 : 0;
	const int64_t era = (y >= 0 ? y : y - 399) / 400;
	const unsigned yoe = static_cast<unsigned>(y - era * 400);
	// (153 * mp + 2) / 5 is the number of days before month mp, with March as 0: April gives 155 /
	// 5 = 31, May 308 / 5 = 61.
	const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
	const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
	// An era is 400 years, 146097 days. For 2000-03-01 era is 5 and doe 0, so the result is 730485
	// - 730425 = 60, the 31 + 29 days of January and February.
	return era * 146097 + static_cast<int64_t>(doe) - 730425;   // 730425: 2000-01-01
}

// The inverse of daysFrom2000: day 0 gives 2000-01-01.
void dateOf(int64_t days, int64_t &y, unsigned &m, unsigned &d)
{
	const int64_t z = days + 730425;
	const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
	const unsigned doe = static_cast<unsigned>(z - era * 146097);
	// The divisions take the leap days out so that 365 divides evenly. The last term matters only
	// on an era's final day, such as 2000-02-29: doe 146096 gives 146096 - 100 + 4 - 1 = 145999,
	// year 399; without it the year would come out as 400.
	const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
	const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
	const unsigned mp = (5 * doy + 2) / 153;
	d = doy - (153 * mp + 2) / 5 + 1;
	m = mp < 10 ? mp + 3 : mp - 9;
	y = static_cast<int64_t>(yoe) + era * 400 + (m <= 2 ? 1 : 0);
}

unsigned daysInMonth(int64_t y, unsigned m)
{
	static const unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
	// The century rule matters here: 2100 lies within the clock's range and has no 29 February.
	const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
	return days[m - 1] + (m == 2 && leap ? 1 : 0);
}

// Digits of text[pos, pos + n) as a number, or -1.
int digits(const std::string &text, size_t pos, size_t n)
{
	// The caller must make sure pos + n lies within the text; parseDate does so by its length
	// check.
	int v = 0;
	for (size_t i = pos; i < pos + n; i++) {
		if (text[i] < '0' || text[i] > '9')
			return -1;
		v = v * 10 + (text[i] - '0');
	}
	return v;
}

bool parseDate(const std::string &t, uint64_t &count)
{
	if (t.size() != 19 || t[4] != '-' || t[7] != '-' || t[10] != 'T' || t[13] != ':' || t[16] != ':')
		return false;
	const int y = digits(t, 0, 4), mo = digits(t, 5, 2), d = digits(t, 8, 2);
	const int h = digits(t, 11, 2), mi = digits(t, 14, 2), s = digits(t, 17, 2);
	// The lower bounds also catch the -1 that digits returns for a non-digit. The month must pass
	// here before daysInMonth uses it as an index.
	if (y < 2000 || mo < 1 || mo > 12 || d < 1 || h < 0 || h > 23 || mi < 0 || mi > 59 || s < 0 || s > 59)
		return false;
	if (static_cast<unsigned>(d) > daysInMonth(y, static_cast<unsigned>(mo)))
		return false;
	// The added 1 makes 2000-01-01T00:00:00 come out as 86400, not 0.
	const int64_t day = daysFrom2000(y, static_cast<unsigned>(mo), static_cast<unsigned>(d)) + 1;
	count = static_cast<uint64_t>(day) * kSecondsPerDay + static_cast<uint64_t>(h * 3600 + mi * 60 + s);
	return true;
}

uint32_t parseCrystal(const std::string &text)
{
	uint64_t hz = 0;
	// Zero is tested first only to give its own message; other text, numeric or not, goes on to
	// the range check below.
	if (readUnsigned(text, hz) && hz == 0)
		throw ConfigError("--rtc-crystal: a crystal of 0 Hz does not oscillate (use --fault rtc-stopped)");
	hz = parseUnsigned("rtc-crystal", text, 1, kMaxCrystalHz);
	return static_cast<uint32_t>(hz);
}

std::unique_ptr<BoardPart> makeRtc(Board &board, const Config &config)
{
	const uint32_t time = config.has("rtc-time") ? parseRtcWhen("rtc-time", config.get("rtc-time")) : 0;
	const uint32_t lastSet =
		config.has("rtc-last-set") ? parseRtcWhen("rtc-last-set", config.get("rtc-last-set")) : 0;
	const uint32_t hz = config.has("rtc-crystal") ? parseCrystal(config.get("rtc-crystal"))
						      : RealTimeClock::kDefaultCrystalHz;
	auto part = std::make_unique<RtcPart>(board.clock, hz, time, lastSet);
	RealTimeClock &rtc = part->rtc();
	rtc.setOscillatorDead(config.fault("rtc-stopped"));
	rtc.setNoSecondsEvent(config.fault("rtc-no-seconds-event"));
	rtc.setIgnoresSet(config.fault("rtc-ignores-set"));
	rtc.setScratchStuck(config.fault("rtc-scratch-stuck"));
	// Only faults of the clock itself are listed; rtc-absent is kept apart in isAbsent_, as
	// unusedFaults judges it by accesses to the vacant range.
	for (const char *f : {"rtc-stopped", "rtc-no-seconds-event", "rtc-ignores-set", "rtc-scratch-stuck"})
		if (config.fault(f))
			part->clockFaults.push_back(f);
	part->attach(board.bus, config.fault("rtc-absent"));
	return part;
}

PartRegistration reg(
	"RTC", makeRtc,
	{
		{"rtc-time", "WHEN",
		 "the real-time clock's time at power-on: seconds (86400 = 2000-01-01T00:00:00) or YYYY-MM-DDTHH:MM:SS "
		 "(default 0)"},
		{"rtc-last-set", "WHEN",
		 "the clock's battery-backed last-set value (SET_TIME_RD) at power-on, as for --rtc-time (default 0: never "
		 "set)"},
		{"rtc-crystal", "HZ", "the clock's crystal frequency, 1 to 1000000 Hz (default 32768)"},
	},
	{
		{"rtc-stopped", "the real-time clock's oscillator does not run: the time never advances"},
		{"rtc-no-seconds-event", "the real-time clock counts but never sets its seconds event (INT_STS.SECS)"},
		{"rtc-ignores-set", "writes to the real-time clock's SET_TIME_WR are lost"},
		{"rtc-scratch-stuck", "the real-time clock's SFTY_CHK reads all ones whatever was written"},
		{"rtc-absent", "no real-time clock: its first access is a bus fault"},
	});

std::string countText(uint32_t count)
{
	return std::to_string(count) + " (" + rtcDateText(count) + ")";
}

std::string secondsText(uint64_t tick)
{
	char buf[32];
	std::snprintf(buf, sizeof buf, "%.6f", ticksToSeconds(tick));
	return buf;
}

} // namespace

std::string rtcDateText(uint32_t count)
{
	// Day 0 is shown as day 1, so two counts can share a text: 3600 and 90000 both give
	// 2000-01-01T01:00:00. parseRtcWhen turns that text into 90000.
	const uint32_t day = count < kSecondsPerDay ? 1 : count / kSecondsPerDay;
	int64_t y;
	unsigned m, d;
	dateOf(day - 1, y, m, d);
	const uint32_t s = count % kSecondsPerDay;
	char buf[32];
	std::snprintf(buf, sizeof buf, "%04lld-%02u-%02uT%02u:%02u:%02u", static_cast<long long>(y), m, d, s / 3600,
		      s / 60 % 60, s % 60);
	return buf;
}

uint32_t parseRtcWhen(const std::string &option, const std::string &text)
{
	uint64_t count = 0;
	// Any mark of a date selects the date form, so an incomplete one such as 2024-01-01 gets the
	// date message. The size test guards text[4].
	if (text.find('T') != std::string::npos || text.find(':') != std::string::npos ||
	    (text.size() > 4 && text[4] == '-')) {
		if (!parseDate(text, count))
			throw ConfigError("--" + option + ": '" + text + "' is not a date YYYY-MM-DDTHH:MM:SS");
		// parseDate accepts years up to 9999, but 32 bits end at 2136-02-06T06:28:15, hence the
		// 64-bit count and this check before the cast.
		if (count > 0xFFFFFFFFULL)
			throw ConfigError("--" + option + ": '" + text + "' is past the clock's last second, " +
					  rtcDateText(0xFFFFFFFFU));
		return static_cast<uint32_t>(count);
	}
	try {
		return static_cast<uint32_t>(parseUnsigned(option, text, 0xFFFFFFFFULL));
	} catch (const ConfigError &) {
		throw ConfigError("--" + option + ": '" + text +
				  "' is neither seconds (0 to 0xFFFFFFFF) nor a date YYYY-MM-DDTHH:MM:SS");
	}
}

void RtcPart::attach(Bus &bus, bool absent)
{
	// The bus is given the address of a member, so the part must stay in place for as long as the
	// bus can use it.
	isAbsent_ = absent;
	if (absent)
		bus.map(RealTimeClock::kBase, RealTimeClock::kSize, &absent_);
	else
		bus.map(RealTimeClock::kBase, RealTimeClock::kSize, &rtc_);
}

void RtcPart::trace(vcd::Dump &dump, uint64_t)
{
	using sim::trace::nanoseconds;
	rtc().currentTime();   // up to date with the end of the run
	const unsigned seconds = dump.wire("rtc_seconds", 1, 0);
	for (uint64_t t : rtc().secondsEvents()) {
		dump.change(seconds, nanoseconds(t), 1);
		// The pulse falls 1000 ns after it rises; a fall beyond the end of the dump is left out
		// when it is written.
		dump.change(seconds, nanoseconds(t) + 1000, 0);
	}
}

void RtcPart::unusedFaults(std::vector<UnusedFault> &out) const
{
	bool setLost = false;
	// rtc-ignores-set counts as used only once a SET_TIME_WR write was actually lost; a lost
	// CALIB_WR write does not count.
	for (const RtcWrite &w : rtc_.writes())
		setLost = setLost || (w.setTime && w.lost);
	for (const std::string &f : clockFaults) {
		if (!rtc_.accessed())
			out.push_back({"--fault " + f, "the real-time clock was never accessed"});
		else if (f == "rtc-ignores-set" && !setLost)
			out.push_back({"--fault " + f, "nothing wrote SET_TIME_WR"});
	}
	if (isAbsent_ && !absent_.tried())
		out.push_back({"--fault rtc-absent", "nothing accessed the real-time clock's addresses"});
}

void RtcPart::report(Report &r) const
{
	// This must come before the other state is read: a load that fell due since the last access
	// would otherwise still show as pending.
	const uint32_t now = rtc_.currentTime();
	std::string setLine, calibLine;
	Json writes = Json::array();
	for (const RtcWrite &w : rtc_.writes()) {
		std::string &line = w.setTime ? setLine : calibLine;
		line += std::string(line.empty() ? "" : ", ") + (w.setTime ? countText(w.value) : hex(w.value)) +
			" at " + secondsText(w.tick) + " s" + (w.lost ? " (lost)" : "");
		Json write = {{"board_time_s", jsonSeconds(w.tick)},
			      {"register", w.setTime ? "SET_TIME_WR" : "CALIB_WR"},
			      {"value", w.value}};
		if (w.setTime)
			write["date"] = rtcDateText(w.value);
		write["lost"] = w.lost;
		writes.push_back(write);
	}

	// The text lines appear only if the clock was accessed, while the JSON entry below is added
	// regardless.
	if (rtc_.accessed()) {
		if (!setLine.empty())
			r.lines.push_back("RTC SET_TIME_WR written: " + setLine);
		if (!calibLine.empty())
			r.lines.push_back("RTC CALIB_WR written: " + calibLine);
		r.lines.push_back("RTC time at the end: " + countText(now) +
				  (rtc_.loadPending() ? ", taking " + countText(rtc_.lastSet()) + " at its next second"
						      : std::string()) +
				  (rtc_.running() ? "" : ", oscillator stopped"));
	}
	r.json.emplace_back("rtc", jsonText({{"time", now},
					     {"date", rtcDateText(now)},
					     {"last_set", rtc_.lastSet()},
					     {"load_pending", rtc_.loadPending()},
					     {"running", rtc_.running()},
					     {"crystal_hz", rtc_.crystalHz()},
					     {"calibration", hex(rtc_.calibration())},
					     {"writes", writes},
					     {"present", !isAbsent_}}));
}

} // namespace sim
