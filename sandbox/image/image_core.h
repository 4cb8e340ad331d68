// The board's Cortex-A72 running the firmware image itself, instruction by
// instruction, on an embedded emulator of the A64 instruction set. Only
// this room knows the emulator: every device access goes to the board's
// bus, every system register and maintenance operation to the board's core
// model (counter, debug channel, cache state, interrupt controller's CPU
// interface), so both builds run on one board.
//
// The emulator's core runs at EL1; EL3 is carried out here. Its EL3
// registers, the debug channel, the GIC's CPU interface and TLBI ALLE3 are
// undefined at EL1 and reach the interrupt hook; registers the engine has
// at EL1 but whose values belong to the board (CurrentEL, the counter,
// MPIDR, the cache geometry) and cache maintenance are taken in the
// system-instruction hooks.
//
// The core is the board's, not only its instruction set:
//  - From SCTLR_EL3.M on, every fetch and data access goes through the
//    image's own translation tables (walked again at each TLBI ALLE3): an
//    invalid entry is a translation fault, a clear access flag an
//    access-flag fault, an execute from an execute-never block or a write
//    to a read-only one a permission fault. Device memory takes only
//    naturally aligned accesses, Normal memory any unless SCTLR_EL3.A is
//    set; with the MMU off every data access is Device-nGnRnE.
//  - While CPTR_EL3.TFP is set, the first FP/SIMD instruction traps (EC
//    0x07) into the vectors' lazy save and runs again once TFP is clear.
//  - SVC, SMC, BRK, undefined instructions and the aborts are taken as the
//    architecture classes them, into the image's vectors at VBAR_EL3 + 0x200
//    with ESR_EL3, ELR_EL3, FAR_EL3 and SPSR_EL3 set; the handlers return
//    with ERET, which the engine executes at EL1 from ELR_EL1 and SPSR_EL1,
//    kept equal to ELR_EL3 and SPSR_EL3.
//  - A wfi or wfe that no interrupt or event could ever end stops the run
//    as a parked core; a main that returns runs the exit sequence to its
//    final self-branch.
//  - The on-chip memory holds a fixed pseudo-random pattern wherever the
//    image loads nothing.
#pragma once

#include <cstdint>
#include <string>

#include "core/board.h"
#include "core/runner.h"
#include "image/elf_image.h"

namespace sim {

// Instructions are counted a translation block at a time, as each block
// starts; an access that faults is traced back to its instruction by
// decoding the block (the engine itself knows only the block).
//
// Board time of the instructions themselves: Clock::kInstructionsPerTick.
constexpr unsigned kInstructionsPerTick = Clock::kInstructionsPerTick;

struct ImageStats {
	uint64_t instructions = 0;
	uint64_t stackSize = 0;        // the EL3 stack the linker placed
	uint64_t stackBase = 0;        // its lowest address
	uint64_t deepestStack = 0;     // bytes of it ever written
	uint64_t exceptions = 0;       // exceptions taken into the image's vectors
	uint64_t fpTraps = 0;          // of them, the lazy FP trap
	uint64_t deviceAccesses = 0;
	uint64_t dccStatusReads = 0;   // MDCCSR_EL0 reads, a skipped poll's among them
	uint64_t pollTurnsSkipped = 0; // poll-loop turns made at once, not on the engine
};

// Loads image into the board's on-chip memory and runs it from its entry
// until the run stops, as runFirmware() does for the sandbox build. A
// board must exist.
RunOutcome runImage(const ElfImage &image, ImageStats &stats);

// The summary lines and the JSON member "image" of a run.
void imageReport(const ElfImage &image, const ImageStats &stats, Report &report);

} // namespace sim
