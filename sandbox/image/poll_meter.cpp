#include "image/poll_meter.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "core/core.h"
#include "core/sim_types.h"

namespace sim {

std::unique_ptr<PollMeter> PollMeter::fromEnvironment()
{
	const char *path = std::getenv("BOARDTEST_IMAGE_POLL_COSTS");
	if (path == nullptr || *path == '\0')
		return nullptr;
	return std::make_unique<PollMeter>(path);
}

void PollMeter::access(CoreAccess access, uint64_t where, uint64_t retired)
{
	// The instructions between the two accesses, the access's own excluded
	// from the earlier one and included in this one.
	// (An access the engine reports out of its block's order cannot be
	// placed: it is left out.)
	if (retired >= last_)
		counts_[{where, access}][retired - last_]++;
	last_ = retired;
}

void PollMeter::write() const
{
	FILE *f = std::fopen(path_.c_str(), "w");
	if (f == nullptr)
		throw ConfigError("BOARDTEST_IMAGE_POLL_COSTS: cannot write '" + path_ + "'");
	for (const auto &[key, counts] : counts_) {
		const auto [where, access] = key;
		const bool sys = access == CoreAccess::SysRead || access == CoreAccess::SysWrite;
		uint64_t total = 0;
		std::vector<std::pair<uint64_t, uint64_t>> byCount;   // (how often, instructions)
		for (const auto &[insns, n] : counts) {
			total += n;
			byCount.push_back({n, insns});
		}
		std::sort(byCount.begin(), byCount.end(), [](auto a, auto b) { return a.first > b.first || (a.first == b.first && a.second < b.second); });
		std::fprintf(f, "%s %s %llu", coreAccessName(access),
			     sys ? Core::regName(static_cast<KovSysReg>(where)) : hex(where).c_str(),
			     static_cast<unsigned long long>(total));
		for (size_t i = 0; i < byCount.size() && i < 4; i++)
			std::fprintf(f, " %llu:%llu", static_cast<unsigned long long>(byCount[i].second),
				     static_cast<unsigned long long>(byCount[i].first));
		std::fputc('\n', f);
	}
	if (std::fclose(f) != 0)
		throw ConfigError("BOARDTEST_IMAGE_POLL_COSTS: cannot write '" + path_ + "'");
}

} // namespace sim
