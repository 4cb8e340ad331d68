#include "image/engine.h"

#include "core/config.h"
#include "core/sim_types.h"

namespace sim {

int xreg(unsigned n)
{
	return n < 29 ? UC_ARM64_REG_X0 + static_cast<int>(n) : (n == 29 ? UC_ARM64_REG_X29 : UC_ARM64_REG_X30);
}

std::string hex16(uint64_t v)
{
	return hex(v, v >> 32 != 0 ? 16 : 8);
}

std::string codeAt(const ElfImage &image, uint64_t pc)
{
	return hex16(pc) + " in " + image.functionAt(pc);
}

Engine::Engine()
{
	check(uc_open(UC_ARCH_ARM64, UC_MODE_ARM, &uc_), "open");
	check(uc_ctl_set_cpu_model(uc_, UC_CPU_ARM64_A72), "Cortex-A72 model");
	// The engine's own SCR_EL3 (the board's is the core model's): with RW
	// clear its EL1 counts as AArch32, so that every ERET of the image
	// would be an illegal return, setting PSTATE.IL.
	uc_arm64_cp_reg scr{1, 1, 3, 6, 0, 0};   // CRn 1, CRm 1, op0 3, op1 6, op2 0
	check(uc_reg_read(uc_, UC_ARM64_REG_CP_REG, &scr), "read its SCR_EL3");
	scr.val |= 1ULL << 10;
	check(uc_reg_write(uc_, UC_ARM64_REG_CP_REG, &scr), "set its SCR_EL3.RW");
}

Engine::~Engine()
{
	if (uc_ != nullptr)
		uc_close(uc_);
}

void Engine::check(uc_err err, const char *what) const
{
	if (err != UC_ERR_OK)
		throw ConfigError(std::string("--image: the instruction-set emulator: ") + what + ": " + uc_strerror(err));
}

void Engine::mirrorSpsr(uint64_t spsrEl3) const
{
	const uint64_t mode = spsrEl3 & kSpsrModeMask;
	const uint64_t el1 = mode == kModeEl3h ? kModeEl1h : mode == kModeEl3t ? kModeEl1t : mode;
	uc_arm64_cp_reg cp{4, 0, 3, 0, 0, (spsrEl3 & ~kSpsrModeMask) | el1};   // SPSR_EL1: op0 3, op1 0, CRn 4, CRm 0, op2 0
	uc_reg_write(uc_, UC_ARM64_REG_CP_REG, &cp);
}

uc_hook Engine::hook(int type, void *callback, void *user, uint64_t begin, uint64_t end, const char *what) const
{
	uc_hook h;
	check(uc_hook_add(uc_, &h, type, callback, user, begin, end), what);
	return h;
}

uc_hook Engine::hookInsn(void *callback, void *user, int insn, const char *what) const
{
	uc_hook h;
	check(uc_hook_add(uc_, &h, UC_HOOK_INSN, callback, user, 1, 0, insn), what);
	return h;
}

} // namespace sim
