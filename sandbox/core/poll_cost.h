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

#include <cstdint>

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

// The listed cost of an access, 0 when it is not listed.
uint32_t pollInstructions(CoreAccess access, uint64_t where);

// "read32", "sysread", ... as the list and the image's measurement say it.
const char *coreAccessName(CoreAccess access);

} // namespace sim
