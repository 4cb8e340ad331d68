// The turns of a poll loop that differ only by counters, made in one step:
// a timeout count stepped down, an index stepped up, while everything else
// a turn computes is the same every turn. The turn at which the loop first
// leaves its path is solved for from the counters, and the registers after
// the turns are the counters stepped by them; the last turn itself is made
// on the interpreter, so its flags are its own.
#pragma once

#include <cstdint>

#include "image/poll_loop.h"

namespace sim {

// Solved: more turns taking the path were made on r (r the state after a
// turn on it), at most `most`, stopping before one that would leave it.
// Refused: the loop is not one whose turns the analysis can prove, r as
// it was. CheckFailed: the solution did not hold on the interpreter (the
// analysis missed something), r as it was.
enum class CounterTurns : uint8_t { Solved, Refused, CheckFailed };
CounterTurns counterTurns(const PollPathStep *path, unsigned length, uint64_t loadAddr, uint64_t value, uint64_t most,
			  LoopRegs &r, uint64_t &more);

} // namespace sim
