// Memory-mapped register access, and exact-width accesses to memory that a
// device model must see (8, 16, 32 and 64 bits).
//
// On the target each routine is one volatile access of exactly its width,
// inline and with no barrier: device memory is mapped Device-nGnRnE, so the
// core already keeps these accesses in program order. In the sandbox the
// same calls go to the emulated board's bus. This header and kov_sysreg.h
// are the only places where the two builds differ.
#pragma once

#include "kov_types.h"

#if defined(BOARDTEST_SANDBOX)

u8 Kov_In8(UINTPTR Addr);
void Kov_Out8(UINTPTR Addr, u8 Value);
u16 Kov_In16(UINTPTR Addr);
void Kov_Out16(UINTPTR Addr, u16 Value);
u32 Kov_In32(UINTPTR Addr);
void Kov_Out32(UINTPTR Addr, u32 Value);
u64 Kov_In64(UINTPTR Addr);
void Kov_Out64(UINTPTR Addr, u64 Value);

#else

static inline u8 Kov_In8(UINTPTR Addr)
{
	return *(volatile const u8 *)Addr;
}

static inline void Kov_Out8(UINTPTR Addr, u8 Value)
{
	*(volatile u8 *)Addr = Value;
}

static inline u16 Kov_In16(UINTPTR Addr)
{
	return *(volatile const u16 *)Addr;
}

static inline void Kov_Out16(UINTPTR Addr, u16 Value)
{
	*(volatile u16 *)Addr = Value;
}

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

static inline void Kov_Out64(UINTPTR Addr, u64 Value)
{
	*(volatile u64 *)Addr = Value;
}

#endif
