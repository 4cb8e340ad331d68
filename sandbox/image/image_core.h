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
// system-instruction hooks. Exceptions the board would take (an abort
// from a device, an undefined instruction) enter the image's own vector
// table at VBAR_EL3; its handlers return with ERET, which the engine
// executes at EL1 from ELR_EL1 and SPSR_EL1, kept equal to ELR_EL3 and
// SPSR_EL3. The engine executes FP/SIMD at EL1 whatever CPACR_EL1 says, so
// the lazy FP trap of CPTR_EL3.TFP is never taken: FP runs at once.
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
// Board time of the instructions themselves: a core clock of 1.2 GHz
// against the generic timer's 100 MHz, two instructions a cycle (the
// Cortex-A72 issues up to three), so 24 instructions a counter tick.
constexpr unsigned kInstructionsPerTick = 24;

struct ImageStats {
	uint64_t instructions = 0;
	uint64_t stackSize = 0;        // the EL3 stack the linker placed
	uint64_t stackBase = 0;        // its lowest address
	uint64_t deepestStack = 0;     // bytes of it ever written
	uint64_t exceptions = 0;       // exceptions taken into the image's vectors
	uint64_t deviceAccesses = 0;
};

// Loads image into the board's on-chip memory and runs it from its entry
// until the run stops, as runFirmware() does for the sandbox build. A
// board must exist.
RunOutcome runImage(const ElfImage &image, ImageStats &stats);

// The summary lines and the JSON member "image" of a run.
void imageReport(const ElfImage &image, const ImageStats &stats, Report &report);

} // namespace sim
