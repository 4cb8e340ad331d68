#include "kplatform_info.h"
#include "kov_io.h"
#include "kov_sysreg.h"

u32 KGetPlatform_Info(void)
{
	return KPLAT_OSTREL;
}

u32 KGetPSVersion_Info(void)
{
	return (Kov_In32(KPLAT_PS_VERSION_ADDRESS) & KPS_VERSION_INFO_MASK) >> KPS_VERSION_INFO_SHIFT;
}

u8 KGetCoreId(void)
{
	// Affinity level 0: the core's number within its cluster.
	return (u8)(mfsr(MPIDR_EL1) & 0xFFU);
}
