#include "image/system_instructions.h"

#include "image/waits.h"

namespace sim {

namespace {

constexpr uint64_t kCptrTfp = 1ULL << 10;
constexpr uint32_t kIntUndefined = 1;

} // namespace

SystemInstructions::SystemInstructions(Board &board, RunState &run, Memory &memory, Tlb &tlb, Exceptions &exceptions,
				       Waits &waits, const CodeMarks &marks)
	: board_(board), run_(run), memory_(memory), tlb_(tlb), exceptions_(exceptions), waits_(waits), marks_(marks)
{
}

void SystemInstructions::hook()
{
	Engine &en = run_.engine();
	en.hook(UC_HOOK_INTR, reinterpret_cast<void *>(onInterrupt), this, 1, 0, "interrupt hook");
	en.hookInsn(reinterpret_cast<void *>(onMrs), this, UC_ARM64_INS_MRS, "MRS hook");
	en.hookInsn(reinterpret_cast<void *>(onMsr), this, UC_ARM64_INS_MSR, "MSR hook");
	en.hookInsn(reinterpret_cast<void *>(onSys), this, UC_ARM64_INS_SYS, "SYS hook");
}

void SystemInstructions::syncFpTrap()
{
	const bool trap = (board_.core.peek(KOV_SYSREG_CPTR_EL3) & kCptrTfp) != 0;
	if (trap == fpTrap_)
		return;
	fpTrap_ = trap;
	if (trap)
		fpHook_ = run_.engine().hook(UC_HOOK_CODE, reinterpret_cast<void *>(onFpCheck), this, Board::kOcmBase,
					     memory_.dataBase() - 1, "FP trap hook");
	else
		run_.engine().unhook(fpHook_);
}

bool SystemInstructions::carryOut(const SysInstruction &ins)
{
	const SysTarget t = sysTarget(ins.enc, ins.read);
	Core &c = board_.core;
	Engine &en = run_.engine();
	const int rt = ins.rt == 31 ? -1 : xreg(ins.rt);
	const uint64_t value = (ins.read || rt < 0) ? 0 : en.reg(rt);
	switch (t.kind) {
	case SysTarget::CoreReg:
		if (ins.enc.op0 == 1)
			return false;
		meterSys(ins.read, t.reg);
		if (ins.read) {
			const uint64_t v = c.read(t.reg);
			if (rt >= 0)
				en.setReg(rt, v);
			return true;
		}
		if (t.reg == KOV_SYSREG_SCTLR_EL3) {
			const uint64_t changed = c.peek(t.reg) ^ value;
			if ((changed & kSctlrRegime) != 0)
				run_.sync = true;
			if ((changed & kSctlrM) != 0)
				run_.refill = true;
		}
		if (t.reg == KOV_SYSREG_CPTR_EL3 && ((value & kCptrTfp) != 0) != fpTrap_)
			run_.sync = true;
		c.write(t.reg, value);
		if (t.reg == KOV_SYSREG_ELR_EL3)
			en.setReg(UC_ARM64_REG_ELR_EL1, value);
		else if (t.reg == KOV_SYSREG_SPSR_EL3)
			en.mirrorSpsr(value);
		return true;
	case SysTarget::OwnReg:
		if (ins.read) {
			if (rt >= 0)
				en.setReg(rt, run_.own(t.own));
		} else {
			run_.setOwn(t.own, value);
		}
		return true;
	case SysTarget::CacheOp:
		if (ins.read)
			return false;
		c.cacheOp(t.op, value);
		// The TLBs hold nothing across an invalidation: the tables are
		// walked again.
		if (t.op == KOV_CACHEOP_TLBI_ALLE3 && memory_.mmuOn())
			run_.sync = run_.refill = true;
		return true;
	case SysTarget::Tlbi:
		if (!memory_.mmuOn())
			return true;
		if (t.tlbAll) {
			run_.sync = run_.refill = true;
		} else {
			// Xt holds VA[55:12] in its bits 43:0.
			tlb_.invalidate((value & 0xFFFFFFFFFFFULL) << 12);
			run_.sync = true;   // the code's protections follow the TLB
		}
		return true;
	default:
		return false;
	}
}

bool SystemInstructions::trapped(uint64_t pc, SysInstruction &ins)
{
	const uint64_t off = memory_.physical(pc) - Board::kOcmBase;
	uint32_t word;
	if (off >= Board::kOcmSize)
		return memory_.codeWord(pc, word) && decodeSystem(word, ins);
	int32_t &entry = trapIndex_[off / 4];
	if (entry == 0) {
		entry = -1;
		if (memory_.codeWord(pc, word) && decodeSystem(word, ins)) {
			traps_.push_back(ins);
			entry = static_cast<int32_t>(traps_.size());
		}
	}
	if (entry < 0)
		return false;
	ins = traps_[static_cast<size_t>(entry) - 1];
	return true;
}

void SystemInstructions::onInterrupt(uc_engine *uc, uint32_t intno, void *self)
{
	auto *s = static_cast<SystemInstructions *>(self);
	RunState &run = s->run_;
	// An access earlier in this block faulted, or the run ended there: the
	// core takes that exception first, or stops, and never comes here.
	if (run.over()) {
		uc_emu_stop(uc);
		return;
	}
	const uint64_t pc = run.engine().pc();
	try {
		SysInstruction ins;
		if (intno == kIntUndefined && s->trapped(pc, ins) && s->carryOut(ins)) {
			if (ins.read && run.skipWaits && sysTarget(ins.enc, true).reg == KOV_SYSREG_MDCCSR_EL0)
				s->waits_.skipPoll(pc, ins);
			// A change of the translation regime or of the FP trap takes
			// effect from the next instruction on: the engine stops first.
			// (Writing the PC here would cancel the stop.)
			if (run.sync) {
				run.resume = pc + 4;
				uc_emu_stop(uc);
			} else {
				run.engine().setReg(UC_ARM64_REG_PC, pc + 4);
			}
			return;
		}
		s->exceptions_.instruction(intno, pc);
	} catch (const RunStop &stop) {
		// A model that refuses the register (the GIC's CPU interface while
		// it is off) makes the instruction undefined.
		if (stop.reason == StopReason::Undefined)
			s->exceptions_.take({kEcUnknown, 0, 0, pc, stop.message});
		else
			run.end(stop);
	} catch (...) {
		run.keepError();
	}
}

// Registers the engine itself executes at EL1 but whose values are the
// board's: the hook carries them out and skips the instruction. Anything
// else is left to the engine (and, when undefined there, to onInterrupt).
uint32_t SystemInstructions::onMrs(uc_engine *, uc_arm64_reg reg, const uc_arm64_cp_reg *cp, void *self)
{
	auto *s = static_cast<SystemInstructions *>(self);
	RunState &run = s->run_;
	if (run.over())
		return 0;
	const SysTarget t = sysTarget({cp->op0, cp->op1, cp->crn, cp->crm, cp->op2}, true);
	if (t.kind != SysTarget::CoreReg)
		return 0;
	switch (t.reg) {
	case KOV_SYSREG_CURRENTEL: case KOV_SYSREG_CNTPCT_EL0: case KOV_SYSREG_CNTFRQ_EL0: case KOV_SYSREG_MPIDR_EL1:
	case KOV_SYSREG_MIDR_EL1: case KOV_SYSREG_CLIDR_EL1: case KOV_SYSREG_CSSELR_EL1: case KOV_SYSREG_CCSIDR_EL1:
	case KOV_SYSREG_DAIF: case KOV_SYSREG_PMCR_EL0:
		break;
	default:
		return 0;
	}
	run.guarded([&] {
		s->meterSys(true, t.reg);
		uint64_t v = s->board_.core.read(t.reg);
		if (t.reg == KOV_SYSREG_CNTPCT_EL0 && run.skipWaits)
			v = s->waits_.runDelay(run.engine().pc(), reg, v);
		if (reg != UC_ARM64_REG_XZR && reg != UC_ARM64_REG_INVALID)
			run.engine().setReg(reg, v);
	});
	return 1;
}

uint32_t SystemInstructions::onMsr(uc_engine *, uc_arm64_reg, const uc_arm64_cp_reg *cp, void *self)
{
	auto *s = static_cast<SystemInstructions *>(self);
	RunState &run = s->run_;
	if (run.over())
		return 1;   // the rest of the block has no effect
	const SysTarget t = sysTarget({cp->op0, cp->op1, cp->crn, cp->crm, cp->op2}, false);
	if (t.kind != SysTarget::CoreReg)
		return 0;
	switch (t.reg) {
	case KOV_SYSREG_CNTFRQ_EL0: case KOV_SYSREG_CSSELR_EL1: case KOV_SYSREG_DAIF: case KOV_SYSREG_PMCR_EL0:
		break;
	default:
		return 0;
	}
	run.guarded([&] {
		s->meterSys(false, t.reg);
		s->board_.core.write(t.reg, cp->val);
	});
	return 1;
}

uint32_t SystemInstructions::onSys(uc_engine *, uc_arm64_reg, const uc_arm64_cp_reg *cp, void *self)
{
	auto *s = static_cast<SystemInstructions *>(self);
	RunState &run = s->run_;
	if (run.over())
		return 0;
	const SysTarget t = sysTarget({cp->op0, cp->op1, cp->crn, cp->crm, cp->op2}, false);
	if (t.kind != SysTarget::CacheOp || t.op == KOV_CACHEOP_TLBI_ALLE3)
		return 0;   // the EL3 TLB invalidations are undefined at EL1: onInterrupt takes them
	run.guarded([&] { s->board_.core.cacheOp(t.op, cp->val); });
	return 1;
}

void SystemInstructions::onFpCheck(uc_engine *, uint64_t addr, uint32_t, void *self)
{
	auto *s = static_cast<SystemInstructions *>(self);
	if (s->run_.over() || s->marks_.at(addr) != kFp || !s->fpTrap_)
		return;
	s->exceptions_.take({kEcFpAccess, kIssFpTrap, 0, addr, "CPTR_EL3.TFP set"});
}

} // namespace sim
