/*
 * Puts the two DDR windows on the board, turns the command line's DDR options into faults and
 * reports what the memory saw. The registration at the end offers the options and makeDdr, which
 * builds the part first and then parses each option and hands it to addFault. That picks the
 * window, refuses contradictions and passes the fault on. Both windows count in one accounting,
 * from which the report is written.
 */
#include "ddr/ddr_part.h"

#include "core/json.h"

namespace sim {

DdrPart::DdrPart(Board &board) : accounting_(board.clock, board.core)
{
	auto low = std::make_unique<DdrWindow>("DDR low", kLowBase, kLowSize, accounting_, board.bus);
	auto high = std::make_unique<DdrWindow>("DDR high", kHighBase, kHighSize, accounting_, board.bus);
	// The bus takes ownership of the windows below, so plain pointers are kept here for adding
	// faults and reporting.
	low_ = low.get();
	high_ = high.get();
	board.bus.mapRam(kLowBase, std::move(low));
	board.bus.mapRam(kHighBase, std::move(high));
	board.memory.markWriteBack(kLowBase, kLowSize);
	board.memory.markWriteBack(kHighBase, kHighSize);
	// The bus counts direct accesses in the open run: a new data cache
	// state must reach the accounting at the next access.
	Bus &bus = board.bus;
	board.core.watch(KOV_SYSREG_SCTLR_EL3, [&bus] { bus.forgetDirectPage(); });
}

void DdrPart::addFault(const DdrFault &fault)
{
	DdrWindow *w = nullptr;
	// The whole range must fit one window. The last address is compared after subtracting the
	// base, so one below the base wraps to a huge value and is refused too.
	for (DdrWindow *cand : {low_, high_})
		if (fault.first >= cand->base() && fault.last - cand->base() < cand->size() && fault.first <= fault.last)
			w = cand;
	if (w == nullptr)
		throw ConfigError(fault.text + ": the range " + hex(fault.first) + "-" + hex(fault.last) +
				  " is not inside one DDR window (0x00000000-0x7FFFFFFF, 0x800000000-0xF7FFFFFFF)");
	// A line stuck at 0 and at 1 in the same place cannot both hold.
	for (const DdrFault &other : faults_)
		if ((fault.kind == DdrFault::StuckBit || fault.kind == DdrFault::AddrStuck) && other.kind == fault.kind &&
		    other.bit == fault.bit && other.arg != fault.arg && fault.first <= other.last &&
		    other.first <= fault.last)
			throw ConfigError(other.text + " and " + fault.text + " stick the same " +
					  (fault.kind == DdrFault::StuckBit ? "DQ line" : "address line") +
					  " at both values in the same range");
	// Reached only after the checks, so a refused fault changes nothing. The window turns its copy
	// into offsets; the copy kept here stays in bus addresses for comparison with later faults and
	// for the report.
	w->addFault(fault);
	faults_.push_back(fault);
}

namespace {

Json countsJson(const DdrCounts &c)
{
	// The JSON library makes an object of a braced list whose elements are all pairs starting with
	// a string; the members keep this order.
	return {{"reads", c.reads}, {"writes", c.writes}};
}

} // namespace

void DdrPart::unusedFaults(std::vector<UnusedFault> &out) const
{
	// The reason follows what sets a fault's mark: a stuck data line acts on reads only, dropped
	// writes on writes only, and the address faults and absent ranges on both.
	for (const DdrWindow *w : {low_, high_})
		for (const DdrFault *f : w->unusedFaults())
			out.push_back({f->text, f->kind == DdrFault::StuckBit     ? "no read reached its range"
						: f->kind == DdrFault::DropWrites ? "no write reached its range"
										  : "no access reached its range"});
}

void DdrPart::report(Report &r) const
{
	const DdrCounts on = accounting_.cacheOn(), off = accounting_.cacheOff();
	// What reached the memory: the accesses the cache did not take, and
	// its lines.
	const DdrCounts uncached{on.reads + off.reads - accounting_.cached().reads,
				 on.writes + off.writes - accounting_.cached().writes};
	// A run that never used the DDR gets no access lines, but its faults are still listed and the
	// JSON member is still written.
	if (on.total() + off.total() != 0) {
		r.lines.push_back("DDR accesses: " + std::to_string(on.total()) + " with the data cache on, " +
				  std::to_string(off.total()) + " with it off");
		r.lines.push_back("DDR reached: " + std::to_string(accounting_.fills) + " line fills, " +
				  std::to_string(accounting_.writeBacks) + " write-backs, " + std::to_string(uncached.total()) +
				  " uncached accesses");
	}
	for (const DdrFault &f : faults_)
		r.lines.push_back("DDR fault in force: " + f.text);

	// Made an array explicitly, so that with no faults it is written as [] and not as null.
	Json faults = Json::array();
	for (const DdrFault &f : faults_)
		faults.push_back(f.text);
	Json runs = Json::array();
	for (const DdrRun &run : accounting_.runs())
		runs.push_back({{"cache", run.cacheOn ? "on" : "off"},
				{"reads", run.reads},
				{"writes", run.writes},
				{"from_s", jsonSeconds(run.firstTick)},
				{"to_s", jsonSeconds(run.lastTick)}});
	// The member goes in as finished text. jsonText keeps the run times in their six-decimal form,
	// which the library's own writer would not.
	r.json.emplace_back("ddr", jsonText({{"faults", faults},
					     {"accesses", {{"cache_on", countsJson(on)}, {"cache_off", countsJson(off)}}},
					     {"reached",
					      {{"line_fills", accounting_.fills},
					       {"write_backs", accounting_.writeBacks},
					       {"uncached", countsJson(uncached)}}},
					     {"runs", runs}}));
}

namespace {

// "ADDR" or "FIRST-LAST", inclusive, as bus addresses.
void parseRange(const std::string &option, const std::string &text, DdrFault &f)
{
	// Without a dash, substr takes the whole text and the range is that single address: "0x1000"
	// covers one byte, "0x1000-0x1FFF" covers 4096.
	const size_t dash = text.find('-');
	f.first = parseUnsigned(option, text.substr(0, dash), UINT64_MAX, Shown::Hex);
	f.last = dash == std::string::npos ? f.first : parseUnsigned(option, text.substr(dash + 1), UINT64_MAX, Shown::Hex);
	if (f.last < f.first)
		throw ConfigError("--" + option + ": '" + text + "' ends before it starts");
}

// RANGE,A,B with A and B small numbers.
std::vector<std::string> fields(const std::string &option, const std::string &text, size_t n, const char *form)
{
	std::vector<std::string> out;
	size_t start = 0;
	for (;;) {
		const size_t comma = text.find(',', start);
		// For the last field comma is npos, and substr cuts the oversized length at the end of the
		// text. Empty fields are kept, so "0x100,,1" counts as three and the empty one is left to
		// the number parser.
		out.push_back(text.substr(start, comma - start));
		if (comma == std::string::npos)
			break;
		start = comma + 1;
	}
	if (out.size() != n)
		throw ConfigError("--" + option + ": '" + text + "' is not " + form);
	return out;
}

// Ties an option to the fault it makes and to the form shown when its fields do not fit.
struct Kind {
	const char *option;
	DdrFault::Kind kind;
	const char *form;
};

// The option names must match those in the registration below, since makeDdr asks the
// configuration for them by name.
constexpr Kind kKinds[] = {
	{"ddr-stuck-bit", DdrFault::StuckBit, "RANGE,DQ,VALUE"},
	{"ddr-addr-stuck", DdrFault::AddrStuck, "RANGE,LINE,VALUE"},
	{"ddr-addr-short", DdrFault::AddrShort, "RANGE,LINE,OTHER"},
	{"ddr-drop-writes", DdrFault::DropWrites, "RANGE"},
	{"ddr-absent", DdrFault::Absent, "RANGE"},
};

DdrFault parseFault(const Kind &k, const std::string &text)
{
	// These kinds carry a line and a second number after the range; the others are a range alone.
	const bool twoArgs = k.kind == DdrFault::StuckBit || k.kind == DdrFault::AddrStuck || k.kind == DdrFault::AddrShort;
	const std::vector<std::string> f = fields(k.option, text, twoArgs ? 3 : 1, k.form);
	DdrFault fault{k.kind, 0, 0, 0, 0, "--" + std::string(k.option) + " " + text};
	parseRange(k.option, f[0], fault);
	if (k.kind == DdrFault::StuckBit) {
		fault.bit = static_cast<unsigned>(parseUnsigned(k.option, f[1], 63));
		fault.arg = static_cast<unsigned>(parseUnsigned(k.option, f[2], 1));
	} else if (twoArgs) {
		// Address bits 0-2 pick a byte of the 64-bit beat; the memory's
		// address lines are bits 3 and up of the offset in the window.
		// Below 3 the message says why; above 34 names the lines there are.
		uint64_t line = 0, other = 0;
		// Looks at the numbers ahead of the range-checked parse, so that a line below 3 gets the
		// fuller message further down.
		const bool low = (readUnsigned(f[1], line) && line < 3) ||
				 (k.kind == DdrFault::AddrShort && readUnsigned(f[2], other) && other < 3);
		// A low line is replaced by 0, which the check below is sure to refuse: "0x0,2,1" gives
		// bit 0 and ends in the message about the beat.
		fault.bit = low ? 0 : static_cast<unsigned>(parseUnsigned(k.option, f[1], 3, 34));
		fault.arg = static_cast<unsigned>(k.kind == DdrFault::AddrStuck ? parseUnsigned(k.option, f[2], 1)
						  : low ? 0 : parseUnsigned(k.option, f[2], 3, 34));
		// A short needs two different lines: "0x0,5,5" passes the limits of 3 to 34 but is refused
		// here.
		if (fault.bit < 3 || (k.kind == DdrFault::AddrShort && (fault.arg < 3 || fault.arg == fault.bit)))
			throw ConfigError("--" + std::string(k.option) + ": '" + text +
					  "': address lines are 3 to 34 (bits 0-2 pick a byte of the 64-bit beat)" +
					  (k.kind == DdrFault::AddrShort ? ", and a line is shorted to another one" : ""));
	}
	return fault;
}

std::unique_ptr<BoardPart> makeDdr(Board &board, const Config &config)
{
	auto part = std::make_unique<DdrPart>(board);
	// Faults are added kind by kind in the table's order, not in the order of the whole command
	// line. As decode applies address faults in the order added, every stuck line acts before
	// every short.
	for (const Kind &k : kKinds)
		for (const std::string &text : config.all(k.option))
			part->addFault(parseFault(k, text));
	return part;
}

// A static object, so the part and its options are registered during start-up, with no call from
// elsewhere in this code.
PartRegistration reg(
	"DDR", makeDdr,
	{
		{"ddr-stuck-bit", "RANGE,DQ,VALUE",
		 "DDR data line DQ (0-63 of the 64-bit beat: byte DQ/8 of each 8-byte word) reads VALUE (0 or 1) in "
		 "RANGE (ADDR or FIRST-LAST, inclusive; repeatable)",
		 true},
		{"ddr-addr-stuck", "RANGE,LINE,VALUE",
		 "for accesses in RANGE, DDR address line LINE (3-34, the bit of the offset in the window) is stuck at "
		 "VALUE: the access reaches the address with that bit forced (repeatable)",
		 true},
		{"ddr-addr-short", "RANGE,LINE,OTHER",
		 "for accesses in RANGE, DDR address line LINE is shorted to line OTHER (both 3-34) and carries its value "
		 "(repeatable)",
		 true},
		{"ddr-drop-writes", "RANGE", "DDR cells in RANGE keep their contents: writes there are lost (repeatable)", true},
		{"ddr-absent", "RANGE", "no DDR answers in RANGE: an access there is a bus fault (repeatable)", true},
	});

} // namespace

} // namespace sim
