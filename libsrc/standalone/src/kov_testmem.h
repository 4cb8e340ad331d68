// Memory test primitives: write a known sequence over a stretch of memory
// and read it back, at 32-, 16- or 8-bit width. Each returns 0 when every
// element read back as written and -1 at the first one that did not.
#pragma once

#include "kov_types.h"

#define KOV_TESTMEM_ALLMEMTESTS 0x00U
#define KOV_TESTMEM_INCREMENT 0x01U
#define KOV_TESTMEM_WALKONES 0x02U
#define KOV_TESTMEM_WALKZEROS 0x03U
#define KOV_TESTMEM_INVERSEADDR 0x04U
#define KOV_TESTMEM_FIXEDPATTERN 0x05U
#define KOV_TESTMEM_MAXTEST KOV_TESTMEM_FIXEDPATTERN

#define KOV_TESTMEM_INIT_VALUE 1U

s32 Kov_TestMem32(u32 *Addr, u32 Words, u32 Pattern, u8 Subtest);
s32 Kov_TestMem16(u16 *Addr, u32 Words, u16 Pattern, u8 Subtest);
s32 Kov_TestMem8(u8 *Addr, u32 Words, u8 Pattern, u8 Subtest);
