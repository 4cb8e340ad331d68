// The image core's memory: the engine's map of the physical space, every
// data access through the board's bus or the on-chip memory, and the
// translation regime's verdict on each (the TLB's translation, the memory
// type's alignment rule, permissions, the stack's bounds).
//
//  - The code's pages are the engine's RAM, reached without a callback:
//    the tables' verdict on each page is its protection there. Everything
//    else up to the top of the 44-bit physical space is reached through
//    callbacks (windows), translated by the TLB when the MMU is on: the on-
//    chip memory past the code (data, stack, tables), the DDR and the
//    device models. An address nothing claims is the bus's external abort.
//  - Device memory takes only naturally aligned accesses, Normal memory any
//    unless SCTLR_EL3.A is set; exclusives and acquire/release need their
//    alignment in any memory; with the MMU off every data access is to
//    Device-nGnRnE memory. While SCTLR_EL3.SA is set, an access whose base
//    is SP takes the SP alignment fault when SP is not 16-byte aligned.
//  - The engine knows only the translation block an access came from: the
//    instruction that made it is found by decoding the block's loads and
//    stores against the registers (findAccess), so ELR names it exactly.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/board.h"
#include "image/image_core.h"
#include "image/image_load.h"
#include "image/run_state.h"
#include "image/tlb.h"

namespace sim {

class RunControl;
class Waits;

// The bits of SCTLR_EL3 the translation regime follows (Memory::sync):
// the MMU, strict alignment, SP alignment, write implies execute-never.
constexpr uint64_t kSctlrM = 1ULL << 0, kSctlrA = 1ULL << 1, kSctlrSa = 1ULL << 3, kSctlrWxn = 1ULL << 19;
constexpr uint64_t kSctlrRegime = kSctlrM | kSctlrA | kSctlrSa | kSctlrWxn;
// The board's physical address space: the core's 44 bits.
constexpr uint64_t kAddressSpace = 1ULL << kCorePaBits;

class Memory {
public:
	Memory(Board &board, RunState &run, ImageStats &stats, const ElfImage &image, uint8_t *ocm,
	       const ImageLayout &layout, Tlb &tlb, Waits &waits);
	~Memory();
	Memory(const Memory &) = delete;
	Memory &operator=(const Memory &) = delete;

	// Maps the physical space into the engine, once.
	void map();
	// The translation regime SCTLR_EL3 and the TLB give now, applied to
	// the engine's protections and hooks; false when the run ended (a
	// setting this core cannot follow).
	bool sync(uint64_t sctlr);

	// A new run of the engine: no half of a 64-bit access is pending.
	void startRun() { wide_.parts = 0; }

	bool mmuOn() const { return mmuOn_; }
	uint64_t dataBase() const { return layout_.dataBase; }
	// The instruction word at va of the image's code, read where the
	// translation puts it; false outside the code.
	bool codeWord(uint64_t va, uint32_t &word);
	uint64_t physical(uint64_t va);

	// The instruction of the current block that made the access at addr.
	bool findAccess(uint64_t addr, uint64_t &pc, MemAccess &m, uint64_t &ea);
	uint64_t accessPc(uint64_t addr);

	// The alignment fault of an exclusive or acquire/release about to run
	// at pc, if it has one: the core checks them in any memory.
	bool orderedFault(uint64_t pc, Exception &e);

	// A block starts that may reach memory through SP (spAccess), and that
	// may move SP off its alignment first (spMoves): its accesses are
	// checked one by one when SP can be, or is, misaligned.
	void blockStarts(bool spAccess, bool spMoves)
	{
		spBlock_ = spAccess && spCheck_ && (spMoves || (run_.engine().reg(UC_ARM64_REG_SP) & 15) != 0);
	}

	// A debugger's watchpoints (run control), when it has set any, and the
	// span [watchLo, watchHi) they cover: an access there is checked.
	RunControl *watch = nullptr;
	uint64_t watchLo = 0, watchHi = 0;

	std::string where(uint64_t pc) const { return codeAt(image_, pc); }

private:
	struct Window {
		Memory *memory;
		uint64_t base;
		bool ocm;
		bool direct;   // the on-chip memory's, translated as it stands
	};

	void protectCode();
	void hookAccesses();
	// The physical address of a data access to va through a window, or
	// false after the fault it takes.
	bool dataTarget(uint64_t va, bool write, uint64_t &pa, MemType &type)
	{
		pa = va;
		accessVa_ = va;
		type = MemType::Device;
		if (!mmuOn_)
			return true;
		const Translation *t = tlb_.translate(va);
		if (t != nullptr && t->kind == Translation::Valid && !(write && t->readOnly)) {
			pa = t->pa + (va - t->va);
			type = memType(*t);
			return true;
		}
		return refused(t, va, write);
	}
	static MemType memType(const Translation &t)
	{
		return t.device ? MemType::Device : t.writeBack ? MemType::WriteBack : MemType::NonCacheable;
	}
	// The code address of the access or instruction being made, for the
	// data cache's hazards.
	uint64_t hazardPc();
	__attribute__((noinline, cold)) bool refused(const Translation *t, uint64_t va, bool write);
	// The fault the tables give an access to va (t its entry, or nullptr
	// past the input space); false when they let it through.
	bool tableFault(const Translation *t, uint64_t va, bool fetch, bool write, uint32_t &fsc, std::string &what) const;
	bool isDevice(uint64_t pa) const
	{
		for (auto [base, size] : devices_)
			if (pa - base < size)
				return true;
		return false;
	}
	// Device memory: every data access before the MMU is on, and where the
	// tables say so.
	bool deviceMemory(uint64_t va);
	void dataAbort(uint32_t fsc, uint64_t va, bool write, const std::string &what);
	void alignmentFault(uint64_t va, unsigned bits, bool write);
	// SP alignment, checked before the access's translation.
	bool spMisaligned(uint64_t va)
	{
		return spBlock_ && (run_.engine().reg(UC_ARM64_REG_SP) & 15) != 0 && spAccess(va);
	}
	__attribute__((noinline, cold)) bool spAccess(uint64_t va);
	// A watchpoint stops the core before this access.
	bool watched(uint64_t va, unsigned size, bool write)
	{
		return watch != nullptr && va < watchHi && va + size > watchLo && watchHit(va, size, write);
	}
	__attribute__((noinline, cold)) bool watchHit(uint64_t va, unsigned size, bool write);
	void deviceStop(const RunStop &stop, uint64_t va, bool write);
	void invalidAccess(uc_mem_type type, uint64_t va);

	// The data accesses through the windows: through the data caches
	// where the memory type and SCTLR_EL3.C say so (CoreMemory).
	uint64_t mmioRead(uint64_t va, uint64_t pa, unsigned size, MemType type);
	void mmioWrite(uint64_t pa, unsigned size, uint64_t value, MemType type);
	void wideAccess(uint64_t va, uint64_t pa, bool write, uint64_t value);
	uint64_t ocmRead(uint64_t pa, unsigned size, MemType type);
	void ocmWrite(uint64_t pa, unsigned size, uint64_t value, MemType type);
	void stackGuard(uint64_t pa, bool write);
	void meterBus(unsigned size, bool write, uint64_t va, uint64_t pa)
	{
		if (run_.meter)
			meterDevice(size, write, va, pa);
	}
	void meterDevice(unsigned size, bool write, uint64_t va, uint64_t pa);

	static uint64_t onMmioRead(uc_engine *, uint64_t offset, unsigned size, void *window);
	static void onMmioWrite(uc_engine *, uint64_t offset, unsigned size, uint64_t value, void *window);
	static uint64_t onOcmRead(uc_engine *, uint64_t offset, unsigned size, void *window);
	static void onOcmWrite(uc_engine *, uint64_t offset, unsigned size, uint64_t value, void *window);
	static void onDataAccess(uc_engine *, uc_mem_type type, uint64_t addr, int size, int64_t value, void *self);
	static bool onInvalid(uc_engine *, uc_mem_type type, uint64_t addr, int size, int64_t, void *self);

	Board &board_;
	RunState &run_;
	ImageStats &stats_;
	const ElfImage &image_;
	uint8_t *ocm_;
	const ImageLayout layout_;
	Tlb &tlb_;
	Waits &waits_;
	std::vector<std::unique_ptr<Window>> windows_;
	std::vector<std::pair<uint64_t, uint64_t>> devices_;
	std::vector<uc_hook> accessHooks_;
	struct {
		uint64_t addr, value;   // physical
		unsigned parts;         // halves of a 64-bit device access still to come
	} wide_{0, 0, 0};

	MemType ocmType_ = MemType::Device;   // the direct window's memory type
	uint64_t accessVa_ = 0;      // of the data access made last
	bool mmuOn_ = false;         // SCTLR_EL3.M
	bool strictAlign_ = false;   // SCTLR_EL3.A
	bool spCheck_ = false;       // SCTLR_EL3.SA
	bool wxn_ = false;           // SCTLR_EL3.WXN
	bool spBlock_ = false;       // the block's accesses through SP are checked
};

} // namespace sim
