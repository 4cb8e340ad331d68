// Cache control on the emulated core: every system-register write, barrier
// and maintenance operation of each sequence, in order, for the Cortex-A72's
// geometry (L1 data 2 ways x 256 sets, L2 16 ways x 1024 sets, 64-byte lines).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/board.h"
#include "kov_assert.h"
#include "kov_cache.h"

namespace {

using sim::CoreOp;

// The emulated SCTLR_EL3 after start-up: M, C, SA, I on, RES1 bits set.
constexpr uint64_t kSctlrOn = 0x30C5183DULL;

CoreOp W(KovSysReg reg, uint64_t v)
{
	return {0, CoreOp::SysRegWrite, reg, v};
}
CoreOp Dsb()
{
	return {0, CoreOp::Barrier, KOV_BARRIER_DSB_SY, 0};
}
CoreOp Isb()
{
	return {0, CoreOp::Barrier, KOV_BARRIER_ISB, 0};
}
// The operand stays 0 for operations that take no address, such as TLBI ALLE3 and IC IALLU.
CoreOp Op(KovCacheOp op, uint64_t operand = 0)
{
	return {0, CoreOp::Maintenance, op, operand};
}

// A set/way walk of one level: ways outer, sets inner; the way number sits
// at bit wayShift, the set at bit 6 (64-byte lines), the level at bit 1.
void walk(std::vector<CoreOp> &ops, KovCacheOp op, uint64_t csselr, unsigned ways, unsigned sets,
	  unsigned wayShift, unsigned level)
{
	// CSSELR_EL1 selects the cache whose geometry is read next: 0 for L1 data, 2 for L2. The ISB
	// makes the selection take effect before that read.
	ops.push_back(W(KOV_SYSREG_CSSELR_EL1, csselr));
	ops.push_back(Isb());
	// For example, way 3, set 5 of L2 gives 0x30000000 | 0x140 | 0x2 = 0x30000142.
	for (uint64_t w = 0; w < ways; w++)
		for (uint64_t s = 0; s < sets; s++)
			ops.push_back(Op(op, (w << wayShift) | (s << 6) | (level << 1)));
}

// L1 goes first and the DSB completes its walk, so dirty lines pushed out of L1 have reached L2
// before L2 is walked. The way number fills the top bits of a 32-bit operand: 2 ways need one bit,
// hence shift 31, and 16 ways need four, hence 28.
void bothLevels(std::vector<CoreOp> &ops, KovCacheOp op)
{
	walk(ops, op, 0, 2, 256, 31, 0);
	ops.push_back(Dsb());
	walk(ops, op, 2, 16, 1024, 28, 1);
	ops.push_back(Dsb());
}

std::string show(const CoreOp &o)
{
	// Indexed by the kind's numeric value, so the order of these strings must follow that of the
	// CoreOp kinds.
	const char *kinds[] = {"write", "barrier", "maintenance"};
	std::string s = std::string(kinds[o.kind]) + " ";
	s += o.kind == CoreOp::SysRegWrite ? sim::Core::regName(static_cast<KovSysReg>(o.what)) : std::to_string(o.what);
	char v[32];
	std::snprintf(v, sizeof v, " 0x%llX", static_cast<unsigned long long>(o.value));
	return s + v;
}

// Compares whole logs and names the first difference.
::testing::AssertionResult sameOps(const std::vector<CoreOp> &got, const std::vector<CoreOp> &want)
{
	// The common part is compared before the lengths, so a missing or extra operation in the
	// middle is reported where it occurs. The length check then catches a log that merely stops
	// early or runs on.
	for (size_t i = 0; i < got.size() && i < want.size(); i++)
		if (!(got[i] == want[i]))
			return ::testing::AssertionFailure() << "entry " << i << " is " << show(got[i]) << ", expected "
							     << show(want[i]);
	if (got.size() != want.size())
		return ::testing::AssertionFailure() << got.size() << " entries, expected " << want.size();
	return ::testing::AssertionSuccess();
}

// Each test gets a fresh board. Values set with poke do not enter the log, so the expected
// sequences hold only what the cache routines do themselves.
class Cache : public ::testing::Test {
protected:
	sim::Board board;

	void SetUp() override
	{
		// Starting from a non-zero mask shows that a routine restores the old value instead of
		// just clearing it: masking IRQ and FIQ adds 0xC0, giving 0x1C0, and the end must return
		// to 0x100.
		board.core.poke(KOV_SYSREG_DAIF, 0x100);   // interrupts open, SError masked
	}
	const std::vector<CoreOp> &log() { return board.core.log(); }
	uint64_t sctlr() { return board.core.peek(KOV_SYSREG_SCTLR_EL3); }
};

TEST_F(Cache, DisableCleansBothLevelsWithCacheOffAndInterruptsAsTheyAre)
{
	// An upper half that is set is written back as 0.
	board.core.poke(KOV_SYSREG_SCTLR_EL3, 0xAB00000000000000ULL | kSctlrOn);
	Kov_DCacheDisable();

	// The C bit goes off before the walk, since a cache still on could take in new lines behind
	// it. No DAIF write is expected anywhere in this sequence.
	std::vector<CoreOp> want = {Dsb(), W(KOV_SYSREG_SCTLR_EL3, kSctlrOn & ~0x4ULL), Dsb()};
	bothLevels(want, KOV_CACHEOP_DC_CISW);
	want.insert(want.end(), {Op(KOV_CACHEOP_TLBI_ALLE3), Dsb(), Isb()});
	EXPECT_TRUE(sameOps(log(), want));
	EXPECT_EQ(sctlr() & KREG_CONTROL_DCACHE_BIT, 0U);
}

TEST_F(Cache, EnableInvalidatesWithInterruptsMaskedThenSetsC)
{
	board.core.poke(KOV_SYSREG_SCTLR_EL3, kSctlrOn & ~0x4ULL);
	Kov_DCacheEnable();

	// DC ISW discards lines without writing them back, so it has to run while the C bit is still
	// clear. The interrupt mask is restored before the cache is switched on.
	std::vector<CoreOp> want = {W(KOV_SYSREG_DAIF, 0x1C0)};
	bothLevels(want, KOV_CACHEOP_DC_ISW);
	want.insert(want.end(), {W(KOV_SYSREG_DAIF, 0x100), W(KOV_SYSREG_SCTLR_EL3, kSctlrOn)});
	EXPECT_TRUE(sameOps(log(), want));
}

TEST_F(Cache, DisableThenEnableLeavesTheCacheOnAfterCleanAndInvalidate)
{
	Kov_DCacheDisable();
	Kov_DCacheEnable();
	EXPECT_NE(sctlr() & KREG_CONTROL_DCACHE_BIT, 0U);
	size_t cisw = 0, isw = 0, cleanEnd = 0, invalidateStart = 0;
	for (size_t i = 0; i < log().size(); i++) {
		// The TLB invalidation occurs once, after the disabling walks, so its index marks the end
		// of the clean.
		if (log()[i] == Op(KOV_CACHEOP_TLBI_ALLE3))
			cleanEnd = i;
		if (log()[i].kind != CoreOp::Maintenance)
			continue;
		if (log()[i].what == KOV_CACHEOP_DC_CISW)
			cisw++;
		// The post-increment lets only the first invalidate record its position, while every one
		// is still counted.
		if (log()[i].what == KOV_CACHEOP_DC_ISW && isw++ == 0)
			invalidateStart = i;
	}
	EXPECT_EQ(cisw, 2U * 256 + 16U * 1024);
	EXPECT_EQ(isw, 2U * 256 + 16U * 1024);
	EXPECT_LT(cleanEnd, invalidateStart);
	EXPECT_EQ(log().back(), W(KOV_SYSREG_SCTLR_EL3, kSctlrOn));
}

// Both enable bits are set in the starting value, and the empty log proves an early return.
// Invalidating a data cache in use by set and way would lose its dirty lines.
TEST_F(Cache, EnablingACacheAlreadyOnDoesNothing)
{
	Kov_DCacheEnable();
	Kov_ICacheEnable();
	EXPECT_TRUE(log().empty());
	EXPECT_EQ(sctlr(), kSctlrOn);
}

TEST_F(Cache, FlushCleansBothLevelsWithInterruptsMasked)
{
	board.core.poke(KOV_SYSREG_DAIF, 0x40);   // FIQ masked before: restored as it was
	Kov_DCacheFlush();
	std::vector<CoreOp> want = {W(KOV_SYSREG_DAIF, 0xC0)};
	bothLevels(want, KOV_CACHEOP_DC_CISW);
	want.push_back(W(KOV_SYSREG_DAIF, 0x40));
	EXPECT_TRUE(sameOps(log(), want));
}

TEST_F(Cache, LineAndRangeOperations)
{
	// Every case below runs between these two writes, even when the range is empty.
	const CoreOp mask = W(KOV_SYSREG_DAIF, 0x1C0), restore = W(KOV_SYSREG_DAIF, 0x100);
	const struct {
		const char *what;
		// A plain function pointer suffices because the lambdas capture nothing.
		void (*run)();
		std::vector<CoreOp> want;
	} cases[] = {
		{"data line, unaligned", [] { Kov_DCacheInvalidateLine(0x12345); },
		 {mask, W(KOV_SYSREG_CSSELR_EL1, 0), Op(KOV_CACHEOP_DC_CIVAC, 0x12340), Dsb(),
		  W(KOV_SYSREG_CSSELR_EL1, 2), Op(KOV_CACHEOP_DC_IVAC, 0x12340), Dsb(), restore}},
		{"data line flush", [] { Kov_DCacheFlushLine(0x1007F); },
		 {mask, W(KOV_SYSREG_CSSELR_EL1, 0), Op(KOV_CACHEOP_DC_CIVAC, 0x10040), Dsb(),
		  W(KOV_SYSREG_CSSELR_EL1, 2), Op(KOV_CACHEOP_DC_CIVAC, 0x10040), Dsb(), restore}},
		{"range of length 0: the barrier only", [] { Kov_DCacheInvalidateRange(0x1010, 0); },
		 {mask, Dsb(), restore}},
		{"unaligned range over two lines", [] { Kov_DCacheInvalidateRange(0x1010, 0x40); },
		 {mask, Op(KOV_CACHEOP_DC_CIVAC, 0x1000), Op(KOV_CACHEOP_DC_CIVAC, 0x1040), Dsb(), restore}},
		{"range ending on a line boundary", [] { Kov_DCacheInvalidateRange(0x1000, 0x80); },
		 {mask, Op(KOV_CACHEOP_DC_CIVAC, 0x1000), Op(KOV_CACHEOP_DC_CIVAC, 0x1040), Dsb(), restore}},
		{"one byte at a line's end", [] { Kov_DCacheFlushRange(0x103F, 1); },
		 {mask, Op(KOV_CACHEOP_DC_CIVAC, 0x1000), Dsb(), restore}},
		{"instruction cache invalidate", [] { Kov_ICacheInvalidate(); },
		 {mask, W(KOV_SYSREG_CSSELR_EL1, 1), Dsb(), Op(KOV_CACHEOP_IC_IALLU), Dsb(), restore}},
		{"instruction line", [] { Kov_ICacheInvalidateLine(0x2021); },
		 {mask, W(KOV_SYSREG_CSSELR_EL1, 1), Op(KOV_CACHEOP_IC_IVAU, 0x2000), Dsb(), restore}},
		{"instruction range, unaligned", [] { Kov_ICacheInvalidateRange(0x2030, 0x51); },
		 {mask, W(KOV_SYSREG_CSSELR_EL1, 1), Op(KOV_CACHEOP_IC_IVAU, 0x2000), Op(KOV_CACHEOP_IC_IVAU, 0x2040),
		  Op(KOV_CACHEOP_IC_IVAU, 0x2080), Dsb(), restore}},
		{"instruction range of length 0", [] { Kov_ICacheInvalidateRange(0x2030, 0); }, {mask, Dsb(), restore}},
	};
	// Addresses are rounded down to 64 bytes and a range's end is exclusive. The instruction range
	// 0x2030 + 0x51 ends at 0x2081, so its last byte, 0x2080, brings in a third line.
	for (const auto &c : cases) {
		// The cases share one board, so each must start from an empty log.
		board.core.clearLog();
		c.run();
		EXPECT_TRUE(sameOps(log(), c.want)) << c.what;
	}
}

TEST_F(Cache, InstructionCacheSwitches)
{
	const std::vector<CoreOp> invalidate = {W(KOV_SYSREG_DAIF, 0x1C0), W(KOV_SYSREG_CSSELR_EL1, 1), Dsb(),
						Op(KOV_CACHEOP_IC_IALLU), Dsb(), W(KOV_SYSREG_DAIF, 0x100)};
	Kov_ICacheDisable();
	std::vector<CoreOp> want = invalidate;
	want.push_back(W(KOV_SYSREG_SCTLR_EL3, kSctlrOn & ~0x1000ULL));
	EXPECT_TRUE(sameOps(log(), want));

	board.core.clearLog();
	Kov_ICacheEnable();
	want = invalidate;
	want.push_back(W(KOV_SYSREG_SCTLR_EL3, kSctlrOn));
	EXPECT_TRUE(sameOps(log(), want));
}

// The field is bits 13 to 15, so 5 becomes 5 << 13 = 0xA000. With all bits set beforehand, writing
// 5 clears only bit 14, which shows that old field bits are removed and the neighbours kept.
TEST_F(Cache, L1PrefetchSetsItsFieldOnly)
{
	const struct {
		uint64_t before;
		uint8_t num;
		uint64_t after;
	} cases[] = {
		{~0ULL, 5, ~0ULL & ~0x4000ULL},
		{0, 5, 0xA000},
		{0x00001000080CA000ULL, 0, 0x00001000080C0000ULL},
		{0, 7, 0xE000},
	};
	for (const auto &c : cases) {
		board.core.poke(KOV_SYSREG_CPUACTLR_EL1, c.before);
		Kov_ConfigureL1Prefetch(c.num);
		EXPECT_EQ(board.core.peek(KOV_SYSREG_CPUACTLR_EL1), c.after) << int(c.num);
	}
}

// Seven is the largest value three bits hold. With Kov_AssertWait at 0 the failed assertion
// returns, so the status and the untouched register can be checked. With it back at 1 the call
// does not return, and the emulator ends it by throwing RunStop.
TEST_F(Cache, L1PrefetchRefusesAValueWiderThanItsField)
{
	board.core.poke(KOV_SYSREG_CPUACTLR_EL1, 0);
	Kov_AssertWait = 0;
	Kov_ConfigureL1Prefetch(8);
	// The flag is global, so it is put back before any check can end the test.
	Kov_AssertWait = 1;
	EXPECT_EQ(Kov_AssertStatus, KOV_ASSERT_OCCURRED);
	EXPECT_TRUE(log().empty());
	EXPECT_THROW(Kov_ConfigureL1Prefetch(0x20), sim::RunStop);
}

} // namespace
