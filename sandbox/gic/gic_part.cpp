/*
 * Builds the interrupt controller part from the command line and reports on it after the run. The
 * registration object ties the option names to makeGic(), which sets the controller's power-up
 * state and faults first and only then attaches it to the bus, or attaches two vacant windows in
 * its place. During the run the controller keeps its own log; report() and unusedFaults() only
 * read that log and the flags set here. Routes that contradict each other, or values with bits a
 * register lacks, end in a ConfigError.
 */
#include "gic/gic_part.h"

#include <cstdio>
#include <map>

#include "core/config.h"
#include "core/json.h"
#include "core/sim_types.h"

namespace sim {

namespace {

// --gic-route ID=AFFINITY or all=AFFINITY. routes holds the route each
// interrupt was given so far: a second, different one cannot also hold.
void applyRoute(Gicv3 &gic, const std::string &arg, std::map<unsigned, std::pair<uint64_t, std::string>> &routes)
{
	const size_t eq = arg.find('=');
	if (eq == std::string::npos)
		throw ConfigError("--gic-route: '" + arg + "' is not ID=AFFINITY");
	const std::string id = arg.substr(0, eq);
	const uint64_t value = parseUnsigned("gic-route", arg.substr(eq + 1), Gicv3::kRouteWritable, Shown::Hex);
	// A numeric limit alone would let through a smaller value that has a bit the mask lacks, so
	// the bits are tested too.
	if ((value & ~Gicv3::kRouteWritable) != 0)
		throw ConfigError("--gic-route: '" + arg + "' sets bits a route does not have");
	unsigned from = 32, to = Gicv3::kIds - 1;
	if (id != "all") {
		uint64_t n = 0;
		if (readUnsigned(id, n) && n < 32)
			throw ConfigError("--gic-route: '" + id + "' is not a shared interrupt (32 to 191)");
		n = parseUnsigned("gic-route", id, 32, Gicv3::kIds - 1);
		from = to = static_cast<unsigned>(n);
	}
	for (unsigned n = from; n <= to; n++) {
		// emplace() leaves an existing entry as it is, so the error can quote the argument that
		// came first. Giving the same route twice passes: 40=0x1 then all=0x1 is accepted, 40=0x1
		// then all=0x0 fails at 40.
		const auto [it, fresh] = routes.emplace(n, std::make_pair(value, arg));
		if (!fresh && it->second.first != value)
			throw ConfigError("--gic-route: '" + it->second.second + "' and '" + arg + "' route interrupt " +
					  std::to_string(n) + " two ways");
		gic.setRoute(n, value);
	}
}

std::unique_ptr<BoardPart> makeGic(Board &board, const Config &config)
{
	// On the heap from the start: attaching hands out pointers into the part, so it must keep its
	// address.
	auto part = std::make_unique<GicPart>(board.clock, board.core);
	Gicv3 &gic = part->gic();
	// Goes first because it overwrites GICD_CTLR and every shared route; the options below then
	// change single values on top of it.
	if (config.has("gic-previous-run"))
		gic.leaveAsPreviousRun();
	if (config.has("gic-ctlr")) {
		const std::string v = config.get("gic-ctlr");
		const uint64_t ctlr = parseUnsigned("gic-ctlr", v, 0xFFFFFFFFULL, Shown::Hex);
		// Foreign bits are refused first, so the value suggested in the second error is one the
		// option accepts: 0x03 leads to 0x33.
		constexpr uint64_t held = Gicv3::kCtlrEnables | Gicv3::kCtlrAre;
		if ((ctlr & ~held) != 0)
			throw ConfigError("--gic-ctlr: '" + v + "' sets bits other than 0x37");
		// The distributor supports affinity routing only: a value with
		// ARE_S or ARE_NS clear is one it cannot hold.
		if ((ctlr & Gicv3::kCtlrAre) != Gicv3::kCtlrAre)
			throw ConfigError("--gic-ctlr: '" + v +
					  "' clears ARE_S or ARE_NS, which read as one on this distributor (" +
					  hex(ctlr | Gicv3::kCtlrAre, 2) + " keeps the rest)");
		gic.setCtlr(static_cast<uint32_t>(ctlr));
	}
	std::map<unsigned, std::pair<uint64_t, std::string>> routes;
	for (const std::string &arg : config.all("gic-route"))
		applyRoute(gic, arg, routes);
	if (config.fault("gic-no-redistributor")) {
		// Both frames serve cores of another cluster (Aff1 = 1).
		gic.setFrameAffinity(0, 0x100);
		gic.setFrameAffinity(1, 0x101);
	}
	gic.setStaysAsleep(config.fault("gic-stays-asleep"));
	gic.setRwpStuck(config.fault("gic-rwp-stuck"));
	// gic-absent is not in this list: unusedFaults() judges it by the vacant windows.
	for (const char *f : {"gic-no-redistributor", "gic-stays-asleep", "gic-rwp-stuck"})
		if (config.fault(f))
			part->controllerFaults.push_back(f);
	if (!config.fault("gic-absent"))
		gic.attach(board.bus);
	else
		part->attachNothing(board.bus);
	return part;
}

// The names must equal the strings makeGic() looks up. gic-route is the one read with
// config.all(), so each use of it is applied in turn.
PartRegistration reg(
	"GIC", makeGic,
	{
		{"gic-previous-run", "",
		 "the distributor as a completed self test left it: GICD_CTLR 0x33, every shared interrupt disabled, "
		 "priority 0xA0 and routed to core 0"},
		{"gic-ctlr", "VALUE",
		 "GICD_CTLR at power-up (bits 0x37; ARE_S and ARE_NS, 0x30, read as one and must be set; default 0x30)"},
		{"gic-route", "ID=AFFINITY",
		 "the route (GICD_IROUTER) of shared interrupt ID (32-191, or all) at power-up; default 0", true},
	},
	{
		{"gic-no-redistributor", "no redistributor frame's affinity matches the core"},
		{"gic-stays-asleep", "GICR_WAKER.ChildrenAsleep never clears"},
		{"gic-rwp-stuck", "GICD_CTLR.RWP never clears once the distributor is written"},
		{"gic-absent", "no interrupt controller: its first access is a bus fault"},
	});

std::string seconds(uint64_t tick)
{
	char buf[32];
	std::snprintf(buf, sizeof buf, "%.9f", ticksToSeconds(tick));
	return buf;
}

} // namespace

// Covers the ranges attach() would map, so that the vacant devices learn whether they were tried.
// The CPU interface handlers are not installed here.
void GicPart::attachNothing(Bus &bus)
{
	absent_ = true;
	bus.map(Gicv3::kDistBase, Gicv3::kDistSize, &absentDist_);
	bus.map(Gicv3::kRedistBase, Gicv3::kFrames * Gicv3::kFrameSize, &absentRedist_);
}

void GicPart::unusedFaults(std::vector<UnusedFault> &out) const
{
	// One access of any kind makes the controller faults count as used, whether or not it met
	// their effect.
	if (!gic_.accessed())
		for (const std::string &f : controllerFaults)
			out.push_back({"--fault " + f, "the interrupt controller was never accessed"});
	if (absent_ && !absentDist_.tried() && !absentRedist_.tried())
		out.push_back({"--fault gic-absent", "nothing accessed the interrupt controller's addresses"});
}

void GicPart::report(Report &r) const
{
	const Gicv3 &g = gic_;
	if (g.accessed()) {
		const int f = g.coreFrame();
		std::string line = "GIC: " + std::to_string(g.writes().size()) + " register writes, " +
				   std::to_string(g.reads()) + " reads; GICD_CTLR " +
				   hex(g.ctlr(), 2) + (g.rwp() ? " (RWP set)" : "") + "; ";
		line += f < 0 ? "no redistributor for the core"
			      : "redistributor " + std::to_string(f) +
					((g.waker(static_cast<unsigned>(f)) & Gicv3::kWakerChildrenAsleep) != 0 ? " asleep"
														: " awake");
		line += "; ICC_SRE_EL3 " + hex(g.icc(KOV_SYSREG_ICC_SRE_EL3), 1) + ", ICC_PMR_EL1 " +
			hex(g.icc(KOV_SYSREG_ICC_PMR_EL1), 2);
		r.lines.push_back(line);
		if (!g.asleepAccesses().empty()) {
			const Gicv3::AsleepAccess &a = g.asleepAccesses().front();
			r.lines.push_back("GIC: " + std::to_string(g.asleepAccesses().size()) +
					  " CPU interface accesses while the redistributor was asleep (first: " + a.reg +
					  (a.write ? " write" : " read") + " at " + seconds(a.tick) + " s)");
		}
	}

	// Board times to the nanosecond: the accesses of one poll are that close.
	const auto entry = [](const Gicv3::Access &a) {
		// Address 0 marks a system register, which has no bus address, and gives an empty string.
		return Json{{"t", jsonSeconds(a.tick, 9)},
			    {"reg", a.reg},
			    {"addr", a.addr != 0 ? hex(a.addr) : ""},
			    {"value", hex(a.value, 1)},
			    {"bits", a.bits}};
	};
	Json writes = Json::array();
	for (const Gicv3::Access &a : g.writes())
		writes.push_back(entry(a));
	Json log = Json::array();
	for (const Gicv3::Access &a : g.log()) {
		Json e = entry(a);
		e["write"] = a.write;
		// Equal reads in a row share one log entry; the count and the last time appear only when
		// there were at least two.
		if (a.repeat > 1) {
			e["repeat"] = a.repeat;
			e["last_t"] = jsonSeconds(a.lastTick, 9);
		}
		log.push_back(e);
	}
	Json asleep = Json::array();
	for (const Gicv3::AsleepAccess &a : g.asleepAccesses())
		asleep.push_back({{"t", jsonSeconds(a.tick, 9)}, {"reg", a.reg}, {"write", a.write}});
	r.json.emplace_back("gic", jsonText({{"ctlr", g.ctlr()},
					     {"writes", writes},
					     {"reads", g.reads()},
					     {"log", log},
					     {"asleep_accesses", asleep}}));
}

} // namespace sim
