// Memory-mapped register access.
//
// On the target each routine is one volatile access of exactly its width,
// inline and with no barrier: device memory is mapped Device-nGnRnE, so the
// core already keeps these accesses in program order. In the sandbox the
// same calls go to the emulated board's bus. This header and kov_sysreg.h
// are the only places where the two builds differ.
#pragma once

#include "kov_types.h"

#if defined(BOARDTEST_SANDBOX)

u32 Kov_In32(UINTPTR Addr);
void Kov_Out32(UINTPTR Addr, u32 Value);
u64 Kov_In64(UINTPTR Addr);

#else

static inline u32 Kov_In32(UINTPTR Addr)
{
	return *(volatile const u32 *)Addr;
}

static inline void Kov_Out32(UINTPTR Addr, u32 Value)
{
	*(volatile u32 *)Addr = Value;
}

static inline u64 Kov_In64(UINTPTR Addr)
{
	return *(volatile const u64 *)Addr;
}

#endif
