// Exception entry as the Cortex-A72 makes it at EL3: the class and
// syndrome in ESR_EL3 (Arm ARM D13.2.37), ELR_EL3, FAR_EL3 for aborts,
// SPSR_EL3 from PSTATE, every mask set, and the vector of the current EL
// with the stack pointer in use (VBAR_EL3 + 0x000 with SP_EL0, + 0x200 with
// SP_EL3). The handler's ERET is the engine's, at EL1, from ELR_EL1 and
// SPSR_EL1, which are kept equal to ELR_EL3 and SPSR_EL3.
#pragma once

#include <cstdint>
#include <string>

#include "core/board.h"
#include "image/image_core.h"
#include "image/run_state.h"

namespace sim {

// Exception classes, fault status codes and syndrome bits.
constexpr unsigned kEcUnknown = 0x00;
constexpr unsigned kEcFpAccess = 0x07;
constexpr unsigned kEcSvc = 0x15;
constexpr unsigned kEcHvc = 0x16;
constexpr unsigned kEcSmc = 0x17;
constexpr unsigned kEcInstructionAbort = 0x21;
constexpr unsigned kEcPcAlignment = 0x22;
constexpr unsigned kEcDataAbort = 0x25;
constexpr unsigned kEcSpAlignment = 0x26;
constexpr unsigned kEcBrk = 0x3C;
constexpr uint32_t kFscExternal = 0x10;
constexpr uint32_t kFscAlignment = 0x21;
constexpr uint32_t kIssWnR = 1U << 6;
// An A64 instruction trapped by CPTR_EL3.TFP: CV 1, COND 0b1110.
constexpr uint32_t kIssFpTrap = (1U << 24) | (0xEU << 20);

class Memory;

class Exceptions {
public:
	Exceptions(Board &board, RunState &run, ImageStats &stats, const ElfImage &image, Memory &memory)
		: board_(board), run_(run), stats_(stats), image_(image), memory_(memory)
	{
	}

	// Enters the image's synchronous vector.
	void take(const Exception &e);
	// The exception an instruction the engine would not run raises: an
	// exception-generating instruction, one that is undefined, or a fetch
	// from a PC that is not word-aligned. intno is the engine's.
	void instruction(uint32_t intno, uint64_t pc);

	// The last exception taken but the lazy FP trap, for the run's end.
	const std::string &last() const { return last_; }
	std::string where(uint64_t pc) const { return codeAt(image_, pc); }

private:
	Board &board_;
	RunState &run_;
	ImageStats &stats_;
	const ElfImage &image_;
	Memory &memory_;
	std::string last_;
};

} // namespace sim
