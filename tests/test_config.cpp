// Settings as the command line gives them: numbers (decimal, or hexadecimal
// after 0x; a leading zero is decimal), plain decimal seconds, the limits
// errors show, and JSON text that keeps valid UTF-8.
#include <gtest/gtest.h>

#include <functional>

#include <string>

#include "core/config.h"
#include "core/sim_types.h"

namespace {

TEST(Settings, NumbersAreDecimalOrHexadecimal)
{
	const struct {
		const char *text;
		bool ok;
		uint64_t value;
	} cases[] = {
		{"10", true, 10},
		{"010", true, 10},
		{"0", true, 0},
		{"0x1F", true, 0x1F},
		{"0X1f", true, 0x1F},
		{"0x0010", true, 0x10},
		{"18446744073709551615", true, UINT64_MAX},
		{"0xFFFFFFFFFFFFFFFF", true, UINT64_MAX},
		{"18446744073709551616", false, 0},
		{"0x10000000000000000", false, 0},
		{"0x", false, 0},
		{"", false, 0},
		{"-1", false, 0},
		{"+1", false, 0},
		{" 1", false, 0},
		{"1 ", false, 0},
		{"1e3", false, 0},
		{"0b1", false, 0},
		{"12ab", false, 0},
	};
	for (const auto &c : cases) {
		uint64_t v = 12345;
		EXPECT_EQ(sim::readUnsigned(c.text, v), c.ok) << "'" << c.text << "'";
		if (c.ok) {
			EXPECT_EQ(v, c.value) << "'" << c.text << "'";
		}
	}
}

TEST(Settings, SecondsArePlainDecimal)
{
	const struct {
		const char *text;
		bool ok;
		double value;
	} cases[] = {
		{"0.5", true, 0.5}, {".5", true, 0.5},  {"5.", true, 5.0},  {"1e3", true, 1000.0}, {"1E-3", true, 0.001},
		{"007", true, 7.0}, {"0x10", false, 0}, {"inf", false, 0},  {"nan", false, 0},     {"-1", false, 0},
		{"+1", false, 0},   {"1e", false, 0},   {".", false, 0},    {"", false, 0},        {"1e999", false, 0},
		{"1 ", false, 0},
	};
	for (const auto &c : cases) {
		double v = -1;
		EXPECT_EQ(sim::readDecimal(c.text, v), c.ok) << "'" << c.text << "'";
		if (c.ok) {
			EXPECT_DOUBLE_EQ(v, c.value) << "'" << c.text << "'";
		}
	}
}

TEST(Settings, ErrorsShowTheLimitAsTheHelpDoes)
{
	auto error = [](uint64_t max, sim::Shown shown) {
		try {
			sim::parseUnsigned("opt", "0x100", max, shown);
		} catch (const sim::ConfigError &e) {
			return std::string(e.what());
		}
		return std::string("(accepted)");
	};
	EXPECT_EQ(error(127, sim::Shown::Decimal), "--opt: '0x100' is not a number from 0 to 127");
	EXPECT_EQ(error(0xFF, sim::Shown::Hex), "--opt: '0x100' is not a number from 0 to 0xFF");
	EXPECT_EQ(sim::parseUnsigned("opt", "0x100", 256), 256U);
}

// A range that starts above 0 names its first value; a time is checked
// against what the counter's ticks can hold after conversion, never wrapped.
TEST(Settings, LimitsAreTheOptionsOwn)
{
	auto error = [](const std::function<void()> &parse) {
		try {
			parse();
		} catch (const sim::ConfigError &e) {
			return std::string(e.what());
		}
		return std::string("(accepted)");
	};
	EXPECT_EQ(error([] { sim::parseUnsigned("line", "2", 3, 34); }), "--line: '2' is not a number from 3 to 34");
	EXPECT_EQ(error([] { sim::parseUnsigned("n", "0", 1, UINT32_MAX); }), "--n: '0' is not a number from 1 to 4294967295");
	EXPECT_EQ(error([] { sim::parseUnsigned("r", "0x10", 0x20, 0x30, sim::Shown::Hex); }),
		  "--r: '0x10' is not a number from 0x20 to 0x30");
	EXPECT_EQ(sim::parseUnsigned("line", "34", 3, 34), 34U);
	// 2e11 s would be past 2^64 ticks: refused, not wrapped to a short time.
	EXPECT_EQ(error([] { sim::parseSeconds("t", "2e11"); }), "--t: '2e11' is more than 1e10 s, the longest board time an option takes");
	EXPECT_EQ(error([] { sim::parseSeconds("t", "1e300"); }), "--t: '1e300' is more than 1e10 s, the longest board time an option takes");
	EXPECT_EQ(sim::parseSeconds("t", "1e10"), sim::secondsToTicks(1e10));
	EXPECT_EQ(sim::parseSeconds("t", "0.5"), sim::kTicksPerSecond / 2 + 1);
}

// An error shows every byte that is not printable escaped, so that it is
// one line of text; valid UTF-8 text stays as it is.
TEST(Settings, PrintableEscapesWhatIsNotText)
{
	const struct {
		std::string text, shown;
	} cases[] = {
		{"plain 'text'", "plain 'text'"},
		{"a\x1b[31mb", "a\\x1b[31mb"},
		{"two\nlines\r\t", "two\\nlines\\r\\t"},
		{std::string("nul\0x", 5), "nul\\x00x"},
		{"\x7F", "\\x7f"},
		{"T\xC3\xBCr\xE2\x82\xAC", "T\xC3\xBCr\xE2\x82\xAC"},   // UTF-8 stays
		{"\xC2\x9B", "\\xc2\\x9b"},                                // a C1 control (CSI)
		{"\xFF", "\\xff"},                                            // no UTF-8 sequence
	};
	for (const auto &c : cases)
		EXPECT_EQ(sim::printable(c.text), c.shown);
}

TEST(Settings, JsonKeepsValidUtf8)
{
	const struct {
		std::string text;
		std::string json;
	} cases[] = {
		{"T\xC3\xBCr\xE2\x82\xAC", "\"T\xC3\xBCr\xE2\x82\xAC\""},                 // 2- and 3-byte sequences
		{"\xF0\x9F\x94\x8C", "\"\xF0\x9F\x94\x8C\""},                               // 4 bytes
		{"a\xFC" "b", "\"a\\u00FCb\""},                                             // a Latin-1 byte
		{"\xC0\x80", "\"\\u00C0\\u0080\""},                                         // overlong
		{"\xED\xA0\x80", "\"\\u00ED\\u00A0\\u0080\""},                              // a surrogate
		{"\xF4\x90\x80\x80", "\"\\u00F4\\u0090\\u0080\\u0080\""},                   // above U+10FFFF
		{"\xE2\x82", "\"\\u00E2\\u0082\""},                                         // cut short
		{"\"\\\r\n\t\x01\x7F", "\"\\\"\\\\\\r\\n\\t\\u0001\\u007F\""},
	};
	for (const auto &c : cases)
		EXPECT_EQ(sim::jsonString(c.text), c.json);
}

} // namespace
