// The core's data caches hold data: what reaches the DDR behind them (line
// fills, write-backs, nothing for a hit), the maintenance by address and by
// set and way at the level named, no allocation outside Normal write-back
// memory or with SCTLR_EL3.C clear, DMA behind the caches, and each hazard
// named once per line and kind.
#include <gtest/gtest.h>

#include <cstring>
#include <utility>

#include "core/board.h"
#include "core/cache_report.h"
#include "ddr/ddr_part.h"
#include "kov_io.h"
#include "kov_sysreg.h"

namespace {

using sim::CacheHazard;
using sim::MemType;

constexpr uint64_t kSctlrC = 1U << 2;
constexpr uint64_t kA = 0x100040;              // a DDR line
constexpr uint64_t kL2Stride = 1024 * 64;      // same level-2 set (and level-1 set)

class DataCache : public ::testing::Test {
protected:
	sim::Board board;
	sim::CoreMemory &mem = board.memory;
	const sim::DdrAccounting &ddr = board.part<sim::DdrPart>()->accounting();

	uint32_t memory32(uint64_t pa)
	{
		uint32_t v;
		std::memcpy(&v, board.bus.ramPointer(pa, 4), 4);
		return v;
	}
	void setMemory32(uint64_t pa, uint32_t v) { std::memcpy(board.bus.ramPointer(pa, 4), &v, 4); }
	void write(uint64_t pa, uint32_t v, MemType t = MemType::WriteBack) { mem.write<uint32_t>(pa, v, t); }
	uint32_t read(uint64_t pa, MemType t = MemType::WriteBack) { return mem.read<uint32_t>(pa, t); }
	void op(KovCacheOp o, uint64_t operand) { board.core.cacheOp(o, operand); }
	void dataCache(bool on)
	{
		const uint64_t v = board.core.peek(KOV_SYSREG_SCTLR_EL3);
		board.core.write(KOV_SYSREG_SCTLR_EL3, on ? v | kSctlrC : v & ~kSctlrC);
	}
	// The set/way operand of the line at pa in way `way` of a level (1, 2).
	static uint64_t setWay(unsigned level, uint64_t pa, unsigned way)
	{
		const uint64_t sets = level == 1 ? 256 : 1024;
		const unsigned shift = level == 1 ? 31 : 28;
		return (static_cast<uint64_t>(way) << shift) | (((pa / 64) % sets) * 64) | ((level - 1) << 1);
	}
	uint64_t hazards(CacheHazard::Kind k) const { return mem.hazards().count(k); }
};

// A write allocates (one fill, nothing written to the DDR), reads and
// writes of the line then hit; the line goes back to the DDR only when
// seventeen lines of one level-2 set push it out, least recently used first.
TEST_F(DataCache, WriteAllocatesAndTheEvictionWritesBack)
{
	setMemory32(kA + 4, 0xCAFE);
	write(kA, 0x11223344);
	EXPECT_EQ(ddr.fills, 1U);
	EXPECT_EQ(memory32(kA), 0U) << "the write reached the DDR";
	EXPECT_EQ(read(kA + 4), 0xCAFEU) << "the fill brought the line's other bytes";
	EXPECT_EQ(read(kA), 0x11223344U);
	EXPECT_EQ(ddr.fills, 1U);
	EXPECT_EQ(ddr.cacheOn().total(), 3U) << "what the core issued, counted all the same";
	EXPECT_EQ(ddr.cached().total(), 3U);

	for (uint64_t k = 1; k <= 15; k++)
		read(kA + k * kL2Stride);
	EXPECT_EQ(memory32(kA), 0U) << "sixteen ways hold it still";
	EXPECT_TRUE(mem.cache().holds(2, kA));
	read(kA + 16 * kL2Stride);
	EXPECT_FALSE(mem.cache().holds(2, kA));
	EXPECT_FALSE(mem.cache().holds(1, kA)) << "level 1 keeps nothing level 2 lost";
	EXPECT_EQ(memory32(kA), 0x11223344U);
	EXPECT_EQ(ddr.writeBacks, 1U);
	EXPECT_EQ(ddr.fills, 17U);
	EXPECT_EQ(mem.hazards().count(), 0U);
}

// Level 1's two ways: the third line of a set sends the least recently
// used one to level 2, dirty data and all, and nothing to the DDR.
TEST_F(DataCache, LevelOneEvictsIntoLevelTwo)
{
	constexpr uint64_t kL1Stride = 256 * 64;
	write(kA, 1);
	read(kA + kL1Stride);
	read(kA);                     // kA used last: kA + stride goes next
	read(kA + 2 * kL1Stride);
	EXPECT_TRUE(mem.cache().holds(1, kA));
	EXPECT_FALSE(mem.cache().holds(1, kA + kL1Stride));
	read(kA + 3 * kL1Stride);     // now kA
	bool dirty = false;
	EXPECT_FALSE(mem.cache().holds(1, kA));
	EXPECT_TRUE(mem.cache().holds(2, kA, &dirty));
	EXPECT_TRUE(dirty);
	EXPECT_EQ(memory32(kA), 0U);
	EXPECT_EQ(read(kA), 1U);
}

// Level 2 keeps what level 1 holds: its round robin takes a line level 1
// keeps using (its uses are level-1 hits, which level 2 never sees), and
// the line's newest data, level 1's, goes back to the DDR with it.
TEST_F(DataCache, LevelTwoTakesLevelOnesCopyAlong)
{
	write(kA, 0x4D);
	for (uint64_t k = 1; k <= 15; k++) {
		read(kA + k * kL2Stride);
		EXPECT_EQ(read(kA), 0x4DU) << k;     // level 1 keeps kA the most recently used
	}
	EXPECT_TRUE(mem.cache().holds(1, kA));
	read(kA + 16 * kL2Stride);                  // level 2's round robin comes back to kA's way
	EXPECT_FALSE(mem.cache().holds(2, kA));
	EXPECT_FALSE(mem.cache().holds(1, kA));
	EXPECT_EQ(memory32(kA), 0x4DU);
	EXPECT_EQ(read(kA), 0x4DU);
}

// A level-2 line that goes takes only its own level-1 copy: once level 1
// has let kA go, the line that took kA's place there stays when kA's
// level-2 copy is cleaned and invalidated by set and way.
TEST_F(DataCache, LevelTwoTakesNoOtherLinesCopy)
{
	constexpr uint64_t kL1Stride = 256 * 64;   // same level-1 set, another level-2 set
	read(kA);
	read(kA + kL1Stride);
	read(kA + 2 * kL1Stride);                  // level 1's least recently used, kA, goes
	ASSERT_FALSE(mem.cache().holds(1, kA));
	ASSERT_TRUE(mem.cache().holds(2, kA));
	op(KOV_CACHEOP_DC_CISW, setWay(2, kA, 0));
	EXPECT_FALSE(mem.cache().holds(2, kA));
	EXPECT_TRUE(mem.cache().holds(1, kA + kL1Stride));
	EXPECT_TRUE(mem.cache().holds(1, kA + 2 * kL1Stride));
}

// DC IVAC drops the line at both levels: the core's write is lost, which is
// a hazard named once for the line however often it recurs. DC CVAC writes
// the line back and keeps it; DC CIVAC writes it back and drops it.
TEST_F(DataCache, MaintenanceByAddress)
{
	setMemory32(kA, 7);
	write(kA, 8);
	op(KOV_CACHEOP_DC_IVAC, kA + 0x3C);     // any address in the line
	EXPECT_FALSE(mem.cache().holds(2, kA));
	EXPECT_EQ(read(kA), 7U) << "the dirty data survived DC IVAC";
	EXPECT_EQ(hazards(CacheHazard::DroppedWrite), 1U);
	write(kA, 9);
	op(KOV_CACHEOP_DC_IVAC, kA);
	EXPECT_EQ(hazards(CacheHazard::DroppedWrite), 1U) << "one line, one kind: named once";

	write(kA, 10);
	op(KOV_CACHEOP_DC_CVAC, kA);
	EXPECT_EQ(memory32(kA), 10U);
	bool dirty = true;
	EXPECT_TRUE(mem.cache().holds(1, kA, &dirty));
	EXPECT_FALSE(dirty);
	write(kA, 11);
	op(KOV_CACHEOP_DC_CIVAC, kA);
	EXPECT_EQ(memory32(kA), 11U);
	EXPECT_FALSE(mem.cache().holds(2, kA));
	op(KOV_CACHEOP_DC_IVAC, kA);            // nothing held: nothing lost
	EXPECT_EQ(hazards(CacheHazard::DroppedWrite), 1U);
}

// DC CISW and DC ISW act on the level the operand names: level 1's clean
// goes to level 2 only; level 2's takes level 1's copy along and reaches
// the DDR; an invalidation by set and way loses the core's data.
TEST_F(DataCache, SetWayByLevel)
{
	write(kA, 0x5A5A);
	op(KOV_CACHEOP_DC_CISW, setWay(1, kA, 1));   // the other way: nothing there
	EXPECT_TRUE(mem.cache().holds(1, kA));
	op(KOV_CACHEOP_DC_CISW, setWay(1, kA, 0));
	bool dirty = false;
	EXPECT_FALSE(mem.cache().holds(1, kA));
	EXPECT_TRUE(mem.cache().holds(2, kA, &dirty));
	EXPECT_TRUE(dirty);
	EXPECT_EQ(memory32(kA), 0U) << "a level-1 clean reached the DDR";
	op(KOV_CACHEOP_DC_CISW, setWay(2, kA, 0));
	EXPECT_EQ(memory32(kA), 0x5A5AU);
	EXPECT_FALSE(mem.cache().holds(2, kA));

	write(kA, 0x6B6B);
	op(KOV_CACHEOP_DC_CISW, setWay(2, kA, 0));   // level 1 dirty: level 2 takes it along
	EXPECT_EQ(memory32(kA), 0x6B6BU);
	EXPECT_FALSE(mem.cache().holds(1, kA));
	EXPECT_EQ(hazards(CacheHazard::DroppedWrite), 0U);

	write(kA, 0x7C7C);
	op(KOV_CACHEOP_DC_ISW, setWay(1, kA, 0));
	EXPECT_EQ(read(kA), 0x6B6BU) << "level 2's older copy";
	EXPECT_EQ(hazards(CacheHazard::DroppedWrite), 1U);
	op(KOV_CACHEOP_DC_CISW, setWay(3, kA, 0));   // no level 3: nothing happens
	EXPECT_TRUE(mem.cache().holds(1, kA));
}

// Device and Non-cacheable memory, and any memory while SCTLR_EL3.C is
// clear, go to the DDR and allocate nothing; with C clear the core reads
// memory, not a line the cache still holds.
// A debugger's look and write behind the caches: peek sees the held
// (dirty) copy, poke changes the held copies and nothing of their state.
TEST_F(DataCache, ADebuggerSeesAndWritesTheHeldCopy)
{
	dataCache(true);
	setMemory32(kA, 0x11111111);
	write(kA, 0x22222222);   // held dirty; memory still has the old word
	uint64_t v = 0;
	ASSERT_TRUE(mem.cache().peek(kA, v));
	EXPECT_EQ(static_cast<uint32_t>(v), 0x22222222U);
	EXPECT_FALSE(mem.cache().peek(kA + kL2Stride, v)) << "a line not held";
	mem.cache().poke(kA + 1, 0x33);
	setMemory32(kA, 0x11113311);
	EXPECT_EQ(read(kA), 0x22223322U);
	bool dirty = false;
	EXPECT_TRUE(mem.cache().holds(1, kA, &dirty));
	EXPECT_TRUE(dirty) << "the line's state is as it was";
}

TEST_F(DataCache, NoAllocationOutsideWriteBackMemoryOrWithTheCacheOff)
{
	for (MemType t : {MemType::Device, MemType::NonCacheable}) {
		write(kA, 0x1234, t);
		EXPECT_EQ(memory32(kA), 0x1234U);
		EXPECT_EQ(read(kA, t), 0x1234U);
		EXPECT_FALSE(mem.cache().holds(2, kA));
		EXPECT_EQ(ddr.fills, 0U);
	}
	write(kA, 0x55);                 // held, clean after the clean below
	op(KOV_CACHEOP_DC_CVAC, kA);
	setMemory32(kA, 0x66);           // memory changed behind it
	dataCache(false);
	EXPECT_EQ(read(kA), 0x66U) << "a look-up with SCTLR_EL3.C clear";
	write(kA + 0x1000, 0x77);
	EXPECT_EQ(memory32(kA + 0x1000), 0x77U);
	EXPECT_FALSE(mem.cache().holds(2, kA + 0x1000));
	EXPECT_EQ(mem.hazards().count(), 0U);
}

// SCTLR_EL3.C cleared with a dirty line left: the core's next access names
// the line (once), and reads memory without the core's write.
TEST_F(DataCache, CacheTurnedOffOverDirtyLines)
{
	write(kA, 0x99);
	write(kA + 0x40, 0x98);
	dataCache(false);
	EXPECT_EQ(hazards(CacheHazard::OffWithDirty), 0U) << "nothing made an access yet";
	EXPECT_EQ(read(kA), 0U);
	EXPECT_EQ(hazards(CacheHazard::OffWithDirty), 2U);
	read(kA);
	EXPECT_EQ(hazards(CacheHazard::OffWithDirty), 2U);
}

// The sandbox build's port the same way, whichever register its first
// access past the dirty lines reaches: the DDR, or the device register it
// reached last (which never goes through the cache). Once they are named,
// its accesses with C clear go to the bus itself and read memory.
TEST_F(DataCache, PortNamesTheLinesCLeftDirtyAtItsFirstAccess)
{
	constexpr UINTPTR buttons = 0xA40E0000;   // the push buttons' data register
	// A line of its own each time: a hazard is named once per line.
	for (const auto &[line, first] : {std::pair<UINTPTR, UINTPTR>{kA, kA + 0x1008}, {kA + 0x2000, buttons}}) {
		SCOPED_TRACE(first == buttons ? "a device register first" : "the DDR first");
		dataCache(true);
		Kov_Out32(line, 0x99);
		ASSERT_TRUE(mem.cache().holds(1, line)) << "start-up's tables make the DDR write-back";
		(void)Kov_In32(buttons);
		const uint64_t before = hazards(CacheHazard::OffWithDirty);
		dataCache(false);
		(void)Kov_In32(first);
		EXPECT_EQ(hazards(CacheHazard::OffWithDirty), before + 1);
		EXPECT_EQ(Kov_In32(line), 0U) << "memory, without the write the cache held";
		EXPECT_EQ(hazards(CacheHazard::OffWithDirty), before + 1);
	}
}

// The firmware's order: C cleared, then the clean by set and way before any
// access: nothing to name, the data in memory.
TEST_F(DataCache, CacheTurnedOffThenCleanedNamesNothing)
{
	write(kA, 1);
	dataCache(false);
	op(KOV_CACHEOP_DC_CISW, setWay(1, kA, 0));
	op(KOV_CACHEOP_DC_CISW, setWay(2, kA, 0));
	EXPECT_EQ(read(kA), 1U);
	EXPECT_EQ(mem.hazards().count(), 0U);
}

// A DMA engine writes memory behind the caches: over a dirty line it is a
// hazard (the line's write-back will go over it), and a line held while it
// wrote is stale: the core reads the old copy, named as it does.
TEST_F(DataCache, DmaBehindTheCache)
{
	setMemory32(kA, 1);
	EXPECT_EQ(read(kA), 1U);                        // held, clean
	std::memcpy(board.bus.dmaPointer("test DMA", kA, 4), "\x02\0\0\0", 4);
	EXPECT_EQ(memory32(kA), 2U);
	EXPECT_EQ(hazards(CacheHazard::DmaOverDirty), 0U);
	EXPECT_EQ(read(kA), 1U) << "the stale copy is what the core reads";
	EXPECT_EQ(hazards(CacheHazard::StaleRead), 1U);
	op(KOV_CACHEOP_DC_CIVAC, kA);                   // the driver's invalidation
	EXPECT_EQ(read(kA), 2U);
	EXPECT_EQ(hazards(CacheHazard::StaleRead), 1U);

	write(kA + 0x40, 5);                            // dirty
	std::memcpy(board.bus.dmaPointer("test DMA", kA + 0x44, 4), "\x06\0\0\0", 4);
	EXPECT_EQ(hazards(CacheHazard::DmaOverDirty), 1U);
	op(KOV_CACHEOP_DC_CIVAC, kA + 0x40);            // the write-back goes over the DMA's word
	EXPECT_EQ(memory32(kA + 0x44), 0U);
	const std::vector<std::string> lines = sim::cacheHazardLines(mem.hazards());
	ASSERT_EQ(lines.size(), 2U);
	EXPECT_EQ(lines[0].rfind("DMA write to a line the cache holds dirty: 1 line, 0x00100080 at ", 0), 0U) << lines[0];
}

// The driver's DMA read into a buffer next to a variable the core writes
// while the DMA runs: invalidated before and after, a buffer on its own
// lines comes through whole; one moved half a line off shares its first
// line with the variable, which the core's write brings back dirty: the DMA
// writes under it (named), and the clean of the invalidation after the DMA
// puts the old bytes back over the DMA's, or an invalidation alone loses
// the variable's write.
TEST(DataCacheDma, ADmaBufferOffItsLineBoundary)
{
	const struct {
		uint64_t buffer;   // the variable is at kA
		KovCacheOp after;
		bool dmaWhole, variableKept;
	} cases[] = {
		{kA + 64, KOV_CACHEOP_DC_CIVAC, true, true},
		{kA + 32, KOV_CACHEOP_DC_CIVAC, false, true},
		{kA + 32, KOV_CACHEOP_DC_IVAC, true, false},
	};
	for (const auto &c : cases) {
		sim::Board b;
		auto dma = [&](uint64_t pa, uint32_t v) { std::memcpy(b.bus.dmaPointer("test DMA", pa, 4), &v, 4); };
		auto lines = [&](KovCacheOp o) {
			for (uint64_t l = c.buffer & ~63ULL; l < c.buffer + 64; l += 64)
				b.core.cacheOp(o, l);
		};
		b.memory.write<uint32_t>(kA, 1, MemType::WriteBack);   // the variable, before
		lines(KOV_CACHEOP_DC_CIVAC);
		dma(c.buffer, 0xD0);
		b.memory.write<uint32_t>(kA, 2, MemType::WriteBack);   // during the DMA
		for (uint64_t o = 4; o < 64; o += 4)
			dma(c.buffer + o, static_cast<uint32_t>(0xD0 + o));
		lines(c.after);
		bool whole = true;
		for (uint64_t o = 0; o < 64; o += 4)
			whole = whole && b.memory.read<uint32_t>(c.buffer + o, MemType::WriteBack) == 0xD0 + o;
		const bool kept = b.memory.read<uint32_t>(kA, MemType::WriteBack) == 2;
		EXPECT_EQ(whole, c.dmaWhole) << "buffer at +" << c.buffer - kA;
		EXPECT_EQ(kept, c.variableKept) << "buffer at +" << c.buffer - kA;
		const bool aligned = c.buffer % 64 == 0;
		EXPECT_EQ(b.memory.hazards().count(CacheHazard::DmaOverDirty), aligned ? 0U : 1U);
		EXPECT_EQ(b.memory.hazards().count(CacheHazard::DroppedWrite), c.variableKept ? 0U : 1U);
	}
}

// A line fill meets the DDR's faults (a DQ line stuck in it) once, and the
// core's write-back of the whole line hides it until the line leaves.
TEST(DataCacheDdr, TheCacheHidesAStuckBitWhileItHoldsTheLine)
{
	sim::Config c;
	c.set("ddr-stuck-bit", "0x10,3,1");
	sim::Board b(c);
	b.memory.write<uint32_t>(0x10, 0, MemType::WriteBack);
	EXPECT_EQ(b.memory.read<uint32_t>(0x10, MemType::WriteBack), 0U);
	b.core.cacheOp(KOV_CACHEOP_DC_CIVAC, 0x10);
	EXPECT_EQ(b.memory.read<uint32_t>(0x10, MemType::WriteBack), 8U) << "the refill reads the stuck line";
}

} // namespace
