// Word-wise memory copy: words, then a half-word, then a byte, ascending.
#include "kov_mem.h"

#include "kov_io.h"

// Memory side of a copy: one access of the given width at any alignment
// (the core allows unaligned accesses to normal memory).
static inline u32 LoadWord(const u8 *p)
{
	u32 v;
	__builtin_memcpy(&v, p, sizeof v);
	return v;
}

static inline u16 LoadHalf(const u8 *p)
{
	u16 v;
	__builtin_memcpy(&v, p, sizeof v);
	return v;
}

static inline void StoreWord(u8 *p, u32 v)
{
	__builtin_memcpy(p, &v, sizeof v);
}

static inline void StoreHalf(u8 *p, u16 v)
{
	__builtin_memcpy(p, &v, sizeof v);
}

void Kov_MemCpy(void *dst, const void *src, u32 cnt)
{
	u8 *d = (u8 *)dst;
	const u8 *s = (const u8 *)src;
	u32 i = 0U;

	for (; i + 4U <= cnt; i += 4U)
		StoreWord(d + i, LoadWord(s + i));
	if (cnt - i >= 2U) {
		StoreHalf(d + i, LoadHalf(s + i));
		i += 2U;
	}
	if (cnt - i == 1U)
		d[i] = s[i];
}

void Kov_MemCpyToBus(UINTPTR dst, const void *src, u32 cnt)
{
	const u8 *s = (const u8 *)src;
	u32 i = 0U;

	for (; i + 4U <= cnt; i += 4U)
		Kov_Out32(dst + i, LoadWord(s + i));
	if (cnt - i >= 2U) {
		Kov_Out16(dst + i, LoadHalf(s + i));
		i += 2U;
	}
	if (cnt - i == 1U)
		Kov_Out8(dst + i, s[i]);
}

void Kov_MemCpyFromBus(void *dst, UINTPTR src, u32 cnt)
{
	u8 *d = (u8 *)dst;
	u32 i = 0U;

	for (; i + 4U <= cnt; i += 4U)
		StoreWord(d + i, Kov_In32(src + i));
	if (cnt - i >= 2U) {
		StoreHalf(d + i, Kov_In16(src + i));
		i += 2U;
	}
	if (cnt - i == 1U)
		d[i] = Kov_In8(src + i);
}
