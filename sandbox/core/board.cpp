/*
 * Parts announce themselves through PartRegistration objects, whose factories, options and faults
 * collect in three lists shared by the whole program. A Board then checks the configured faults
 * against them, maps its fixed devices and on-chip memory, and runs the factories in list order,
 * so a part finds the bus already populated. current_ ties the firmware's accesses to the one live
 * board.
 */
#include "core/board.h"

#include <cmath>
#include <cstdio>

namespace sim {

namespace {

struct PartEntry {
	const char *name;
	PartFactory factory;
};

std::vector<PartEntry> &partList()
{
	// Built on first call, so a static PartRegistration in another file can add to it whatever
	// order the files' statics are initialised in.
	static std::vector<PartEntry> list;
	return list;
}

std::vector<OptionSpec> &optionList()
{
	static std::vector<OptionSpec> list;
	return list;
}

std::vector<FaultSpec> &faultList()
{
	static std::vector<FaultSpec> list;
	return list;
}

} // namespace

PartRegistration::PartRegistration(const char *name, PartFactory factory, std::vector<OptionSpec> options,
				   std::vector<FaultSpec> faults)
{
	partList().push_back({name, factory});
	for (auto &o : options)
		optionList().push_back(std::move(o));
	for (auto &f : faults)
		faultList().push_back(std::move(f));
}

const std::vector<OptionSpec> &registeredOptions()
{
	return optionList();
}

const std::vector<FaultSpec> &registeredFaults()
{
	return faultList();
}

Board::Board(const Config &config) : config_(config)
{
	if (current_ != nullptr)
		throw ConfigError("a board already exists");
	for (const std::string &f : config_.faults()) {
		bool known = false;
		for (const FaultSpec &registered : faultList())
			known = known || registered.name == f;
		if (!known)
			throw ConfigError("--fault: unknown fault '" + f + "'");
	}

	core.attachCounter(&counter);
	bus.map(SystemCounter::kBase, SystemCounter::kSize, &counter);
	bus.map(Pl011::kBase, Pl011::kSize, &uart);
	bus.map(PmcGlobal::kBase, PmcGlobal::kSize, &pmc);
	bus.map(PmcTap::kBase, PmcTap::kSize, &tap);
	bus.map(ApuControl::kBase, ApuControl::kSize, &apu);
	bus.mapRam(kOcmBase, std::make_unique<Ram>("on-chip memory", kOcmSize));
	memory.markWriteBack(kOcmBase, kOcmSize);

	// Set before the factories run, so code they call can already use Board::current(). The
	// destructor does not run when a constructor throws, so the catch must clear it, or later
	// boards would be refused.
	current_ = this;
	try {
		for (const PartEntry &p : partList())
			parts_.push_back(p.factory(*this, config_));
		for (const auto &p : parts_)
			p->allPartsBuilt();
	} catch (...) {
		current_ = nullptr;
		throw;
	}
}

Board::~Board()
{
	current_ = nullptr;
}

Board *Board::current_ = nullptr;

void Board::noBoard()
{
	throw RunStop{StopReason::BusFault, "no emulated board: create a sim::Board first"};
}

void Board::setTimeLimit(uint64_t tick)
{
	// The limit in seconds as the option gives it (3600, 0.5), not as ticks.
	char limit[32];
	std::snprintf(limit, sizeof limit, "%.6g", std::round(ticksToSeconds(tick) * 1e6) / 1e6);
	// The handler outlives the local buffer, so it keeps its own copy of the text.
	clock.setLimit(tick, [text = std::string(limit)] {
		throw RunStop{StopReason::TimeLimit, "board time limit of " + text + " s reached"};
	});
}

std::vector<UnusedFault> Board::unusedFaults() const
{
	std::vector<UnusedFault> out;
	for (const auto &p : parts_)
		p->unusedFaults(out);
	return out;
}

} // namespace sim
