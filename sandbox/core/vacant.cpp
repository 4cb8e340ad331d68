/*
 * Notes the attempt before raising the fault, because the fault call does not return.
 */
#include "core/vacant.h"

namespace sim {

void Vacant::nothing(const char *access, uint64_t offset)
{
	tried_ = true;
	Bus::fault(access, base_ + offset, "no device");
}

} // namespace sim
