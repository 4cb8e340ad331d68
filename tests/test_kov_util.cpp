// The base layer's word copy and utility routines: the copy's access widths
// and order as a device sees them, register polls counted in reads and board
// time, and the string and memory routines against their edge cases.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/board.h"
#include "kov_mem.h"
#include "kov_util.h"

namespace {

// A register block for the polling routines: each register reads back a
// scripted value once it has been read a given number of times, and keeps a
// count of its reads. Bits set in stuckLow never read as 1 (a register whose
// bits do not take a write).
class PollRegs : public sim::Device {
public:
	static constexpr uint64_t kBase = 0xB0000000ULL;
	// Two modes share this record. Until the first write, a read gives `before` or `after`
	// depending on its number; from the first write on, the script is bypassed and the stored
	// value comes back.
	struct Reg {
		uint32_t before = 0, after = 0;   // value before / from read number `at` on
		// Counted from zero, so `at = 5` gives `before` on the first five reads and `after` from
		// the sixth. The default lies beyond any practical count, which makes `before` permanent.
		uint64_t at = ~0ULL;
		uint64_t reads = 0;
		uint32_t written = 0;
		uint32_t stuckLow = 0;
		bool isWritten = false;
	};
	Reg regs[4];

	std::string name() const override { return "poll test registers"; }
	uint32_t read32(uint64_t offset) override
	{
		// The window is mapped 0x10 bytes long, so word offsets 0x0 to 0xC select entries 0 to 3.
		// Mapping more would need a longer array.
		Reg &r = regs[offset / 4];
		// The count goes up in both modes, and n keeps the value from before the increment, which
		// is what `at` is compared with.
		const uint64_t n = r.reads++;
		// stuckLow is applied on the way out only: `written` keeps the raw value, so a test can
		// tell what was sent from what reads back.
		if (r.isWritten)
			return r.written & ~r.stuckLow;
		return n >= r.at ? r.after : r.before;
	}
	void write32(uint64_t offset, uint32_t value) override
	{
		regs[offset / 4].written = value;
		regs[offset / 4].isWritten = true;
	}
};

// GoogleTest builds a new fixture for each test, so the clock, read counts and register scripts
// start fresh. Within one test they carry over, which is why several tests reset `reads` by hand.
class Util : public ::testing::Test {
protected:
	sim::Board board;
	PollRegs regs;

	void SetUp() override { board.bus.map(PollRegs::kBase, 0x10, &regs); }
	static UINTPTR reg(int i) { return PollRegs::kBase + 4U * i; }
	// This is emulated time taken from the board clock, so the polling checks do not depend on how
	// fast the host runs.
	double boardUs() const { return sim::ticksToSeconds(board.clock.now()) * 1e6; }
};

TEST_F(Util, WordCopyWidthsAndOrderAsTheBusSeesThem)
{
	// Whole words go first, then at most one halfword, then at most one byte. Seven bytes split
	// into 4 + 2 + 1, while nine leave a single byte after two words and skip the halfword.
	const struct {
		u32 cnt;
		std::vector<int> widths;
	} cases[] = {
		{0, {}}, {1, {8}}, {2, {16}}, {3, {16, 8}}, {4, {32}}, {7, {32, 16, 8}}, {9, {32, 32, 8}}, {10, {32, 32, 16}},
	};
	const uint64_t dst = sim::Board::kOcmBase + 0x100;
	u8 src[16];
	for (int i = 0; i < 16; i++)
		src[i] = static_cast<u8>(0xA0 + i);
	for (const auto &c : cases) {
		// The log has to be emptied for each row, or the accesses of the previous length would be
		// counted again.
		board.bus.clearTrace();
		board.bus.trace(dst, dst + 0x20);
		Kov_MemCpyToBus(dst, src, c.cnt);
		std::vector<int> widths;
		uint64_t next = dst;
		for (const sim::BusAccess &a : board.bus.traceLog()) {
			ASSERT_TRUE(a.write);
			// Each access must start where the previous one ended. For seven bytes that means dst,
			// dst + 4 and dst + 6, so a gap, an overlap or a swapped order all fail here.
			EXPECT_EQ(a.addr, next) << c.cnt << ": not ascending";
			next += a.bits / 8;
			widths.push_back(a.bits);
		}
		EXPECT_EQ(widths, c.widths) << c.cnt;

		// The read-back waits until the log has been walked, because that loop accepts writes
		// only.
		u8 back[16] = {};
		Kov_MemCpyFromBus(back, dst, c.cnt);
		EXPECT_EQ(std::memcmp(back, src, c.cnt), 0) << c.cnt;
	}
}

TEST_F(Util, WordCopyBetweenBuffersAtAnyAlignment)
{
	// Lengths 0 to 11 cover no word, one and two words, each with every possible tail of 0 to 3
	// bytes.
	for (u32 cnt = 0; cnt <= 11; cnt++) {
		for (u32 off = 0; off < 4; off++) {
			u8 src[24], dst[24];
			for (int i = 0; i < 24; i++) {
				src[i] = static_cast<u8>(i + 1);
				dst[i] = 0xEE;
			}
			Kov_MemCpy(dst + off, src + 3, cnt);
			for (u32 i = 0; i < 24; i++) {
				// src[3] holds 4, so the first copied byte must be 4. With off 2 and cnt 5, dst[2]
				// to dst[6] become 4 to 8 and everything around them keeps the 0xEE fill, which
				// exposes a write outside the range.
				const u8 want = (i >= off && i < off + cnt) ? static_cast<u8>(i - off + 4) : 0xEE;
				ASSERT_EQ(dst[i], want) << "cnt " << cnt << " offset " << off << " byte " << i;
			}
		}
	}
}

TEST_F(Util, Ceil)
{
	// The negative rows separate rounding up from rounding away from zero: -1.5 gives -1 and -0.5
	// gives 0. Whole numbers must stay as they are, on both sides of zero.
	const struct {
		float in;
		s32 out;
	} cases[] = {{-1.5f, -1}, {2.0f, 2}, {2.25f, 3}, {0.0f, 0}, {-0.5f, 0}, {0.001f, 1}, {-3.0f, -3}};
	for (const auto &c : cases)
		EXPECT_EQ(Kov_Ceil(c.in), c.out) << c.in;
}

TEST_F(Util, ConvertStringToHex)
{
	u32 buf[4];
	std::memset(buf, 0, sizeof buf);
	// Eight digits make one word with the first digit in the top four bits, whatever the case of
	// the letters.
	EXPECT_EQ(Kov_ConvertStringToHex("89abCDEF", buf, 8), KST_SUCCESS);
	EXPECT_EQ(buf[0], 0x89ABCDEFU);

	EXPECT_EQ(Kov_ConvertStringToHex("0123456789ABCDEF", buf, 16), KST_SUCCESS);
	EXPECT_EQ(buf[0], 0x01234567U);
	EXPECT_EQ(buf[1], 0x89ABCDEFU);

	// The last group is read whole: a four-character text ends on its zero.
	EXPECT_EQ(Kov_ConvertStringToHex("1234", buf, 4), KST_FAILURE);
	EXPECT_EQ(Kov_ConvertStringToHex("12345678", buf, 0), KST_FAILURE);

	// A bad digit in the second group: the first word stays written.
	buf[0] = buf[1] = 0;
	// Seven good digits precede the bad one, yet buf[1] stays 0: a word is stored only after its
	// whole group has converted.
	EXPECT_EQ(Kov_ConvertStringToHex("FFFFFFFF1234567g", buf, 16), KST_FAILURE);
	EXPECT_EQ(buf[0], 0xFFFFFFFFU);
	EXPECT_EQ(buf[1], 0U);

	// The longest length the 8-bit count allows ends: 32 words, no wrap.
	std::string text(256, '7');
	// A length of 255 is 31 full groups and 7 digits more. The last group is still read whole, so
	// 256 characters are consumed and 32 words written; the 33rd is a marker that must survive.
	u32 words[33] = {};
	words[32] = 0x5A5A5A5AU;
	EXPECT_EQ(Kov_ConvertStringToHex(text.c_str(), words, 255), KST_SUCCESS);
	EXPECT_EQ(words[31], 0x77777777U);
	EXPECT_EQ(words[32], 0x5A5A5A5AU);
}

TEST_F(Util, ConvertStringToBytesBothOrders)
{
	// The length is in bits and must match the text at four bits a digit, in whole bytes. "0A1b5"
	// does have 20 bits, but that is two and a half bytes, so it is refused.
	const struct {
		const char *text;
		u32 bits;
		s32 result;
		std::vector<u8> be;
	} cases[] = {
		{"0A1b", 16, KST_SUCCESS, {0x0A, 0x1B}},
		{"00fF7e", 24, KST_SUCCESS, {0x00, 0xFF, 0x7E}},
		{"0A1b", 12, KST_INVALID_PARAM, {}},
		{"0A1b5", 20, KST_INVALID_PARAM, {}},
		{"0A1b", 24, KST_INVALID_PARAM, {}},    // text shorter than the length
		{"0A1b00", 16, KST_INVALID_PARAM, {}},  // text longer
		{"", 0, KST_INVALID_PARAM, {}},
		{"0x", 8, KST_INVALID_PARAM, {}},
	};
	for (const auto &c : cases) {
		u8 be[8] = {}, le[8] = {};
		EXPECT_EQ(Kov_ConvertStringToHexBE(c.text, be, c.bits), c.result) << c.text << "/" << c.bits;
		EXPECT_EQ(Kov_ConvertStringToHexLE(c.text, le, c.bits), c.result) << c.text << "/" << c.bits;
		// The little-endian result is the mirror image: "0A1b" gives 0A 1B in `be` and 1B 0A in
		// `le`. Refused rows list no bytes, so only their result code is checked.
		for (size_t i = 0; i < c.be.size(); i++) {
			EXPECT_EQ(be[i], c.be[i]) << c.text << " byte " << i;
			EXPECT_EQ(le[c.be.size() - 1 - i], c.be[i]) << c.text << " byte " << i;
		}
	}
	u8 b[2];
	EXPECT_EQ(Kov_ConvertStringToHexBE(nullptr, b, 16), KST_INVALID_PARAM);
	EXPECT_EQ(Kov_ConvertStringToHexLE("0A1b", nullptr, 16), KST_INVALID_PARAM);
}

TEST_F(Util, ValidateHexStr)
{
	// 512 characters is the last accepted length. Both strings must outlive the table, which holds
	// only their c_str() pointers.
	const std::string longest(512, 'a');
	const std::string tooLong(513, 'a');
	const struct {
		const char *text;
		s32 result;
	} cases[] = {
		{"0123456789abcdefABCDEF", KST_SUCCESS},
		{longest.c_str(), KST_SUCCESS},
		{tooLong.c_str(), KST_INVALID_PARAM},
		{"", KST_INVALID_PARAM},
		{nullptr, KST_INVALID_PARAM},
		{"12G4", KST_FAILURE},
		{"12 4", KST_FAILURE},
		{"/:@`gG", KST_FAILURE},   // the neighbours of the digit ranges
	};
	// A length outside the limits or a null text gives KST_INVALID_PARAM, a wrong character
	// KST_FAILURE. The message tests for null first because std::string cannot be built from a
	// null pointer.
	for (const auto &c : cases)
		EXPECT_EQ(Kov_ValidateHexStr(c.text), c.result) << (c.text ? std::string(c.text).substr(0, 20) : "null");
}

TEST_F(Util, WaitForEventCountsReadsMicrosecondsApart)
{
	regs.regs[0].before = 0x10;   // never matches mask 0x3 / event 0x1
	const double t0 = boardUs();
	EXPECT_EQ(Kov_WaitForEvent(reg(0), 0x3, 0x1, 200), KST_FAILURE);
	EXPECT_EQ(regs.regs[0].reads, 200U);
	// Only a lower bound, so board time spent on anything besides the 200 waits does not fail the
	// test.
	EXPECT_GE(boardUs() - t0, 200.0);

	regs.regs[0].reads = 0;
	EXPECT_EQ(Kov_WaitForEvent(reg(0), 0x3, 0x1, 0), KST_FAILURE);
	EXPECT_EQ(regs.regs[0].reads, 0U);

	// Matches on the sixth read, not before; bits outside the mask do not
	// matter.
	regs.regs[1].after = 0xF1;
	// 0xF1 & 0x3 is 0x1, a match on the sixth read, which a budget of 6 just reaches. Register 2
	// follows the same timing with a budget of 5 and runs out one read short.
	regs.regs[1].at = 5;
	EXPECT_EQ(Kov_WaitForEvent(reg(1), 0x3, 0x1, 6), KST_SUCCESS);
	EXPECT_EQ(regs.regs[1].reads, 6U);
	regs.regs[2].after = 0x1;
	regs.regs[2].at = 5;
	EXPECT_EQ(Kov_WaitForEvent(reg(2), 0x3, 0x1, 5), KST_FAILURE);
	EXPECT_EQ(regs.regs[2].reads, 5U);
}

TEST_F(Util, WaitForEvents)
{
	u32 events = 0xDEAD;
	regs.regs[0].before = 0x100;
	regs.regs[0].after = 0x1F6;
	regs.regs[0].at = 3;
	EXPECT_EQ(Kov_WaitForEvents(reg(0), 0x0FF, 0x004, 10, &events), KST_SUCCESS);
	EXPECT_EQ(events, 0x0F6U);   // everything under the mask, not only the awaited bit
	EXPECT_EQ(regs.regs[0].reads, 4U);

	events = 0xDEAD;
	regs.regs[1].before = 0x0F0;   // set bits, but none awaited
	// On a time-out the output is cleared, although 0xF0 was visible under the mask. The caller
	// gets no partial events, and the 0xDEAD preset shows that the zero was really stored.
	EXPECT_EQ(Kov_WaitForEvents(reg(1), 0x0FF, 0x00F, 7, &events), KST_TIMEOUT);
	EXPECT_EQ(events, 0U);
	EXPECT_EQ(regs.regs[1].reads, 7U);
}

TEST_F(Util, WaitForEventSetInArgumentOrderWithFreshBudgets)
{
	auto *a = reinterpret_cast<volatile u32 *>(reg(0));
	auto *b = reinterpret_cast<volatile u32 *>(reg(1));
	auto *c = reinterpret_cast<volatile u32 *>(reg(2));
	regs.regs[0].after = 1;
	regs.regs[0].at = 3;   // seen on read 4
	regs.regs[1].after = 1;
	regs.regs[1].at = 3;
	regs.regs[2].after = 1;
	regs.regs[2].at = 0;
	// The arguments are the budget, the number of registers, then the registers. Both a and b need
	// all four reads, so a budget shared between them would fail at b.
	EXPECT_EQ(Kov_WaitForEventSet(4, 3, a, b, c), KST_SUCCESS);
	EXPECT_EQ(regs.regs[0].reads, 4U);
	EXPECT_EQ(regs.regs[1].reads, 4U);
	EXPECT_EQ(regs.regs[2].reads, 1U);

	// Clearing the counts also rewinds the scripts, since `at` is compared with `reads`.
	for (auto &r : regs.regs)
		r.reads = 0;
	regs.regs[1].at = 100;   // b never comes within the budget: c is not read
	EXPECT_EQ(Kov_WaitForEventSet(4, 3, a, b, c), KST_FAILURE);
	EXPECT_EQ(regs.regs[1].reads, 4U);
	EXPECT_EQ(regs.regs[2].reads, 0U);

	// Register a has passed its threshold and would match on its next read, so this failure shows
	// that a zero budget allows no read. With no registers listed there is nothing to wait for,
	// and the call succeeds.
	EXPECT_EQ(Kov_WaitForEventSet(0, 1, a), KST_FAILURE);
	EXPECT_EQ(Kov_WaitForEventSet(0, 0, a), KST_SUCCESS);
}

TEST_F(Util, ReadModifyWrite)
{
	// Setting isWritten makes the first read return this value instead of the script. Only the
	// masked byte is then replaced: 0x55 becomes 0x56, taken from the same position in 0x12345678.
	regs.regs[0].written = 0xAAAA5555U;
	regs.regs[0].isWritten = true;
	Kov_UtilRMW32(reg(0), 0x0000FF00U, 0x12345678U);
	EXPECT_EQ(regs.regs[0].written, 0xAAAA5655U);

	EXPECT_EQ(Kov_SecureRMW32(reg(0), 0xFF000000U, 0x5A000000U), KST_SUCCESS);
	EXPECT_EQ(regs.regs[0].written, 0x5AAA5655U);
	// A bit that does not take the write is caught under the mask only.
	regs.regs[0].stuckLow = 0x00000001U;
	// 0xFF is written but 0xFE reads back, a mismatch under the mask. The next call still has bit
	// 0 stuck, but compares only the top byte and succeeds.
	EXPECT_EQ(Kov_SecureRMW32(reg(0), 0x000000FFU, 0x000000FFU), KST_FAILURE);
	EXPECT_EQ(Kov_SecureRMW32(reg(0), 0xFF000000U, 0x11000000U), KST_SUCCESS);
}

TEST_F(Util, BoundedStringCopyAndConcatenation)
{
	char d[16];
	// The size counts the terminator, so "hello" needs 6. A failed copy leaves an empty string,
	// except at size 0, where not even the zero may be written and the old text stays.
	const struct {
		const char *src;
		u32 size;
		s32 result;
		const char *dest;
	} copies[] = {
		{"hello", 5, KST_FAILURE, ""}, {"hello", 6, KST_SUCCESS, "hello"}, {"", 1, KST_SUCCESS, ""},
		{"hello", 0, KST_FAILURE, "xxxx"},
	};
	for (const auto &c : copies) {
		std::strcpy(d, "xxxx");
		EXPECT_EQ(Kov_Strcpy(d, c.src, c.size), c.result) << c.src << "/" << c.size;
		EXPECT_STREQ(d, c.dest) << c.src << "/" << c.size;
	}
	EXPECT_EQ(Kov_Strcpy(nullptr, "a", 4), KST_FAILURE);

	const struct {
		const char *first, *second;
		u32 size;
		s32 result;
		const char *dest;
	} cats[] = {
		{"ab", "cd", 5, KST_SUCCESS, "abcd"},
		{"ab", "cd", 4, KST_FAILURE, ""},     // no room for the terminator
		{"ab", "", 3, KST_SUCCESS, "ab"},
		{"abcd", "e", 4, KST_FAILURE, ""},    // the first has no zero within the size
	};
	for (const auto &c : cats) {
		std::strcpy(d, c.first);
		EXPECT_EQ(Kov_Strcat(d, c.second, c.size), c.result) << c.first << "+" << c.second << "/" << c.size;
		EXPECT_STREQ(d, c.dest) << c.first << "+" << c.second;
	}

	// Unlike Kov_Strcat above, a refused call leaves the destination text as it was. The sum must
	// fit with one terminator: 2 + 2 + 1 = 5.
	const struct {
		const char *first, *second;
		u32 dsize, ssize;
		s32 result;
		const char *dest;
	} scats[] = {
		{"ab", "cd", 5, 3, KST_SUCCESS, "abcd"},
		{"ab", "cd", 4, 3, KST_INVALID_PARAM, "ab"},
		{"ab", "cd", 8, 2, KST_INVALID_PARAM, "ab"},   // source without its zero within its size
		{"ab", "cd", 2, 3, KST_INVALID_PARAM, "ab"},   // destination without its zero
	};
	for (const auto &c : scats) {
		std::strcpy(d, c.first);
		EXPECT_EQ(Kov_SStrCat(reinterpret_cast<u8 *>(d), c.dsize, reinterpret_cast<const u8 *>(c.second), c.ssize),
			  c.result)
			<< c.first << "+" << c.second << "/" << c.dsize << "/" << c.ssize;
		EXPECT_STREQ(d, c.dest);
	}

	const struct {
		const char *src;
		u32 dsize, ssize;
		s32 result;
	} scpys[] = {
		{"abc", 4, 4, KST_SUCCESS}, {"abc", 3, 4, KST_INVALID_PARAM}, {"abc", 4, 3, KST_INVALID_PARAM},
		{"", 1, 1, KST_SUCCESS},
	};
	for (const auto &c : scpys) {
		std::strcpy(d, "zzzzzz");
		EXPECT_EQ(Kov_SStrCpy(reinterpret_cast<u8 *>(d), c.dsize, reinterpret_cast<const u8 *>(c.src), c.ssize),
			  c.result)
			<< c.src << "/" << c.dsize << "/" << c.ssize;
		EXPECT_STREQ(d, c.result == KST_SUCCESS ? c.src : "zzzzzz");
	}
}

TEST_F(Util, StrCpyRange)
{
	const u8 *src = reinterpret_cast<const u8 *>("0123456789");
	// Both ends are inclusive, so 2 to 5 is four characters. maxSrc 11 covers the ten digits and
	// their zero; with maxSrc 6 the last readable index is 5, which rules out 6.
	const struct {
		u32 from, to, maxSrc, maxDst;
		s32 result;
		const char *dest;
	} cases[] = {
		{2, 5, 11, 8, KST_SUCCESS, "2345"},
		{0, 0, 11, 2, KST_SUCCESS, "0"},
		{2, 5, 11, 4, KST_INVALID_PARAM, ""},    // 4 characters need 5 bytes
		{5, 2, 11, 8, KST_INVALID_PARAM, ""},
		{2, 10, 11, 16, KST_INVALID_PARAM, ""},  // To on the terminator
		{2, 6, 6, 16, KST_INVALID_PARAM, ""},    // To beyond what may be read
		{9, 9, 11, 2, KST_SUCCESS, "9"},
	};
	for (const auto &c : cases) {
		u8 d[16] = {};
		EXPECT_EQ(Kov_StrCpyRange(src, d, c.from, c.to, c.maxSrc, c.maxDst), c.result)
			<< c.from << ".." << c.to << " " << c.maxSrc << "/" << c.maxDst;
		EXPECT_STREQ(reinterpret_cast<char *>(d), c.dest);
	}
}

TEST_F(Util, StringComparisons)
{
	// The sizes include the terminator. "abc" with size 3 has no zero inside its bounds and is an
	// invalid parameter, not a mismatch.
	auto u = [](const char *s) { return reinterpret_cast<const u8 *>(s); };
	const struct {
		const char *a, *b;
		u32 sa, sb;
		s32 plain, ct;
	} cases[] = {
		{"abc", "abc", 4, 4, KST_SUCCESS, KST_SUCCESS},
		{"abc", "abd", 4, 4, KST_FAILURE, KST_FAILURE},
		{"abc", "ab", 4, 3, KST_FAILURE, KST_FAILURE},
		{"", "", 1, 1, KST_SUCCESS, KST_INVALID_PARAM},   // empty texts reach a zero-length comparison
		{"abc", "abc", 3, 4, KST_INVALID_PARAM, KST_INVALID_PARAM},
	};
	for (const auto &c : cases) {
		EXPECT_EQ(Kov_SStrCmp(u(c.a), c.sa, u(c.b), c.sb), c.plain) << c.a << " " << c.b;
		EXPECT_EQ(Kov_SStrCmp_CT(u(c.a), c.sa, u(c.b), c.sb), c.ct) << c.a << " " << c.b;
	}
	EXPECT_EQ(Kov_SStrCmp(nullptr, 4, u("a"), 2), KST_INVALID_PARAM);
}

TEST_F(Util, MemoryCopiesAndFills)
{
	u8 buf[16];
	auto reset = [&] {
		for (int i = 0; i < 16; i++)
			buf[i] = static_cast<u8>(i);
	};

	// Overlap: Src + 3 = Dest with 4 bytes overlaps by one byte.
	reset();
	EXPECT_EQ(Kov_SMemCpy(buf + 3, 13, buf, 16, 4), KST_INVALID_PARAM);
	EXPECT_EQ(buf[3], 3);
	EXPECT_EQ(Kov_SMemMove(buf + 3, 13, buf, 16, 4), KST_SUCCESS);
	// A plain ascending copy would overwrite buf[3] before reading it and leave 0 at index 6
	// instead of 3. The move downwards after it catches the opposite mistake, a copy that always
	// runs from the end.
	EXPECT_EQ(std::vector<u8>(buf, buf + 8), (std::vector<u8>{0, 1, 2, 0, 1, 2, 3, 7}));
	reset();
	EXPECT_EQ(Kov_SMemMove(buf, 16, buf + 3, 13, 4), KST_SUCCESS);
	EXPECT_EQ(std::vector<u8>(buf, buf + 5), (std::vector<u8>{3, 4, 5, 6, 4}));
	reset();
	EXPECT_EQ(Kov_SMemCpy(buf + 4, 12, buf, 16, 4), KST_SUCCESS);   // adjacent, no overlap
	// Five bytes from buf reach index 4, where the source begins, so a single shared byte is
	// enough for refusal.
	EXPECT_EQ(Kov_SMemCpy(buf, 16, buf + 4, 12, 5), KST_INVALID_PARAM);
	EXPECT_EQ(Kov_SMemCpy(buf, 16, buf, 16, 4), KST_SUCCESS);       // the same buffer passes
	EXPECT_EQ(Kov_SMemCpy(buf, 3, buf + 8, 8, 4), KST_INVALID_PARAM);
	EXPECT_EQ(Kov_SMemCpy(buf, 16, buf + 8, 8, 0), KST_INVALID_PARAM);
	EXPECT_EQ(Kov_SMemMove(buf, 16, buf + 8, 3, 4), KST_INVALID_PARAM);

	reset();
	EXPECT_EQ(Kov_SMemSet(buf, 4, 0xAB, 0), KST_INVALID_PARAM);
	EXPECT_EQ(Kov_SMemSet(buf, 4, 0xAB, 5), KST_INVALID_PARAM);
	EXPECT_EQ(Kov_SMemSet(buf, 4, 0xAB, 4), KST_SUCCESS);
	EXPECT_EQ(std::vector<u8>(buf, buf + 5), (std::vector<u8>{0xAB, 0xAB, 0xAB, 0xAB, 4}));

	reset();
	u8 dst[4] = {9, 9, 9, 9};
	EXPECT_EQ(Kov_SecureMemCpy(dst, 4, buf + 1, 4), KST_SUCCESS);
	EXPECT_EQ(std::vector<u8>(dst, dst + 4), (std::vector<u8>{1, 2, 3, 4}));
	// Asking for more than the destination holds wipes all of it, so the earlier contents do not
	// survive a failed call.
	EXPECT_EQ(Kov_SecureMemCpy(dst, 4, buf, 5), KST_FAILURE);
	EXPECT_EQ(std::vector<u8>(dst, dst + 4), (std::vector<u8>{0, 0, 0, 0}));

	u8 z[5] = {1, 2, 3, 4, 5};
	EXPECT_EQ(Kov_SecureZeroize(z, 4), KST_SUCCESS);
	EXPECT_EQ(std::vector<u8>(z, z + 5), (std::vector<u8>{0, 0, 0, 0, 5}));
	EXPECT_EQ(Kov_SecureZeroize(nullptr, 0), KST_SUCCESS);
}

TEST_F(Util, ReversingCopy)
{
	u8 src[5] = {1, 2, 3, 4, 5}, dst[5] = {};
	EXPECT_EQ(Kov_SChangeEndiannessAndCpy(dst, 5, src, 5, 5), KST_SUCCESS);
	EXPECT_EQ(std::vector<u8>(dst, dst + 5), (std::vector<u8>{5, 4, 3, 2, 1}));
	EXPECT_EQ(Kov_SChangeEndiannessAndCpy(dst, 5, src, 5, 0), KST_INVALID_PARAM);
	EXPECT_EQ(Kov_SChangeEndiannessAndCpy(dst, 3, src, 5, 4), KST_INVALID_PARAM);
	u8 over[8] = {1, 2, 3, 4, 5, 6, 7, 8};
	// A partial overlap is refused, while identical pointers are handled below as an in-place
	// reversal.
	EXPECT_EQ(Kov_SChangeEndiannessAndCpy(over + 2, 6, over, 8, 4), KST_INVALID_PARAM);
	// In place the buffer ends reversed, odd and even lengths.
	for (u32 n : {4U, 5U}) {
		u8 in[5] = {1, 2, 3, 4, 5};
		EXPECT_EQ(Kov_SChangeEndiannessAndCpy(in, n, in, n, n), KST_SUCCESS);
		std::vector<u8> want(in, in + n);
		for (u32 i = 0; i < n; i++)
			want[i] = static_cast<u8>(n - i);
		EXPECT_EQ(std::vector<u8>(in, in + n), want) << n;
	}
}

TEST_F(Util, MemoryComparisons)
{
	const u8 a[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
	// The sign follows the first differing byte, taken as unsigned: 3 against 0xFF gives -1, where
	// a signed comparison would see 3 against -1 and give 1.
	const struct {
		std::vector<u8> b;
		u32 len;
		s32 memcmp, smemcmp;
	} cases[] = {
		{{1, 2, 3, 4, 5, 6, 7, 8, 9}, 9, 0, KST_SUCCESS},
		{{1, 2, 3, 4, 5, 6, 7, 8, 10}, 9, -1, KST_FAILURE},   // only the last byte, after the words
		{{1, 2, 3, 4, 5, 6, 7, 8, 8}, 9, 1, KST_FAILURE},
		{{0, 2, 3, 4, 5, 6, 7, 8, 9}, 9, 1, KST_FAILURE},
		{{1, 2, 0xFF, 4, 5, 6, 7, 8, 9}, 3, -1, KST_FAILURE},  // shorter than a word
		{{1, 2, 3, 4, 5, 6, 7, 8, 0}, 8, 0, KST_SUCCESS},      // the difference is beyond the length
	};
	for (const auto &c : cases) {
		EXPECT_EQ(Kov_MemCmp(a, c.b.data(), c.len), c.memcmp) << c.len;
		EXPECT_EQ(Kov_SMemCmp(a, 9, c.b.data(), 9, c.len), c.smemcmp) << c.len;
		EXPECT_EQ(Kov_SMemCmp_CT(a, 9, c.b.data(), 9, c.len), c.smemcmp) << c.len;
	}
	// No length or a null pointer yields 1, so neither can be mistaken for equality.
	EXPECT_EQ(Kov_MemCmp(a, a, 0), 1);
	EXPECT_EQ(Kov_MemCmp(nullptr, a, 3), 1);
	for (auto *cmp : {Kov_SMemCmp, Kov_SMemCmp_CT}) {
		EXPECT_EQ(cmp(a, 9, a, 9, 0), KST_INVALID_PARAM);
		EXPECT_EQ(cmp(a, 9, a, 8, 9), KST_INVALID_PARAM);
		EXPECT_EQ(cmp(nullptr, 9, a, 9, 4), KST_INVALID_PARAM);
	}
}

// Faults on the guarded page record that it was read, then open it again.
volatile sig_atomic_t guardTouched = 0;
// The handler receives no user argument, so the page it watches has to be global.
u8 *guardPage = nullptr;
size_t pageSize = 0;

// Returning from the handler restarts the faulting instruction, so the page must be opened first
// or the same fault would repeat forever. A fault elsewhere cannot be resolved this way and ends
// the process with _exit, which may be called from a signal handler.
void onGuardFault(int, siginfo_t *info, void *)
{
	u8 *at = static_cast<u8 *>(info->si_addr);
	if (at < guardPage || at >= guardPage + pageSize)
		_exit(3);
	guardTouched = 1;
	mprotect(guardPage, pageSize, PROT_READ | PROT_WRITE);
}

TEST_F(Util, ConstantTimeComparisonReadsEveryByte)
{
	pageSize = static_cast<size_t>(sysconf(_SC_PAGESIZE));
	u8 *map = static_cast<u8 *>(mmap(nullptr, 2 * pageSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
	ASSERT_NE(map, MAP_FAILED);
	guardPage = map + pageSize;
	// 19 bytes: 16 at the end of the first page, 3 in the second. They
	// differ in their first byte already.
	u8 *a = guardPage - 16;
	u8 b[19];
	std::memset(a, 0x33, 19);
	std::memset(b, 0x33, 19);
	// The difference at the very first byte lets an early-exit comparison finish without leaving
	// the first page. Only code that goes on to byte 17 touches the guarded one.
	a[0] = 0x34;

	struct sigaction act = {}, old = {};
	act.sa_sigaction = onGuardFault;
	act.sa_flags = SA_SIGINFO;
	sigaction(SIGSEGV, &act, &old);

	const struct {
		const char *what;
		s32 (*cmp)(const void *, u32, const void *, u32, u32);
		bool readsAll;
	} cases[] = {{"early-exit comparison", Kov_SMemCmp, false}, {"constant-time comparison", Kov_SMemCmp_CT, true}};
	for (const auto &c : cases) {
		// The page is closed again for each row because a fault leaves it open. The buffers were
		// filled beforehand, while it was still writable.
		guardTouched = 0;
		mprotect(guardPage, pageSize, PROT_NONE);
		EXPECT_EQ(c.cmp(a, 19, b, 19, 19), KST_FAILURE) << c.what;
		// Both routines return the same result, so the fault flag is what tells them apart.
		EXPECT_EQ(guardTouched != 0, c.readsAll) << c.what;
	}
	// The old handler goes back in before the test ends, so later faults are not judged against
	// this page.
	sigaction(SIGSEGV, &old, nullptr);
	munmap(map, 2 * pageSize);
}

} // namespace
