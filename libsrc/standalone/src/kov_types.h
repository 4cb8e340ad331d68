// Fixed-width types and truth values shared by every firmware module.
#pragma once

#include <stdint.h>
#include <stddef.h>

typedef uint8_t u8;
typedef uint16_t u16;
typedef uint32_t u32;
typedef uint64_t u64;
typedef int32_t s32;
typedef int64_t s64;
typedef char char8;
typedef uint64_t UINTPTR;
typedef int64_t INTPTR;
typedef uint64_t ULONG;

#ifndef TRUE
#define TRUE 1U
#endif
#ifndef FALSE
#define FALSE 0U
#endif

// Marker an instance record's IsReady field holds once initialised.
#define KOV_COMPONENT_IS_READY 0x11111111U
