#include "core/core.h"

#include "core/system_counter.h"

namespace sim {

namespace {

// SCTLR_EL3 bits that read as one whatever is written (Armv8.0).
constexpr uint64_t kSctlrEl3Res1 = 0x30C50830ULL;

// Cache geometry of the Cortex-A72 in this SoC, CCSIDR_EL1 per CSSELR_EL1:
// L1 data 32 KiB 2-way, L1 instruction 48 KiB 3-way, L2 1 MiB 16-way, all
// with 64-byte lines.
constexpr uint64_t kCcsidrL1D = (0x7ULL << 28) | (255ULL << 13) | (1ULL << 3) | 2ULL;
constexpr uint64_t kCcsidrL1I = (0x2ULL << 28) | (255ULL << 13) | (2ULL << 3) | 2ULL;
constexpr uint64_t kCcsidrL2 = (0x7ULL << 28) | (1023ULL << 13) | (15ULL << 3) | 2ULL;
// Level 1 separate I/D, level 2 unified, LoUU 1, LoC 2, LoUIS 1.
constexpr uint64_t kClidr = 0x0A200023ULL;

} // namespace

Core::Core(Clock &clock, DebugChannel &dcc) : clock_(clock), dcc_(dcc)
{
	regs_[KOV_SYSREG_MPIDR_EL1] = 0x80000000ULL;       // core 0 of cluster 0
	regs_[KOV_SYSREG_MIDR_EL1] = 0x410FD083ULL;        // Arm Cortex-A72 r0p3
	regs_[KOV_SYSREG_CURRENTEL] = 3ULL << 2;           // EL3
	regs_[KOV_SYSREG_SCTLR_EL3] = 0x100DULL | kSctlrEl3Res1;
	regs_[KOV_SYSREG_DAIF] = 0x3C0ULL & ~0x100ULL;     // SError unmasked by start-up
	regs_[KOV_SYSREG_CNTFRQ_EL0] = kTicksPerSecond;
	regs_[KOV_SYSREG_CLIDR_EL1] = kClidr;
	regs_[KOV_SYSREG_CPUACTLR_EL1] = 0x00001000080CA000ULL;
	regs_[KOV_SYSREG_CPUECTLR_EL1] = 0x40ULL;
	regs_[KOV_SYSREG_SCR_EL3] = 0xC0EULL;
	regs_[KOV_SYSREG_ICC_IAR0_EL1] = 1023ULL;          // spurious: nothing pending
}

const char *Core::regName(KovSysReg reg)
{
	static const char *const names[] = {
#define KOV_SYSREG_NAME(name) #name,
		KOV_SYSREG_LIST(KOV_SYSREG_NAME)
#undef KOV_SYSREG_NAME
	};
	return reg < KOV_SYSREG_COUNT ? names[reg] : "?";
}

uint64_t Core::read(KovSysReg reg)
{
	if (reg == KOV_SYSREG_CNTPCT_EL0) {
		counterReads_++;
		const uint64_t t = clock_.pollCounter();
		prevCount_ = lastCount_;
		lastCount_ = counter_ != nullptr ? counter_->count(t) : t;
		if (marked_) {
			marked_ = false;
			firstAfterMark_ = lastCount_;
		}
		return lastCount_;
	}
	clock_.spend(Clock::kSysRegTicks);
	if (handlers_[reg].read)
		return handlers_[reg].read();
	switch (reg) {
	case KOV_SYSREG_MDCCSR_EL0:
		return dcc_.status();
	case KOV_SYSREG_DBGDTRRX_EL0:
		return dcc_.readRx();
	case KOV_SYSREG_CCSIDR_EL1:
		switch (regs_[KOV_SYSREG_CSSELR_EL1] & 0xF) {
		case 0: return kCcsidrL1D;
		case 1: return kCcsidrL1I;
		case 2: return kCcsidrL2;
		default: return 0;
		}
	default:
		return regs_[reg];
	}
}

void Core::write(KovSysReg reg, uint64_t value)
{
	clock_.spend(Clock::kSysRegTicks);
	if (reg == KOV_SYSREG_DBGDTRTX_EL0) {
		dcc_.writeTx(static_cast<uint32_t>(value));
		return;
	}
	// A part's register may refuse the write (an undefined instruction
	// stops the run): only a write that was taken is logged.
	if (handlers_[reg].write) {
		handlers_[reg].write(value);
		log_.push_back({clock_.now(), CoreOp::SysRegWrite, static_cast<int>(reg), value});
		return;
	}
	log_.push_back({clock_.now(), CoreOp::SysRegWrite, static_cast<int>(reg), value});
	switch (reg) {
	case KOV_SYSREG_SCTLR_EL3:
		regs_[reg] = value | kSctlrEl3Res1;
		break;
	case KOV_SYSREG_CNTPCT_EL0:
	case KOV_SYSREG_MPIDR_EL1:
	case KOV_SYSREG_MIDR_EL1:
	case KOV_SYSREG_CURRENTEL:
	case KOV_SYSREG_CCSIDR_EL1:
	case KOV_SYSREG_CLIDR_EL1:
	case KOV_SYSREG_MDCCSR_EL0:
		return;  // read-only
	default:
		regs_[reg] = value;
		break;
	}
	written(reg);
}

void Core::barrier(KovBarrier kind)
{
	clock_.spend(Clock::kSysRegTicks);
	log_.push_back({clock_.now(), CoreOp::Barrier, static_cast<int>(kind), 0});
}

void Core::cacheOp(KovCacheOp op, uint64_t operand)
{
	clock_.spend(Clock::kSysRegTicks);
	log_.push_back({clock_.now(), CoreOp::Maintenance, static_cast<int>(op), operand});
	if (cacheOps_)
		cacheOps_(op, operand);
}

} // namespace sim
