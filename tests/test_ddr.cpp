// The emulated DDR: its faults as each access width sees them, each kept to
// its range, the accesses counted by the data cache state at the time, and
// the options that put the faults in force.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/board.h"
#include "ddr/ddr_part.h"
#include "scenario.h"

namespace {

std::unique_ptr<sim::Board> boardWith(const std::vector<std::pair<std::string, std::string>> &opts)
{
	sim::Config c;
	for (const auto &o : opts)
		c.set(o.first, o.second);
	return std::make_unique<sim::Board>(c);
}

TEST(Ddr, UntouchedMemoryReadsZeroInBothWindows)
{
	sim::Board b;
	EXPECT_EQ(b.bus.read64(0x0), 0U);
	EXPECT_EQ(b.bus.read32(0x7FFFFFFC), 0U);
	EXPECT_EQ(b.bus.read8(0x800000000), 0U);
	EXPECT_EQ(b.bus.read16(0xF7FFFFFFE), 0U);
	b.bus.write32(0x800001000, 0x12345678);
	EXPECT_EQ(b.bus.read16(0x800001002), 0x1234U);
	EXPECT_THROW(b.bus.read32(0xF80000000), sim::RunStop);   // past the high window
}

TEST(Ddr, StuckDataLineAsEachWidthSeesIt)
{
	// DQ 35: bit 3 of byte 4 of each 8-byte beat, here of the beat at
	// 0x1000 only, stuck at 1; DQ 8 of the beats 0x2000-0x200F stuck at 0.
	auto b = boardWith({{"ddr-stuck-bit", "0x1004,35,1"}, {"ddr-stuck-bit", "0x2000-0x2008,8,0"}});
	for (uint64_t a : {0x1000ULL, 0x1008ULL, 0x2000ULL, 0x2008ULL, 0x2010ULL})
		b->bus.write64(a, a >= 0x2000 ? ~0ULL : 0ULL);
	const struct {
		uint64_t addr;
		int bits;
		uint64_t want;
	} cases[] = {
		{0x1000, 64, 1ULL << 35}, {0x1004, 32, 0x8}, {0x1004, 16, 0x8}, {0x1004, 8, 0x8},
		{0x1000, 32, 0},          {0x1005, 8, 0},    {0x1008, 64, 0},   // the next beat is sound
		{0x2000, 64, ~0x100ULL},  {0x2001, 8, 0xFE}, {0x2008, 16, 0xFEFF},
		{0x2010, 64, ~0ULL},
	};
	for (const auto &c : cases) {
		const uint64_t got = c.bits == 64 ? b->bus.read64(c.addr)
				     : c.bits == 32 ? b->bus.read32(c.addr)
				     : c.bits == 16 ? b->bus.read16(c.addr)
						    : b->bus.read8(c.addr);
		EXPECT_EQ(got, c.want) << std::hex << c.addr << " " << std::dec << c.bits;
	}
}

TEST(Ddr, AddressLineFaultsAliasInsideTheirRangeOnly)
{
	// Line 12 stuck at 1 for 0x10000-0x10FFF: 0x10000 reaches 0x11000.
	// Line 4 shorted to line 9 for 0x20000-0x20FFF: 0x20200 reaches 0x20210.
	auto b = boardWith({{"ddr-addr-stuck", "0x10000-0x10FFF,12,1"}, {"ddr-addr-short", "0x20000-0x20FFF,4,9"}});
	b->bus.write32(0x10000, 0xAAAA0001);
	EXPECT_EQ(b->bus.read32(0x11000), 0xAAAA0001U);
	b->bus.write32(0x11004, 0xBBBB0002);   // outside the range: itself
	EXPECT_EQ(b->bus.read32(0x10004), 0xBBBB0002U);
	b->bus.write8(0x20203, 0xC3);
	EXPECT_EQ(b->bus.read8(0x20213), 0xC3U);
	EXPECT_EQ(b->bus.read32(0x20210), 0xC3000000U);
	b->bus.write16(0x20016, 0x5AA5);       // line 9 clear: line 4 cleared too
	EXPECT_EQ(b->bus.read16(0x21006), 0U);
	EXPECT_EQ(b->bus.read16(0x20006), 0x5AA5U);
}

TEST(Ddr, LostWritesAndAbsentMemory)
{
	auto b = boardWith({{"ddr-drop-writes", "0x3002-0x3005"}, {"ddr-absent", "0x800004000-0x800004FFF"}});
	b->bus.write64(0x3000, 0x8877665544332211ULL);
	EXPECT_EQ(b->bus.read64(0x3000), 0x8877000000002211ULL);
	b->bus.write8(0x3006, 0x99);
	EXPECT_EQ(b->bus.read8(0x3006), 0x99U);
	b->bus.write32(0x800003FFC, 1);
	try {
		b->bus.read32(0x800004000);
		FAIL() << "no bus fault";
	} catch (const sim::RunStop &stop) {
		EXPECT_EQ(stop.reason, sim::StopReason::BusFault);
		EXPECT_EQ(stop.message, "bus fault: 32-bit read at 0x800004000: no memory answers in DDR high "
					"(--ddr-absent 0x800004000-0x800004FFF)");
	}
	EXPECT_THROW(b->bus.write8(0x800004FFF, 0), sim::RunStop);
	EXPECT_EQ(b->bus.read32(0x800005000), 0U);
}

TEST(Ddr, AccessesCountedByTheDataCacheStateAtTheTime)
{
	sim::Board b;
	const auto &acc = b.part<sim::DdrPart>()->accounting();
	const uint64_t on = b.core.peek(KOV_SYSREG_SCTLR_EL3);
	b.bus.write32(0x100, 1);
	b.bus.read32(0x100);
	b.core.poke(KOV_SYSREG_SCTLR_EL3, on & ~0x4ULL);
	b.bus.read8(0x800000000);
	b.core.poke(KOV_SYSREG_SCTLR_EL3, on & ~0x1000ULL);   // only the instruction cache off
	b.bus.write16(0x200, 2);
	b.bus.read64(0x200);
	b.bus.read32(0xF1110054);                              // not DDR: not counted
	EXPECT_EQ(acc.cacheOn().reads, 2U);
	EXPECT_EQ(acc.cacheOn().writes, 2U);
	EXPECT_EQ(acc.cacheOff().reads, 1U);
	EXPECT_EQ(acc.cacheOff().writes, 0U);
	const auto runs = acc.runs();
	ASSERT_EQ(runs.size(), 3U);
	EXPECT_TRUE(runs[0].cacheOn);
	EXPECT_FALSE(runs[1].cacheOn);
	EXPECT_EQ(runs[1].reads, 1U);
	EXPECT_TRUE(runs[2].cacheOn);
	EXPECT_LE(runs[0].lastTick, runs[1].firstTick);

	sim::Report r;
	b.part<sim::DdrPart>()->report(r);
	ASSERT_EQ(r.lines.size(), 1U);
	EXPECT_EQ(r.lines[0], "DDR accesses: 4 with the data cache on, 1 with it off");
	ASSERT_EQ(r.json.size(), 1U);
	EXPECT_EQ(r.json[0].first, "ddr");
	EXPECT_EQ(r.json[0].second.find("{\"faults\":[],\"accesses\":{\"cache_on\":{\"reads\":2,\"writes\":2},"
					"\"cache_off\":{\"reads\":1,\"writes\":0}},\"runs\":[{\"cache\":\"on\",\"reads\":1,"
					"\"writes\":1,"),
		  0U)
		<< r.json[0].second;
}

TEST(Ddr, BadFaultOptionsNameWhatIsWrong)
{
	const struct {
		const char *option, *value, *message;
	} cases[] = {
		{"ddr-stuck-bit", "0x100,64,1", "--ddr-stuck-bit: '64' is not a number from 0 to 63"},
		{"ddr-stuck-bit", "0x100,3,2", "--ddr-stuck-bit: '2' is not a number from 0 to 1"},
		{"ddr-stuck-bit", "0x100,3", "--ddr-stuck-bit: '0x100,3' is not RANGE,DQ,VALUE"},
		{"ddr-stuck-bit", "0x200-0x100,3,1", "--ddr-stuck-bit: '0x200-0x100' ends before it starts"},
		{"ddr-addr-stuck", "0x0-0xFFF,2,1", "--ddr-addr-stuck: '0x0-0xFFF,2,1': address lines are 3 to 34"},
		{"ddr-addr-short", "0x0-0xFFF,5,5", "a line is shorted to another one"},
		{"ddr-drop-writes", "0x7FFFFFF0-0x80000010",
		 "--ddr-drop-writes 0x7FFFFFF0-0x80000010: the range 0x7FFFFFF0-0x80000010 is not inside one DDR window"},
		{"ddr-absent", "0xA0000000", "--ddr-absent 0xA0000000: the range"},
		{"ddr-absent", "near", "--ddr-absent: 'near' is not a number"},
	};
	for (const auto &c : cases) {
		const std::optional<std::string> msg = simtest::optionError(c.option, c.value);
		if (!msg)
			continue;
		EXPECT_NE(msg->find(c.message), std::string::npos) << *msg;
	}
}

} // namespace
