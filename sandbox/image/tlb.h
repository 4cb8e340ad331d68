// The core's TLB for the EL3 translation regime, as the image's core uses
// it: what it holds, when it walks the image's tables, and what a change
// of the tables without a TLB invalidation leaves behind.
//
//  - A walk fills it whole from the tables as they are (SCTLR_EL3.M set,
//    TLBI ALLE3): the architecture lets a core walk and hold any valid
//    translation at any time, so the whole map is what the board may hold.
//  - A walk that faults is never held: an access that meets a fault walks
//    the tables again, and a descriptor made valid since (with no TLBI)
//    translates.
//  - TLBI VAE3 and VALE3 (and their inner-shareable forms) drop the entry
//    of one address: it is walked again as it stands.
//  - A held translation whose descriptor has been written since, so that
//    the tables now give another, is stale: the TLB goes on using it (the
//    board may use either), and each access through it is counted as a
//    hazard until a TLBI drops it.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/board.h"
#include "image/translation.h"

namespace sim {

class Tlb {
public:
	Tlb(Board &board, const uint8_t *ocm) : board_(board), ocm_(ocm) {}

	// Empties the TLB and fills it from the tables of TTBR0/TCR/MAIR;
	// false with why for a setting the walk does not model.
	bool fill(uint64_t ttbr0, uint64_t tcr, uint64_t mair, std::string &why);
	void clear();
	// Drops the entry holding va, and walks it again.
	void invalidate(uint64_t va);

	// The held translation of va (nullptr past the input space), the one
	// used last first.
	const Translation *held(uint64_t va)
	{
		const Translation *t = last_;
		if (t == nullptr || va - t->va >= t->size)
			t = last_ = translationAt(map_, va);
		return t;
	}
	// The translation an access to va uses: the held one, or where that
	// is a fault, what the tables say now. Counts a stale one's use.
	const Translation *translate(uint64_t va)
	{
		const Translation *t = held(va);
		if (t == nullptr || t->kind != Translation::Valid)
			return refill(va);
		if (!stale_.empty())
			countStale(va);
		return t;
	}
	// The held map (protections of the code's pages, the access hooks).
	const std::vector<Translation> &map() const { return map_; }

	// A write of physical memory at pa: when it lands on a table the walk
	// read, the held translations it changes become stale.
	bool onTables(uint64_t pa) const { return pa - tablesLo_ < tablesSpan_; }
	void tableWrite(uint64_t pa);

	// Accesses made through a stale translation, and the first of them.
	uint64_t hazards() const { return hazards_; }
	const std::string &firstHazard() const { return firstHazard_; }

private:
	bool walk(std::vector<Translation> &map, std::vector<uint64_t> *pages, std::string &why);
	const Translation *refill(uint64_t va);
	// Puts the fresh walk's translation of va in place of the held one,
	// the size of the block or page that holds it.
	const Translation *splice(const std::vector<Translation> &fresh, uint64_t va);
	void countStale(uint64_t va);
	void dropStale(uint64_t lo, uint64_t hi);

	Board &board_;
	const uint8_t *ocm_;
	uint64_t ttbr0_ = 0, tcr_ = 0, mair_ = 0;
	std::vector<Translation> map_;
	const Translation *last_ = nullptr;
	// The 4 KiB pages holding the tables the last walk read.
	std::vector<uint64_t> tablePages_;
	uint64_t tablesLo_ = 0, tablesSpan_ = 0;
	std::vector<std::pair<uint64_t, uint64_t>> stale_;   // [lo, hi) held but changed
	uint64_t hazards_ = 0;
	std::string firstHazard_;
};

} // namespace sim
