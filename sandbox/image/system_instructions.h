// The image's system instructions on the board's core model, and the lazy
// FP trap.
//
// The engine's core runs at EL1: its EL3 registers, the debug channel, the
// GIC's CPU interface and the EL3 TLB invalidations are undefined there and
// reach the interrupt hook, which carries them out (decoded once, by their
// word) and steps past them. Registers the engine has at EL1 but whose
// values belong to the board (CurrentEL, the counter, MPIDR, the cache
// geometry, DAIF) and the cache maintenance are taken in the MRS, MSR and
// SYS hooks. A write that changes the translation regime or the FP trap
// stops the engine, so that the change applies from the next instruction.
//
// While CPTR_EL3.TFP is set, the first FP/SIMD instruction is not run but
// trapped, at itself (EC 0x07), into the vectors' lazy save; it runs again
// once TFP is clear.
#pragma once

#include <cstdint>
#include <vector>

#include "core/board.h"
#include "image/code_marks.h"
#include "image/exceptions.h"
#include "image/memory.h"
#include "image/run_state.h"
#include "image/tlb.h"

namespace sim {

class Waits;

class SystemInstructions {
public:
	SystemInstructions(Board &board, RunState &run, Memory &memory, Tlb &tlb, Exceptions &exceptions, Waits &waits,
			   const CodeMarks &marks);
	// Adds the engine's hooks.
	void hook();
	// The FP trap's hook as CPTR_EL3 has it now.
	void syncFpTrap();

private:
	// Carries out a trapped MRS/MSR/SYS; false when the core would take it
	// as undefined.
	bool carryOut(const SysInstruction &ins);
	// The instruction at pc, if it is a system instruction (decoded once).
	bool trapped(uint64_t pc, SysInstruction &ins);
	void meterSys(bool read, KovSysReg r)
	{
		if (run_.meter)
			run_.meterAt(read ? CoreAccess::SysRead : CoreAccess::SysWrite, r, run_.engine().pc());
	}

	static void onInterrupt(uc_engine *, uint32_t intno, void *self);
	static uint32_t onMrs(uc_engine *, uc_arm64_reg reg, const uc_arm64_cp_reg *cp, void *self);
	static uint32_t onMsr(uc_engine *, uc_arm64_reg reg, const uc_arm64_cp_reg *cp, void *self);
	static uint32_t onSys(uc_engine *, uc_arm64_reg reg, const uc_arm64_cp_reg *cp, void *self);
	static void onFpCheck(uc_engine *, uint64_t addr, uint32_t, void *self);

	Board &board_;
	RunState &run_;
	Memory &memory_;
	Tlb &tlb_;
	Exceptions &exceptions_;
	Waits &waits_;
	const CodeMarks &marks_;
	bool fpTrap_ = false;   // CPTR_EL3.TFP as the hooks have it
	uc_hook fpHook_ = 0;
	// By word of the on-chip memory: 0 not decoded yet, -1 none, else
	// index + 1 into traps_. The code is not written once loaded (as the
	// FP marks assume).
	std::vector<int32_t> trapIndex_ = std::vector<int32_t>(Board::kOcmSize / 4, 0);
	std::vector<SysInstruction> traps_;
};

} // namespace sim
