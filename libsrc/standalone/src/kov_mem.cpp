// Word-wise memory copy: words, then a half-word, then a byte, ascending.
#include "kov_mem.h"

#include "kov_io.h"

// Memory side of a copy: one access of the given width at any alignment.
//
// The image is built with strict alignment because code runs with the MMU
// off and every register block is Device memory, where an unaligned access
// faults whatever SCTLR_EL3.A says. Under that rule GCC splits any access it
// cannot prove aligned into byte accesses and may turn a copy loop into a
// library memcpy. The copy's memory side is Normal memory, reached only with
// the MMU on and SCTLR_EL3.A clear, where the core performs an unaligned
// LDR/STR (LDRH/STRH) as one access; so this file alone is built without
// strict alignment (cmake/target.cmake), and every access here is volatile
// so that each word stays one access of its width, in order: never merged
// into pairs or vectors, never split, never handed to a library routine.
// The types have alignment 1 (no alignment is assumed of the pointer) and
// may alias whatever the buffers hold.
typedef u32 __attribute__((aligned(1), may_alias)) UnalignedU32;
typedef u16 __attribute__((aligned(1), may_alias)) UnalignedU16;

static inline u32 LoadWord(const u8 *p)
{
	return *(volatile const UnalignedU32 *)p;
}

static inline u16 LoadHalf(const u8 *p)
{
	return *(volatile const UnalignedU16 *)p;
}

static inline u8 LoadByte(const u8 *p)
{
	return *(volatile const u8 *)p;
}

static inline void StoreWord(u8 *p, u32 v)
{
	*(volatile UnalignedU32 *)p = v;
}

static inline void StoreHalf(u8 *p, u16 v)
{
	*(volatile UnalignedU16 *)p = v;
}

static inline void StoreByte(u8 *p, u8 v)
{
	*(volatile u8 *)p = v;
}

void Kov_MemCpy(void *dst, const void *src, u32 cnt)
{
	u8 *d = (u8 *)dst;
	const u8 *s = (const u8 *)src;
	u32 i = 0U;

	for (; cnt - i >= 4U; i += 4U)
		StoreWord(d + i, LoadWord(s + i));
	if (cnt - i >= 2U) {
		StoreHalf(d + i, LoadHalf(s + i));
		i += 2U;
	}
	if (cnt - i == 1U)
		StoreByte(d + i, LoadByte(s + i));
}

void Kov_MemCpyToBus(UINTPTR dst, const void *src, u32 cnt)
{
	const u8 *s = (const u8 *)src;
	u32 i = 0U;

	for (; cnt - i >= 4U; i += 4U)
		Kov_Out32(dst + i, LoadWord(s + i));
	if (cnt - i >= 2U) {
		Kov_Out16(dst + i, LoadHalf(s + i));
		i += 2U;
	}
	if (cnt - i == 1U)
		Kov_Out8(dst + i, LoadByte(s + i));
}

void Kov_MemCpyFromBus(void *dst, UINTPTR src, u32 cnt)
{
	u8 *d = (u8 *)dst;
	u32 i = 0U;

	for (; cnt - i >= 4U; i += 4U)
		StoreWord(d + i, Kov_In32(src + i));
	if (cnt - i >= 2U) {
		StoreHalf(d + i, Kov_In16(src + i));
		i += 2U;
	}
	if (cnt - i == 1U)
		StoreByte(d + i, Kov_In8(src + i));
}
