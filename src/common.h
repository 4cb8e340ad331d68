// Shared definitions of the supervisor and the board tests.
#pragma once

#include "kov_types.h"

#define TEST_PASSED 0
#define TEST_FAILED 1

// Times in microseconds.
#define _uSecs 1U
#define _mSecs 1000U
#define _Secs 1000000U

// Sizes: binary and decimal.
#define _KiB 1024ULL
#define _MiB (1024ULL * _KiB)
#define _GiB (1024ULL * _MiB)
#define _KB 1000ULL
#define _MB (1000ULL * _KB)
#define _GB (1000ULL * _MB)

// Frequencies.
#define _KHz 1000U
#define _MHz (1000U * _KHz)
#define _GHz (1000U * _MHz)

// Counts.
#define _Thoussand 1000U
#define _Million (1000U * _Thoussand)
#define _Billion (1000U * _Million)

#define ALL_ONES 0xFFFFFFFFU
#define ALL_ZEROS 0U

#define ARRAY_ELEMENTS(a) (sizeof(a) / sizeof((a)[0]))

// The board name: 7 characters and a zero byte that is never written, so a
// printed name ends after at most 7 characters.
#define BOARD_NAME_LENGTH 7U
extern char8 BoardName[BOARD_NAME_LENGTH + 1U];
