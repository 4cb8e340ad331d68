// Memory that code dereferences through a pointer (memory tests, word copies
// into a direct-access window, DMA buffers). On the target the physical
// address is the pointer; in the sandbox it is the emulated RAM behind that
// address, which must cover Len bytes.
#pragma once

#include "kov_types.h"

#if defined(BOARDTEST_SANDBOX)

void *Kov_SimMapPhys(UINTPTR Addr, u64 Len);

static inline void *Kov_PhysToPtr(UINTPTR Addr, u64 Len)
{
	return Kov_SimMapPhys(Addr, Len);
}

#else

static inline void *Kov_PhysToPtr(UINTPTR Addr, u64 Len)
{
	(void)Len;
	return (void *)Addr;
}

#endif
