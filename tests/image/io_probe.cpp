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

extern "C" void probe_out64(UINTPTR Addr, u64 Value)
{
	Kov_Out64(Addr, Value);
}

extern "C" u8 probe_in8(UINTPTR Addr)
{
	return Kov_In8(Addr);
}

extern "C" void probe_out8(UINTPTR Addr, u8 Value)
{
	Kov_Out8(Addr, Value);
}

extern "C" u16 probe_in16(UINTPTR Addr)
{
	return Kov_In16(Addr);
}

extern "C" void probe_out16(UINTPTR Addr, u16 Value)
{
	Kov_Out16(Addr, Value);
}

// A fixed register address, as the drivers use them.
extern "C" void probe_out32_const(u32 Value)
{
	Kov_Out32(0xF111005CU, Value);
}
