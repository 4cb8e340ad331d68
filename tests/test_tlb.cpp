// The image core's TLB: filled from the tables in the on-chip memory, a
// fault never held, an entry dropped by address, and a held entry whose
// descriptor changed counted as stale only where it changed.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/board.h"
#include "image/tlb.h"

namespace {

using sim::Translation;

constexpr uint64_t kOcm = sim::Board::kOcmBase;
constexpr uint64_t kL1 = kOcm + 0x1000, kL2 = kOcm + 0x2000;
constexpr uint64_t kTable = 0x3, kBlock = 0x1, kAf = 1ULL << 10;
constexpr uint64_t kMair = 0xFF;                    // index 0: Normal write-back
constexpr uint64_t kTcr = 32 | (4ULL << 16);        // 4 GiB of input, 44-bit output
constexpr uint64_t k2M = 1ULL << 21;

struct TlbTest : ::testing::Test {
	sim::Board board;
	std::vector<uint8_t> ocm = std::vector<uint8_t>(sim::Board::kOcmSize, 0);
	sim::Tlb tlb{board, ocm.data()};

	void set(uint64_t at, uint64_t desc) { std::memcpy(&ocm[at - kOcm], &desc, 8); }
	uint64_t l2(unsigned i) const { return kL2 + 8 * i; }
	// Four identity 2 MiB blocks of Normal memory from 0; the rest invalid.
	void SetUp() override
	{
		set(kL1, kL2 | kTable);
		for (unsigned i = 0; i < 4; i++)
			set(l2(i), (i * k2M) | kAf | kBlock);
		std::string why;
		ASSERT_TRUE(tlb.fill(kL1, kTcr, kMair, why)) << why;
	}
	uint64_t pa(uint64_t va)
	{
		const Translation *t = tlb.translate(va);
		EXPECT_TRUE(t != nullptr && t->kind == Translation::Valid) << std::hex << va;
		return t != nullptr && t->kind == Translation::Valid ? t->pa + (va - t->va) : ~0ULL;
	}
	// The map covers the input space in order, with no gap or overlap.
	void expectWhole()
	{
		uint64_t at = 0;
		for (const Translation &t : tlb.map()) {
			EXPECT_EQ(t.va, at);
			at = t.va + t.size;
		}
		EXPECT_EQ(at, 1ULL << 32);
	}
};

TEST_F(TlbTest, AFaultIsNeverHeld)
{
	EXPECT_EQ(tlb.held(5 * k2M)->kind, Translation::TranslationFault);
	set(l2(5), (9 * k2M) | kAf | kBlock);   // made valid, no invalidation
	EXPECT_EQ(pa(5 * k2M + 0x40), 9 * k2M + 0x40);
	expectWhole();
	EXPECT_EQ(tlb.hazards(), 0U);
}

TEST_F(TlbTest, AChangedEntryIsHeldAndStaleOnlyWhereItChanged)
{
	set(l2(1), (7 * k2M) | kAf | kBlock);
	tlb.tableWrite(l2(1));
	EXPECT_EQ(pa(k2M + 0x10), k2M + 0x10) << "the held translation is used";
	EXPECT_EQ(tlb.hazards(), 1U);
	EXPECT_EQ(pa(0x10), 0x10U);
	EXPECT_EQ(pa(2 * k2M), 2 * k2M);
	EXPECT_EQ(tlb.hazards(), 1U) << "the blocks around the changed one are not stale";
	tlb.invalidate(k2M + 0x123000);
	EXPECT_EQ(pa(k2M + 0x10), 7 * k2M + 0x10);
	EXPECT_EQ(pa(3 * k2M + 8), 3 * k2M + 8);
	EXPECT_EQ(tlb.hazards(), 1U) << "the invalidation drops the stale entry";
	expectWhole();
}

TEST_F(TlbTest, OnlyTheTablePagesTheWalkReadAreWatched)
{
	EXPECT_TRUE(tlb.onTables(l2(3)));
	EXPECT_FALSE(tlb.onTables(kOcm + 0x8000));
	EXPECT_FALSE(tlb.onTables(kOcm + 0xFF8));
	set(l2(2), (8 * k2M) | kAf | kBlock);
	tlb.tableWrite(kOcm + 0x8000);   // no table there: nothing to compare
	EXPECT_EQ(pa(2 * k2M), 2 * k2M);
	EXPECT_EQ(tlb.hazards(), 0U);
	tlb.tableWrite(l2(2));
	EXPECT_EQ(pa(2 * k2M), 2 * k2M);
	EXPECT_EQ(tlb.hazards(), 1U);
}

} // namespace
