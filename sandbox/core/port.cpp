// The firmware's port in the sandbox: register access, system registers and
// physical memory all reach the current emulated board.
#include "core/board.h"
#include "kov_io.h"
#include "kov_physmem.h"
#include "kov_sysreg.h"

// Every accessor here asks for the current board on each call and keeps nothing between calls, so
// the firmware follows whichever board is current at that moment.
u8 Kov_In8(UINTPTR Addr)
{
	return sim::Board::current().bus.read8(Addr);
}

void Kov_Out8(UINTPTR Addr, u8 Value)
{
	sim::Board::current().bus.write8(Addr, Value);
}

u16 Kov_In16(UINTPTR Addr)
{
	return sim::Board::current().bus.read16(Addr);
}

void Kov_Out16(UINTPTR Addr, u16 Value)
{
	sim::Board::current().bus.write16(Addr, Value);
}

u32 Kov_In32(UINTPTR Addr)
{
	return sim::Board::current().bus.read32(Addr);
}

void Kov_Out32(UINTPTR Addr, u32 Value)
{
	sim::Board::current().bus.write32(Addr, Value);
}

u64 Kov_In64(UINTPTR Addr)
{
	return sim::Board::current().bus.read64(Addr);
}

void Kov_Out64(UINTPTR Addr, u64 Value)
{
	sim::Board::current().bus.write64(Addr, Value);
}

u64 Kov_SimReadSysReg(KovSysReg Reg)
{
	return sim::Board::current().core.read(Reg);
}

void Kov_SimWriteSysReg(KovSysReg Reg, u64 Value)
{
	sim::Board::current().core.write(Reg, Value);
}

void Kov_SimBarrier(KovBarrier Kind)
{
	sim::Board::current().core.barrier(Kind);
}

void Kov_SimCacheOp(KovCacheOp Op, u64 Operand)
{
	sim::Board::current().core.cacheOp(Op, Operand);
}

// Does not return: the exception unwinds the firmware's call stack up to runFirmware(), which
// turns it into an outcome with reason Halted.
void Kov_SimHaltCore(const char *Where)
{
	throw sim::RunStop{sim::StopReason::Halted, std::string("core halted in ") + Where};
}

// Loads and stores through the returned pointer are ordinary host accesses. They do not come
// through Kov_In and Kov_Out, so the DDR window's counting and fault checks do not run for them.
void *Kov_SimMapPhys(UINTPTR Addr, u64 Len)
{
	return sim::Board::current().bus.ramPointer(Addr, Len);
}

UINTPTR Kov_SimShowMemory(const void *Ptr, u64 Len)
{
	// The address handed back is the host pointer's own value, not translated; the bus learns of
	// the range before the caller can use it.
	const UINTPTR addr = reinterpret_cast<UINTPTR>(Ptr);
	sim::Board::current().bus.showFirmwareMemory(addr, Len);
	return addr;
}
