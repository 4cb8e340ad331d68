#pragma once

#include "kov_types.h"

int dram_test(void);
// Five-step address and data test of the bytes from BaseAddr + MEM_OFFSET
// up to and including HighAddr; returns the number of errors found.
u32 DdrxMemTest(u64 BaseAddr, u64 HighAddr);
