// The core's data caches with their data: level 1 (32 KiB, 2 ways) and the
// unified level 2 (1 MiB, 16 ways), 64-byte lines, physically indexed and
// tagged, write-back and write-allocate, the geometry CCSIDR_EL1 reports.
//
//  - Level 2 holds every line level 1 holds (inclusion): a level-2 line
//    that goes takes its level-1 copy with it, dirty data merged first.
//  - Replacement, within a set: level 1 the least recently used of its two
//    ways, level 2 round robin (the way after the one filled last). Either
//    takes an invalid way first.
//  - The caches are empty at reset: the core invalidates both levels
//    itself when it comes out of reset.
//  - Not modelled: speculative fills, the prefetcher, write streaming
//    (every write to write-back memory allocates, however long the run).
//
// Memory behind the caches is the bus's RAM, a line at a time: a fill reads
// and a write-back writes the 64 bytes through the RAM's model (the DDR's
// faults act on them there). DMA engines reach that memory around the
// caches and tell them (dmaWrite): the hazards such traffic and the
// maintenance make are recorded as they happen (cache_hazards.h).
#pragma once

#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <utility>
#include <vector>

#include "core/bus.h"
#include "core/cache_hazards.h"

namespace sim {

class DataCache {
public:
	static constexpr uint64_t kLine = 64;
	static constexpr unsigned kL1Sets = 256, kL1Ways = 2;
	static constexpr unsigned kL2Sets = 1024, kL2Ways = 16;

	DataCache(Bus &bus, CacheHazards &hazards);
	DataCache(const DataCache &) = delete;
	DataCache &operator=(const DataCache &) = delete;

	// A cacheable access of 1, 2, 4 or 8 bytes at pa, naturally aligned.
	// The RAM pa is in counts it (what the core issued); where no RAM is,
	// the access goes to the bus uncached (and takes its bus fault there),
	// as does one whose line fill faults. The line used last is reached
	// without a look-up: most accesses of a memory test fall in it. at:
	// the board time, in instructions' time (Clock::fine), the RAM's tally
	// takes as its last access's.
	template <typename T> T read(uint64_t pa, uint64_t at)
	{
		if (atFast(pa & ~(kLine - 1)))
			return fastRead<T>(pa, at);
		return static_cast<T>(slowRead(pa, sizeof(T), at));
	}
	template <typename T> void write(uint64_t pa, T value, uint64_t at)
	{
		if (atFast(pa & ~(kLine - 1)) && fast_.dirty)
			return fastWrite<T>(pa, value, at);
		slowWrite(pa, sizeof(T), value, at);
	}
	// Whether pa falls in the line used last (for a write: one already
	// dirty), and the access there.
	bool inLastLine(uint64_t pa) const { return (pa & ~(kLine - 1)) == fast_.line; }
	bool inLastDirtyLine(uint64_t pa) const { return (pa & ~(kLine - 1)) == fast_.line && fast_.dirty; }
	template <typename T> T fastRead(uint64_t pa, uint64_t at)
	{
		T v;
		std::memcpy(&v, fast_.data + (pa & (kLine - 1)), sizeof v);
		fast_.count->reads++;
		fast_.count->lastFine = at;
		return v;
	}
	template <typename T> void fastWrite(uint64_t pa, T value, uint64_t at)
	{
		std::memcpy(fast_.data + (pa & (kLine - 1)), &value, sizeof value);
		fast_.count->writes++;
		fast_.count->lastFine = at;
	}
	// The same for an access whose width is known at run time.
	uint64_t read(uint64_t pa, unsigned bytes, uint64_t at);
	void write(uint64_t pa, unsigned bytes, uint64_t value, uint64_t at);

	// DC IVAC, DC CVAC, DC CIVAC: the line holding pa, at every level.
	void invalidateLine(uint64_t pa);
	void cleanLine(uint64_t pa);
	void cleanInvalidateLine(uint64_t pa);
	// DC ISW and DC CISW: the operand names the level (bits 3:1), the set
	// (bits 6 up) and the way (the top bits, as many as the level needs).
	void setWay(uint64_t operand, bool clean);

	// A DMA engine writes [pa, pa + len) behind the caches.
	void dmaWrite(uint64_t pa, uint64_t len);

	// Whether any line is dirty, at either level.
	bool anyDirty() const { return dirty_ != 0; }
	// Each dirty line, by address: SCTLR_EL3.C cleared with them left.
	std::vector<uint64_t> dirtyLineAddresses() const;
	// The 8 bytes at pa (8-aligned) as the caches hold them, if they do:
	// what a look-up that allocates nothing sees (the table walk).
	bool peek(uint64_t pa, uint64_t &v) const;
	// A byte written behind the caches (a debugger's write of memory) put
	// into the copies they hold too, so that neither side goes stale; their
	// state and counts stay as they are.
	void poke(uint64_t pa, uint8_t byte);
	// Copies over [pa, pa + len) of a copy of memory the data the caches
	// hold there.
	void overlay(uint64_t pa, uint8_t *bytes, uint64_t len) const;
	// Whether the line holding pa is held, and dirty, at a level (1 or 2).
	bool holds(unsigned level, uint64_t pa, bool *dirty = nullptr) const;

	struct Counts {
		uint64_t hits = 0, misses = 0;       // level 1, the fast line's hits not counted
		uint64_t fills = 0, writeBacks = 0;  // to and from memory
	};
	const Counts &counts() const { return counts_; }

	// The fast line is no longer what the next access may take: the data
	// cache state or a model's count changed.
	void forgetFast()
	{
		fast_.line = before_.line = kNoLine;
		owners_[0].count = owners_[1].count = nullptr;
	}

private:
	static constexpr uint64_t kNoLine = 1;   // no line-aligned address matches
	static constexpr uint8_t kDirty = 1, kStale = 2;   // a DMA wrote memory under it
	static constexpr int kNone = -1;

	// One level: tags, use stamps and flags kept apart from the data, so
	// that a look-up reads one host cache line. A tag is the line's address
	// above the set index, shifted up past the valid bit.
	struct Level {
		unsigned sets, ways, wayShift, tagShift;
		unsigned setMask, waysLog;   // sets - 1; log2 of ways
		bool roundRobin;             // else least recently used
		std::vector<uint32_t> tag;   // set-major: set * ways + way
		std::vector<uint64_t> used;  // least recently used
		std::vector<uint8_t> next;   // round robin: by set, the way to fill next
		std::vector<uint8_t> flags;
		std::vector<int> link;       // level 1: the level-2 copy; level 2: the level-1 copy, if any
		std::vector<uint8_t> data;
		uint32_t tagOf(uint64_t line) const { return static_cast<uint32_t>((line >> tagShift) << 1) | 1U; }
		unsigned setOf(uint64_t line) const { return static_cast<unsigned>(line / kLine) & setMask; }
		// The ways of a set whose tag is want, and those that hold no line,
		// as bit masks: level 2's 16 tags in four vector compares.
		unsigned waysTagged(unsigned base, uint32_t want) const { return matching(&tag[base], want, ~0U); }
		unsigned waysEmpty(unsigned base) const { return matching(&tag[base], 0, 1U); }
		unsigned matching(const uint32_t *t, uint32_t want, uint32_t mask) const
		{
			return ways == kL2Ways ? matchingOf<kL2Ways>(t, want, mask) : matchingOf<kL1Ways>(t, want, mask);
		}
		template <unsigned Ways> static unsigned matchingOf(const uint32_t *t, uint32_t want, uint32_t mask)
		{
			unsigned m = 0;
#if defined(__SSE2__)
			if constexpr (Ways % 4 == 0) {
				const __m128i w = _mm_set1_epi32(static_cast<int>(want)), k = _mm_set1_epi32(static_cast<int>(mask));
				for (unsigned q = 0; q < Ways / 4; q++) {
					const __m128i v = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(t + 4 * q)), k);
					m |= static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(v, w)))) << (4 * q);
				}
				return m;
			}
#endif
			for (unsigned w = 0; w < Ways; w++)
				m |= static_cast<unsigned>((t[w] & mask) == want) << w;
			return m;
		}
		int find(uint64_t line) const
		{
			const unsigned base = setOf(line) << waysLog;
			const unsigned m = waysTagged(base, tagOf(line));
			return m != 0 ? static_cast<int>(base + static_cast<unsigned>(__builtin_ctz(m))) : kNone;
		}
		bool valid(int i) const { return (tag[i] & 1U) != 0; }
		uint64_t addr(int i) const
		{
			return (static_cast<uint64_t>(tag[i] >> 1) << tagShift) |
			       (static_cast<uint64_t>(static_cast<unsigned>(i) >> waysLog) * kLine);
		}
		bool dirty(int i) const { return (flags[i] & kDirty) != 0; }
		uint8_t *bytes(int i) { return &data[static_cast<size_t>(i) * kLine]; }
		const uint8_t *bytes(int i) const { return &data[static_cast<size_t>(i) * kLine]; }
	};

	// The line used last, or the one before it (which then changes places
	// with it: the image's core alternates between its stack and the DDR).
	bool atFast(uint64_t line)
	{
		if (line == fast_.line)
			return true;
		if (line != before_.line)
			return false;
		std::swap(fast_, before_);
		l1_.used[fast_.index] = ++clock_;   // level 1's least recently used stays true
		return true;
	}
	// Level 1's line i is no longer what the fast lines say.
	void dropFast(int i)
	{
		if (i == fast_.index)
			fast_.line = kNoLine;
		if (i == before_.index)
			before_.line = kNoLine;
	}
	uint64_t slowRead(uint64_t pa, unsigned bytes, uint64_t at);
	void slowWrite(uint64_t pa, unsigned bytes, uint64_t value, uint64_t at);
	// The RAM at pa, the one used last first.
	Ram *ramAt(uint64_t pa);
	uint64_t uncachedRead(uint64_t pa, unsigned bytes);
	void uncachedWrite(uint64_t pa, unsigned bytes, uint64_t value);
	// The level-1 line holding pa, filled (from level 2 or memory) if need
	// be; tryLineFor: kNone when the fill found nothing answering.
	int lineFor(uint64_t pa);
	int tryLineFor(uint64_t pa);
	int fillL2(uint64_t line);
	int victim(Level &level, uint64_t line);
	// A dirty level-1 line's data into its level-2 copy.
	void mergeIntoL2(int l1);
	// Level 1's copy of a level-2 line goes, its dirty data merged.
	void dropL1Copy(int l2);
	void writeBack(int l2);
	struct Owner;
	const Owner *lineOwner(uint64_t line) const;
	void readMemory(uint64_t line, uint8_t *out);
	void writeMemory(uint64_t line, const uint8_t *in);
	void drop(Level &lv, int i);
	void markDirty(Level &lv, int i);
	void clearDirty(Level &lv, int i);
	// The access at pa counted by its RAM, and its line made the fast one.
	void counted(uint64_t pa, int l1, bool write, uint64_t at);

	Bus &bus_;
	CacheHazards &hazards_;
	Level l1_, l2_;
	uint64_t clock_ = 0;   // use stamps
	uint64_t dirty_ = 0;   // dirty lines, both levels
	Counts counts_;
	struct Fast {
		uint64_t line = kNoLine;
		uint8_t *data = nullptr;
		bool dirty = false;        // a write may go the fast way
		int index = kNone;         // in level 1
		AccessTally *count = nullptr;   // the RAM's tally of the accesses the cache takes
	} fast_, before_;
	AccessTally uncounted_;   // a RAM that counts nothing
	// The RAMs used last, the last first; count: the tally its accesses
	// go to, until what it counts in may have changed (nullptr).
	struct Owner {
		uint64_t base = 1, size = 0;
		Ram *ram = nullptr;
		AccessTally *count = nullptr;
	} owners_[2];
};

} // namespace sim
