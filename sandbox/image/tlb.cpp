/*
 * Holds the core's translations as one sorted map without gaps, and tracks where the image's
 * tables have moved on from it. Filling walks the tables whole and notes the 4 KiB pages they lie
 * in. A later write to one of those pages brings a second walk, whose differences from the map
 * become the stale ranges. Refills and single-address invalidations walk afresh too, but splice
 * just one block or page into the map and clear the stale mark there.
 */
#include "image/tlb.h"

#include <algorithm>
#include <cstring>

#include "image/engine.h"

namespace sim {

namespace {

// The block or page size of a descriptor at level.
uint64_t granuleAt(unsigned level)
{
	// Level 3 gives 4 KiB, level 2 gives 2 MiB and level 1 gives 1 GiB.
	return 1ULL << (12 + 9 * (3 - level));
}

// Compares what both entries give at the same va, so runs with different bounds can still match.
// Level and size are left out.
bool sameTranslation(const Translation &a, uint64_t va, const Translation &b)
{
	return a.kind == b.kind && a.device == b.device && a.writeBack == b.writeBack && a.xn == b.xn && a.readOnly == b.readOnly &&
	       (a.kind != Translation::Valid || a.pa + (va - a.va) == b.pa + (va - b.va));
}

} // namespace

bool Tlb::walk(std::vector<Translation> &map, std::vector<uint64_t> *pages, std::string &why)
{
	auto read = [this, pages](uint64_t pa, uint64_t &desc) {
		// Drops consecutive repeats only: the walk comes back to a parent table after a lower one,
		// so fill still has to remove duplicates.
		if (pages != nullptr && (pages->empty() || pages->back() != (pa >> 12)))
			pages->push_back(pa >> 12);
		// The walk looks the data caches up: tables the core wrote are
		// seen as it wrote them.
		if (board_.memory.cache().peek(pa, desc))
			return true;
		if (pa - Board::kOcmBase < Board::kOcmSize) {
			std::memcpy(&desc, ocm_ + (pa - Board::kOcmBase), 8);
			return true;
		}
		try {
			std::memcpy(&desc, board_.bus.ramPointer(pa, 8), 8);
			return true;
		} catch (const RunStop &) {
			return false;   // no memory there: the walk's external abort
		}
	};
	return walkTables(ttbr0_, tcr_, mair_, read, map, why);
}

bool Tlb::fill(uint64_t ttbr0, uint64_t tcr, uint64_t mair, std::string &why)
{
	clear();
	// Set before the walk, which reads them; refill, invalidate and tableWrite walk with these
	// same values later.
	ttbr0_ = ttbr0;
	tcr_ = tcr;
	mair_ = mair;
	if (!walk(map_, &tablePages_, why))
		return false;
	std::sort(tablePages_.begin(), tablePages_.end());
	tablePages_.erase(std::unique(tablePages_.begin(), tablePages_.end()), tablePages_.end());
	if (!tablePages_.empty()) {
		// The span may take in pages that hold no table: it is a quick first test, and tableWrite
		// then looks for the exact page.
		tablesLo_ = tablePages_.front() << 12;
		tablesSpan_ = ((tablePages_.back() + 1) << 12) - tablesLo_;
	}
	return true;
}

void Tlb::clear()
{
	map_.clear();
	// last_ points into map_, so it must be reset whenever the map is emptied or replaced.
	last_ = nullptr;
	tablePages_.clear();
	tablesLo_ = tablesSpan_ = 0;
	stale_.clear();
}

const Translation *Tlb::splice(const std::vector<Translation> &fresh, uint64_t va)
{
	const Translation *f = translationAt(fresh, va);
	const Translation *h = translationAt(map_, va);
	if (f == nullptr || h == nullptr)
		return h;
	// f may be a run of many blocks, so its level, not its size, sets the piece to replace: at
	// level 2, va 0x40201234 replaces [0x40200000, 0x40400000).
	const uint64_t size = granuleAt(f->level);
	const uint64_t lo = va & ~(size - 1), hi = lo + size;
	Translation e = *f;
	e.va = lo;
	e.size = size;
	if (e.kind == Translation::Valid)
		e.pa = f->pa + (lo - f->va);
	// The held entries cut around [lo, hi): the map stays sorted and whole.
	std::vector<Translation> out;
	out.reserve(map_.size() + 2);
	for (const Translation &t : map_) {
		const uint64_t end = t.va + t.size;
		if (end <= lo || t.va >= hi) {
			out.push_back(t);
			continue;
		}
		if (t.va < lo) {
			Translation before = t;
			before.size = lo - t.va;
			out.push_back(before);
		}
		// With no gaps in the map, one overlapping entry starts at or below lo, so e goes in once.
		if (t.va <= lo)
			out.push_back(e);
		if (end > hi) {
			Translation after = t;
			after.va = hi;
			after.size = end - hi;
			if (t.kind == Translation::Valid)
				after.pa = t.pa + (hi - t.va);
			out.push_back(after);
		}
	}
	// The old entries die with out, so pointers obtained earlier from held or translate dangle
	// from here on.
	map_.swap(out);
	last_ = nullptr;
	dropStale(lo, hi);
	return held(va);
}

const Translation *Tlb::refill(uint64_t va)
{
	std::vector<Translation> fresh;
	std::string why;
	if (map_.empty() || !walk(fresh, nullptr, why))
		return held(va);
	return splice(fresh, va);
}

void Tlb::invalidate(uint64_t va)
{
	std::vector<Translation> fresh;
	std::string why;
	if (!map_.empty() && walk(fresh, nullptr, why))
		splice(fresh, va);
}

void Tlb::tableWrite(uint64_t pa)
{
	if (!std::binary_search(tablePages_.begin(), tablePages_.end(), pa >> 12))
		return;
	std::vector<Translation> fresh;
	std::string why;
	if (!walk(fresh, nullptr, why))
		return;
	// Where a held valid translation and the tables now differ.
	stale_.clear();
	// Both maps are in address order, so j only moves forward. Held faults are skipped because
	// translate walks again for them anyway.
	size_t j = 0;
	for (const Translation &h : map_) {
		if (h.kind != Translation::Valid)
			continue;
		uint64_t at = h.va;
		const uint64_t end = h.va + h.size;
		while (at < end) {
			while (j < fresh.size() && fresh[j].va + fresh[j].size <= at)
				j++;
			if (j == fresh.size())
				break;
			const Translation &f = fresh[j];
			const uint64_t to = std::min(end, f.va + f.size);
			if (!sameTranslation(h, at, f)) {
				if (!stale_.empty() && stale_.back().second == at)
					stale_.back().second = to;
				else
					stale_.push_back({at, to});
			}
			at = to;
		}
	}
}

void Tlb::countStale(uint64_t va)
{
	for (auto [lo, hi] : stale_)
		if (va - lo < hi - lo) {
			if (hazards_++ == 0)
				firstHazard_ = "an access to " + hex16(va) +
					       " used a TLB entry whose descriptor had changed with no TLBI since";
			return;
		}
}

void Tlb::dropStale(uint64_t lo, uint64_t hi)
{
	std::vector<std::pair<uint64_t, uint64_t>> kept;
	for (auto [a, b] : stale_) {
		// Cutting [0x2000, 0x3000) out of [0x1000, 0x5000) keeps [0x1000, 0x2000) and [0x3000,
		// 0x5000).
		if (a < lo)
			kept.push_back({a, std::min(b, lo)});
		if (b > hi)
			kept.push_back({std::max(a, hi), b});
	}
	stale_.swap(kept);
}

} // namespace sim
