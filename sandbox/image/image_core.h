// The board's Cortex-A72 running the firmware image itself, instruction by
// instruction, on an embedded emulator of the A64 instruction set. Every
// device access goes to the board's bus, every system register and
// maintenance operation to the board's core model (counter, debug channel,
// cache state, interrupt controller's CPU interface), so both builds run on
// one board.
//
// The core is the board's, not only its instruction set, and is built in
// rooms of one job each (sandbox/image/):
//  - engine.*               the emulator, its registers and hooks (its types
//                           stay in these rooms: this header has none);
//  - run_state.h            what the rooms share while a run goes on;
//  - code_marks.*           what the hooks do at each word of the code;
//  - image_core.cpp         the run loop: the block hook (instruction time,
//                           parking, main's return), barriers and waits by
//                           address, the regime's changes between two runs
//                           of the engine;
//  - image_load.*           the on-chip memory as the boot ROM leaves it;
//  - memory.*               windows, data accesses, the stack's bounds;
//  - memory_faults.cpp      what a faulting access takes (the tables'
//                           verdict, alignment), the instruction it came from;
//  - tlb.*                  what the TLB holds, walks and invalidations,
//                           stale entries as hazards;
//  - exceptions.*           exception entry and syndromes;
//  - system_instructions.*  trapped system instructions, the lazy FP trap;
//  - waits.*                wfi/wfe, and the waits skipped exactly;
//  - run_control.*          a debugger's stops, steps, breakpoints and
//                           watchpoints (--gdb), over gdb_server.* (the
//                           remote protocol), gdb_packet.* (its framing)
//                           and gdb_socket.* (the connection);
//  - image_report.cpp       the image's summary line and JSON.
#pragma once

#include <cstdint>
#include <string>

#include "core/board.h"
#include "core/runner.h"
#include "image/elf_image.h"

namespace sim {

namespace gdb {
class Server;
}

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
	uint64_t tlbHazards = 0;       // accesses through a TLB entry its tables no longer give
	std::string firstTlbHazard;
};

// Loads image into the board's on-chip memory and runs it from its entry
// until the run stops, as runFirmware() does for the sandbox build. A
// board must exist. With a debugger's server, the core waits at its entry
// for the debugger, who then controls the run.
RunOutcome runImage(const ElfImage &image, ImageStats &stats, gdb::Server *debugger = nullptr);

// The summary lines and the JSON member "image" of a run.
void imageReport(const ElfImage &image, const ImageStats &stats, Report &report);

} // namespace sim
