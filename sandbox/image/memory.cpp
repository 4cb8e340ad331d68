#include "image/memory.h"

#include <algorithm>
#include <cstring>

#include "core/bus.h"
#include "image/exceptions.h"
#include "image/run_control.h"
#include "image/waits.h"

namespace sim {

namespace {

constexpr uint64_t kOcmBase = Board::kOcmBase;
constexpr uint64_t kOcmSize = Board::kOcmSize;

// Fixed-width copies between the on-chip memory and a value.
template <typename T> T loadLe(const uint8_t *p)
{
	T v;
	std::memcpy(&v, p, sizeof v);
	return v;
}
template <typename T> void storeLe(uint8_t *p, T v)
{
	std::memcpy(p, &v, sizeof v);
}

CoreAccess busAccess(unsigned size, bool write)
{
	const unsigned i = size == 1 ? 0 : size == 2 ? 1 : size == 4 ? 2 : 3;
	return static_cast<CoreAccess>(i + (write ? 4 : 0));
}

} // namespace

Memory::Memory(Board &board, RunState &run, ImageStats &stats, const ElfImage &image, uint8_t *ocm,
	       const ImageLayout &layout, Tlb &tlb, Waits &waits)
	: board_(board), run_(run), stats_(stats), image_(image), ocm_(ocm), layout_(layout), tlb_(tlb), waits_(waits),
	  devices_(board.bus.deviceRanges())
{
	board.memory.hazards().whereFrom([this] { return hazardPc(); });
}

Memory::~Memory()
{
	board_.memory.hazards().whereFrom(nullptr);
}

uint64_t Memory::hazardPc()
{
	uint64_t pc, ea;
	MemAccess m;
	if (findAccess(accessVa_, pc, m, ea))
		return pc;
	return run_.engine().reg(UC_ARM64_REG_PC);
}

void Memory::map()
{
	Engine &en = run_.engine();
	// The engine takes some 200 ns for every store to memory it maps as
	// RAM (it checks the page for translated code each time), and a load or
	// store through a callback costs a fraction of that: the on-chip memory
	// from the first page after the code on (data, stack) is reached
	// through callbacks, the code's pages are RAM.
	const uint64_t dataBase = layout_.dataBase;
	en.check(uc_mem_map_ptr(en.uc(), kOcmBase, dataBase - kOcmBase, UC_PROT_ALL, ocm_), "map the on-chip memory");
	const uint64_t ocmEnd = kOcmBase + kOcmSize;
	// Everything else up to the top of the physical space is the bus: an
	// address no region claims is its bus fault, an external abort here.
	// (The engine unmaps a range page by page: this map is made once.)
	const struct {
		uint64_t base, size;
		bool ocm;
	} windows[] = {{0, kOcmBase, false}, {dataBase, ocmEnd - dataBase, true}, {ocmEnd, kAddressSpace - ocmEnd, false}};
	for (const auto &w : windows) {
		if (w.size == 0)
			continue;
		windows_.push_back(std::make_unique<Window>(Window{this, w.base, w.ocm, w.ocm}));
		Window *p = windows_.back().get();
		if (w.ocm)
			en.check(uc_mmio_map(en.uc(), w.base, w.size, onOcmRead, p, onOcmWrite, p), "map the on-chip memory");
		else
			en.check(uc_mmio_map(en.uc(), w.base, w.size, onMmioRead, p, onMmioWrite, p), "map the bus");
	}
	en.hook(UC_HOOK_MEM_INVALID, reinterpret_cast<void *>(onInvalid), this, 1, 0, "unmapped hook");
}

bool Memory::sync(uint64_t sctlr)
{
	mmuOn_ = (sctlr & kSctlrM) != 0;
	strictAlign_ = (sctlr & kSctlrA) != 0;
	spCheck_ = (sctlr & kSctlrSa) != 0;
	wxn_ = (sctlr & kSctlrWxn) != 0;
	protectCode();
	if (run_.stopped())
		return false;
	// The on-chip memory's data and stack take most accesses: reached
	// without a look-up while the tables map them where they are, writable.
	const Translation *t = mmuOn_ ? tlb_.held(layout_.dataBase) : nullptr;
	const bool direct = !mmuOn_ || (t != nullptr && t->kind == Translation::Valid && t->pa == t->va && !t->readOnly &&
					t->va + t->size >= kOcmBase + kOcmSize);
	for (auto &w : windows_)
		if (w->ocm)
			w->direct = direct;
	ocmType_ = mmuOn_ && t != nullptr && t->kind == Translation::Valid ? memType(*t) : MemType::Device;
	hookAccesses();
	return true;
}

// The code's pages are the engine's RAM, reached without a callback: the
// tables' verdict on each page is its protection there (none where they
// leave it invalid, no execute where it is execute-never), so that an
// access the tables refuse reaches onInvalid.
void Memory::protectCode()
{
	Engine &en = run_.engine();
	for (uint64_t va = kOcmBase; va < layout_.dataBase; va += 0x1000) {
		uint32_t prot = UC_PROT_ALL;
		if (mmuOn_) {
			const Translation *t = tlb_.held(va);
			if (t == nullptr || t->kind != Translation::Valid) {
				prot = UC_PROT_NONE;
			} else if (t->pa + (va - t->va) != va) {
				run_.end({StopReason::Halted, "core halted: the translation tables map the code at " + hex16(va) +
								      " to " + hex16(t->pa + (va - t->va)) +
								      ", and this core runs its code where it was loaded"});
				return;
			} else {
				const bool exec = !t->xn && !(wxn_ && !t->readOnly);
				prot = UC_PROT_READ | (t->readOnly ? 0 : UC_PROT_WRITE) | (exec ? UC_PROT_EXEC : 0);
			}
		}
		en.check(uc_mem_protect(en.uc(), va, 0x1000, prot), "protect the code");
	}
}

// The data accesses onDataAccess must see whole (the engine splits an
// unaligned one before the callbacks): all of them while the MMU is off or
// SCTLR_EL3.A is set; else those to Device memory and the 64-bit ones to a
// device model. The engine looks at every hook on every access: the ranges
// are merged.
void Memory::hookAccesses()
{
	Engine &en = run_.engine();
	for (uc_hook h : accessHooks_)
		en.unhook(h);
	accessHooks_.clear();
	std::vector<std::pair<uint64_t, uint64_t>> ranges;   // [first, last]
	if (!mmuOn_ || strictAlign_) {
		ranges.push_back({1, 0});   // the engine's "everywhere"
	} else {
		// Device memory where the bus answers (a device model, or RAM such
		// as the DDR mapped as Device) and the device models, merged across
		// anything but Normal memory (an address the tables leave invalid
		// faults before it reaches a hook): a hook or two, none over Normal
		// memory. Device memory nothing answers is checked when its bus
		// fault comes (deviceStop). The engine looks at every hook on every
		// access: fewer is faster.
		std::vector<std::pair<uint64_t, uint64_t>> spans;
		const std::vector<Translation> &map = tlb_.map();
		const auto regions = board_.bus.regionRanges();
		auto answered = [&regions](const Translation &t) {
			for (auto [base, size] : regions)
				if (base < t.va + t.size && base + size > t.va)
					return true;
			return false;
		};
		for (const Translation &t : map)
			if (t.kind == Translation::Valid && t.device && answered(t))
				spans.push_back({t.va, t.va + t.size - 1});
		for (auto [base, size] : devices_)
			spans.push_back({base, base + size - 1});
		std::sort(spans.begin(), spans.end());
		auto normalBetween = [&map](uint64_t from, uint64_t to) {
			for (const Translation &t : map)
				if (t.kind == Translation::Valid && !t.device && t.va <= to && t.va + t.size - 1 >= from)
					return true;
			return false;
		};
		for (auto s : spans) {
			if (!ranges.empty() && (s.first <= ranges.back().second + 1 || !normalBetween(ranges.back().second + 1, s.first - 1)))
				ranges.back().second = std::max(ranges.back().second, s.second);
			else
				ranges.push_back(s);
		}
	}
	for (auto [first, last] : ranges)
		accessHooks_.push_back(en.hook(UC_HOOK_MEM_READ | UC_HOOK_MEM_WRITE, reinterpret_cast<void *>(onDataAccess),
					       this, first, last, "access hook"));
}

bool Memory::watchHit(uint64_t va, unsigned size, bool write)
{
	return watch->watchHit(va, size, write);
}

uint64_t Memory::physical(uint64_t va)
{
	if (!mmuOn_)
		return va;
	const Translation *t = tlb_.held(va);
	return t != nullptr && t->kind == Translation::Valid ? t->pa + (va - t->va) : va;
}

bool Memory::deviceMemory(uint64_t va)
{
	if (!mmuOn_)
		return true;
	const Translation *t = tlb_.held(va);
	return t != nullptr && t->device;
}

bool Memory::codeWord(uint64_t va, uint32_t &word)
{
	const uint64_t pa = physical(va);
	if (pa - kOcmBase >= layout_.dataBase - kOcmBase || (pa & 3) != 0)
		return false;
	word = loadLe<uint32_t>(ocm_ + (pa - kOcmBase));
	return true;
}

// An access to a device model's register, not memory, and not the second
// half of a 64-bit access already made whole.
void Memory::meterDevice(unsigned size, bool write, uint64_t va, uint64_t pa)
{
	if (wide_.parts != 0 && pa - wide_.addr < 8)
		return;
	if (isDevice(pa))
		run_.meterAt(busAccess(size, write), pa, accessPc(va));
}

uint64_t Memory::mmioRead(uint64_t va, uint64_t pa, unsigned size, MemType type)
{
	if (wide_.parts != 0 && pa - wide_.addr < 8) {
		wide_.parts--;
		const uint64_t v = wide_.value >> ((pa - wide_.addr) * 8);
		return size == 8 ? v : v & ((1ULL << (size * 8)) - 1);
	}
	stats_.deviceAccesses++;
	uint64_t v;
	switch (size) {
	case 1: v = board_.memory.read<uint8_t>(pa, type); break;
	case 2: v = board_.memory.read<uint16_t>(pa, type); break;
	case 4: v = board_.memory.read<uint32_t>(pa, type); break;
	default: v = board_.memory.read<uint64_t>(pa, type); break;
	}
	waits_.armPoll(va, pa, size * 8, v);
	return v;
}

void Memory::mmioWrite(uint64_t pa, unsigned size, uint64_t value, MemType type)
{
	if (wide_.parts != 0 && pa - wide_.addr < 8) {
		wide_.parts--;
		return;
	}
	stats_.deviceAccesses++;
	switch (size) {
	case 1: board_.memory.write<uint8_t>(pa, static_cast<uint8_t>(value), type); break;
	case 2: board_.memory.write<uint16_t>(pa, static_cast<uint16_t>(value), type); break;
	case 4: board_.memory.write<uint32_t>(pa, static_cast<uint32_t>(value), type); break;
	default: board_.memory.write<uint64_t>(pa, value, type); break;
	}
	if (tlb_.onTables(pa))
		tlb_.tableWrite(pa);
}

uint64_t Memory::onMmioRead(uc_engine *, uint64_t offset, unsigned size, void *window)
{
	auto *w = static_cast<Window *>(window);
	Memory *s = w->memory;
	const uint64_t va = w->base + offset;
	uint64_t pa;
	MemType type;
	if (s->run_.over() || s->spMisaligned(va) || s->watched(va, size, false) || !s->dataTarget(va, false, pa, type))
		return 0;
	s->meterBus(size, false, va, pa);
	try {
		return pa - kOcmBase < kOcmSize ? s->ocmRead(pa, size, type) : s->mmioRead(va, pa, size, type);
	} catch (const RunStop &stop) {
		s->deviceStop(stop, va, false);
	} catch (...) {
		s->run_.keepError();
	}
	return 0;
}

void Memory::onMmioWrite(uc_engine *, uint64_t offset, unsigned size, uint64_t value, void *window)
{
	auto *w = static_cast<Window *>(window);
	Memory *s = w->memory;
	const uint64_t va = w->base + offset;
	uint64_t pa;
	MemType type;
	if (s->run_.over() || s->spMisaligned(va) || s->watched(va, size, true) || !s->dataTarget(va, true, pa, type))
		return;
	s->meterBus(size, true, va, pa);
	try {
		if (pa - kOcmBase < kOcmSize)
			s->ocmWrite(pa, size, value, type);
		else
			s->mmioWrite(pa, size, value, type);
	} catch (const RunStop &stop) {
		s->deviceStop(stop, va, true);
	} catch (...) {
		s->run_.keepError();
	}
}

uint64_t Memory::onOcmRead(uc_engine *uc, uint64_t offset, unsigned size, void *window)
{
	auto *w = static_cast<Window *>(window);
	Memory *s = w->memory;
	if (!w->direct)
		return onMmioRead(uc, offset, size, window);
	const uint64_t pa = w->base + offset;
	s->accessVa_ = pa;
	return s->run_.over() || s->spMisaligned(pa) || s->watched(pa, size, false) ? 0 : s->ocmRead(pa, size, s->ocmType_);
}

void Memory::onOcmWrite(uc_engine *uc, uint64_t offset, unsigned size, uint64_t value, void *window)
{
	auto *w = static_cast<Window *>(window);
	Memory *s = w->memory;
	const uint64_t pa = w->base + offset;
	if (!w->direct)
		onMmioWrite(uc, offset, size, value, window);
	else if (!s->run_.over() && !s->spMisaligned(pa) && !s->watched(pa, size, true)) {
		s->accessVa_ = pa;
		s->ocmWrite(pa, size, value, s->ocmType_);
	}
}

void Memory::wideAccess(uint64_t va, uint64_t pa, bool write, uint64_t value)
{
	// The engine hands a device at most 32 bits at a time: a 64-bit access
	// is made here as the one access the core makes, and its two halves
	// reach the bus no more.
	meterBus(8, write, va, pa);
	wide_ = {pa, 0, 2};
	stats_.deviceAccesses++;
	try {
		if (write) {
			board_.bus.write64(pa, value);
		} else {
			wide_.value = board_.bus.read64(pa);
			waits_.armPoll(va, pa, 64, wide_.value);
		}
	} catch (const RunStop &stop) {
		wide_.parts = 0;
		deviceStop(stop, va, write);
	} catch (...) {
		run_.keepError();
	}
}

// A data access as the core makes it, before the engine splits it: the
// alignment rule of its memory, and a 64-bit access to a device model
// made whole.
void Memory::onDataAccess(uc_engine *, uc_mem_type type, uint64_t addr, int size, int64_t value, void *self)
{
	auto *s = static_cast<Memory *>(self);
	const bool aligned = size > 0 && (addr & static_cast<uint64_t>(size - 1)) == 0;
	// Most accesses are aligned words: done before any look-up.
	if ((aligned && size != 8) || size <= 0 || s->run_.over())
		return;
	const bool write = type == UC_MEM_WRITE;
	if (aligned) {
		// The tables first: an access they refuse reaches no device (the
		// fault is taken, and the halves that follow do nothing).
		uint64_t pa;
		MemType type;
		if (!s->spMisaligned(addr) && s->dataTarget(addr, write, pa, type) && s->isDevice(pa))
			s->wideAccess(addr, pa, write, static_cast<uint64_t>(value));
		return;
	}
	if (!s->deviceMemory(addr) && !s->strictAlign_)
		return;
	s->alignmentFault(addr, static_cast<unsigned>(size) * 8, write);
}

// Nothing of the image lives below the stack (the heap is never used) or
// above it (the stacks of the lower levels, where no code runs): an access
// there is the stack run out, which on the board corrupts memory silently.
void Memory::stackGuard(uint64_t pa, bool write)
{
	const bool below = pa < layout_.stackLo;
	const uint64_t sp = run_.engine().reg(UC_ARM64_REG_SP);
	const uint64_t pc = accessPc(pa);
	run_.end({StopReason::StackOverflow,
		  std::string(below ? "stack overflow" : "stack underflow") + " in " + image_.functionAt(pc) + " at " +
			  hex16(pc) + ": " + (write ? "write" : "read") + " of " + hex16(pa) + " with SP " + hex16(sp) + ", " +
			  (below ? "below" : "above") + " the EL3 stack (" + hex(layout_.stackLo) + " to " +
			  hex(layout_.stackHi) + ")"});
}

uint64_t Memory::ocmRead(uint64_t pa, unsigned size, MemType type)
{
	if (pa - layout_.guardLo < layout_.guardHi - layout_.guardLo && (pa < layout_.stackLo || pa >= layout_.stackHi))
		stackGuard(pa, false);
	// The on-chip memory costs no bus time here, as the sandbox build's
	// globals and stack cost none.
	CoreMemory &cm = board_.memory;
	if (cm.cached(type))
		return cm.cache().read(pa, size, board_.clock.fine());
	cm.uncached();
	const uint8_t *p = ocm_ + (pa - kOcmBase);
	switch (size) {
	case 1: return *p;
	case 2: return loadLe<uint16_t>(p);
	case 4: return loadLe<uint32_t>(p);
	default: return loadLe<uint64_t>(p);
	}
}

void Memory::ocmWrite(uint64_t pa, unsigned size, uint64_t value, MemType type)
{
	if (pa - layout_.guardLo < layout_.guardHi - layout_.guardLo && (pa < layout_.stackLo || pa >= layout_.stackHi))
		stackGuard(pa, true);
	CoreMemory &cm = board_.memory;
	if (cm.cached(type)) {
		cm.cache().write(pa, size, value, board_.clock.fine());
	} else {
		cm.uncached();
		uint8_t *p = ocm_ + (pa - kOcmBase);
		switch (size) {
		case 1: *p = static_cast<uint8_t>(value); break;
		case 2: storeLe(p, static_cast<uint16_t>(value)); break;
		case 4: storeLe(p, static_cast<uint32_t>(value)); break;
		default: storeLe(p, value); break;
		}
	}
	if (tlb_.onTables(pa))
		tlb_.tableWrite(pa);
}

} // namespace sim
