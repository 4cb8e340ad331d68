// Register access as the firmware compiles it: each probe must come out as
// one load or store of the register's width, with no barrier around it.
#include "kov_io.h"

extern "C" u32 probe_in32(UINTPTR Addr)
{
	return Kov_In32(Addr);
}

extern "C" void probe_out32(UINTPTR Addr, u32 Value)
{
	Kov_Out32(Addr, Value);
}

extern "C" u64 probe_in64(UINTPTR Addr)
{
	return Kov_In64(Addr);
}

// A fixed register address, as the drivers use them.
extern "C" void probe_out32_const(u32 Value)
{
	Kov_Out32(0xF111005CU, Value);
}
