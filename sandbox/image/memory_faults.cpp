// What an access of the image takes when it faults, and which instruction
// made it: the tables' verdict, alignment (by memory type, of ordered
// accesses, of SP), the external abort of the bus, and the faults of an
// address the engine found nothing at.
#include <algorithm>

#include "core/bus.h"
#include "image/exceptions.h"
#include "image/memory.h"

namespace sim {

bool Memory::refused(const Translation *t, uint64_t va, bool write)
{
	uint32_t fsc;
	std::string what;
	if (!tableFault(t, va, false, write, fsc, what))
		return true;   // not reached: dataTarget lets valid accesses through
	dataAbort(fsc, va, write, what);
	return false;
}

bool Memory::tableFault(const Translation *t, uint64_t va, bool fetch, bool write, uint32_t &fsc,
			std::string &what) const
{
	auto access = [&] { return std::string(fetch ? "fetch from " : write ? "write of " : "read of ") + hex16(va); };
	if (t == nullptr || t->kind != Translation::Valid) {
		const Translation::Kind kind = t != nullptr ? t->kind : Translation::TranslationFault;
		const unsigned level = t != nullptr ? t->level : 0;   // past the input space: level 0
		fsc = faultStatus(kind, level);
		what = faultName(kind, level) + ": " + access();
		return true;
	}
	const bool wxnFetch = fetch && wxn_ && !t->readOnly && !t->xn;
	if ((fetch && t->xn) || wxnFetch || (write && t->readOnly)) {
		fsc = permissionFaultStatus(t->level);
		what = "permission fault (level " + std::to_string(t->level) + "): " + access() +
		       (wxnFetch ? ", writable with SCTLR_EL3.WXN set" : fetch ? ", execute-never" : ", read-only");
		return true;
	}
	return false;
}

// The first load or store of the current block whose address, from the
// registers as they are now, covers addr (the block's earlier accesses
// went through, so one to the same address would have faulted already).
bool Memory::findAccess(uint64_t addr, uint64_t &pc, MemAccess &m, uint64_t &ea)
{
	Engine &en = run_.engine();
	for (uint64_t i = 0; i < run_.blockInsns; i++) {
		pc = run_.block + 4 * i;
		uint32_t word;
		if (!codeWord(pc, word))
			break;
		if (!decodeMemAccess(word, m))
			continue;
		ea = m.rn == 31 ? en.reg(UC_ARM64_REG_SP) : en.reg(xreg(m.rn));
		if (m.offset == MemAccess::Immediate) {
			ea += static_cast<uint64_t>(m.imm);
		} else if (m.offset == MemAccess::Register) {
			uint64_t idx = m.rm == 31 ? 0 : en.reg(xreg(m.rm));
			if (m.option == 2)
				idx = static_cast<uint32_t>(idx);
			else if (m.option == 6)
				idx = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(idx)));
			ea += idx << m.shift;
		}
		// The engine hands on an unaligned access as the aligned pieces
		// that cover it: the access is the one that overlaps addr's piece.
		if (ea < addr + 8 && addr < ea + m.bytes)
			return true;
	}
	pc = run_.block;
	return false;
}

uint64_t Memory::accessPc(uint64_t addr)
{
	uint64_t pc, ea;
	MemAccess m;
	findAccess(addr, pc, m, ea);
	return pc;
}

void Memory::dataAbort(uint32_t fsc, uint64_t va, bool write, const std::string &what)
{
	uint64_t pc, ea;
	MemAccess m;
	// The address the access used, not the aligned piece the engine split
	// it into: the first byte of it in the piece that faulted.
	const uint64_t far = findAccess(va, pc, m, ea) && ea > va && ea < va + 8 ? ea : va;
	run_.abortAccess({kEcDataAbort, fsc | (write ? kIssWnR : 0), far, pc, what});
}

void Memory::alignmentFault(uint64_t va, unsigned bits, bool write)
{
	const bool device = deviceMemory(va);
	run_.abortAccess({kEcDataAbort, kFscAlignment | (write ? kIssWnR : 0), va, accessPc(va),
			  "alignment fault: " + std::to_string(bits) + "-bit " + (write ? "write" : "read") + " of " + hex16(va) +
				  (device ? std::string(", device memory") + (mmuOn_ ? "" : " (the MMU is off)")
					  : ", SCTLR_EL3.A set")});
}

bool Memory::spAccess(uint64_t va)
{
	uint64_t pc, ea;
	MemAccess m;
	if (!findAccess(va, pc, m, ea) || m.rn != 31)
		return false;
	run_.abortAccess({kEcSpAlignment, 0, 0, pc,
			  "SP " + hex16(run_.engine().reg(UC_ARM64_REG_SP)) + " not 16-byte aligned with SCTLR_EL3.SA set"});
	return true;
}

bool Memory::orderedFault(uint64_t pc, Exception &e)
{
	uint32_t word;
	MemAccess m;
	if (!codeWord(pc, word) || !decodeMemAccess(word, m) || !m.alwaysAligned)
		return false;
	const uint64_t ea = m.rn == 31 ? run_.engine().reg(UC_ARM64_REG_SP) : run_.engine().reg(xreg(m.rn));
	if (ea % m.element == 0)
		return false;
	const bool write = ((word >> 22) & 1U) == 0;   // L clear: a store
	e = {kEcDataAbort, kFscAlignment | (write ? kIssWnR : 0), ea, pc,
	     "alignment fault: " + std::to_string(m.element * 8) + "-bit " + (write ? "write" : "read") + " of " + hex16(ea) +
		     ", an exclusive or acquire/release access"};
	return true;
}

// A stop thrown by a board model inside a hook: a bus fault is the
// external abort the board takes; anything else ends the run. An access to
// Device memory that nothing answers faults on its alignment first.
void Memory::deviceStop(const RunStop &stop, uint64_t va, bool write)
{
	uint64_t pc, ea;
	MemAccess m;
	if (stop.reason != StopReason::BusFault)
		run_.end(stop);
	else if (deviceMemory(va) && findAccess(va, pc, m, ea) && ea % m.element != 0)
		alignmentFault(ea, m.element * 8, write);
	else
		dataAbort(kFscExternal, va, write, "synchronous external abort: " + stop.message);
}

bool Memory::onInvalid(uc_engine *, uc_mem_type type, uint64_t addr, int, int64_t, void *self)
{
	static_cast<Memory *>(self)->invalidAccess(type, addr);
	return false;
}

// An access the engine found nothing at, or nothing it may do there: the
// fault the tables give it (walked again: a faulting walk is never held),
// a permission fault, or the fault of an address outside the physical
// space.
void Memory::invalidAccess(uc_mem_type type, uint64_t va)
{
	if (run_.over())
		return;
	const bool fetch = type == UC_MEM_FETCH_UNMAPPED || type == UC_MEM_FETCH_PROT;
	const bool write = type == UC_MEM_WRITE_UNMAPPED || type == UC_MEM_WRITE_PROT;
	const char *access = fetch ? "fetch from " : write ? "write of " : "read of ";
	uint32_t fsc = kFscExternal;
	std::string what;
	if (mmuOn_) {
		const Translation *before = tlb_.held(va);
		const bool heldFault = before == nullptr || before->kind != Translation::Valid;
		const Translation *t = tlb_.translate(va);
		if (heldFault && t != nullptr && t->kind == Translation::Valid && !tableFault(t, va, fetch, write, fsc, what)) {
			// The tables translate it now: the code's protections are made
			// again, and the instruction runs once more.
			run_.sync = true;
			run_.resume = fetch ? va : accessPc(va);
			run_.engine().stop();
			return;
		}
		if (tableFault(t, va, fetch, write, fsc, what)) {
			if (fetch)
				run_.abortAccess({kEcInstructionAbort, fsc, va, va, what});
			else
				dataAbort(fsc, va, write, what);
			return;
		}
	}
	const uint64_t pa = physical(va);
	if (pa >= kAddressSpace) {
		// Past the core's 44 physical address bits: the address size fault
		// of level 0 (with the MMU off the address is the physical one).
		fsc = faultStatus(Translation::AddressSizeFault, 0);
		what = faultName(Translation::AddressSizeFault, 0) + ": " + access + hex16(va) +
		       ", outside the physical address space";
	} else if (fetch && board_.bus.deviceAt(pa) != nullptr) {
		// Executable memory the engine runs no code from: a device, the
		// DDR or the on-chip memory past the image's code.
		run_.end({StopReason::Halted, "core halted: instruction fetch from " + hex16(va) +
						      ", where this core runs no code (only the image's code in the on-chip memory)"});
		return;
	} else {
		what = std::string(fetch ? "external abort on the " : "synchronous external abort: ") + access + hex16(va) +
		       ": no device";
	}
	if (fetch)
		run_.abortAccess({kEcInstructionAbort, fsc, va, va, what});
	else
		dataAbort(fsc, va, write, what);
}

} // namespace sim
