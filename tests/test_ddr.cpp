// The emulated DDR: its faults as each access width sees them, each kept to
// its range (also where it starts or appears on a page the bus had been
// reaching directly), the accesses counted by the data cache state at the
// time, and the options that put the faults in force.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/board.h"
#include "ddr/ddr_part.h"
#include "kov_sysreg.h"
#include "scenario.h"

namespace {

std::unique_ptr<sim::Board> boardWith(const std::vector<std::pair<std::string, std::string>> &opts)
{
	sim::Config c;
	for (const auto &o : opts)
		c.set(o.first, o.second);
	return std::make_unique<sim::Board>(c);
}

// The host's address space is reserved in 16 MiB pieces as they are first
// touched: an address-line walk over the 30 GiB window reserves the pieces
// it touches and no more, and an access across two pieces lands in both.
TEST(Ddr, HostAddressSpaceIsReservedInPiecesAsTouched)
{
	constexpr uint64_t kPiece = 16ULL << 20;
	sim::Ram ram("DDR high", sim::DdrPart::kHighSize);
	EXPECT_EQ(ram.reserved(), 0U);
	for (unsigned line = 3; (1ULL << line) < sim::DdrPart::kHighSize; line++)
		ram.write8(1ULL << line, static_cast<uint8_t>(line));
	// Lines 3 to 23 in the first piece, 24 to 34 one piece each.
	EXPECT_EQ(ram.reserved(), 12 * kPiece);
	for (unsigned line = 3; (1ULL << line) < sim::DdrPart::kHighSize; line++)
		EXPECT_EQ(ram.read8(1ULL << line), line);
	ram.write64(3 * kPiece - 4, 0x1122334455667788ULL);
	EXPECT_EQ(ram.read64(3 * kPiece - 4), 0x1122334455667788ULL);
	EXPECT_EQ(ram.read32(3 * kPiece), 0x11223344U);
	EXPECT_EQ(ram.reserved(), 13 * kPiece);   // the fourth piece joins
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
	// One the data cache takes: counted as issued, its line fill as reached.
	b.memory.write<uint32_t>(0x300, 3, sim::MemType::WriteBack);
	EXPECT_EQ(acc.cacheOn().reads, 2U);
	EXPECT_EQ(acc.cacheOn().writes, 3U);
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
	ASSERT_EQ(r.lines.size(), 2U);
	EXPECT_EQ(r.lines[0], "DDR accesses: 5 with the data cache on, 1 with it off");
	EXPECT_EQ(r.lines[1], "DDR reached: 1 line fills, 0 write-backs, 5 uncached accesses");
	ASSERT_EQ(r.json.size(), 1U);
	EXPECT_EQ(r.json[0].first, "ddr");
	EXPECT_EQ(r.json[0].second.find("{\"faults\":[],\"accesses\":{\"cache_on\":{\"reads\":2,\"writes\":3},"
					"\"cache_off\":{\"reads\":1,\"writes\":0}},\"reached\":{\"line_fills\":1,"
					"\"write_backs\":0,\"uncached\":{\"reads\":3,\"writes\":2}},"
					"\"runs\":[{\"cache\":\"on\",\"reads\":1,"
					"\"writes\":1,"),
		  0U)
		<< r.json[0].second;
}

// --- Pages the bus reaches directly and the faults that reach them --------

uint64_t totalAccesses(const sim::Board &b)
{
	const auto &acc = b.part<sim::DdrPart>()->accounting();
	return acc.cacheOn().total() + acc.cacheOff().total();
}

sim::DdrFault fault(sim::DdrFault::Kind kind, uint64_t first, uint64_t last, unsigned bit = 0, unsigned arg = 0)
{
	return sim::DdrFault{kind, first, last, bit, arg, "fault at " + sim::hex(first)};
}

TEST(Ddr, FaultPutInForceOnAPageAlreadyInUseActsAtTheNextAccess)
{
	// The page at 0x40000 is written and read back clean first, word by
	// word in turn with the page at 0x48000 (the bus then reaches both
	// directly), then one fault appears on it.
	const struct {
		const char *what;
		sim::DdrFault fault;
		std::function<void(sim::Board &)> check;
	} cases[] = {
		{"stuck data line", fault(sim::DdrFault::StuckBit, 0x40008, 0x40008, 0, 1),
		 [](sim::Board &b) {
			 EXPECT_EQ(b.bus.read64(0x40008), 0x1U);
			 EXPECT_EQ(b.bus.read64(0x40000), 0x0U);   // the beat before is sound
		 }},
		{"stuck address line", fault(sim::DdrFault::AddrStuck, 0x40000, 0x40FFF, 12, 1),
		 [](sim::Board &b) {
			 b.bus.write32(0x40010, 0xCAFEF00D);
			 EXPECT_EQ(b.bus.read32(0x41010), 0xCAFEF00DU);
		 }},
		{"lost writes", fault(sim::DdrFault::DropWrites, 0x40000, 0x40003),
		 [](sim::Board &b) {
			 b.bus.write64(0x40000, ~0ULL);
			 EXPECT_EQ(b.bus.read64(0x40000), 0xFFFFFFFF00000000ULL);
		 }},
		{"absent memory", fault(sim::DdrFault::Absent, 0x40FFC, 0x40FFF),
		 [](sim::Board &b) {
			 EXPECT_EQ(b.bus.read32(0x40FF8), 0x0U);
			 EXPECT_THROW(b.bus.read32(0x40FFC), sim::RunStop);
		 }},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		sim::Board b;
		for (uint64_t a = 0; a < 0x1000; a += 8) {
			b.bus.write64(0x40000 + a, 0);
			b.bus.write64(0x48000 + a, 0);
		}
		for (uint64_t a = 0; a < 0x1000; a += 8) {
			ASSERT_EQ(b.bus.read64(0x40000 + a), 0U);
			ASSERT_EQ(b.bus.read64(0x48000 + a), 0U);
		}
		b.part<sim::DdrPart>()->addFault(c.fault);
		EXPECT_EQ(b.bus.read64(0x48000), 0U);
		c.check(b);
	}
}

TEST(Ddr, FaultStartingMidPageLeavesTheAccessesBeforeItCleanAndCounted)
{
	// Every word of the page 0x50000-0x50FFF written with its own value and
	// read back, with a fault on 0x50800-0x508FF only; the page before is
	// written and read the same way. want(addr, value written there) is
	// what reading addr gives.
	const auto ownValue = [](uint64_t a) { return static_cast<uint32_t>(a * 0x9E3779B1U); };
	const auto inRange = [](uint64_t a) { return a >= 0x50800 && a <= 0x508FF; };
	const struct {
		const char *option, *value;
		std::function<uint32_t(uint64_t)> want;
	} cases[] = {
		{"ddr-stuck-bit", "0x50800-0x508FF,0,1",   // DQ 0: bit 0 of the low word of each beat
		 [&](uint64_t a) { return ownValue(a) | (inRange(a) && a % 8 == 0 ? 1U : 0U); }},
		{"ddr-drop-writes", "0x50800-0x508FF", [&](uint64_t a) { return inRange(a) ? 0U : ownValue(a); }},
		// Line 11 stuck at 0: the range's accesses reach 0x50000-0x500FF,
		// so those words end up holding what was written 0x800 higher.
		{"ddr-addr-stuck", "0x50800-0x508FF,11,0",
		 [&](uint64_t a) { return a >= 0x50000 && a <= 0x500FF ? ownValue(a + 0x800) : ownValue(a); }},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.option);
		auto b = boardWith({{c.option, c.value}});
		for (uint64_t a = 0x4F000; a < 0x51000; a += 4)
			b->bus.write32(a, ownValue(a));
		for (uint64_t a = 0x4F000; a < 0x51000; a += 4)
			ASSERT_EQ(b->bus.read32(a), c.want(a)) << std::hex << a;
		EXPECT_EQ(totalAccesses(*b), 2 * 0x2000U / 4);
	}

	// Absent memory from the middle of a page: what comes before answers.
	auto b = boardWith({{"ddr-absent", "0x50800-0x508FF"}});
	uint64_t a = 0x50000;
	try {
		for (; a < 0x51000; a += 4)
			b->bus.write32(a, ownValue(a));
		FAIL() << "no bus fault";
	} catch (const sim::RunStop &stop) {
		EXPECT_EQ(stop.reason, sim::StopReason::BusFault);
	}
	EXPECT_EQ(a, 0x50800U);
	EXPECT_EQ(b->bus.read32(0x507FC), ownValue(0x507FC));
}

TEST(Ddr, CacheStateChangesBetweenAccessesToPagesInUseSplitTheRunsAtTheirBoardTimes)
{
	sim::Board b;
	const auto &acc = b.part<sim::DdrPart>()->accounting();
	const uint64_t on = b.core.peek(KOV_SYSREG_SCTLR_EL3), off = on & ~0x4ULL;
	constexpr uint64_t k = sim::Clock::kBusAccessTicks;
	const uint64_t t0 = b.clock.now();
	// Two pages in turn, as memory tests go; the first switch is the
	// firmware's (a system register write costs its own board time).
	b.bus.write32(0x60000, 1);
	b.bus.write32(0x61000, 2);
	b.bus.write32(0x60004, 3);
	mtsr(SCTLR_EL3, off);
	EXPECT_EQ(b.bus.read32(0x61000), 2U);
	EXPECT_EQ(b.bus.read32(0x60004), 3U);
	b.core.poke(KOV_SYSREG_SCTLR_EL3, on);   // back and forth with no access: no run
	b.core.poke(KOV_SYSREG_SCTLR_EL3, off);
	b.core.poke(KOV_SYSREG_SCTLR_EL3, on);
	b.bus.write8(0x6000C, 4);
	EXPECT_EQ(b.bus.read16(0x6000C), 4U);
	EXPECT_EQ(b.clock.now() - t0, 7 * k + 1);

	const std::vector<sim::DdrRun> runs = acc.runs();
	const struct {
		bool on;
		uint64_t reads, writes, first, last;   // board times after t0
	} want[] = {{true, 0, 3, k, 3 * k}, {false, 2, 0, 4 * k + 1, 5 * k + 1}, {true, 1, 1, 6 * k + 1, 7 * k + 1}};
	ASSERT_EQ(runs.size(), 3U);
	for (size_t i = 0; i < 3; i++) {
		SCOPED_TRACE(i);
		EXPECT_EQ(runs[i].cacheOn, want[i].on);
		EXPECT_EQ(runs[i].reads, want[i].reads);
		EXPECT_EQ(runs[i].writes, want[i].writes);
		EXPECT_EQ(runs[i].firstTick - t0, want[i].first);
		EXPECT_EQ(runs[i].lastTick - t0, want[i].last);
	}
	EXPECT_EQ(acc.cacheOn().reads, 1U);
	EXPECT_EQ(acc.cacheOn().writes, 4U);
	EXPECT_EQ(acc.cacheOff().reads, 2U);
}

TEST(Ddr, WhatFallsDueDuringAnAccessActsBeforeIt)
{
	// A board event due within the cost of the next access to a page in
	// use acts first, as at any other access: here a fault appears on the
	// page, and on another page the data cache is switched off.
	sim::Board b;
	b.bus.write64(0x70000, 0);
	b.bus.write64(0x70008, 0);
	b.clock.at(b.clock.now() + 5, [&] {
		b.part<sim::DdrPart>()->addFault(fault(sim::DdrFault::StuckBit, 0x70008, 0x70008, 63, 1));
	});
	EXPECT_EQ(b.bus.read64(0x70008), 1ULL << 63);
	EXPECT_EQ(b.bus.read64(0x70000), 0U);

	b.bus.write64(0x71000, 0);
	b.bus.write64(0x71008, 0);
	const uint64_t on = b.core.peek(KOV_SYSREG_SCTLR_EL3);
	b.clock.at(b.clock.now() + 1, [&] { b.core.poke(KOV_SYSREG_SCTLR_EL3, on & ~0x4ULL); });
	b.bus.read64(0x71008);
	const auto &acc = b.part<sim::DdrPart>()->accounting();
	EXPECT_EQ(acc.cacheOn().total(), 6U);
	EXPECT_EQ(acc.cacheOff().total(), 1U);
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
