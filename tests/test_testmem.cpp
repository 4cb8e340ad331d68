// The memory test primitives on the emulated DDR: what each subtest writes
// and reads, in order and at its width, and the fault each one exists for.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/board.h"
#include "kov_assert.h"
#include "kov_sysreg.h"
#include "kov_testmem.h"

namespace {

constexpr uint64_t kBase = 0x100000;   // 4 KiB under test
constexpr uint32_t kBytes = 4096;

struct Width {
	unsigned bytes;
	s32 (*run)(uint64_t addr, uint32_t n, uint8_t subtest);
};

const Width kWidths[] = {
	{4, [](uint64_t a, uint32_t n, uint8_t t) { return Kov_TestMem32(reinterpret_cast<u32 *>(a), n, 0xAAAA5555, t); }},
	{2, [](uint64_t a, uint32_t n, uint8_t t) { return Kov_TestMem16(reinterpret_cast<u16 *>(a), n, 0xAA55, t); }},
	{1, [](uint64_t a, uint32_t n, uint8_t t) { return Kov_TestMem8(reinterpret_cast<u8 *>(a), n, 0xA5, t); }},
};

class TestMem : public ::testing::Test {
protected:
	std::unique_ptr<sim::Board> board = std::make_unique<sim::Board>();

	// The faults reach the primitives only with the data cache off (as for
	// a later DRAM test): with it on, every write allocates and every read
	// hits the line it wrote.
	void faults(const std::vector<std::pair<std::string, std::string>> &opts, bool cacheOn = false)
	{
		sim::Config c;
		for (const auto &o : opts)
			c.set(o.first, o.second);
		board.reset();
		board = std::make_unique<sim::Board>(c);
		if (!cacheOn)
			board->core.poke(KOV_SYSREG_SCTLR_EL3, board->core.peek(KOV_SYSREG_SCTLR_EL3) & ~0x4ULL);
	}
	std::vector<sim::BusAccess> traced(const std::function<void()> &fn)
	{
		board->bus.trace(kBase, kBase + kBytes - 1);
		board->bus.clearTrace();
		fn();
		return board->bus.traceLog();
	}
};

TEST_F(TestMem, IncrementWritesEveryValueThenReadsInOrder)
{
	const struct {
		const Width &w;
		uint32_t n;
		std::vector<uint64_t> firstValues;
		uint64_t last;
	} cases[] = {
		{kWidths[0], 1024, {1, 2, 3}, 1024},
		{kWidths[1], 2048, {1, 2, 3}, 2048},
		{kWidths[2], 4096, {1, 2, 3}, 0},        // 1 ... 255, 0 sixteen times
		{kWidths[0], 1, {1}, 1},
	};
	for (const auto &c : cases) {
		const auto log = traced([&] { EXPECT_EQ(c.w.run(kBase, c.n, KOV_TESTMEM_INCREMENT), 0); });
		ASSERT_EQ(log.size(), 2U * c.n);
		for (uint32_t i = 0; i < 2 * c.n; i++) {
			const uint32_t e = i % c.n;
			const sim::BusAccess &a = log[i];
			EXPECT_EQ(a.write, i < c.n);
			EXPECT_EQ(a.bits, int(8 * c.w.bytes));
			EXPECT_EQ(a.addr, kBase + e * c.w.bytes);
			const uint64_t mask = (1ULL << (8 * c.w.bytes)) - 1;
			ASSERT_EQ(a.value, (e + 1) & mask) << "element " << e << " width " << c.w.bytes;
		}
		EXPECT_EQ(log[c.n - 1].value, c.last);
	}
}

TEST_F(TestMem, EachSubtestWritesAndChecksTheWholeRange)
{
	// Writes and reads per element: one pass, or one per bit position.
	for (const Width &w : kWidths) {
		const uint32_t n = kBytes / w.bytes, bits = 8 * w.bytes;
		const struct {
			uint8_t subtest;
			uint64_t passes;
		} cases[] = {
			{KOV_TESTMEM_INCREMENT, 1}, {KOV_TESTMEM_WALKONES, bits}, {KOV_TESTMEM_WALKZEROS, bits},
			{KOV_TESTMEM_INVERSEADDR, 1}, {KOV_TESTMEM_FIXEDPATTERN, 1}, {KOV_TESTMEM_ALLMEMTESTS, 3 + 2 * bits},
		};
		for (const auto &c : cases) {
			const auto log = traced([&] { EXPECT_EQ(w.run(kBase, n, c.subtest), 0); });
			EXPECT_EQ(log.size(), 2 * n * c.passes) << "subtest " << int(c.subtest) << " width " << w.bytes;
		}
	}
}

TEST_F(TestMem, SubtestValues)
{
	// Walking ones at 16 bits, pass 3: element i holds 1 << ((i + 3) % 16).
	auto log = traced([] { Kov_TestMem16(reinterpret_cast<u16 *>(kBase), 20, 0, KOV_TESTMEM_WALKONES); });
	EXPECT_EQ(log[3 * 40 + 0].value, 0x8U);
	EXPECT_EQ(log[3 * 40 + 13].value, 0x0001U);
	log = traced([] { Kov_TestMem8(reinterpret_cast<u8 *>(kBase), 9, 0, KOV_TESTMEM_WALKZEROS); });
	EXPECT_EQ(log[0].value, 0xFEU);
	EXPECT_EQ(log[8].value, 0xFEU);
	EXPECT_EQ(log[18 + 7].value, 0xFEU);
	// Inverse address: the word's own address inverted; narrower elements
	// fold the address's halves or bytes together first.
	log = traced([] { Kov_TestMem32(reinterpret_cast<u32 *>(kBase), 2, 0, KOV_TESTMEM_INVERSEADDR); });
	EXPECT_EQ(log[1].value, ~(kBase + 4) & 0xFFFFFFFF);
	log = traced([] { Kov_TestMem16(reinterpret_cast<u16 *>(kBase + 0x202), 1, 0, KOV_TESTMEM_INVERSEADDR); });
	EXPECT_EQ(log[0].value, ~(0x0202U ^ 0x0010U) & 0xFFFF);
	log = traced([] { Kov_TestMem8(reinterpret_cast<u8 *>(kBase + 0x301), 1, 0, KOV_TESTMEM_INVERSEADDR); });
	EXPECT_EQ(log[0].value, ~(0x01U ^ 0x03U ^ 0x10U) & 0xFF);
	log = traced([] { Kov_TestMem32(reinterpret_cast<u32 *>(kBase), 3, 0x12345678, KOV_TESTMEM_FIXEDPATTERN); });
	EXPECT_EQ(log[2].value, 0x12345678U);
}

TEST_F(TestMem, EachSubtestFindsItsFaultAtEachWidth)
{
	// A data line stuck, or an address line stuck so that two addresses
	// alias, inside the 4 KiB under test.
	const struct {
		const char *what;
		uint8_t subtest;
		std::string option, value;
	} cases[] = {
		{"increment, bit 0 of the first word stuck at 0", KOV_TESTMEM_INCREMENT, "ddr-stuck-bit", "0x100000,0,0"},
		{"walking ones, DQ 45 stuck at 0", KOV_TESTMEM_WALKONES, "ddr-stuck-bit", "0x100AB8,45,0"},
		{"walking zeros, DQ 22 stuck at 1", KOV_TESTMEM_WALKZEROS, "ddr-stuck-bit", "0x100C40,22,1"},
		{"inverse address, address line 10 stuck at 0", KOV_TESTMEM_INVERSEADDR, "ddr-addr-stuck",
		 "0x100000-0x100FFF,10,0"},
		{"inverse address, line 3 shorted to line 11", KOV_TESTMEM_INVERSEADDR, "ddr-addr-short",
		 "0x100000-0x100FFF,3,11"},
		{"fixed pattern, DQ 33 stuck at 1", KOV_TESTMEM_FIXEDPATTERN, "ddr-stuck-bit", "0x100804,33,1"},
		{"all tests, DQ 22 stuck at 1", KOV_TESTMEM_ALLMEMTESTS, "ddr-stuck-bit", "0x100C40,22,1"},
		{"all tests, line 9 stuck at 1", KOV_TESTMEM_ALLMEMTESTS, "ddr-addr-stuck", "0x100000-0x100FFF,9,1"},
	};
	for (const auto &c : cases) {
		faults({{c.option, c.value}});
		for (const Width &w : kWidths)
			EXPECT_EQ(w.run(kBase, kBytes / w.bytes, c.subtest), -1) << c.what << ", width " << w.bytes;
	}
	// With the data cache on, the DDR's faults stay hidden: 4 KiB fit in it.
	for (const auto &c : cases) {
		faults({{c.option, c.value}}, true);
		for (const Width &w : kWidths)
			EXPECT_EQ(w.run(kBase, kBytes / w.bytes, c.subtest), 0) << c.what << ", cache on, width " << w.bytes;
	}
	// The same memory without the faults passes everything.
	faults({});
	for (const auto &c : cases)
		for (const Width &w : kWidths)
			EXPECT_EQ(w.run(kBase, kBytes / w.bytes, c.subtest), 0) << c.what << ", width " << w.bytes;
}

TEST_F(TestMem, ReadsStopAtTheFirstMismatch)
{
	// Element 5 of each width sits in the first beat or the next; its bit 1
	// reads 1 (5 + 1 = 6 has bit 1 set already, so bit 0 of the value 6 is
	// made 1 instead).
	const struct {
		const Width &w;
		const char *fault;
	} cases[] = {
		{kWidths[0], "0x100014,32,1"},   // word 5: bytes 0x14-0x17, lane 4 of its beat
		{kWidths[1], "0x10000A,16,1"},   // half-word 5: lane 2
		{kWidths[2], "0x100005,40,1"},   // byte 5: lane 5
	};
	for (const auto &c : cases) {
		faults({{"ddr-stuck-bit", c.fault}});
		const uint32_t n = kBytes / c.w.bytes;
		const auto log = traced([&] { EXPECT_EQ(c.w.run(kBase, n, KOV_TESTMEM_INCREMENT), -1); });
		ASSERT_EQ(log.size(), n + 6U) << c.w.bytes;
		EXPECT_EQ(log.back().addr, kBase + 5 * c.w.bytes);
		EXPECT_EQ(log.back().value, 7U);
		EXPECT_FALSE(log.back().write);
	}
	// All tests stop at the first failing one: the increment pass here.
	faults({{"ddr-stuck-bit", "0x100000,0,0"}});
	const auto log = traced([] { Kov_TestMem32(reinterpret_cast<u32 *>(kBase), 1024, 0, KOV_TESTMEM_ALLMEMTESTS); });
	EXPECT_EQ(log.size(), 1025U);
}

TEST_F(TestMem, ArgumentChecksTouchNoMemory)
{
	const struct {
		const char *what;
		uint32_t words;
		uint8_t subtest;
	} cases[] = {{"no elements", 0, KOV_TESTMEM_INCREMENT}, {"subtest 6", 16, 6}, {"subtest 0xFF", 16, 0xFF}};
	Kov_AssertWait = 0;
	for (const auto &c : cases)
		for (const Width &w : kWidths) {
			const auto log = traced([&] { EXPECT_EQ(w.run(kBase, c.words, c.subtest), 0) << c.what; });
			EXPECT_EQ(Kov_AssertStatus, KOV_ASSERT_OCCURRED) << c.what;
			EXPECT_TRUE(log.empty()) << c.what;
		}
	Kov_AssertWait = 1;
	EXPECT_EQ(kWidths[0].run(kBase, 4, KOV_TESTMEM_MAXTEST), 0);
	EXPECT_EQ(Kov_AssertStatus, KOV_ASSERT_NONE);
	// With the system's settings a failed check stops the core.
	EXPECT_THROW(kWidths[1].run(kBase, 0, KOV_TESTMEM_INCREMENT), sim::RunStop);
}

} // namespace
