/*
 * Keeps a small word store that the firmware reaches over the bus and the controller through peek
 * and poke; only the bus path runs the callbacks.
 */
#include "console/pmc_global.h"

namespace sim {

uint32_t PmcGlobal::read32(uint64_t offset)
{
	if (offset < kStorageFirst || offset > kStorageLast)
		return 0;   // control and status registers the firmware does not use
	// Taken before the callback, so a poke made there shows only on the next read.
	const uint32_t v = peek(offset);
	if (onFirmwareRead)
		onFirmwareRead(offset);
	return v;
}

void PmcGlobal::write32(uint64_t offset, uint32_t value)
{
	if (offset < kStorageFirst || offset > kStorageLast)
		return;
	poke(offset, value);
	if (onFirmwareWrite)
		onFirmwareWrite(offset, value);
}

uint32_t PmcTap::read32(uint64_t offset)
{
	switch (offset) {
	case 0x0: return idcode;
	case 0x4: return version;
	default: return 0;
	}
}

} // namespace sim
