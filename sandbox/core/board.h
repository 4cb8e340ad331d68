// One emulated board: board time, the bus and the core, the devices every
// run needs (system counter, console UART, PMC registers, on-chip memory), the system
// controller, and the board parts that later subsystems add.
//
// Creating a Board makes it the board the firmware's port talks to until it
// is destroyed; one board exists at a time.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/apu_ctrl.h"
#include "core/bus.h"
#include "core/clock.h"
#include "core/config.h"
#include "core/core.h"
#include "core/core_memory.h"
#include "console/dcc.h"
#include "console/pl011.h"
#include "console/pmc_global.h"
#include "console/system_controller.h"
#include "core/system_counter.h"

namespace sim {

class Board;
namespace vcd {
class Dump;
}

// What a part adds to the run's report: lines for the summary and members
// for the JSON object (each value already JSON text).
struct Report {
	std::vector<std::string> lines;
	std::vector<std::pair<std::string, std::string>> json;
};

// An injected fault that nothing in the run brought into play.
struct UnusedFault {
	std::string fault;   // as the command line gave it, e.g. "--fault gpio-led3-open"
	std::string why;     // what the run did instead, e.g. "LED 3 was never driven on"
};

// The device models of one subsystem, built from the settings and mapped
// onto the board's bus.
class BoardPart {
public:
	virtual ~BoardPart() = default;
	// Called once every part is built, for models that share addresses
	// with other parts' models.
	virtual void allPartsBuilt() {}
	virtual void report(Report &) const {}
	// Once the run is over: adds each fault injected into this part that
	// no access ever triggered.
	virtual void unusedFaults(std::vector<UnusedFault> &) const {}
	// Once the run is over: draws this part's wires into the run's trace
	// (--vcd) from board time 0 to endTick, from the board-time histories
	// its models keep, so a part brings its own signals to the trace.
	virtual void trace(vcd::Dump &, uint64_t /*endTick*/) {}
};

using PartFactory = std::unique_ptr<BoardPart> (*)(Board &, const Config &);

// Registration, done by a static object in each part's file.
struct PartRegistration {
	PartRegistration(const char *name, PartFactory factory, std::vector<OptionSpec> options = {},
			 std::vector<FaultSpec> faults = {});
};

const std::vector<OptionSpec> &registeredOptions();
const std::vector<FaultSpec> &registeredFaults();

class Board {
public:
	static constexpr uint64_t kOcmBase = 0xFFFC0000ULL;
	static constexpr uint64_t kOcmSize = 0x40000ULL;

	explicit Board(const Config &config = Config());
	~Board();
	Board(const Board &) = delete;
	Board &operator=(const Board &) = delete;

	// Inline: the firmware's port asks for the board on every access.
	static Board &current()
	{
		if (current_ == nullptr)
			noBoard();
		return *current_;
	}
	static bool exists() { return current_ != nullptr; }

	const Config &config() const { return config_; }

	template <typename T> T *part() const
	{
		for (const auto &p : parts_)
			if (auto *t = dynamic_cast<T *>(p.get()))
				return t;
		return nullptr;
	}
	const std::vector<std::unique_ptr<BoardPart>> &parts() const { return parts_; }

	// Board time limit: the run stops with StopReason::TimeLimit there.
	void setTimeLimit(uint64_t tick);
	// Every part's unused faults, in the order the parts were built.
	std::vector<UnusedFault> unusedFaults() const;

	Clock clock;
	Bus bus{clock};
	DebugChannel dcc{clock};
	Core core{clock, dcc};
	// The core's data accesses: through its data caches to the bus.
	CoreMemory memory{clock, bus, core};
	SystemCounter counter{clock};
	Pl011 uart{clock};
	PmcGlobal pmc;
	PmcTap tap;
	ApuControl apu;
	SystemController controller{clock, pmc};

private:
	[[noreturn]] static void noBoard();
	static Board *current_;

	Config config_;
	std::vector<std::unique_ptr<BoardPart>> parts_;
};

} // namespace sim
