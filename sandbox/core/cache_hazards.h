// What could corrupt data on a board through its data caches, named as it
// happens even when this run's data came out right: a DMA write to a line
// the cache holds dirty (a later write-back would go over it), a read that
// hits a line a DMA wrote memory under (the core reads the stale copy), an
// invalidation that drops data the core wrote, and SCTLR_EL3.C cleared with
// dirty lines left (the core then reads memory around them, and a later
// invalidation loses them). Each is counted once per line and kind, with
// the board time and, where the way in knows it, the code address.
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/clock.h"

namespace sim {

struct CacheHazard {
	enum Kind { DmaOverDirty, StaleRead, DroppedWrite, OffWithDirty };
	Kind kind;
	uint64_t line;   // physical address of the line
	uint64_t tick;
	uint64_t pc;     // 0: not known (the sandbox build)
};

class CacheHazards {
public:
	static constexpr size_t kKept = 64;   // records kept of each kind; the counts go on

	explicit CacheHazards(const Clock &clock) : clock_(clock) {}

	// The code address of the access being made, for the image's core.
	void whereFrom(std::function<uint64_t()> pc) { pc_ = std::move(pc); }

	void record(CacheHazard::Kind kind, uint64_t line);

	uint64_t count() const { return seen_.size(); }
	uint64_t count(CacheHazard::Kind kind) const { return counts_[kind]; }
	// The first records of each kind, in the order they happened.
	const std::vector<CacheHazard> &kept() const { return kept_; }

	static const char *kindName(CacheHazard::Kind kind);   // for people
	static const char *kindKey(CacheHazard::Kind kind);    // for the JSON

private:
	const Clock &clock_;
	std::function<uint64_t()> pc_;
	std::set<std::pair<int, uint64_t>> seen_;
	uint64_t counts_[4] = {};
	std::vector<CacheHazard> kept_;
};

} // namespace sim
