// The firmware's port in the sandbox: register access, system registers and
// physical memory all reach the current emulated board. Register accesses
// are the core's data accesses: through its data caches where start-up's
// tables make the address Normal write-back memory (the DDR, the on-chip
// memory). The firmware's own globals and stack are host memory the board
// never sees.
#include "core/board.h"
#include "core/poll_cost.h"
#include "kov_io.h"
#include "kov_physmem.h"
#include "kov_sysreg.h"

namespace {

// The instructions the board's core runs before this access in a wait
// (core/poll_cost.h): the host ran them, the board's time did not.
inline void coreRan(sim::Board &b, sim::CoreAccess access, uint64_t where)
{
	if (const uint32_t insns = sim::pollInstructions(access, where))
		b.clock.runInstructions(insns);
}

} // namespace

u8 Kov_In8(UINTPTR Addr)
{
	sim::Board &b = sim::Board::current();
	coreRan(b, sim::CoreAccess::Read8, Addr);
	return b.memory.read<u8>(Addr);
}

void Kov_Out8(UINTPTR Addr, u8 Value)
{
	sim::Board &b = sim::Board::current();
	coreRan(b, sim::CoreAccess::Write8, Addr);
	b.memory.write<u8>(Addr, Value);
}

u16 Kov_In16(UINTPTR Addr)
{
	sim::Board &b = sim::Board::current();
	coreRan(b, sim::CoreAccess::Read16, Addr);
	return b.memory.read<u16>(Addr);
}

void Kov_Out16(UINTPTR Addr, u16 Value)
{
	sim::Board &b = sim::Board::current();
	coreRan(b, sim::CoreAccess::Write16, Addr);
	b.memory.write<u16>(Addr, Value);
}

u32 Kov_In32(UINTPTR Addr)
{
	sim::Board &b = sim::Board::current();
	coreRan(b, sim::CoreAccess::Read32, Addr);
	return b.memory.read<u32>(Addr);
}

void Kov_Out32(UINTPTR Addr, u32 Value)
{
	sim::Board &b = sim::Board::current();
	coreRan(b, sim::CoreAccess::Write32, Addr);
	b.memory.write<u32>(Addr, Value);
}

u64 Kov_In64(UINTPTR Addr)
{
	sim::Board &b = sim::Board::current();
	coreRan(b, sim::CoreAccess::Read64, Addr);
	return b.memory.read<u64>(Addr);
}

void Kov_Out64(UINTPTR Addr, u64 Value)
{
	sim::Board &b = sim::Board::current();
	coreRan(b, sim::CoreAccess::Write64, Addr);
	b.memory.write<u64>(Addr, Value);
}

u64 Kov_SimReadSysReg(KovSysReg Reg)
{
	sim::Board &b = sim::Board::current();
	coreRan(b, sim::CoreAccess::SysRead, Reg);
	return b.core.read(Reg);
}

void Kov_SimWriteSysReg(KovSysReg Reg, u64 Value)
{
	sim::Board &b = sim::Board::current();
	coreRan(b, sim::CoreAccess::SysWrite, Reg);
	b.core.write(Reg, Value);
}

void Kov_SimBarrier(KovBarrier Kind)
{
	sim::Board::current().core.barrier(Kind);
}

void Kov_SimCacheOp(KovCacheOp Op, u64 Operand)
{
	sim::Board::current().core.cacheOp(Op, Operand);
}

void Kov_SimHaltCore(const char *Where)
{
	throw sim::RunStop{sim::StopReason::Halted, std::string("core halted in ") + Where};
}

void *Kov_SimMapPhys(UINTPTR Addr, u64 Len)
{
	return sim::Board::current().bus.ramPointer(Addr, Len);
}

UINTPTR Kov_SimShowMemory(const void *Ptr, u64 Len)
{
	const UINTPTR addr = reinterpret_cast<UINTPTR>(Ptr);
	sim::Board::current().bus.showFirmwareMemory(addr, Len);
	return addr;
}
