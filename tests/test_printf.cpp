// The printing engine's rules, checked on the characters the console UART
// receives (it gets a copy of every character).
#include <gtest/gtest.h>

#include <string>

#include "core/board.h"
#include "kov_printf.h"

namespace {

class Printf : public ::testing::Test {
protected:
	sim::Board board;

	template <typename... Args> std::string print(const char *fmt, Args... args)
	{
		const size_t before = board.uart.sent().size();
		kov_printf(fmt, args...);
		return board.uart.sent().substr(before);
	}
};

struct Case {
	const char *fmt;
	long long arg;
	const char *expected;
};

TEST_F(Printf, NumbersFollowTheEngineRules)
{
	const Case cases[] = {
		{"%4d", 7, "   7"},
		{"%4d", 12345, "12345"},
		{"%02d", 5, "05"},
		{"%x", 255, "FF"},
		{"0x%08X", static_cast<int>(0xA5A5A5A5U), "0xA5A5A5A5"},
		{"%d", static_cast<int>(0x80000000U), "-2147483648"},
		{"%-5d|", 42, "42   |"},
		{"%05d", 42, "00042"},
		{"%5d", -42, "  -42"},
		{"%05d", -42, "00-42"},
		{"%04d", -5, "00-5"},
		{"%-04d|", 7, "7000|"},
		{"%u", -1, "4294967295"},
		{"%d", -1, "-1"},
		{"%x", -1, "FFFFFFFF"},
		{"%D", 12, "12"},
		{"%i", -3, "-3"},
		{"%c", 0x141, "A"},
		{"%5c|", 'z', "z|"},
		{"%.3d", 12345, "12345"},
		{"%d", 0, "0"},
		{"%x", 0, "0"},
	};
	for (const Case &c : cases)
		EXPECT_EQ(print(c.fmt, static_cast<int>(c.arg)), c.expected) << "format " << c.fmt;
}

TEST_F(Printf, LongConversionsTakeSixtyFourBits)
{
	const struct {
		const char *fmt;
		unsigned long long arg;
		const char *expected;
	} cases[] = {
		{"0x%08lx", 0x12ABULL, "0x000012AB"},
		{"%llX", 0x400000000ULL, "400000000"},
		{"%lx", 0xFFFFFFFF00000000ULL, "FFFFFFFF00000000"},
		{"%llX", 0xFFFFFFFF00000000ULL, "FFFFFFFF00000000"},
		{"%ld", 0x8000000000000000ULL, "-9223372036854775808"},
		{"%lu", ~0ULL, "18446744073709551615"},
		{"%p", 0xFFFC0000ULL, "FFFC0000"},
		{"%p", 0x123456789AULL, "123456789A"},
		// Without 'l' only the low 32 bits are read.
		{"%x", 0x1FFFFFFFFULL, "FFFFFFFF"},
	};
	for (const auto &c : cases)
		EXPECT_EQ(print(c.fmt, c.arg), c.expected) << "format " << c.fmt;
}

TEST_F(Printf, Strings)
{
	EXPECT_EQ(print("%-24s|", "abcd"), "abcd" + std::string(20, ' ') + "|");
	EXPECT_EQ(print("%s", "RTC"), "RTC");
	EXPECT_EQ(print("%.3s", "abcdef"), "abc");
	// Padding counts the full length, not the part a precision lets through.
	EXPECT_EQ(print("%6.3s|", "abcdef"), "abc|");
	EXPECT_EQ(print("%8.3s|", "abcdef"), "  abc|");
	EXPECT_EQ(print("%2s", "abcdef"), "abcdef");
	EXPECT_EQ(print("%06s", "ab"), "0000ab");
	EXPECT_EQ(print("%s|", static_cast<const char *>(nullptr)), "|");
	EXPECT_EQ(print("%3s|", static_cast<const char *>(nullptr)), "|");
	EXPECT_EQ(print("%-3s|", static_cast<const char *>(nullptr)), "   |");
}

TEST_F(Printf, StarForm)
{
	EXPECT_EQ(print("%.*s|", 2, "xyz"), "xy|");
	EXPECT_EQ(print("%.*s|", 5, "xyz"), "xyz|");
	EXPECT_EQ(print("%.*s|", 0, "xyz"), "|");
	// Not followed by 's': the star is consumed, no argument is taken and
	// what follows is ordinary text.
	EXPECT_EQ(print("%.*d %d", 9), "d 9");
}

TEST_F(Printf, UnknownConversionsPrintNothingAndTakeNoArgument)
{
	EXPECT_EQ(print("100%%"), "100%");
	EXPECT_EQ(print("a%qb"), "ab");
	EXPECT_EQ(print("% d", 5), "d");
	EXPECT_EQ(print("%#x", 5), "x");
	EXPECT_EQ(print("%q%d", 5), "5");
}

TEST_F(Printf, EscapesInsideAConversion)
{
	// The conversion goes on after an escape: here the '%' ends it.
	EXPECT_EQ(print("%\\a\\h\\r\\n%X"), std::string("\x07\x08\r\r\n%X"));
	EXPECT_EQ(print("%\\zd", 3), "z3");
	// Ordinary text passes control characters through unchanged.
	EXPECT_EQ(print("a\tb\r\n"), "a\tb\r\n");
}

TEST_F(Printf, FormatEndingInsideAConversion)
{
	EXPECT_EQ(print("ab%"), "ab");
	EXPECT_EQ(print("ab%-08l"), "ab");
	EXPECT_EQ(print("ab%\\"), "ab");
	EXPECT_EQ(print("ab%.*"), "ab");
	EXPECT_EQ(print(""), "");
	EXPECT_EQ(print(static_cast<const char *>(nullptr)), "");
}

TEST_F(Printf, EachCharacterIsOneOutbyteCall)
{
	const uint64_t before = board.dcc.txWrites();
	EXPECT_EQ(print("abc"), "abc");
	EXPECT_EQ(board.dcc.txWrites() - before, 3U);
}

TEST_F(Printf, LongStringStopsAtDefaultPrecision)
{
	const std::string big(40000, 'q');
	EXPECT_EQ(print("%s", big.c_str()).size(), 32767U);
}

} // namespace
