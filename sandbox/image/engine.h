// The instruction-set emulator under the image's core: Unicorn's A64 core
// as a Cortex-A72, its registers, hooks and stop. Only the image's rooms
// (sandbox/image/) see the engine; the engine's own core runs at EL1, and
// EL3 is carried out around it.
#pragma once

#include <unicorn/unicorn.h>

#include <cstdint>
#include <string>

#include "image/elf_image.h"

namespace sim {

// The engine's register of X<n> (n up to 30).
int xreg(unsigned n);

// An address in 8 hexadecimal digits, or 16 above 4 GiB.
std::string hex16(uint64_t v);
// "0xFFFC0E48 in main": an address of the image's code and its function.
std::string codeAt(const ElfImage &image, uint64_t pc);

// SPSR mode field values (M[3:0]).
constexpr uint64_t kSpsrModeMask = 0xF;
constexpr uint64_t kModeEl3h = 0xD, kModeEl3t = 0xC, kModeEl1h = 0x5, kModeEl1t = 0x4;
constexpr uint64_t kDaifMask = 0x3C0;

class Engine {
public:
	Engine();
	~Engine();
	Engine(const Engine &) = delete;
	Engine &operator=(const Engine &) = delete;

	uc_engine *uc() const { return uc_; }
	// A refusal of the engine is the image's: one line naming the step.
	void check(uc_err err, const char *what) const;

	uint64_t reg(int r) const
	{
		uint64_t v = 0;
		uc_reg_read(uc_, r, &v);
		return v;
	}
	void setReg(int r, uint64_t v) const { uc_reg_write(uc_, r, &v); }
	uint64_t pc() const { return reg(UC_ARM64_REG_PC); }
	// SPSR_EL1 as the engine's ERET at EL1 needs it for an SPSR_EL3 value:
	// a return to EL3h is one to EL1h, to EL3t one to EL1t.
	void mirrorSpsr(uint64_t spsrEl3) const;

	// Drops the code translated from [begin, end) (its hooks are compiled
	// into it). A page at a time: the engine drops a range only within the
	// mapping of its first page, and the code's pages are mapped one by one
	// (each has its own protection).
	void dropCode(uint64_t begin, uint64_t end) const
	{
		for (uint64_t page = begin & ~0xFFFULL; page < end; page += 0x1000)
			uc_ctl_remove_cache(uc_, page, page + 0x1000);
	}

	// The run stops at the end of the current translation block.
	void stop() const { uc_emu_stop(uc_); }

	// A hook over [begin, end] (begin 1, end 0: everywhere).
	uc_hook hook(int type, void *callback, void *user, uint64_t begin, uint64_t end, const char *what) const;
	uc_hook hookInsn(void *callback, void *user, int insn, const char *what) const;
	void unhook(uc_hook h) const { uc_hook_del(uc_, h); }

private:
	uc_engine *uc_ = nullptr;
};

} // namespace sim
