#include "image/exceptions.h"

#include "image/memory.h"
#include "image/run_control.h"

namespace sim {

namespace {

constexpr uint64_t kEsrIl = 1ULL << 25;   // a 32-bit instruction
constexpr uint64_t kScrSmd = 1ULL << 7, kScrHce = 1ULL << 8;
constexpr uint64_t kPstateSp = 1;          // SPSel: SP_ELx in use
// The engine's interrupt numbers (those its A64 core raises).
constexpr uint32_t kIntUndefined = 1, kIntSvc = 2, kIntHvc = 11, kIntSmc = 13;

const char *className(unsigned ec)
{
	switch (ec) {
	case kEcDataAbort: return "data abort";
	case kEcInstructionAbort: return "instruction abort";
	case kEcFpAccess: return "trapped FP/SIMD access";
	case kEcSvc: return "supervisor call";
	case kEcHvc: return "hypervisor call";
	case kEcSmc: return "secure monitor call";
	case kEcBrk: return "breakpoint";
	case kEcPcAlignment: return "PC alignment fault";
	case kEcSpAlignment: return "SP alignment fault";
	default: return "undefined instruction";
	}
}

} // namespace

void Exceptions::take(const Exception &e)
{
	Core &c = board_.core;
	Engine &en = run_.engine();
	const uint64_t vbar = c.peek(KOV_SYSREG_VBAR_EL3);
	const bool withFar = e.ec == kEcDataAbort || e.ec == kEcInstructionAbort || e.ec == kEcPcAlignment;
	const std::string what = std::string(className(e.ec)) + " (EC " + hex(e.ec, 2) + ", ELR " + where(e.elr) +
				 (withFar ? ", FAR " + hex16(e.far) : "") + "): " + e.what;
	if (vbar < Board::kOcmBase || vbar >= Board::kOcmBase + Board::kOcmSize) {
		run_.end({StopReason::Halted, "core halted: a " + what + ", taken before VBAR_EL3 pointed at the vectors"});
		return;
	}
	const uint64_t pstate = run_.engine().reg(UC_ARM64_REG_PSTATE);
	const bool spEl0 = (pstate & kPstateSp) == 0;
	const uint64_t vector = vbar + (spEl0 ? 0x000 : 0x200);
	if (e.ec == kEcInstructionAbort && e.elr == vector) {
		// The vector itself cannot be fetched: the core would take this
		// abort again and again, running nothing.
		run_.end({StopReason::Halted, "core halted: the vector at " + hex16(vector) + " cannot be fetched: " + what});
		return;
	}
	stats_.exceptions++;
	if (e.ec == kEcFpAccess)
		stats_.fpTraps++;
	else
		last_ = what;
	const uint64_t spsr = (pstate & ~kSpsrModeMask) | (spEl0 ? kModeEl3t : kModeEl3h);
	c.poke(KOV_SYSREG_ESR_EL3, (uint64_t{e.ec} << 26) | kEsrIl | e.iss);
	c.poke(KOV_SYSREG_ELR_EL3, e.elr);
	c.poke(KOV_SYSREG_SPSR_EL3, spsr);
	if (withFar)
		run_.setOwn(ImageReg::FarEl3, e.far);
	en.setReg(UC_ARM64_REG_ELR_EL1, e.elr);
	en.mirrorSpsr(spsr);
	if (spEl0) {
		// Entry selects SP_EL3 (the engine's SP_EL1); the banked copies are
		// the engine's own, which its ERET restores from.
		const uint64_t sp0 = en.reg(UC_ARM64_REG_SP);
		const uint64_t sp3 = en.reg(UC_ARM64_REG_SP_EL1);
		en.setReg(UC_ARM64_REG_PSTATE, (pstate & ~kSpsrModeMask) | kModeEl1h | kDaifMask);
		en.setReg(UC_ARM64_REG_SP_EL0, sp0);
		en.setReg(UC_ARM64_REG_SP, sp3);
	} else {
		en.setReg(UC_ARM64_REG_PSTATE, pstate | kDaifMask);
	}
	en.setReg(UC_ARM64_REG_PC, vector);
	if (run_.control != nullptr)
		run_.control->exceptionTaken(e);
}

// The engine reports an SVC, HVC or SMC with the PC past it, anything else
// at the instruction.
void Exceptions::instruction(uint32_t intno, uint64_t pc)
{
	const uint64_t at = intno == kIntSvc || intno == kIntHvc || intno == kIntSmc ? pc - 4 : pc;
	if ((at & 3) != 0 && intno == kIntUndefined) {
		// A branch to an address that is not word-aligned: the fetch there
		// faults on the PC's alignment.
		take({kEcPcAlignment, 0, at, at, "fetch from " + hex16(at) + ", not word-aligned"});
		return;
	}
	uint32_t word = 0;
	if (!memory_.codeWord(at, word)) {
		run_.end({StopReason::Halted, "core halted: the emulator raised its exception " + std::to_string(intno) + " at " +
						      where(at) + ", outside the image's code"});
		return;
	}
	const uint64_t scr = board_.core.peek(KOV_SYSREG_SCR_EL3);
	const std::string quoted = "the instruction " + hex(word);
	unsigned imm = 0;
	switch (decodeGenerate(word, imm)) {
	case Generate::Svc:
		take({kEcSvc, imm, 0, at + 4, quoted + " (SVC #" + std::to_string(imm) + ") at " + where(at)});
		return;
	case Generate::Smc:
		if ((scr & kScrSmd) == 0) {
			take({kEcSmc, imm, 0, at + 4, quoted + " (SMC #" + std::to_string(imm) + ") at " + where(at)});
			return;
		}
		break;
	case Generate::Hvc:
		if ((scr & kScrHce) != 0) {
			take({kEcHvc, imm, 0, at + 4, quoted + " (HVC #" + std::to_string(imm) + ") at " + where(at)});
			return;
		}
		break;
	case Generate::Brk:
		take({kEcBrk, imm, 0, at, quoted + " (BRK #" + std::to_string(imm) + ")"});
		return;
	case Generate::Hlt:   // halting debug is off: HLT is undefined
	case Generate::None:
		break;
	}
	if (intno != kIntUndefined && decodeGenerate(word, imm) == Generate::None) {
		run_.end({StopReason::Halted, "core halted: the emulator raised its exception " + std::to_string(intno) + " at " +
						      where(at) + " (" + quoted + "), which this core does not model"});
		return;
	}
	std::string what = quoted;
	SysInstruction ins;
	if (decodeSystem(word, ins))
		what += " (" + sysName(ins) + ")";
	take({kEcUnknown, 0, 0, at, what});
}

} // namespace sim
