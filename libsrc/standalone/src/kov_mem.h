// Word-wise memory copy.
#pragma once

#include "kov_types.h"

// Copies cnt / 4 words with 32-bit accesses, then one 16-bit access if two
// or three bytes remain, then one byte access if one remains; ascending,
// no overlap handling. Device windows that take only accesses of these
// widths (a flash mapped into the address space, a trigger address) rely on
// this order.
void Kov_MemCpy(void *dst, const void *src, u32 cnt);

// The same copy with one side a bus address, reached with register-width
// accesses (Kov_Out32/16/8, Kov_In32/16/8) in the same order: memory into a
// device window, and a device window into memory.
void Kov_MemCpyToBus(UINTPTR dst, const void *src, u32 cnt);
void Kov_MemCpyFromBus(void *dst, UINTPTR src, u32 cnt);
