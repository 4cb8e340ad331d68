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

// The instructions the board's core runs before a system register access
// in a wait (core/poll_cost.h): the host ran them, the board's time did
// not. A bus access is charged on its way through the bus.
inline void coreRan(sim::Board &b, sim::CoreAccess access, KovSysReg reg)
{
	if (const uint32_t insns = sim::pollInstructions(access, reg); insns != 0 && b.bus.waitCharge())
		b.clock.runInstructions(insns);
}

// A register of the device model the bus reached last (never RAM, so
// never cached), and anything while the data cache is off, goes to the bus
// straight from the board; the rest through the core's memory
// (core_memory.h).
template <typename T> inline T portRead(sim::Board &b, UINTPTR addr, sim::CoreAccess access)
{
	if ((b.bus.atLastDevice(addr) && !b.memory.offUnchecked()) || b.memory.toBus())
		return b.bus.portRead<T>(addr, access);
	return b.memory.portRead<T>(addr, access);
}

template <typename T> inline void portWrite(sim::Board &b, UINTPTR addr, T value, sim::CoreAccess access)
{
	if ((b.bus.atLastDevice(addr) && !b.memory.offUnchecked()) || b.memory.toBus())
		return b.bus.portWrite<T>(addr, value, access);
	b.memory.portWrite<T>(addr, value, access);
}

} // namespace

u8 Kov_In8(UINTPTR Addr)
{
	sim::Board &b = sim::Board::current();
	return portRead<u8>(b, Addr, sim::CoreAccess::Read8);
}

void Kov_Out8(UINTPTR Addr, u8 Value)
{
	sim::Board &b = sim::Board::current();
	portWrite<u8>(b, Addr, Value, sim::CoreAccess::Write8);
}

u16 Kov_In16(UINTPTR Addr)
{
	sim::Board &b = sim::Board::current();
	return portRead<u16>(b, Addr, sim::CoreAccess::Read16);
}

void Kov_Out16(UINTPTR Addr, u16 Value)
{
	sim::Board &b = sim::Board::current();
	portWrite<u16>(b, Addr, Value, sim::CoreAccess::Write16);
}

u32 Kov_In32(UINTPTR Addr)
{
	sim::Board &b = sim::Board::current();
	return portRead<u32>(b, Addr, sim::CoreAccess::Read32);
}

void Kov_Out32(UINTPTR Addr, u32 Value)
{
	sim::Board &b = sim::Board::current();
	portWrite<u32>(b, Addr, Value, sim::CoreAccess::Write32);
}

u64 Kov_In64(UINTPTR Addr)
{
	sim::Board &b = sim::Board::current();
	return portRead<u64>(b, Addr, sim::CoreAccess::Read64);
}

void Kov_Out64(UINTPTR Addr, u64 Value)
{
	sim::Board &b = sim::Board::current();
	portWrite<u64>(b, Addr, Value, sim::CoreAccess::Write64);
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
