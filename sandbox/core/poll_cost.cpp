/*
 * Finds what a bus access costs in core instructions by binary search of the list, whose order is
 * checked at compile time.
 */
#include "core/poll_cost.h"

#include <algorithm>
#include <iterator>

namespace sim {
namespace poll_costs {
namespace {

constexpr bool sorted()
{
	for (size_t i = 1; i < std::size(kBusPollCosts); i++)
		if (kBusPollCosts[i - 1].where > kBusPollCosts[i].where ||
		    (kBusPollCosts[i - 1].where == kBusPollCosts[i].where &&
		     kBusPollCosts[i - 1].access >= kBusPollCosts[i].access))
			return false;
	return true;
}
static_assert(sorted(), "the bus accesses are sorted by address, then by access, each once");

} // namespace

uint32_t busInstructions(CoreAccess access, uint64_t where)
{
	const PollCost *c = std::lower_bound(std::begin(kBusPollCosts), std::end(kBusPollCosts), where,
					     [](const PollCost &p, uint64_t w) { return p.where < w; });
	// One address may have an entry for each access kind, so the search lands on the first and the
	// loop walks that group.
	for (; c != std::end(kBusPollCosts) && c->where == where; ++c)
		if (c->access == access)
			return c->insns;
	return 0;
}

} // namespace poll_costs

const char *coreAccessName(CoreAccess access)
{
	static constexpr const char *kNames[] = {"read8",  "read16",  "read32",	 "read64",  "write8",
						 "write16", "write32", "write64", "sysread", "syswrite"};
	// The names follow the enumerators' order: a new CoreAccess needs its name at the same
	// position.
	return kNames[static_cast<unsigned>(access)];
}

} // namespace sim
