// What the core spends on its own instructions around the board accesses
// of a wait. The board's core runs some instructions between two reads of
// a poll (the loop's count, compare and branch, the delay's counter loop);
// at 24 instructions a counter tick those cost board time, and a wait
// bounded by a number of reads lasts as long as its reads and its
// instructions together. The firmware image runs those instructions; the
// sandbox build, compiled for the host, runs none the board can see. So
// the sandbox build charges, at each access listed here, the instructions
// the image runs from the board access before it up to this one, as the
// image measured them (scripts/poll-costs.py; a test checks the list
// against the image): a wait of N reads then lasts the same board time on
// both ways in, and a verdict at a wait's edge does not depend on the way.
// Accesses not listed (those outside the waits) cost their access time
// only.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "kov_sysreg.h"

namespace sim {

enum class CoreAccess : uint8_t {
	Read8, Read16, Read32, Read64,
	Write8, Write16, Write32, Write64,
	SysRead, SysWrite,   // a system register, by its KovSysReg
};

struct PollCost {
	CoreAccess access;
	uint64_t where;      // the physical address, or the system register
	uint32_t insns;      // instructions since the board access before it
};

namespace poll_costs {
#include "core/poll_costs.inc"

// The system registers' costs by register and direction, looked up at once.
constexpr std::array<uint32_t, 2 * KOV_SYSREG_COUNT> sysTable()
{
	std::array<uint32_t, 2 * KOV_SYSREG_COUNT> t{};
	for (const PollCost &c : kSysPollCosts)
		t[2 * c.where + (c.access == CoreAccess::SysWrite ? 1 : 0)] = c.insns;
	return t;
}
inline constexpr std::array<uint32_t, 2 * KOV_SYSREG_COUNT> kSys = sysTable();
inline constexpr uint64_t kBusFirst = kBusPollCosts[0].where;
inline constexpr uint64_t kBusLast = kBusPollCosts[std::size(kBusPollCosts) - 1].where;

uint32_t busInstructions(CoreAccess access, uint64_t where);
} // namespace poll_costs

// The listed cost of an access, 0 when it is not listed: a system
// register is an index, a bus access a search of the list. The bus keeps
// the costs of each register block it reaches (core/bus.h), so the search
// is made for the accesses that go its long way only.
inline uint32_t pollInstructions(CoreAccess access, uint64_t where)
{
	if (access == CoreAccess::SysRead || access == CoreAccess::SysWrite)
		return where < KOV_SYSREG_COUNT ? poll_costs::kSys[2 * where + (access == CoreAccess::SysWrite ? 1 : 0)] : 0;
	if (where < poll_costs::kBusFirst || where > poll_costs::kBusLast)
		return 0;
	return poll_costs::busInstructions(access, where);
}

// "read32", "sysread", ... as the list and the image's measurement say it.
const char *coreAccessName(CoreAccess access);

} // namespace sim
