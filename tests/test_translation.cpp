// The EL3 stage 1 walk the image's core applies: a small set of tables in
// a sparse memory, walked as the Cortex-A72 walks them with a 4 KiB
// granule, and the fault each range meets (level and status code).
#include <gtest/gtest.h>

#include <map>

#include "image/translation.h"

namespace {

using sim::Translation;

constexpr uint64_t kTable = 0x3, kBlock = 0x1, kPage = 0x3;
constexpr uint64_t kAf = 1ULL << 10, kReadOnly = 1ULL << 7, kXn = 1ULL << 54;
constexpr uint64_t kXnTable = 1ULL << 60, kApTableRo = 1ULL << 62;
constexpr uint64_t kNormal = 1 << 2, kDevice = 2 << 2;   // attribute indexes
constexpr uint64_t kMair = 0x000000000004FFFFULL;        // 0, 1: Normal write-back; 2: Device-nGnRE
// T0SZ 20 (44 bits), 4 KiB granule, PS 44 bits: the firmware's own setting.
constexpr uint64_t kTcr44 = 20 | (4ULL << 16);

struct Tables {
	std::map<uint64_t, uint64_t> mem;
	void set(uint64_t table, unsigned index, uint64_t desc) { mem[table + 8 * index] = desc; }
	std::vector<Translation> walk(uint64_t ttbr, uint64_t tcr = kTcr44)
	{
		std::vector<Translation> map;
		std::string why;
		// Descriptors nobody wrote read as 0 (invalid), but a table page
		// at 0xDEAD000 is not there at all.
		auto read = [this](uint64_t pa, uint64_t &d) {
			if ((pa & ~0xFFFULL) == 0xDEAD000)
				return false;
			auto it = mem.find(pa);
			d = it == mem.end() ? 0 : it->second;
			return true;
		};
		EXPECT_TRUE(sim::walkTables(ttbr, tcr, kMair, read, map, why)) << why;
		return map;
	}
};

TEST(Translation, EveryRangeMeetsWhatItsDescriptorSays)
{
	Tables t;
	t.set(0x1000, 0, 0x2000 | kTable);                                  // L0[0]: L1 at 0x2000
	t.set(0x2000, 0, 0x3000 | kTable);                                  // 0-1 GiB: L2 at 0x3000
	t.set(0x2000, 1, 0x40000000 | kBlock | kAf | kNormal);              // 1-2 GiB: a Normal block
	t.set(0x2000, 2, 0x80000000 | kBlock | kNormal);                    // 2-3 GiB: access flag clear
	t.set(0x2000, 3, 0xDEAD000 | kTable);                               // 3-4 GiB: table not there
	t.set(0x2000, 4, (1ULL << 45) | kBlock | kAf | kNormal);            // 4-5 GiB: past the 44-bit space
	t.set(0x2000, 5, 0x5000 | kTable | kXnTable | kApTableRo);          // 5-6 GiB: inherited limits
	t.set(0x5000, 0, 0x140000000 | kBlock | kAf | kNormal);
	t.set(0x3000, 0, 0x0 | kBlock | kAf | kDevice | kXn);               // 0-2 MiB: Device, XN
	t.set(0x3000, 1, 0x4000 | kTable);                                  // 2-4 MiB: pages
	t.set(0x4000, 0, 0x7000000 | kPage | kAf | kNormal | kReadOnly);    // a read-only page elsewhere
	t.set(0x4000, 1, 0x201000 | kBlock | kAf | kNormal);                // 0b01 at level 3 is invalid
	const std::vector<Translation> map = t.walk(0x1000);

	const struct {
		uint64_t va;
		Translation::Kind kind;
		unsigned level;
		uint64_t pa;
		bool device, xn, readOnly;
	} cases[] = {
		{0x1234, Translation::Valid, 2, 0x1234, true, true, false},
		{0x200010, Translation::Valid, 3, 0x7000010, false, false, true},
		{0x201000, Translation::TranslationFault, 3, 0, false, false, false},
		{0x400000, Translation::TranslationFault, 2, 0, false, false, false},
		{0x40000008, Translation::Valid, 1, 0x40000008, false, false, false},
		{0x80000000, Translation::AccessFlagFault, 1, 0, false, false, false},
		{0xC0000000, Translation::WalkAbort, 2, 0, false, false, false},
		{0x100000000, Translation::AddressSizeFault, 1, 0, false, false, false},
		{0x140000100, Translation::Valid, 2, 0x140000100, false, true, true},
		{0x180000000, Translation::TranslationFault, 1, 0, false, false, false},
		{0x8000000000, Translation::TranslationFault, 0, 0, false, false, false},
	};
	for (const auto &c : cases) {
		const Translation *e = sim::translationAt(map, c.va);
		ASSERT_NE(e, nullptr) << std::hex << c.va;
		EXPECT_EQ(e->kind, c.kind) << std::hex << c.va;
		EXPECT_EQ(e->level, c.level) << std::hex << c.va;
		if (c.kind != Translation::Valid)
			continue;
		EXPECT_EQ(e->pa + (c.va - e->va), c.pa) << std::hex << c.va;
		EXPECT_EQ(e->device, c.device) << std::hex << c.va;
		EXPECT_EQ(e->xn, c.xn) << std::hex << c.va;
		EXPECT_EQ(e->readOnly, c.readOnly) << std::hex << c.va;
	}
	EXPECT_EQ(sim::translationAt(map, 1ULL << 44), nullptr) << "past the input address space";
}

// Where a walk goes wrong without a fault of its own: a table at the very
// end of the output address space, an attribute from the upper half of
// MAIR_EL3, and two blocks alike in all but where they lead.
TEST(Translation, EdgesOfTheOutputAddressAttributesAndRuns)
{
	Tables t;
	t.set(0x1000, 0, 0x2000 | kTable);
	t.set(0x2000, 0, 0x3000 | kTable);                                  // 0-1 GiB: L2 at 0x3000
	t.set(0x2000, 1, (1ULL << 44) | kTable);                            // 1-2 GiB: a table just past 44 bits
	t.set(0x2000, 2, ((1ULL << 44) - 0x1000) | kTable);                 // 2-3 GiB: the last page of 44 bits
	// 0-4 MiB: blocks of 2 MiB, alike but for their output addresses,
	// which do not follow on (0x0 and 0x600000).
	t.set(0x3000, 0, 0x000000 | kBlock | kAf | kNormal);
	t.set(0x3000, 1, 0x600000 | kBlock | kAf | kNormal);
	// 4 MiB on: one block for each attribute index, 0 to 7.
	for (unsigned i = 0; i < 8; i++)
		t.set(0x3000, 2 + i, ((2 + i) * 0x200000ULL) | kBlock | kAf | (uint64_t(i) << 2));
	// Bytes of MAIR_EL3, index 0 first: Normal, Device, Normal, Device;
	// then the other way round, so that an index taken modulo 4 reads the
	// opposite kind.
	constexpr uint64_t kMairMixed = 0xBB0CFF00'004404FFULL;
	std::vector<Translation> map;
	std::string why;
	auto read = [&t](uint64_t pa, uint64_t &d) {
		auto it = t.mem.find(pa);
		d = it == t.mem.end() ? 0 : it->second;
		return true;
	};
	ASSERT_TRUE(sim::walkTables(0x1000, kTcr44, kMairMixed, read, map, why)) << why;

	const Translation *past = sim::translationAt(map, 0x40000000);
	ASSERT_NE(past, nullptr);
	EXPECT_EQ(past->kind, Translation::AddressSizeFault) << "a table at exactly 2^44";
	EXPECT_EQ(past->level, 1U);
	// A table on the last page inside the limit is walked: its
	// descriptors (none written) are invalid at the level under it.
	const Translation *last = sim::translationAt(map, 0x80000000);
	ASSERT_NE(last, nullptr);
	EXPECT_EQ(last->kind, Translation::TranslationFault);
	EXPECT_EQ(last->level, 2U);

	const Translation *second = sim::translationAt(map, 0x200010);
	ASSERT_NE(second, nullptr);
	EXPECT_EQ(second->kind, Translation::Valid);
	EXPECT_EQ(second->pa + (0x200010 - second->va), 0x600010U) << "the second block's own output address";

	for (unsigned i = 0; i < 8; i++) {
		SCOPED_TRACE(i);
		const uint64_t va = (2 + i) * 0x200000ULL + 0x40;
		const Translation *e = sim::translationAt(map, va);
		ASSERT_NE(e, nullptr);
		ASSERT_EQ(e->kind, Translation::Valid);
		EXPECT_EQ(e->device, ((kMairMixed >> (8 * i)) & 0xF0) == 0);
		EXPECT_EQ(e->pa + (va - e->va), va);
	}
}

TEST(Translation, FirstLevelFollowsT0sz)
{
	// 39 bits: the walk starts at level 1, with 512 entries of 1 GiB.
	Tables t;
	t.set(0x1000, 511, 0x7FC0000000ULL | kBlock | kAf | kDevice);
	const std::vector<Translation> map = t.walk(0x1000, 25 | (4ULL << 16));
	const Translation *e = sim::translationAt(map, 0x7FC0001000ULL);
	ASSERT_NE(e, nullptr);
	EXPECT_EQ(e->kind, Translation::Valid);
	EXPECT_EQ(e->level, 1U);
	EXPECT_TRUE(e->device);
	EXPECT_EQ(sim::translationAt(map, 0x8000000000ULL), nullptr);
	EXPECT_EQ(sim::translationAt(map, 0)->level, 1U);
}

TEST(Translation, SettingsTheWalkDoesNotModelAreRefused)
{
	std::vector<Translation> map;
	std::string why;
	auto none = [](uint64_t, uint64_t &d) {
		d = 0;
		return true;
	};
	EXPECT_FALSE(sim::walkTables(0, kTcr44 | (1ULL << 14), kMair, none, map, why));
	EXPECT_EQ(why, "TCR_EL3.TG0 selects a granule of 64 KiB, which this core's walk does not model");
	EXPECT_FALSE(sim::walkTables(0, 40, kMair, none, map, why));
	EXPECT_EQ(why, "TCR_EL3.T0SZ 40 is outside 16 to 39");
}

TEST(Translation, FaultStatusCodes)
{
	EXPECT_EQ(sim::faultStatus(Translation::AddressSizeFault, 1), 0x01U);
	EXPECT_EQ(sim::faultStatus(Translation::TranslationFault, 2), 0x06U);
	EXPECT_EQ(sim::faultStatus(Translation::AccessFlagFault, 3), 0x0BU);
	EXPECT_EQ(sim::faultStatus(Translation::WalkAbort, 2), 0x16U);
	EXPECT_EQ(sim::permissionFaultStatus(2), 0x0EU);
	EXPECT_EQ(sim::faultName(Translation::TranslationFault, 2), "translation fault (level 2)");
}

} // namespace
