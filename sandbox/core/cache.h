// The core's data caches with their data: level 1 (32 KiB, 2 ways) and the
// unified level 2 (1 MiB, 16 ways), 64-byte lines, physically indexed and
// tagged, write-back and write-allocate, the geometry CCSIDR_EL1 reports.
//
//  - Level 2 holds every line level 1 holds (inclusion): a level-2 line
//    that goes takes its level-1 copy with it, dirty data merged first.
//  - Replacement is least recently used within a set, at each level; a
//    level-2 line's use is a level-1 miss that finds it, so a line level 1
//    keeps hitting can leave level 2 (and level 1) first.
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
	// The RAM pa is in is told of each (its count of what the core
	// issued); where no RAM is, the access goes to the bus uncached (and
	// takes its bus fault there), as does one whose line fill faults.
	uint64_t read(uint64_t pa, unsigned bytes)
	{
		if ((pa & ~(kLine - 1)) == fastLine_) {
			uint64_t v = 0;
			std::memcpy(&v, fast_->data + (pa & (kLine - 1)), bytes);
			countAccess(fastOwner_, false);
			return v;
		}
		return slowRead(pa, bytes);
	}
	void write(uint64_t pa, unsigned bytes, uint64_t value)
	{
		if ((pa & ~(kLine - 1)) == fastLine_ && fast_->dirty) {
			std::memcpy(fast_->data + (pa & (kLine - 1)), &value, bytes);
			countAccess(fastOwner_, true);
			return;
		}
		slowWrite(pa, bytes, value);
	}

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
	// Copies over [pa, pa + len) of a copy of memory the data the caches
	// hold there.
	void overlay(uint64_t pa, uint8_t *bytes, uint64_t len) const;
	// Whether the line holding pa is held, and dirty, at a level (1 or 2).
	bool holds(unsigned level, uint64_t pa, bool *dirty = nullptr) const;

	struct Counts {
		uint64_t hits = 0, misses = 0;       // level 1
		uint64_t fills = 0, writeBacks = 0;  // to and from memory
	};
	const Counts &counts() const { return counts_; }

	// The fast line is no longer what the next access may take: the data
	// cache state or a model's count changed.
	void forgetFast() { fastLine_ = kNoLine; }

private:
	struct Line {
		uint64_t addr = 0;     // of the line's first byte
		uint64_t used = 0;     // least recently used goes first
		bool valid = false, dirty = false;
		bool stale = false;    // a DMA wrote memory under it
		Ram *owner = nullptr;
		uint8_t data[kLine];
	};
	struct Level {
		unsigned sets, ways, wayShift;
		std::vector<Line> lines;   // set-major: set * ways + way
		Line *set(uint64_t pa) { return &lines[((pa / kLine) % sets) * ways]; }
		Line *find(uint64_t line);
		const Line *find(uint64_t line) const { return const_cast<Level *>(this)->find(line); }
	};
	static constexpr uint64_t kNoLine = 1;   // no line-aligned address matches

	static void countAccess(Ram *owner, bool write)
	{
		if (owner != nullptr)
			owner->cachedAccess(write);
	}
	uint64_t slowRead(uint64_t pa, unsigned bytes);
	void slowWrite(uint64_t pa, unsigned bytes, uint64_t value);
	uint64_t uncachedRead(uint64_t pa, unsigned bytes);
	void uncachedWrite(uint64_t pa, unsigned bytes, uint64_t value);
	// lineFor, or nullptr when the fill found nothing answering.
	Line *tryLineFor(uint64_t pa, Ram *owner);
	// The level-1 line holding pa, filled (from level 2 or memory) if need be.
	Line *lineFor(uint64_t pa, Ram *owner);
	Line *fillL2(uint64_t line, Ram *owner);
	Line *victim(Level &level, uint64_t line);
	// Level 1's copy of a level-2 line goes, its dirty data merged.
	void dropL1Copy(Line &l2);
	// A dirty level-1 line's data into its level-2 copy.
	void mergeIntoL2(const Line &l1);
	void writeBack(Line &l2);
	void drop(Line &l, bool l1);
	void markDirty(Line &l);

	Bus &bus_;
	CacheHazards &hazards_;
	Level l1_, l2_;
	uint64_t clock_ = 0;   // use stamps
	uint64_t dirty_ = 0;   // dirty lines, both levels
	Counts counts_;
	uint64_t fastLine_ = kNoLine;
	Line *fast_ = nullptr;
	Ram *fastOwner_ = nullptr;
};

} // namespace sim
