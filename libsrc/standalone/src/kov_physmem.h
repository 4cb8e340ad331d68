// Memory that code dereferences through a pointer (memory tests, word copies
// into a direct-access window, DMA buffers), and firmware memory handed to a
// DMA engine. On the target the physical
// address is the pointer; in the sandbox it is the emulated RAM behind that
// address, which must cover Len bytes.
#pragma once

#include "kov_types.h"

#if defined(BOARDTEST_SANDBOX)

void *Kov_SimMapPhys(UINTPTR Addr, u64 Len);
UINTPTR Kov_SimShowMemory(const void *Ptr, u64 Len);

static inline void *Kov_PhysToPtr(UINTPTR Addr, u64 Len)
{
	return Kov_SimMapPhys(Addr, Len);
}

// The bus address of Len bytes of the firmware's own memory (a buffer a DMA
// engine is to write): the pointer itself on the target. In the sandbox the
// range is shown to the emulated bus, which lets a DMA engine write there
// and nowhere else outside emulated RAM.
static inline UINTPTR Kov_PtrToPhys(const void *Ptr, u64 Len)
{
	return Kov_SimShowMemory(Ptr, Len);
}

#else

static inline void *Kov_PhysToPtr(UINTPTR Addr, u64 Len)
{
	(void)Len;
	return (void *)Addr;
}

static inline UINTPTR Kov_PtrToPhys(const void *Ptr, u64 Len)
{
	(void)Len;
	return (UINTPTR)Ptr;
}

#endif
