/*
 * Turns a set of translation registers and the descriptors in memory into a flat, sorted map of
 * the whole input range. The settings are checked first and give the starting level and table
 * size; a recursive walk then visits the tables in address order. Each descriptor ends as a valid
 * range, a fault range or a deeper table, and neighbouring ranges that agree are merged as they
 * are appended. Because faults are entries too, the map has no gaps, which the lookup by address
 * relies on.
 */
#include "image/translation.h"

#include <algorithm>

namespace sim {

namespace {

constexpr uint64_t kOutputMask = 0x0000FFFFFFFFF000ULL;   // bits 47:12 of a descriptor
constexpr unsigned kGranuleShift = 12;                    // 4 KiB
constexpr unsigned kBitsPerLevel = 9;                     // 512 descriptors a table

// The output address size of TCR_EL3.PS.
constexpr unsigned kPhysBits[8] = {32, 36, 40, 42, 44, 48, 52, 52};

// What a table descriptor passes down to the levels under it.
struct Inherited {
	bool xn = false;        // XNTable
	bool readOnly = false;  // APTable[1]
};

class Walker {
public:
	// A shift by 64 would be undefined, hence the separate case. read and map are kept by
	// reference and must outlive the walker.
	Walker(uint64_t mair, unsigned physBits, const DescriptorReader &read, std::vector<Translation> &map)
		: mair_(mair), physLimit_(physBits >= 64 ? ~0ULL : 1ULL << physBits), read_(read), map_(map)
	{
	}

	// The table at pa resolving level for the input range from va, of
	// entries descriptors.
	void table(unsigned level, uint64_t pa, uint64_t va, uint64_t entries, Inherited in)
	{
		// One entry spans 512 GiB at level 0, 1 GiB at level 1, 2 MiB at level 2 and 4 KiB at
		// level 3.
		const unsigned shift = kGranuleShift + kBitsPerLevel * (3 - level);
		const uint64_t span = 1ULL << shift;
		for (uint64_t i = 0; i < entries; i++) {
			const uint64_t at = va + i * span;
			uint64_t d = 0;
			if (!read_(pa + 8 * i, d)) {
				fault(at, span, Translation::WalkAbort, level);
				continue;
			}
			const unsigned type = d & 3;
			// Bit 0 clear is an invalid descriptor. Type 1 is a block, which the 4 KiB granule
			// does not allow at level 0 or level 3; type 3 at level 3 is a page and goes on to
			// block().
			if ((type & 1) == 0 || (level == 0 && type == 1) || (level == 3 && type == 1)) {
				fault(at, span, Translation::TranslationFault, level);
			} else if (type == 3 && level < 3) {
				const uint64_t next = d & kOutputMask;
				if (next >= physLimit_) {
					fault(at, span, Translation::AddressSizeFault, level);
					continue;
				}
				// The restrictions only accumulate: once a table sets one, no descriptor below can
				// lift it.
				Inherited below{in.xn || ((d >> 60) & 1) != 0, in.readOnly || ((d >> 62) & 1) != 0};
				table(level + 1, next, at, 1ULL << kBitsPerLevel, below);
			} else {
				block(at, span, level, d, in);
			}
		}
	}

private:
	void block(uint64_t va, uint64_t span, unsigned level, uint64_t d, Inherited in)
	{
		// Address bits below the block size are dropped, so a level 2 block keeps bits 47:21. The
		// size check comes before the access flag, so a descriptor failing both reports the
		// address size fault.
		const uint64_t out = d & kOutputMask & ~(span - 1);
		if (out >= physLimit_) {
			fault(va, span, Translation::AddressSizeFault, level);
			return;
		}
		if (((d >> 10) & 1) == 0) {   // AF: the A72 does not set it itself
			fault(va, span, Translation::AccessFlagFault, level);
			return;
		}
		Translation t;
		t.va = va;
		t.size = span;
		t.pa = out;
		t.kind = Translation::Valid;
		t.level = level;
		// Bits 4:2 of the descriptor pick one byte of MAIR: index 1 takes bits 15:8. An attribute
		// of 0xFF then counts as write-back, while 0x44 (Non-cacheable) and 0xBB (write-through)
		// do not.
		const unsigned attr = static_cast<unsigned>(mair_ >> (8 * ((d >> 2) & 7))) & 0xFF;
		t.device = (attr & 0xF0) == 0;
		// Inner write-back: 0b01RW (RW not 00, which is Non-cacheable) or
		// 0b11RW. Write-through is Non-cacheable on this core.
		const unsigned inner = attr & 0xF;
		t.writeBack = !t.device && (inner & 0x4) != 0 && inner != 0x4;
		t.xn = in.xn || ((d >> 54) & 1) != 0;
		t.readOnly = in.readOnly || ((d >> 7) & 1) != 0;
		add(t);
	}

	void fault(uint64_t va, uint64_t span, Translation::Kind kind, unsigned level)
	{
		// pa and the attributes keep their defaults, so that adjacent faults of one kind and level
		// merge in add.
		Translation t;
		t.va = va;
		t.size = span;
		t.kind = kind;
		t.level = level;
		add(t);
	}

	// Appends t, or grows the last entry when t continues it alike.
	void add(const Translation &t)
	{
		if (!map_.empty()) {
			Translation &l = map_.back();
			// The level must match as well, since the TLB derives the block size from it when it
			// replaces part of a run. Valid ranges must also be contiguous in their output
			// addresses.
			if (l.va + l.size == t.va && l.kind == t.kind && l.level == t.level && l.device == t.device &&
			    l.writeBack == t.writeBack &&
			    l.xn == t.xn && l.readOnly == t.readOnly && (t.kind != Translation::Valid || l.pa + l.size == t.pa)) {
				l.size += t.size;
				return;
			}
		}
		map_.push_back(t);
	}

	uint64_t mair_;
	uint64_t physLimit_;
	const DescriptorReader &read_;
	std::vector<Translation> &map_;
};

} // namespace

uint32_t faultStatus(Translation::Kind kind, unsigned level)
{
	// The level fills the low two bits: a translation fault at level 2 gives 0x06, a walk abort at
	// level 1 gives 0x15.
	switch (kind) {
	case Translation::AddressSizeFault: return 0x00 + level;
	case Translation::TranslationFault: return 0x04 + level;
	case Translation::AccessFlagFault: return 0x08 + level;
	case Translation::WalkAbort: return 0x14 + level;
	default: return 0x10;
	}
}

std::string faultName(Translation::Kind kind, unsigned level)
{
	const char *n = kind == Translation::AddressSizeFault ? "address size fault"
			: kind == Translation::TranslationFault ? "translation fault"
			: kind == Translation::AccessFlagFault	? "access flag fault"
			: kind == Translation::WalkAbort	? "external abort on the translation table walk"
								: "no fault";
	return std::string(n) + " (level " + std::to_string(level) + ")";
}

bool walkTables(uint64_t ttbr0, uint64_t tcr, uint64_t mair, const DescriptorReader &read,
		std::vector<Translation> &map, std::string &why)
{
	// Cleared before the checks, so a refused setting leaves an empty map.
	map.clear();
	const unsigned t0sz = tcr & 0x3F;
	const unsigned tg0 = (tcr >> 14) & 3;
	if (tg0 != 0) {
		why = "TCR_EL3.TG0 selects a granule of " + std::string(tg0 == 1 ? "64" : "16") +
		      " KiB, which this core's walk does not model";
		return false;
	}
	// This range also bounds the level search below: the smallest input, 25 bits, stops at level
	// 2.
	if (t0sz < 16 || t0sz > 39) {
		why = "TCR_EL3.T0SZ " + std::to_string(t0sz) + " is outside 16 to 39";
		return false;
	}
	const unsigned inputBits = 64 - t0sz;
	// The first level resolves what the lower levels leave of the input.
	unsigned level = 0;
	// T0SZ 32 leaves 32 input bits: level 0 entries span 39 bits, too many, and level 1 entries
	// span 30, so the walk starts at level 1 with 4 entries.
	while (kGranuleShift + kBitsPerLevel * (3 - level) >= inputBits)
		level++;
	const unsigned below = kGranuleShift + kBitsPerLevel * (3 - level);
	const uint64_t entries = 1ULL << (inputBits - below);
	// Bit 0 (CnP) and bits 63:48 are not address bits; the rest is aligned to the size of the
	// first table, 32 bytes for 4 entries.
	const uint64_t base = ttbr0 & 0x0000FFFFFFFFFFFEULL & ~(entries * 8 - 1);
	Walker w(mair, std::min(kPhysBits[(tcr >> 16) & 7], kCorePaBits), read, map);
	w.table(level, base, 0, entries, {});
	return true;
}

const Translation *translationAt(const std::vector<Translation> &map, uint64_t va)
{
	// Finds the first entry starting above va; the one before it is the only candidate. The result
	// points into map and is good only while map is unchanged.
	auto it = std::upper_bound(map.begin(), map.end(), va, [](uint64_t a, const Translation &t) { return a < t.va; });
	if (it == map.begin())
		return nullptr;
	--it;
	return va - it->va < it->size ? &*it : nullptr;
}

} // namespace sim
