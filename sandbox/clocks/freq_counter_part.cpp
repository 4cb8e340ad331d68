/*
 * Builds a frequency counter for each clock in a fixed table, adjusts the counters from the
 * options and puts them on the board's bus. A clock's index in that table is the key shared by
 * option parsing, the counters and the report, so their orders must agree. The builder starts from
 * nominal frequencies, applies the per-clock options, then the fault, and maps the counters last.
 * The reporting methods read back the frequencies and read counts the counters keep.
 */
#include "clocks/freq_counter_part.h"

#include <cstdio>
#include <map>

#include "core/config.h"
#include "core/json.h"
#include "core/sim_types.h"

namespace sim {

// Built on the first call and kept until the program ends, so callers may hold on to the
// reference. Position matters: the part's constructor creates its counters in this order, and
// counter(i) belongs to entry i.
const std::vector<BoardClock> &boardClocks()
{
	// The GT reference clocks run at 156.25 MHz, the two general clocks of
	// the second synthesizer at 100 MHz.
	static const std::vector<BoardClock> clocks = {
		{"A34001_Q6_OUT", 0x80010000ULL, 156.25},
		{"A34001_Q7_OUT", 0x80020000ULL, 156.25},
		{"A34001_Q8_OUT", 0x80030000ULL, 156.25},
		{"A34001_Q9_OUT", 0x80040000ULL, 156.25},
		{"GTM_RC21008A_GTCLK1_OUT1", 0x800E0000ULL, 156.25},
		{"GTM_RC21008A_GTCLK1_OUT2", 0x800F0000ULL, 156.25},
		{"GTM_RC21008A_GTCLK1_OUT6", 0x80100000ULL, 156.25},
		{"GTM_RC21008A_GTCLK1_OUT7", 0x80110000ULL, 156.25},
		{"GTM_RC21008A_GTCLK1_OUT8", 0x80120000ULL, 156.25},
		{"RC21008A_GTCLK1_OUT1", 0x800A0000ULL, 156.25},
		{"RC21008A_GTCLK1_OUT3", 0x800B0000ULL, 156.25},
		{"RC21008A_GTCLK2_OUT2", 0x800C0000ULL, 100.0},
		{"RC21008A_GTCLK2_OUT3", 0x800D0000ULL, 100.0},
	};
	return clocks;
}

namespace {

// Nine significant digits without trailing zeros: 156.25 gives "156.25", 409599.0 gives "409599".
// The report also uses the text as a JSON number.
std::string mhzText(double mhz)
{
	char buf[32];
	std::snprintf(buf, sizeof buf, "%.9g", mhz);
	return buf;
}

// NAME=VALUE of a per-clock option, with NAME one of the board's clocks.
size_t splitClockSetting(const std::string &option, const std::string &arg, std::string &value)
{
	// Splits at the first '='. "=100" is refused for its empty name, while "NAME=" gets through
	// with an empty value, left to the caller's number parser.
	const size_t eq = arg.find('=');
	if (eq == std::string::npos || eq == 0)
		throw ConfigError("--" + option + ": '" + arg + "' is not NAME=" + (option == "clock" ? "MHZ" : "READS"));
	const std::string name = arg.substr(0, eq);
	value = arg.substr(eq + 1);
	const auto &clocks = boardClocks();
	for (size_t i = 0; i < clocks.size(); i++)
		if (name == clocks[i].name)
			return i;
	throw ConfigError("--" + option + ": no clock named '" + name + "' (names as the clock test prints them, e.g. " +
			  clocks[0].name + ")");
}

std::unique_ptr<BoardPart> makeFreqCounters(Board &board, const Config &config)
{
	auto part = std::make_unique<FreqCounterPart>(board.clock);

	// A clock given twice must be given the same value: it cannot run at
	// two frequencies, nor start late after two read counts.
	const auto &clocks = boardClocks();
	std::map<size_t, double> mhzOf;
	for (const std::string &arg : config.all("clock")) {
		std::string value;
		const size_t i = splitClockSetting("clock", arg, value);
		const double mhz = parseDecimal("clock", value);
		// setFrequency() would quietly clamp a larger value, so it is refused here; 409599 itself
		// passes.
		if (mhz > FreqCounter::kMaxMHz)
			throw ConfigError("--clock: " + value + " MHz is more than the counters count (at most " +
					  mhzText(FreqCounter::kMaxMHz) + " MHz)");
		// emplace() leaves an existing entry alone, so it->second is the first value given: 100
		// then 100 passes, 100 then 125 throws.
		const auto [it, fresh] = mhzOf.emplace(i, mhz);
		if (!fresh && it->second != mhz)
			throw ConfigError("--clock: " + std::string(clocks[i].name) + " is given two frequencies, " +
					  mhzText(it->second) + " and " + mhzText(mhz) + " MHz");
		part->counter(i).setFrequency(mhz);
	}
	std::map<size_t, uint64_t> readsOf;
	for (const std::string &arg : config.all("clock-settle")) {
		std::string value;
		const size_t i = splitClockSetting("clock-settle", arg, value);
		const uint64_t reads = parseUnsigned("clock-settle", value, 1000000);
		const auto [it, fresh] = readsOf.emplace(i, reads);
		if (!fresh && it->second != reads)
			throw ConfigError("--clock-settle: " + std::string(clocks[i].name) + " is given two read counts, " +
					  std::to_string(it->second) + " and " + std::to_string(reads));
		part->counter(i).settleAfterReads(reads);
	}
	// Has to follow the --clock loop, since it overwrites whatever frequency was set there; at 0
	// MHz countAt() yields 0.
	part->stopped = config.fault("clocks-stopped");
	if (part->stopped)
		for (size_t i = 0; i < part->size(); i++)
			part->counter(i).setFrequency(0.0);

	// The bus gets plain pointers while the part owns the counters, so the part must outlive their
	// use on the bus.
	for (size_t i = 0; i < clocks.size(); i++)
		board.bus.map(clocks[i].counterAddr, FreqCounter::kSize, &part->counter(i));
	return part;
}

// The option and fault names here must match the strings makeFreqCounters() looks up.
PartRegistration reg("frequency counters", makeFreqCounters,
		     {
			     {"clock", "NAME=MHZ",
			      "clock NAME (as the clock test prints it) runs at MHZ; 0 = does not run (repeatable)", true},
			     {"clock-settle", "NAME=READS",
			      "the counter of clock NAME reads 0 for its first READS reads (repeatable)", true},
		     },
		     {
			     {"clocks-stopped", "no board clock runs: every frequency counter reads 0"},
		     });

} // namespace

FreqCounterPart::FreqCounterPart(Clock &clock)
{
	for (const BoardClock &c : boardClocks())
		counters_.push_back(std::make_unique<FreqCounter>(clock, c.name, c.nominalMHz));
}

FreqCounter *FreqCounterPart::counter(const std::string &clockName) const
{
	for (const auto &c : counters_)
		if (c->clockName() == clockName)
			return c.get();
	return nullptr;
}

void FreqCounterPart::unusedFaults(std::vector<UnusedFault> &out) const
{
	if (!stopped)
		return;
	// One read of any counter is enough for the fault to count as used.
	for (const auto &c : counters_)
		if (c->reads() != 0)
			return;
	out.push_back({"--fault clocks-stopped", "no frequency counter was read"});
}

void FreqCounterPart::report(Report &r) const
{
	const auto &clocks = boardClocks();
	std::string changed;
	Json json = Json::array();
	for (size_t i = 0; i < counters_.size(); i++) {
		const FreqCounter &c = *counters_[i];
		// Exact comparison works because setFrequency() stores an in-range value unchanged.
		if (c.frequency() != clocks[i].nominalMHz)
			changed += std::string(changed.empty() ? "" : ", ") + c.clockName() + " at " + mhzText(c.frequency()) +
				   " MHz";
		json.push_back({{"name", c.clockName()},
				{"counter", hex(clocks[i].counterAddr)},
				{"mhz", jsonLiteral(mhzText(c.frequency()))},
				{"reads", c.reads()}});
	}
	if (!changed.empty())
		r.lines.push_back("clocks off their nominal frequency: " + changed);
	r.json.emplace_back("clocks", jsonText(json));
}

} // namespace sim
