// Queries about the platform the program runs on.
#pragma once

#include "kov_types.h"
#include "kparameters.h"

#define KPLAT_OSTREL 0x6U
#define KPLAT_PS_VERSION_ADDRESS (KPAR_PMC_TAP_BASEADDR + KPAR_PMC_TAP_VERSION_OFFSET)
#define KPS_VERSION_INFO_MASK 0xFF00U
#define KPS_VERSION_INFO_SHIFT 8U

u32 KGetPlatform_Info(void);
u32 KGetPSVersion_Info(void);
u8 KGetCoreId(void);
