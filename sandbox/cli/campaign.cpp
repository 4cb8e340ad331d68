// The failure campaign: the catalogue of cases, the runner, the merge of
// the case reports, the tables, and the diagnosis of a board's console
// against them (see campaign.h).
//
// Each case is one boardtest-sim command line, run as a process of its own
// with --quiet --json DIR/cases/NAME.json and its own board-time limit, so a
// campaign spreads over every core here, or over many machines through any
// engine that runs command lines, and its reports merge wherever they were
// made. The tables hold nothing but what the reports say (no wall times, no
// paths), so the same build gives the same tables however the cases ran.
#include "cli/campaign.h"
#include "cli/pass_report.h"
#include "cli/report_file.h"

#include <fcntl.h>
#include <ftw.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "clocks.h"
#include "core/board.h"
#include "supervisor.h"

namespace sim {

std::string campaignBuildId();

namespace {

// ---------------------------------------------------------------------------
// Text helpers

std::string lower(std::string s)
{
	for (char &c : s)
		c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
	return s;
}

// A test's name for --test, as boardtest-sim takes it.
std::string testOptionName(const char *tableName)
{
	std::string s = lower(tableName);
	std::replace(s.begin(), s.end(), ' ', '-');
	return s;
}

std::string fixed(double v, int decimals)
{
	char buf[64];
	std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
	return buf;
}

bool isWordChar(char c)
{
	return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// A line, or a message of the firmware, that says something failed: "...
// failed", "FAILURE", "FAILED!", an error ("ERROR #3", "error sending"; not
// "Number of errors"), "can't", a time-out ("Button read timeout"; not the
// announcement of one's length, "Button press timeout = 50 secs").
bool saysFailure(const std::string &text)
{
	const std::string l = lower(text);
	if (l.find("fail") != std::string::npos || l.find("can't") != std::string::npos)
		return true;
	for (size_t e = l.find("error"); e != std::string::npos; e = l.find("error", e + 1))
		if (e + 5 >= l.size() || !isWordChar(l[e + 5]))
			return true;
	for (size_t t = l.find("timeout"); t != std::string::npos; t = l.find("timeout", t + 1)) {
		size_t after = t + 7;
		while (after < l.size() && (l[after] == ' ' || l[after] == '\t'))
			after++;
		if (after >= l.size() || l[after] != '=')
			return true;
	}
	return false;
}

// A failure line with the numbers that change from board to board and
// from fault to fault (addresses, data, error numbers) left out, so the
// dictionary puts "TEST0 - ERROR #1: Address = 0x00100000, ..." and every
// other TEST0 error under one entry. Decimal readings stay (a clock's
// "0.000000000" tells a stopped clock from a fast one).
std::string generalised(const std::string &line)
{
	std::string out;
	for (size_t i = 0; i < line.size();) {
		const bool wordStart = i == 0 || !isWordChar(line[i - 1]);
		if (wordStart && line.compare(i, 2, "0x") == 0 && i + 2 < line.size() && std::isxdigit(
			static_cast<unsigned char>(line[i + 2]))) {
			out += "0x…";
			i += 2;
			while (i < line.size() && std::isxdigit(static_cast<unsigned char>(line[i])))
				i++;
		} else if (line[i] == '#' && i + 1 < line.size() && std::isdigit(static_cast<unsigned char>(line[i + 1]))) {
			out += "#…";
			i++;
			while (i < line.size() && std::isdigit(static_cast<unsigned char>(line[i])))
				i++;
		} else {
			out.push_back(line[i++]);
		}
	}
	return out;
}

// A word quoted for a POSIX shell when it needs it.
std::string shellWord(const std::string &w)
{
	if (!w.empty() && w.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-+=@%,./:") ==
				  std::string::npos)
		return w;
	std::string q = "'";
	for (char c : w)
		q += c == '\'' ? std::string("'\\''") : std::string(1, c);
	return q + "'";
}

std::string joinWords(const std::vector<std::string> &words)
{
	std::string s;
	for (const std::string &w : words)
		s += (s.empty() ? "" : " ") + shellWord(w);
	return s;
}

// Text for a cell of a Markdown table, as code: a backtick-free span with
// the table's bar escaped.
std::string mdCode(const std::string &s)
{
	std::string t;
	for (char c : s)
		t += c == '|' ? std::string("\\|") : c == '`' ? std::string("'") : std::string(1, c);
	return "`" + t + "`";
}

std::string mdText(const std::string &s)
{
	std::string t;
	for (char c : s)
		t += c == '|' ? std::string("\\|") : std::string(1, c);
	return t;
}

// ---------------------------------------------------------------------------
// Reading the case reports: a small JSON reader, strict about syntax and
// bounded in depth, so a broken or hostile file is a broken case and not a
// crash.

struct Json {
	enum class Type { Null, Bool, Number, String, Array, Object };
	Type type = Type::Null;
	bool boolean = false;
	double number = 0;
	std::string text;
	std::vector<Json> items;
	std::vector<std::pair<std::string, Json>> members;

	const Json *get(const std::string &key) const
	{
		if (type != Type::Object)
			return nullptr;
		for (const auto &m : members)
			if (m.first == key)
				return &m.second;
		return nullptr;
	}
	bool isString() const { return type == Type::String; }
	bool isNumber() const { return type == Type::Number; }
	bool isBool() const { return type == Type::Bool; }
};

class JsonReader {
public:
	explicit JsonReader(const std::string &t) : t_(t) {}

	// False with why() set when the text is not one JSON value.
	bool read(Json &out)
	{
		if (!value(out, 0))
			return false;
		blanks();
		if (i_ != t_.size())
			return fail("text after the JSON value");
		return true;
	}
	const std::string &why() const { return why_; }

private:
	bool fail(const std::string &what)
	{
		if (why_.empty())
			why_ = what + " at byte " + std::to_string(i_);
		return false;
	}
	void blanks()
	{
		while (i_ < t_.size() && (t_[i_] == ' ' || t_[i_] == '\t' || t_[i_] == '\n' || t_[i_] == '\r'))
			i_++;
	}
	bool literal(const char *word)
	{
		const size_t n = std::strlen(word);
		if (t_.compare(i_, n, word) != 0)
			return fail("not a JSON value");
		i_ += n;
		return true;
	}
	static void utf8(uint32_t cp, std::string &out)
	{
		if (cp < 0x80) {
			out += static_cast<char>(cp);
		} else if (cp < 0x800) {
			out += static_cast<char>(0xC0 | (cp >> 6));
			out += static_cast<char>(0x80 | (cp & 0x3F));
		} else if (cp < 0x10000) {
			out += static_cast<char>(0xE0 | (cp >> 12));
			out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
			out += static_cast<char>(0x80 | (cp & 0x3F));
		} else {
			out += static_cast<char>(0xF0 | (cp >> 18));
			out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
			out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
			out += static_cast<char>(0x80 | (cp & 0x3F));
		}
	}
	bool hex4(uint32_t &v)
	{
		if (i_ + 4 > t_.size())
			return fail("a short \\u escape");
		v = 0;
		for (int k = 0; k < 4; k++) {
			const char c = t_[i_++];
			const int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
			if (d < 0)
				return fail("a bad \\u escape");
			v = v * 16 + static_cast<uint32_t>(d);
		}
		return true;
	}
	bool string(std::string &out)
	{
		i_++;   // the opening quote
		while (true) {
			if (i_ >= t_.size())
				return fail("an unterminated string");
			const char c = t_[i_++];
			if (c == '"')
				return true;
			if (static_cast<unsigned char>(c) < 0x20)
				return fail("a control character in a string");
			if (c != '\\') {
				out += c;
				continue;
			}
			if (i_ >= t_.size())
				return fail("an unterminated string");
			const char e = t_[i_++];
			switch (e) {
			case '"': out += '"'; break;
			case '\\': out += '\\'; break;
			case '/': out += '/'; break;
			case 'b': out += '\b'; break;
			case 'f': out += '\f'; break;
			case 'n': out += '\n'; break;
			case 'r': out += '\r'; break;
			case 't': out += '\t'; break;
			case 'u': {
				uint32_t cp = 0;
				if (!hex4(cp))
					return false;
				if (cp >= 0xD800 && cp < 0xDC00) {
					uint32_t low = 0;
					if (t_.compare(i_, 2, "\\u") != 0)
						return fail("a lone surrogate");
					i_ += 2;
					if (!hex4(low))
						return false;
					if (low < 0xDC00 || low >= 0xE000)
						return fail("a lone surrogate");
					cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
				} else if (cp >= 0xDC00 && cp < 0xE000) {
					return fail("a lone surrogate");
				}
				utf8(cp, out);
				break;
			}
			default: return fail("a bad escape");
			}
		}
	}
	bool number(double &v)
	{
		const size_t start = i_;
		if (i_ < t_.size() && t_[i_] == '-')
			i_++;
		auto digits = [&] {
			const size_t s = i_;
			while (i_ < t_.size() && std::isdigit(static_cast<unsigned char>(t_[i_])))
				i_++;
			return i_ > s;
		};
		if (!digits())
			return fail("a bad number");
		if (i_ < t_.size() && t_[i_] == '.' && (i_++, !digits()))
			return fail("a bad number");
		if (i_ < t_.size() && (t_[i_] == 'e' || t_[i_] == 'E')) {
			i_++;
			if (i_ < t_.size() && (t_[i_] == '+' || t_[i_] == '-'))
				i_++;
			if (!digits())
				return fail("a bad number");
		}
		v = std::strtod(t_.substr(start, i_ - start).c_str(), nullptr);
		return true;
	}
	bool value(Json &out, int depth)
	{
		if (depth > 64)
			return fail("nesting too deep");
		blanks();
		if (i_ >= t_.size())
			return fail("the text ends before a value");
		const char c = t_[i_];
		if (c == '{') {
			out.type = Json::Type::Object;
			i_++;
			blanks();
			if (i_ < t_.size() && t_[i_] == '}') {
				i_++;
				return true;
			}
			while (true) {
				blanks();
				if (i_ >= t_.size() || t_[i_] != '"')
					return fail("an object member without a name");
				std::string key;
				if (!string(key))
					return false;
				blanks();
				if (i_ >= t_.size() || t_[i_] != ':')
					return fail("a member without ':'");
				i_++;
				out.members.emplace_back(std::move(key), Json());
				if (!value(out.members.back().second, depth + 1))
					return false;
				blanks();
				if (i_ < t_.size() && t_[i_] == ',') {
					i_++;
					continue;
				}
				if (i_ < t_.size() && t_[i_] == '}') {
					i_++;
					return true;
				}
				return fail("an unterminated object");
			}
		}
		if (c == '[') {
			out.type = Json::Type::Array;
			i_++;
			blanks();
			if (i_ < t_.size() && t_[i_] == ']') {
				i_++;
				return true;
			}
			while (true) {
				out.items.emplace_back();
				if (!value(out.items.back(), depth + 1))
					return false;
				blanks();
				if (i_ < t_.size() && t_[i_] == ',') {
					i_++;
					continue;
				}
				if (i_ < t_.size() && t_[i_] == ']') {
					i_++;
					return true;
				}
				return fail("an unterminated array");
			}
		}
		if (c == '"') {
			out.type = Json::Type::String;
			return string(out.text);
		}
		if (c == 't' || c == 'f') {
			out.type = Json::Type::Bool;
			out.boolean = c == 't';
			return literal(c == 't' ? "true" : "false");
		}
		if (c == 'n')
			return literal("null");
		out.type = Json::Type::Number;
		return number(out.number);
	}

	const std::string &t_;
	size_t i_ = 0;
	std::string why_;
};

// ---------------------------------------------------------------------------
// The catalogue

struct Case {
	std::string name;               // its report is DIR/cases/NAME.json
	std::string group;              // the board part
	std::string what;               // the fault, for people
	std::vector<std::string> args;  // boardtest-sim's options, the board-time limit last
	// Why the firmware cannot see the fault, for one whose every test passes
	// ("" for the others).
	std::string unseen;
};

// Board time each test may take in a case, in seconds, with the one-second
// pause after its verdict: a generous bound on what the test takes under any
// fault that lets it end (an OSPI read whose DMA never finishes some 13 s,
// both DIP-switch waits with nobody there some 100 s), so a case reaches its
// limit only when the firmware truly hangs. Table order.
const double kTestBudget[NUMBER_OF_TESTS] = {5, 15, 5, 15, 30, 5, 45, 40, 130};
// Start-up, the board-name read and the banner.
constexpr double kStartBudget = 5;

// The flash's contents at power-on in every case that asks for the OSPI
// test: a sub-sector of user data (text, so every program has bits to
// clear), written into the campaign's directory; DIR stands for it.
const char *const kDirToken = "@DIR@";
const std::string kFlashImage = std::string(kDirToken) + "/flash-image.bin";

std::string flashImage()
{
	static const std::string line = "Our board's user data in the flash's first sub-sector: the OSPI test puts it back.\n";
	std::string image;
	while (image.size() < 4096)
		image += line;
	return image.substr(0, 4096);
}

std::string inDir(const std::string &arg, const std::string &dir)
{
	const size_t at = arg.find(kDirToken);
	return at == std::string::npos ? arg : arg.substr(0, at) + dir + arg.substr(at + std::strlen(kDirToken));
}

uint32_t allTests()
{
	return (1U << NUMBER_OF_TESTS) - 1U;
}

uint32_t testBit(const std::string &option)
{
	for (uint32_t i = 0; i < NUMBER_OF_TESTS; i++)
		if (testOptionName(Tests[i].name) == option)
			return 1U << i;
	return 0;
}

// The request's options and the case's board-time limit around the fault's.
std::vector<std::string> caseArgs(uint32_t request, const std::vector<std::string> &fault)
{
	std::vector<std::string> args;
	double limit = kStartBudget;
	if (request == allTests()) {
		for (uint32_t i = 0; i < NUMBER_OF_TESTS; i++)
			limit += kTestBudget[i];
	} else {
		for (uint32_t i = 0; i < NUMBER_OF_TESTS; i++)
			if (request & (1U << i)) {
				args.push_back("--test");
				args.push_back(testOptionName(Tests[i].name));
				limit += kTestBudget[i];
			}
	}
	// The flash holds user data, which the OSPI test must put back.
	if ((request & testBit("ospi")) != 0) {
		args.push_back("--flash-image");
		args.push_back(kFlashImage);
	}
	args.insert(args.end(), fault.begin(), fault.end());
	args.push_back("--board-time-limit");
	args.push_back(fixed(limit, 0));
	return args;
}

// The tests a named fault's device serves, by the name's prefix; a fault of
// no known device gets the whole table (the board-name read's faults stop
// the firmware before any test, whatever was asked).
uint32_t namedFaultRequest(const std::string &fault)
{
	static const std::vector<std::pair<std::string, std::vector<std::string>>> prefixes = {
		{"clocks-", {"clocks"}},
		{"rtc-", {"rtc"}},
		{"gic-", {"ostrel"}},
		{"ospi-", {"ospi"}},
		{"pl-uart-", {"pl-uart"}},
		{"gpio-led", {"leds"}},
		{"gpio-sw", {"buttons"}},
		{"gpio-dip-", {"dip-switches"}},
	};
	for (const auto &p : prefixes)
		if (fault.rfind(p.first, 0) == 0) {
			uint32_t request = 0;
			for (const std::string &t : p.second)
				request |= testBit(t);
			return request;
		}
	return allTests();
}

std::string groupOf(const std::string &fault)
{
	static const std::vector<std::pair<std::string, std::string>> prefixes = {
		{"clocks-", "clocks"}, {"rtc-", "RTC"}, {"gic-", "GIC"}, {"ospi-", "OSPI"},
		{"pl-uart-", "PL UART"}, {"gpio-", "GPIO"},
	};
	for (const auto &p : prefixes)
		if (fault.rfind(p.first, 0) == 0)
			return p.second;
	return "I2C";
}

std::vector<Case> catalogue()
{
	std::vector<Case> cases;
	auto add = [&](const std::string &name, const std::string &group, const std::string &what, uint32_t request,
		       const std::vector<std::string> &fault) {
		cases.push_back({name, group, what, caseArgs(request, fault), ""});
	};
	const uint32_t dram = testBit("dram"), ospi = testBit("ospi");

	add("no-fault", "none", "none: the sound board, every test", allTests(), {});

	// Every named fault of --help, from the boards' parts' registrations;
	// those the tests cannot see say why.
	static const std::map<std::string, std::string> unseen = {
		{"gpio-led3-open", "the LED test drives its patterns and reads nothing back: only someone watching sees "
				   "LED 3 stay dark"},
		{"ospi-dll-no-lock", "the OSPI test runs the flash in SDR mode without the PHY, a path no test takes"},
		{"ospi-phy-no-window", "the OSPI test runs the flash in SDR mode without the PHY, a path no test takes"},
	};
	for (const FaultSpec &f : registeredFaults()) {
		add("fault-" + f.name, groupOf(f.name), f.help, namedFaultRequest(f.name), {"--fault", f.name});
		const auto why = unseen.find(f.name);
		if (why != unseen.end())
			cases.back().unseen = why->second;
	}

	add("operator-absent", "operator", "nobody at the board: no button pressed, no switch set",
	    testBit("buttons") | testBit("dip-switches"), {"--operator", "/dev/null"});

	// Every clock stopped and every clock just above its window, from the
	// firmware's own clock table.
	for (uint32_t i = 0; i < NUMBER_OF_CLOCKS; i++) {
		const std::string name = Clocks[i].Name;
		const std::string high = fixed(std::floor(Clocks[i].max) + 1.0, 0);
		add("clock-" + name + "-stopped", "clocks", name + " does not run", testBit("clocks"),
		    {"--clock", name + "=0"});
		add("clock-" + name + "-fast", "clocks", name + " runs at " + high + " MHz, above its window",
		    testBit("clocks"), {"--clock", name + "=" + high});
	}

	// Every DDR fault kind on ranges the DRAM test reaches. The address
	// test's window is 0x0F0000-0x7FFFFF: TEST0 writes zeros, TEST1 ones;
	// TEST3's forward blocks walk up from 0x0F0000 (ones in the low word of
	// each beat, DQ 0-31; zeros in the high, DQ 32-63) and its inverted
	// blocks down from 0x70FFBC (the other way round); TEST2 probes
	// 0x0F0000 with one address bit set (0x1F0000 is bit 20); TEST4 writes
	// each word's inverted address. The memory test primitives take the
	// first 4 KiB of each DDR region, at 0x0 and 0x800000000.
	add("ddr-stuck-bit-low-word-at-1", "DDR", "data line DQ 3 stuck at 1 at 0x100000-0x10003F", dram,
	    {"--ddr-stuck-bit", "0x100000-0x10003F,3,1"});
	add("ddr-stuck-bit-low-word-at-0", "DDR", "data line DQ 3 stuck at 0 at 0x100000-0x10003F", dram,
	    {"--ddr-stuck-bit", "0x100000-0x10003F,3,0"});
	add("ddr-stuck-bit-high-word-at-1", "DDR", "data line DQ 35 stuck at 1 at 0x100000-0x10003F", dram,
	    {"--ddr-stuck-bit", "0x100000-0x10003F,35,1"});
	add("ddr-stuck-bit-inverted-blocks-at-0", "DDR", "data line DQ 35 stuck at 0 at 0x70FF80-0x70FFFF", dram,
	    {"--ddr-stuck-bit", "0x70FF80-0x70FFFF,35,0"});
	add("ddr-stuck-bit-inverted-blocks-at-1", "DDR", "data line DQ 3 stuck at 1 at 0x70FF80-0x70FFFF", dram,
	    {"--ddr-stuck-bit", "0x70FF80-0x70FFFF,3,1"});
	add("ddr-stuck-bit-region-low", "DDR", "data line DQ 3 stuck at 1 in the first 4 KiB of DDR (0x0)", dram,
	    {"--ddr-stuck-bit", "0x0-0xFFF,3,1"});
	add("ddr-stuck-bit-region-high", "DDR", "data line DQ 3 stuck at 0 in the first 4 KiB at 0x800000000", dram,
	    {"--ddr-stuck-bit", "0x800000000-0x800000FFF,3,0"});
	add("ddr-addr-stuck", "DDR", "address line 20 stuck at 0 for the word at 0x1F0000", dram,
	    {"--ddr-addr-stuck", "0x1F0000-0x1F0003,20,0"});
	add("ddr-addr-short", "DDR", "address line 20 shorted to line 21 for the word at 0x1F0000", dram,
	    {"--ddr-addr-short", "0x1F0000-0x1F0003,20,21"});
	add("ddr-drop-writes", "DDR", "writes lost at 0x100000-0x10003F", dram, {"--ddr-drop-writes", "0x100000-0x10003F"});
	add("ddr-absent", "DDR", "no memory answers at 0x100000-0x100FFF", dram, {"--ddr-absent", "0x100000-0x100FFF"});

	// Every flash fault kind at each operation class of the OSPI test. Its
	// order: the configuration write and read-back (DMA 1), the save of the
	// sub-sector (DMA 2), the test's erase (erase 1) and its 512 programs of
	// 8 bytes (programs 1-512), the pattern read (DMA 3), the restore's erase
	// (erase 2), its programs (513-1024) and its read-back (DMA 4). Programs
	// and erases counted together (protect-error, supply-error): 1 the test's
	// erase, 2 its first program, 514 the restore's erase, 515 its first
	// program.
	struct FlashClass {
		const char *kind;
		unsigned n;
		const char *at;
	};
	static const FlashClass flash[] = {
		{"erase-error", 1, "the test's erase"},          {"erase-error", 2, "the restore's erase"},
		{"erase-stuck", 1, "the test's erase"},          {"erase-stuck", 2, "the restore's erase"},
		{"program-error", 1, "the test's first program"}, {"program-error", 513, "the restore's first program"},
		{"program-stuck", 1, "the test's first program"}, {"program-stuck", 513, "the restore's first program"},
		{"program-bit", 1, "the test's first program"},   {"program-bit", 513, "the restore's first program"},
		{"config-bad", 1, "the configuration write"},
		{"dma-stuck", 1, "the configuration read-back"},  {"dma-stuck", 2, "the save"},
		{"dma-stuck", 3, "the pattern read"},             {"dma-stuck", 4, "the restore's read-back"},
		{"protect-error", 1, "the test's erase"},         {"protect-error", 2, "the test's first program"},
		{"protect-error", 514, "the restore's erase"},    {"protect-error", 515, "the restore's first program"},
		{"supply-error", 1, "the test's erase"},          {"supply-error", 2, "the test's first program"},
		{"supply-error", 514, "the restore's erase"},     {"supply-error", 515, "the restore's first program"},
		{"addressing-error", 1, "the test's entry into 4-byte addressing"},
	};
	for (const FlashClass &f : flash) {
		const std::string option = std::string(f.kind) + "@" + std::to_string(f.n);
		add("flash-" + std::string(f.kind) + "-" + std::to_string(f.n), "flash", std::string(f.kind) + " on " + f.at,
		    ospi, {"--flash-fault", option});
	}
	add("flash-unknown-id", "flash", "a flash the command layer does not know (ID 01 02 03)", ospi,
	    {"--flash-id", "0x01,0x02,0x03"});

	// The pairs of faults the README names as meaningful.
	add("pair-flash-two-erases", "flash", "both of the restore's erases fail: the sub-sector is lost", ospi,
	    {"--flash-fault", "erase-error@2", "--flash-fault", "erase-error@3"});
	add("pair-flash-program-then-restore-erase", "flash",
	    "the test's first program and then the restore's erase fail: the step's message, then the restore's", ospi,
	    {"--flash-fault", "program-error@1", "--flash-fault", "erase-error@2"});
	add("pair-flash-program-stuck-then-restore-erase-stuck", "flash",
	    "the test's first program never ends, and after the flash's reset neither does the restore's erase: "
	    "the second attempt puts the sub-sector back", ospi,
	    {"--flash-fault", "program-stuck@1", "--flash-fault", "erase-stuck@2"});
	add("pair-flash-protect-over-erase-error", "flash",
	    "protect-error and erase-error on the test's erase: the protection refusal wins", ospi,
	    {"--flash-fault", "protect-error@1", "--flash-fault", "erase-error@1"});
	add("pair-flash-supply-over-program-stuck", "flash",
	    "supply-error and program-stuck on the test's first program: the supply refusal wins", ospi,
	    {"--flash-fault", "supply-error@2", "--flash-fault", "program-stuck@1"});
	add("pair-ddr-address-then-data", "DDR",
	    "address line 20 stuck at 0 for 0x1F0000, and DQ 3 stuck at 1 at 0x0F0000 where those accesses land", dram,
	    {"--ddr-addr-stuck", "0x1F0000-0x1F0003,20,0", "--ddr-stuck-bit", "0xF0000-0xF0003,3,1"});
	return cases;
}

// ---------------------------------------------------------------------------
// The firmware's failure messages: its string literals (listed from its
// sources at build time) that say something failed. The supervisor's own
// console module (src/util.cpp: banner, test header and the verdict word,
// FAILED!!) is left out: every failed test prints its verdict, which the
// by-fault table shows.

struct FirmwareString {
	const char *file;
	int line;
	const char *text;
};

const FirmwareString kFirmwareStrings[] = {
#include "firmware_strings.inc"
};

struct Message {
	std::string text;                  // as the firmware prints it
	std::vector<std::string> sources;  // file:line
	// The test whose module prints it (src/clocks.cpp: Clocks), whose part of
	// the console alone can show it; empty for the supervisor and the
	// drivers, anywhere on the console.
	std::string test;
	// Matching: its lines (folded), and whether the first may end a line
	// the console began earlier and the last be continued.
	std::vector<std::string> lines;
	bool openStart = false, openEnd = false;
};

std::vector<Message> failureMessages()
{
	std::vector<Message> messages;
	for (const FirmwareString &s : kFirmwareStrings) {
		const std::string text = s.text;
		if (std::string(s.file) == "src/util.cpp" || !saysFailure(text))
			continue;
		const std::string where = std::string(s.file) + ":" + std::to_string(s.line);
		auto same = std::find_if(messages.begin(), messages.end(), [&](const Message &m) { return m.text == text; });
		if (same != messages.end()) {
			same->sources.push_back(where);
			continue;
		}
		Message m;
		m.text = text;
		m.sources.push_back(where);
		for (uint32_t i = 0; i < NUMBER_OF_TESTS; i++) {
			std::string module = testOptionName(Tests[i].name);
			std::replace(module.begin(), module.end(), '-', '_');
			if (std::string(s.file) == "src/" + module + ".cpp")
				m.test = Tests[i].name;
		}
		m.lines = foldedLines(text);
		const size_t first = text.find_first_not_of(" \t");
		const size_t last = text.find_last_not_of(" \t");
		m.openStart = first == std::string::npos || (text[first] != '\r' && text[first] != '\n');
		m.openEnd = last == std::string::npos || (text[last] != '\r' && text[last] != '\n');
		messages.push_back(m);
	}
	return messages;
}

// Whether s matches the message line p, where each printf conversion of p
// (%d, %08lx, %-24s, ...) stands for any text; an open start or end lets s
// have more before or after.
bool matchesFormat(const std::string &p, const std::string &s, bool openStart, bool openEnd)
{
	// The pattern as pieces of literal text between wildcards.
	std::vector<std::string> pieces(1);
	for (size_t i = 0; i < p.size(); i++) {
		if (p[i] == '%' && i + 1 < p.size() && p[i + 1] == '%') {
			pieces.back() += '%';
			i++;
		} else if (p[i] == '%') {
			i++;
			while (i < p.size() && std::strchr("-+ #0123456789.lhzjt", p[i]) != nullptr)
				i++;
			pieces.emplace_back();
		} else {
			pieces.back() += p[i];
		}
	}
	const bool openFirst = openStart, openLast = openEnd;
	if (pieces.size() == 1) {
		const std::string &t = pieces[0];
		if (openFirst && openLast)
			return s.find(t) != std::string::npos;
		if (openFirst)
			return s.size() >= t.size() && s.compare(s.size() - t.size(), t.size(), t) == 0;
		if (openLast)
			return s.compare(0, t.size(), t) == 0;
		return s == t;
	}
	// First piece anchored unless open, last anchored unless open, middle
	// pieces found left to right (the earliest place leaves the most room).
	size_t pos = 0;
	const std::string &head = pieces.front(), &tail = pieces.back();
	if (openFirst) {
		const size_t at = s.find(head);
		if (at == std::string::npos)
			return false;
		pos = at + head.size();
	} else {
		if (s.compare(0, head.size(), head) != 0)
			return false;
		pos = head.size();
	}
	for (size_t k = 1; k + 1 < pieces.size(); k++) {
		const size_t at = s.find(pieces[k], pos);
		if (at == std::string::npos)
			return false;
		pos = at + pieces[k].size();
	}
	if (openLast)
		return s.find(tail, pos) != std::string::npos;
	return s.size() >= pos + tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

bool consoleShows(const Message &m, const std::vector<std::string> &lines)
{
	if (m.lines.empty())
		return false;
	const size_t n = m.lines.size();
	for (size_t at = 0; at + n <= lines.size(); at++) {
		bool all = true;
		for (size_t k = 0; k < n && all; k++)
			all = matchesFormat(m.lines[k], lines[at + k], k == 0 && m.openStart, k + 1 == n && m.openEnd);
		if (all)
			return true;
	}
	return false;
}

// The console's lines as a person at a terminal sees them: split at each CR
// or LF, blanks kept, lines of nothing but blanks left out.
std::vector<std::string> linesAsShown(const std::string &text)
{
	std::vector<std::string> lines;
	std::string cur;
	auto end = [&] {
		if (cur.find_first_not_of(" \t") != std::string::npos)
			lines.push_back(cur);
		cur.clear();
	};
	for (char c : text) {
		if (c == '\r' || c == '\n')
			end();
		else
			cur.push_back(c);
	}
	end();
	return lines;
}

// The console cut at the tests' headers ("** BOARD - NAME Test **") and
// verdicts ("NAME Test PASSED!!"), which the tables show on their own:
// folded for matching the firmware's messages, and as shown, with its
// blanks, for the dictionary.
struct ConsoleParts {
	std::vector<std::string> all;             // every line as shown
	std::vector<std::string> folded, shown;   // the lines but headers and verdicts
	// By test, from its header to its verdict ("" outside a test).
	std::map<std::string, std::vector<std::string>> testLines, testShown;
	std::set<std::string> begun;              // the tests whose header the console showed
	std::vector<std::pair<std::string, bool>> verdicts;   // test, failed; in order
	std::string unfinished;                   // a test begun and given no verdict when the text ends
	bool banner = false;                      // the board test's banner was shown
};

ConsoleParts splitConsole(const std::string &text)
{
	ConsoleParts p;
	std::map<std::string, std::pair<std::string, bool>> verdicts;
	for (uint32_t i = 0; i < NUMBER_OF_TESTS; i++) {
		verdicts[std::string(Tests[i].name) + " Test PASSED!!"] = {Tests[i].name, false};
		verdicts[std::string(Tests[i].name) + " Test FAILED!!"] = {Tests[i].name, true};
	}
	p.all = linesAsShown(text);
	std::string section;
	for (const std::string &raw : p.all) {
		const std::string l = foldedLines(raw).front();
		const std::string head = "** ", tail = " Test **";
		const size_t dash = l.rfind(" - ");
		if (l.rfind(head, 0) == 0 && l.size() > head.size() + tail.size() &&
		    l.compare(l.size() - tail.size(), tail.size(), tail) == 0 && dash != std::string::npos &&
		    dash + 3 <= l.size() - tail.size()) {
			section = l.substr(dash + 3, l.size() - tail.size() - dash - 3);
			p.begun.insert(section);
			continue;
		}
		if (l.rfind(head, 0) == 0 && l.size() > head.size() + 13 && l.find(" - Board Test **") != std::string::npos)
			p.banner = true;
		const auto v = verdicts.find(l);
		if (v != verdicts.end()) {
			p.verdicts.push_back(v->second);
			section.clear();
			continue;
		}
		p.folded.push_back(l);
		p.shown.push_back(raw);
		if (l.find_first_not_of('.') != std::string::npos) {
			p.testLines[section].push_back(l);
			p.testShown[section].push_back(raw);
		}
	}
	p.unfinished = section;
	return p;
}

// ---------------------------------------------------------------------------
// One case's report, as the tables need it

struct TestResult {
	std::string name, verdict, message;
};

struct CaseResult {
	enum class State { Read, Missing, Broken } state = State::Missing;
	std::string why;   // a broken report: what is wrong with it
	bool completed = false;
	std::string result;   // the result word, or the stop
	std::string stop, stopMessage;
	double boardTime = 0;
	int exitCode = 0;
	std::vector<TestResult> tests;
	std::string inProgress;   // the test running when the run stopped
	std::vector<std::string> unused, unusedWhy;   // the faults that never acted, and why
	std::string flash;   // "yes", "no (...)" or "" (the OSPI test was not asked for)
	std::string rtc;     // likewise for the clock's time
	std::vector<std::string> consoleLines;   // folded, the verdict lines left out
	std::vector<std::string> shownLines;     // the same lines as the console shows them
	// The same lines by test, from its header to its verdict ("" before the
	// first header), folded and as shown.
	std::map<std::string, std::vector<std::string>> testLines, testShown;
	std::vector<std::string> failureLines;   // generalised, distinct, in order
	std::map<std::string, unsigned> failureTimes;   // how many times each was shown
	// What else the dictionary shows of the case: the console of a test that
	// failed without a failure line (its readings tell such faults apart).
	std::vector<std::string> contextLines;
	bool limitReached() const { return stop == "time limit"; }
	const std::vector<std::string> &linesOf(const std::string &test) const
	{
		static const std::vector<std::string> none;
		const auto it = testLines.find(test);
		return it == testLines.end() ? none : it->second;
	}
	const std::vector<std::string> &shownOf(const std::string &test) const
	{
		static const std::vector<std::string> none;
		const auto it = testShown.find(test);
		return it == testShown.end() ? none : it->second;
	}
};

const std::string kNoFailureLine = "the console showed no failure line";


bool readFile(const std::string &path, std::string &text, int &err)
{
	std::ifstream in(path, std::ios::binary);
	if (!in) {
		err = errno;
		return false;
	}
	std::ostringstream s;
	s << in.rdbuf();
	text = s.str();
	err = 0;
	return true;
}

// What makes a report this run's: the run's identifier and the build of
// boardtest-sim that runs and merges the campaign.
struct RunIdentity {
	std::string run, build;
};

CaseResult readCase(const std::string &path, uint32_t request, const RunIdentity &own)
{
	CaseResult r;
	std::string text;
	int err = 0;
	if (!readFile(path, text, err)) {
		r.state = err == ENOENT ? CaseResult::State::Missing : CaseResult::State::Broken;
		r.why = err == ENOENT ? std::string("no report") : std::strerror(err);
		return r;
	}
	Json j;
	JsonReader reader(text);
	r.state = CaseResult::State::Broken;
	if (!reader.read(j)) {
		r.why = "not JSON: " + reader.why();
		return r;
	}
	const Json *completed = j.get("completed"), *result = j.get("result_hex"), *stop = j.get("stop"),
		   *message = j.get("message"), *time = j.get("board_time_s"), *exitCode = j.get("exit_code"),
		   *tests = j.get("tests"), *console = j.get("console"), *inProgress = j.get("test_in_progress"),
		   *unused = j.get("unused_faults"), *req = j.get("request");
	if (completed == nullptr || !completed->isBool() || result == nullptr || stop == nullptr || !stop->isString() ||
	    time == nullptr || !time->isNumber() || exitCode == nullptr || !exitCode->isNumber() || tests == nullptr ||
	    tests->type != Json::Type::Array || console == nullptr || !console->isString() || req == nullptr ||
	    !req->isNumber()) {
		r.why = "not a boardtest-sim report (completed, result_hex, stop, board_time_s, exit_code, request, tests "
			"or console missing or of the wrong type)";
		return r;
	}
	// Whose report it is: a report of another run (an earlier one, or a run
	// outside the campaign) is not this run's, so the case is still to run;
	// one of another build or request cannot be this case's at all.
	const Json *campaign = j.get("campaign");
	const Json *run = campaign != nullptr ? campaign->get("run") : nullptr;
	const Json *build = campaign != nullptr ? campaign->get("build") : nullptr;
	if (run == nullptr || !run->isString() || build == nullptr || !build->isString()) {
		r.state = CaseResult::State::Missing;
		r.why = "a report made outside a campaign run";
		return r;
	}
	if (run->text != own.run) {
		r.state = CaseResult::State::Missing;
		r.why = "a report of another campaign run (" + run->text + ")";
		return r;
	}
	if (build->text != own.build) {
		r.why = "the report of another build of boardtest-sim (" + build->text + ")";
		return r;
	}
	if (static_cast<uint32_t>(req->number) != request) {
		r.why = "the report of another request (" + fixed(req->number, 0) + ")";
		return r;
	}
	// An interrupted case's pass never ended: the case is still to run.
	if (stop->text == "interrupted") {
		r.state = CaseResult::State::Missing;
		r.why = message != nullptr && message->isString() && !message->text.empty() ? message->text
											   : std::string("interrupted");
		return r;
	}
	r.state = CaseResult::State::Read;
	r.completed = completed->boolean;
	r.result = result->isString() ? result->text : "";
	r.stop = stop->text;
	r.stopMessage = message != nullptr && message->isString() ? message->text : "";
	r.boardTime = time->number;
	r.exitCode = static_cast<int>(exitCode->number);
	for (const Json &t : tests->items) {
		const Json *name = t.get("name"), *verdict = t.get("verdict"), *msg = t.get("message");
		if (name == nullptr || !name->isString() || verdict == nullptr || !verdict->isString()) {
			r.state = CaseResult::State::Broken;
			r.why = "a test without its name or verdict";
			return r;
		}
		r.tests.push_back({name->text, verdict->text, msg != nullptr && msg->isString() ? msg->text : ""});
	}
	if (inProgress != nullptr) {
		const Json *name = inProgress->get("name");
		if (name != nullptr && name->isString())
			r.inProgress = name->text;
	}
	if (unused != nullptr)
		for (const Json &u : unused->items)
			if (const Json *f = u.get("fault"); f != nullptr && f->isString())
			{
				const Json *why = u.get("why");
				r.unused.push_back(f->text);
				r.unusedWhy.push_back(why != nullptr && why->isString() ? why->text : "");
			}

	const ConsoleParts parts = splitConsole(console->text);
	r.consoleLines = parts.folded;
	r.shownLines = parts.shown;
	r.testLines = parts.testLines;
	r.testShown = parts.testShown;
	const std::set<std::string> &begun = parts.begun;
	const std::vector<std::string> &shown = parts.all;

	// The flash's tested sub-sector and the clock's time, as before the run?
	// Asked only of a case whose console shows the test begun: a case that
	// never ran the test cannot have lost either.
	if ((request & testBit("ospi")) != 0 && begun.count("OSPI") != 0) {
		const Json *ospi = j.get("ospi");
		const Json *sub = ospi != nullptr ? ospi->get("subsector") : nullptr;
		const Json *equal = sub != nullptr ? sub->get("equal") : nullptr;
		const Json *differing = sub != nullptr ? sub->get("differing_bytes") : nullptr;
		if (equal != nullptr && equal->isBool())
			r.flash = equal->boolean ? "yes"
						 : "no (" + (differing != nullptr && differing->isNumber() ? fixed(differing->number, 0)
											     : std::string("some")) +
							   " bytes differ)";
	}
	if ((request & testBit("rtc")) != 0 && begun.count("RTC") != 0) {
		// The clock starts at 0 at board time 0 and counts whole seconds:
		// kept, it reads the board time at the end, to within the second
		// the firmware's restore rounds. A clock that is not there keeps
		// nothing.
		const Json *rtc = j.get("rtc");
		const Json *t = rtc != nullptr ? rtc->get("time") : nullptr;
		const Json *present = rtc != nullptr ? rtc->get("present") : nullptr;
		if (present != nullptr && present->isBool() && !present->boolean) {
			r.rtc = "— (no clock answered)";
		} else if (t != nullptr && t->isNumber()) {
			const double expected = std::floor(r.boardTime);
			r.rtc = std::fabs(t->number - expected) <= 1.0
					? "yes"
					: "no (" + fixed(t->number, 0) + " s, " + fixed(expected, 0) + " s expected)";
		}
	}

	// The failure lines, each with the times the console showed it.
	auto addTo = [&r](const std::string &l) {
		if (r.failureTimes[l]++ == 0)
			r.failureLines.push_back(l);
	};
	for (const std::string &l : r.shownLines)
		if (saysFailure(l))
			addTo(generalised(l));
	for (const TestResult &t : r.tests) {
		if (t.verdict != "FAILED" || t.message.rfind(kNoFailureLine, 0) != 0)
			continue;
		const std::vector<std::string> &body = r.shownOf(t.name);
		addTo(t.name + " Test FAILED!! with no failure line; the last line before it: " +
		      (body.empty() ? std::string("its header") : "\"" + generalised(body.back()) + "\""));
		for (size_t k = 0; k < body.size() && k < 24; k++)
			r.contextLines.push_back(generalised(body[k]));
	}
	// A run that stopped: the console ends where the board hung or halted
	// (a firmware that returned after its message needs no more words).
	if (!r.completed && (r.stop != "main returned" || r.failureLines.empty())) {
		const std::string last = shown.empty() ? std::string("nothing")
				      : shown.back().find_first_not_of(". \t") == std::string::npos
					      ? std::string("its header")
					      : "\"" + generalised(shown.back()) + "\"";
		const std::string where = !r.inProgress.empty() ? "in the " + r.inProgress + " test"
					  : j.get("board_name") == nullptr || j.get("board_name")->type == Json::Type::Null
						  ? std::string("before the banner")
						  : std::string("between tests");
		addTo("the console stops " + where + " after " + last);
	}
	return r;
}

// ---------------------------------------------------------------------------
// Files and processes

bool makeDirs(const std::string &path, std::string &why)
{
	std::string cur;
	for (size_t i = 0; i <= path.size(); i++) {
		if (i == path.size() || path[i] == '/') {
			if (!cur.empty() && mkdir(cur.c_str(), 0777) != 0 && errno != EEXIST) {
				why = "cannot create '" + cur + "': " + std::strerror(errno);
				return false;
			}
		}
		if (i < path.size())
			cur += path[i];
	}
	struct stat st;
	if (stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
		why = "'" + path + "' is not a directory";
		return false;
	}
	return true;
}

std::string absolute(const std::string &path)
{
	char buf[4096];
	if (realpath(path.c_str(), buf) != nullptr)
		return buf;
	return path;
}

// Written whole or not at all: a temporary file beside it, renamed over it.
bool writeWhole(const std::string &path, const std::string &text, std::string &why)
{
	const std::string temp = path + ".partial";
	{
		std::ofstream out(temp, std::ios::binary | std::ios::trunc);
		out << text;
		out.close();
		if (!out) {
			why = "cannot write '" + temp + "'";
			std::remove(temp.c_str());
			return false;
		}
	}
	if (std::rename(temp.c_str(), path.c_str()) != 0) {
		why = "cannot write '" + path + "': " + std::strerror(errno);
		std::remove(temp.c_str());
		return false;
	}
	return true;
}

std::string selfPath()
{
	char buf[4096];
	const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
	if (n <= 0)
		return "boardtest-sim";
	buf[n] = '\0';
	return buf;
}

std::string reportPath(const std::string &dir, const Case &c)
{
	return dir + "/cases/" + c.name + ".json";
}

// The complete command line of a case in the run.
std::vector<std::string> caseCommand(const std::string &program, const std::string &dir, const std::string &run,
				     const Case &c)
{
	std::vector<std::string> argv = {program};
	for (const std::string &a : c.args)
		argv.push_back(inDir(a, dir));
	argv.push_back("--campaign-run");
	argv.push_back(run);
	argv.push_back("--quiet");
	argv.push_back("--json");
	argv.push_back(reportPath(dir, c));
	return argv;
}

// ---------------------------------------------------------------------------
// The directory's run. DIR/campaign-run holds the identifier of the run the
// directory belongs to: --campaign and --campaign-list start a new one
// (unless asked to resume), and a merge reads as results only the reports
// that name it, made by this build.

const char *const kRunFile = "/campaign-run";
constexpr size_t kRunIdDigits = 16;

std::string newRunId()
{
	uint64_t v = 0;
	const int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
	if (fd < 0 || read(fd, &v, sizeof v) != static_cast<ssize_t>(sizeof v))
		v = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
		    (static_cast<uint64_t>(getpid()) << 32);
	if (fd >= 0)
		close(fd);
	char buf[kRunIdDigits + 1];
	std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(v));
	return buf;
}

bool readRunId(const std::string &dir, std::string &run, std::string &why)
{
	std::string text;
	int err = 0;
	if (!readFile(dir + kRunFile, text, err)) {
		why = err == ENOENT ? "'" + dir + "' holds no campaign run (no " + std::string(kRunFile + 1) + ")"
				    : "cannot read '" + dir + kRunFile + "': " + std::strerror(err);
		return false;
	}
	if (!text.empty() && text.back() == '\n')
		text.pop_back();
	if (!isCampaignRunId(text)) {
		why = "'" + dir + kRunFile + "' does not hold a campaign run";
		return false;
	}
	run = text;
	return true;
}

// The request a case asks for, from its --test options.
uint32_t caseRequest(const Case &c)
{
	uint32_t request = 0;
	for (size_t a = 0; a + 1 < c.args.size(); a++)
		if (c.args[a] == "--test")
			request |= testBit(c.args[a + 1]);
	return request == 0 ? allTests() : request;
}

std::vector<CaseResult> readCases(const std::string &dir, const std::vector<Case> &cases, const RunIdentity &own)
{
	std::vector<CaseResult> results;
	for (const Case &c : cases)
		results.push_back(readCase(reportPath(dir, c), caseRequest(c), own));
	return results;
}

// ---------------------------------------------------------------------------
// Processes

struct RunTotals {
	int signal = 0;   // the signal that stopped the campaign, if one did
	double wallSeconds = 0;
	double coreSeconds = 0;
	unsigned jobs = 0;
	// The cases whose process did not end on its own (killed by a signal,
	// not started): missing whatever their report file holds, and why.
	std::map<size_t, std::string> lost;
};

// SIGINT, SIGTERM or SIGHUP stops a campaign from starting more cases, and
// the tables are built from what is there once the cases running have
// ended. Ctrl-C or a closed terminal reaches those too (one process group):
// they stop at once with their reports marked interrupted. A signal sent to
// the campaign alone lets them end as they would.
volatile sig_atomic_t g_campaignSignal = 0;

extern "C" void onCampaignSignal(int sig)
{
	g_campaignSignal = sig;
}

const char *campaignSignalName(int sig)
{
	return sig == SIGINT ? "SIGINT" : sig == SIGHUP ? "SIGHUP" : "SIGTERM";
}

std::string signalWord(int sig)
{
	const char *abbrev = sigabbrev_np(sig);
	return abbrev != nullptr ? "SIG" + std::string(abbrev) : "signal " + std::to_string(sig);
}

double now()
{
	return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Runs the given cases of the run, jobs at a time; each case's output goes
// to DIR/cases/NAME.log. On a terminal one line shows the progress.
RunTotals runCases(const std::string &dir, const std::string &run, const std::vector<Case> &cases,
		   const std::vector<size_t> &which, unsigned jobs)
{
	RunTotals totals;
	totals.jobs = jobs;
	const std::string program = selfPath();
	const bool progress = isatty(STDERR_FILENO) != 0;
	const double start = now();
	std::map<pid_t, size_t> running;
	size_t next = 0, done = 0, failed = 0, limits = 0;
	while (done < which.size()) {
		if (g_campaignSignal != 0 && running.empty())
			break;
		while (running.size() < jobs && next < which.size() && g_campaignSignal == 0) {
			const size_t index = which[next++];
			const Case &c = cases[index];
			// An old report must not stand in for one this case did not write.
			std::remove(reportPath(dir, c).c_str());
			const std::vector<std::string> argv = caseCommand(program, dir, run, c);
			const std::string log = dir + "/cases/" + c.name + ".log";
			std::fflush(nullptr);
			const pid_t pid = fork();
			if (pid == 0) {
				const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
				if (fd >= 0) {
					dup2(fd, STDOUT_FILENO);
					dup2(fd, STDERR_FILENO);
					close(fd);
				}
				const int null = open("/dev/null", O_RDONLY);
				if (null >= 0) {
					dup2(null, STDIN_FILENO);
					close(null);
				}
				std::vector<char *> args;
				for (const std::string &a : argv)
					args.push_back(const_cast<char *>(a.c_str()));
				args.push_back(nullptr);
				execv(program.c_str(), args.data());
				std::fprintf(stderr, "boardtest-sim: cannot run '%s': %s\n", program.c_str(), std::strerror(errno));
				_exit(127);
			}
			if (pid < 0) {
				std::fprintf(stderr, "boardtest-sim: --campaign: cannot start case %s: %s\n", c.name.c_str(),
					     std::strerror(errno));
				totals.lost[index] = std::string("not started: ") + std::strerror(errno);
				done++;
				continue;
			}
			running[pid] = index;
		}
		if (running.empty())
			continue;
		int status = 0;
		struct rusage ru = {};
		const pid_t pid = wait4(-1, &status, 0, &ru);
		if (pid < 0) {
			if (errno == EINTR)
				continue;
			break;
		}
		const auto it = running.find(pid);
		if (it == running.end())
			continue;
		const size_t index = it->second;
		running.erase(it);
		done++;
		totals.coreSeconds += static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
				      static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
		if (WIFSIGNALED(status))
			totals.lost[index] = "killed by " + signalWord(WTERMSIG(status));
		else if (WIFEXITED(status) && WEXITSTATUS(status) == 127)
			totals.lost[index] = "boardtest-sim could not be run (see its log)";
		const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
		failed += code != 0 ? 1 : 0;
		limits += code == 2 ? 1 : 0;
		if (progress) {
			const double elapsed = now() - start;
			const double left = elapsed / static_cast<double>(done) * static_cast<double>(which.size() - done);
			std::fprintf(stderr, "\rcampaign: %zu of %zu cases done, %zu failing so far (%zu without a completed pass), about %.0f s left\033[K",
				     done, which.size(), failed, limits, left);
			std::fflush(stderr);
		}
	}
	if (progress)
		std::fprintf(stderr, "\r\033[K");
	totals.wallSeconds = now() - start;
	totals.signal = g_campaignSignal;
	return totals;
}

// ---------------------------------------------------------------------------
// The tables

struct Tables {
	std::string json, markdown, html;
	size_t read = 0, messages = 0, reached = 0;
	std::vector<std::string> missing, broken, undetected;
};

std::string jsonList(const std::vector<std::string> &items)
{
	std::string s = "[";
	for (size_t i = 0; i < items.size(); i++)
		s += (i != 0 ? "," : "") + jsonString(items[i]);
	return s + "]";
}

std::string resultWord(const CaseResult &r)
{
	if (r.completed)
		return r.result;
	return "no pass (" + r.stop + ")";
}

// The command as the tables show it: DIR is the campaign's directory.
std::string reproduce(const Case &c)
{
	std::vector<std::string> args;
	for (const std::string &a : c.args)
		args.push_back(inDir(a, "DIR"));
	return "boardtest-sim " + joinWords(args);
}

// The page a person reads, as Markdown (DIR/campaign.md) and as HTML
// (DIR/campaign.html: one file, the case names linked to their rows).
struct Piece {
	enum class Kind { Text, Code, Strong, Case };
	Kind kind = Kind::Text;
	std::string text;
	bool br = false;   // on a line of its own within the cell
};
using Cell = std::vector<Piece>;

Piece text(const std::string &s, bool br = false)
{
	return {Piece::Kind::Text, s, br};
}
Piece code(const std::string &s, bool br = false)
{
	return {Piece::Kind::Code, s, br};
}
Piece caseName(const std::string &s, bool br = false)
{
	return {Piece::Kind::Case, s, br};
}

struct Table {
	std::string title, intro;   // the intro's `spans` are code
	std::vector<std::string> columns;
	std::vector<std::vector<Cell>> rows;
	std::vector<std::string> rowCase;   // the case a row is about, for its anchor ("" for none)
};

struct Page {
	std::string summary;
	std::vector<Table> tables;
};

std::string htmlEscape(const std::string &s)
{
	std::string t;
	for (char c : s)
		t += c == '<' ? std::string("&lt;") : c == '>' ? std::string("&gt;") : c == '&' ? std::string("&amp;")
		     : c == '"' ? std::string("&quot;") : std::string(1, c);
	return t;
}

// Text with `spans` as code.
std::string htmlInline(const std::string &s)
{
	std::string out;
	bool inCode = false;
	size_t from = 0;
	for (size_t at = s.find('`'); at != std::string::npos; at = s.find('`', from)) {
		out += htmlEscape(s.substr(from, at - from)) + (inCode ? "</code>" : "<code>");
		inCode = !inCode;
		from = at + 1;
	}
	return out + htmlEscape(s.substr(from)) + (inCode ? "</code>" : "");
}

std::string renderMarkdown(const Page &page)
{
	std::string md = "# Failure campaign\n\n" + page.summary + "\n";
	for (const Table &t : page.tables) {
		md += "\n## " + t.title + "\n\n" + t.intro + "\n\n|";
		for (const std::string &c : t.columns)
			md += " " + c + " |";
		md += "\n|";
		for (size_t i = 0; i < t.columns.size(); i++)
			md += "---|";
		md += "\n";
		for (const std::vector<Cell> &row : t.rows) {
			md += "|";
			for (const Cell &cell : row) {
				std::string s;
				for (const Piece &p : cell) {
					s += p.br && !s.empty() ? "<br>" : "";
					s += p.kind == Piece::Kind::Code     ? mdCode(p.text)
					     : p.kind == Piece::Kind::Strong ? "**" + mdText(p.text) + "**"
									     : mdText(p.text);
				}
				md += " " + s + " |";
			}
			md += "\n";
		}
	}
	return md;
}

std::string renderHtml(const Page &page)
{
	std::string h = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
			"<title>Failure campaign</title>\n<style>\n"
			"body { font-family: sans-serif; margin: 1em 2em; }\n"
			"table { border-collapse: collapse; margin-bottom: 2em; }\n"
			"th, td { border: 1px solid #bbb; padding: 0.2em 0.4em; vertical-align: top; text-align: left; }\n"
			"th { background: #eee; position: sticky; top: 0; }\n"
			"code { font-size: 0.9em; white-space: pre-wrap; }\n"
			"tr:target { background: #ffd; }\n"
			"</style>\n</head>\n<body>\n<h1>Failure campaign</h1>\n<p>" +
			htmlInline(page.summary) + "</p>\n<p>";
	for (size_t i = 0; i < page.tables.size(); i++)
		h += std::string(i != 0 ? " · " : "") + "<a href=\"#t" + std::to_string(i) + "\">" +
		     htmlEscape(page.tables[i].title) + "</a>";
	h += "</p>\n";
	for (size_t i = 0; i < page.tables.size(); i++) {
		const Table &t = page.tables[i];
		h += "<h2 id=\"t" + std::to_string(i) + "\">" + htmlEscape(t.title) + "</h2>\n<p>" + htmlInline(t.intro) +
		     "</p>\n<table>\n<tr>";
		for (const std::string &c : t.columns)
			h += "<th>" + htmlEscape(c) + "</th>";
		h += "</tr>\n";
		for (size_t r = 0; r < t.rows.size(); r++) {
			h += r < t.rowCase.size() && !t.rowCase[r].empty()
				     ? "<tr id=\"case-" + htmlEscape(t.rowCase[r]) + "\">"
				     : std::string("<tr>");
			for (const Cell &cell : t.rows[r]) {
				std::string s;
				for (const Piece &p : cell) {
					s += p.br && !s.empty() ? "<br>" : "";
					switch (p.kind) {
					case Piece::Kind::Code: s += "<code>" + htmlEscape(p.text) + "</code>"; break;
					case Piece::Kind::Strong: s += "<strong>" + htmlEscape(p.text) + "</strong>"; break;
					case Piece::Kind::Case:
						s += "<a href=\"#case-" + htmlEscape(p.text) + "\">" + htmlEscape(p.text) + "</a>";
						break;
					case Piece::Kind::Text: s += htmlEscape(p.text); break;
					}
				}
				h += "<td>" + s + "</td>";
			}
			h += "</tr>\n";
		}
		h += "</table>\n";
	}
	return h + "</body>\n</html>\n";
}

// Why the firmware did not see a case's fault: "" when it did (a test
// failed, or no pass completed) and for the sound board; otherwise whether
// the fault acted at all, and what keeps the tests from seeing it.
std::string unseenWhy(const Case &c, const CaseResult &r)
{
	if (c.group == "none" || !r.completed || r.exitCode != 0)
		return "";
	std::string why;
	for (size_t k = 0; k < r.unused.size(); k++)
		why += (why.empty() ? "its fault never acted (" : "; ") + r.unusedWhy[k];
	if (!why.empty())
		why += ")";
	if (!c.unseen.empty())
		why += (why.empty() ? "" : ": ") + c.unseen;
	return why.empty() ? std::string("every test passed with the fault acting") : why;
}

Tables buildTables(const std::vector<Case> &cases, const std::vector<CaseResult> &results)
{
	Tables t;
	const std::vector<Message> messages = failureMessages();
	Page page;

	// By fault.
	std::string byFault = "[";
	Table fault;
	fault.title = "By fault";
	fault.intro = "Each case is one command (DIR is the campaign's directory, which holds the flash's contents at "
		      "power-on, flash-image.bin); `detected`: a test failed or no pass completed (no: why the firmware "
		      "cannot see the fault); `flash kept`: the tested flash sub-sector holds what it held before "
		      "the run; `RTC kept`: the clock's time is its power-on time plus the board time passed (— when "
		      "the case did not run that test).";
	fault.columns = {"case", "fault", "command", "result", "tests", "detected", "flash kept", "RTC kept",
			 "board time", "faults that never acted"};
	Table unseen;
	unseen.title = "Faults the tests do not see";
	unseen.intro = "The cases whose fault leaves every test passing: the firmware cannot tell such a board "
		       "from a sound one.";
	unseen.columns = {"case", "fault", "why"};
	for (size_t i = 0; i < cases.size(); i++) {
		const Case &c = cases[i];
		const CaseResult &r = results[i];
		std::string entry = "{\"case\":" + jsonString(c.name) + ",\"group\":" + jsonString(c.group) +
				    ",\"fault\":" + jsonString(c.what) + ",\"command\":" + jsonString(reproduce(c));
		std::vector<Cell> row = {{text(c.name)}, {text(c.what)}, {code(reproduce(c))}};
		if (r.state == CaseResult::State::Missing) {
			t.missing.push_back(c.name);
			entry += ",\"report\":\"missing\"}";
			row.push_back({text("report missing")});
		} else if (r.state == CaseResult::State::Broken) {
			t.broken.push_back(c.name + ": " + r.why);
			entry += ",\"report\":\"broken\",\"why\":" + jsonString(r.why) + "}";
			row.push_back({text("report broken: " + r.why)});
		} else {
			t.read++;
			std::string tests = "[";
			Cell verdicts;
			for (const TestResult &tr : r.tests) {
				tests += std::string(tests.size() > 1 ? "," : "") + "{\"name\":" + jsonString(tr.name) +
					 ",\"verdict\":" + jsonString(tr.verdict) +
					 ",\"message\":" + (tr.message.empty() ? "null" : jsonString(tr.message)) + "}";
				verdicts.push_back(text(tr.name + " " + tr.verdict + (tr.message.empty() ? "" : ": "), true));
				if (!tr.message.empty())
					verdicts.push_back(code(tr.message));
			}
			tests += "]";
			if (!r.inProgress.empty())
				verdicts.push_back(text(r.inProgress + " STOPPED", true));
			auto optional = [](const std::string &s) { return s.empty() ? std::string("null") : jsonString(s); };
			const std::string notSeen = unseenWhy(c, r);
			if (!notSeen.empty()) {
				t.undetected.push_back(c.name);
				unseen.rows.push_back({{caseName(c.name)}, {text(c.what)}, {text(notSeen)}});
			}
			entry += ",\"report\":\"read\",\"detected\":" +
				 std::string(c.group == "none" ? "null" : notSeen.empty() ? "true" : "false") +
				 ",\"undetected_why\":" + optional(notSeen) + ",\"result\":" + jsonString(resultWord(r)) + ",\"stop\":" + jsonString(r.stop) +
				 ",\"stop_message\":" + jsonString(r.stopMessage) + ",\"exit_code\":" + std::to_string(r.exitCode) +
				 ",\"tests\":" + tests + ",\"test_in_progress\":" + optional(r.inProgress) +
				 ",\"flash_subsector_kept\":" + optional(r.flash) + ",\"rtc_time_kept\":" + optional(r.rtc) +
				 ",\"board_time_s\":" + fixed(r.boardTime, 6) + ",\"unused_faults\":" + jsonList(r.unused) +
				 ",\"failure_lines\":" + jsonList(r.failureLines) + "}";
			Cell unused;
			for (const std::string &u : r.unused)
				unused.push_back(code(u, true));
			row.push_back({text(r.completed ? r.result : r.stop + ": " + r.stopMessage)});
			row.push_back(verdicts);
			row.push_back({text(c.group == "none" ? "—" : notSeen.empty() ? "yes" : "no: " + notSeen)});
			row.push_back({text(r.flash.empty() ? "—" : r.flash)});
			row.push_back({text(r.rtc.empty() ? "—" : r.rtc)});
			row.push_back({text(fixed(r.boardTime, 3) + " s")});
			row.push_back(unused);
		}
		row.resize(fault.columns.size());
		fault.rows.push_back(row);
		fault.rowCase.push_back(c.name);
		byFault += std::string(i != 0 ? "," : "") + "\n" + entry;
	}
	byFault += "\n]";

	// The troubleshooting dictionary: each line the console shows for a
	// failure, the cases that print it and what else each prints.
	std::map<std::string, std::vector<size_t>> dictionary;
	for (size_t i = 0; i < cases.size(); i++)
		if (results[i].state == CaseResult::State::Read)
			for (const std::string &l : results[i].failureLines)
				dictionary[l].push_back(i);
	std::vector<std::string> keys;
	for (const auto &kv : dictionary)
		keys.push_back(kv.first);
	// In the order a reader looks a line up: by its words, blanks aside.
	std::sort(keys.begin(), keys.end(), [](const std::string &a, const std::string &b) {
		const std::string la = lower(foldedLines(a).front()), lb = lower(foldedLines(b).front());
		return la != lb ? la < lb : a < b;
	});
	std::string dict = "[";
	Table lookup;
	lookup.title = "Troubleshooting dictionary";
	lookup.intro = "Each line the console shows for a failure, blanks as the console shows them (addresses, data "
		       "and error numbers shown as `…`), the cases that print it, how many times each prints it, "
		       "whether the tested flash sub-sector and the clock's time were kept (— when the case did not "
		       "run that test) and the other failure lines each of them prints.";
	lookup.columns = {"console line", "case", "times", "flash kept", "RTC kept", "its other lines"};
	for (size_t k = 0; k < keys.size(); k++) {
		const std::string &line = keys[k];
		std::string entry = "{\"line\":" + jsonString(line) + ",\"cases\":[";
		for (size_t n = 0; n < dictionary[line].size(); n++) {
			const size_t i = dictionary[line][n];
			std::vector<std::string> also;
			for (const std::string &l : results[i].failureLines)
				if (l != line)
					also.push_back(l);
			also.insert(also.end(), results[i].contextLines.begin(), results[i].contextLines.end());
			const CaseResult &r = results[i];
			const unsigned times = r.failureTimes.at(line);
			auto optional = [](const std::string &v) { return v.empty() ? std::string("null") : jsonString(v); };
			entry += std::string(n != 0 ? "," : "") + "{\"case\":" + jsonString(cases[i].name) +
				 ",\"command\":" + jsonString(reproduce(cases[i])) + ",\"times\":" + std::to_string(times) +
				 ",\"flash_subsector_kept\":" + optional(r.flash) + ",\"rtc_time_kept\":" + optional(r.rtc) +
				 ",\"also\":" + jsonList(also) + "}";
			Cell alsoCell;
			for (const std::string &a : also)
				alsoCell.push_back(code(a, true));
			if (alsoCell.empty())
				alsoCell.push_back(text("(nothing else)"));
			lookup.rows.push_back({n == 0 ? Cell{code(line)} : Cell{}, {caseName(cases[i].name)},
					       {text(std::to_string(times))}, {text(r.flash.empty() ? "—" : r.flash)},
					       {text(r.rtc.empty() ? "—" : r.rtc)}, alsoCell});
		}
		dict += std::string(k != 0 ? "," : "") + "\n" + entry + "]}";
	}
	dict += "\n]";

	// Coverage: every failure message of the firmware, reached or not.
	std::string cover = "[";
	Table coverage;
	coverage.title = "Coverage";
	coverage.intro = "Every failure message of the firmware's sources, and the cases whose console shows it. "
			 "The README says why each one no case reaches cannot be reached.";
	coverage.columns = {"message", "source", "reached by"};
	t.messages = messages.size();
	for (size_t m = 0; m < messages.size(); m++) {
		std::vector<std::string> by;
		for (size_t i = 0; i < cases.size(); i++)
			if (results[i].state == CaseResult::State::Read &&
			    consoleShows(messages[m], messages[m].test.empty() ? results[i].consoleLines
									      : results[i].linesOf(messages[m].test)))
				by.push_back(cases[i].name);
		t.reached += by.empty() ? 0 : 1;
		std::string shown;
		for (const std::string &l : messages[m].lines)
			shown += (shown.empty() ? "" : " / ") + l;
		std::string sources;
		for (const std::string &s : messages[m].sources)
			sources += (sources.empty() ? "" : ", ") + s;
		cover += std::string(m != 0 ? "," : "") + "\n{\"message\":" + jsonString(messages[m].text) +
			 ",\"shown\":" + jsonString(shown) +
			 ",\"sources\":" + jsonList(messages[m].sources) + ",\"reached\":" + (by.empty() ? "false" : "true") +
			 ",\"reached_by\":" + jsonList(by) + "}";
		Cell byCell;
		for (size_t b = 0; b < by.size(); b++) {
			if (b != 0)
				byCell.push_back(text(", "));
			byCell.push_back(caseName(by[b]));
		}
		if (by.empty())
			byCell.push_back({Piece::Kind::Strong, "not reached", false});
		coverage.rows.push_back({{code(shown)}, {text(sources)}, byCell});
	}
	cover += "\n]";

	t.json = "{\"cases\":" + std::to_string(cases.size()) + ",\"reports\":" + std::to_string(t.read) +
		 ",\"missing\":" + jsonList(t.missing) + ",\"broken\":" + jsonList(t.broken) +
		 ",\"undetected\":" + jsonList(t.undetected) +
		 ",\"messages\":" + std::to_string(t.messages) + ",\"messages_reached\":" + std::to_string(t.reached) +
		 ",\n\"by_fault\":" + byFault + ",\n\"dictionary\":" + dict + ",\n\"coverage\":" + cover + "}\n";

	page.summary = std::to_string(cases.size()) + " cases, " + std::to_string(t.read) + " reports read";
	if (!t.missing.empty()) {
		page.summary += "; missing:";
		for (const std::string &m : t.missing)
			page.summary += " " + m;
	}
	if (!t.broken.empty()) {
		page.summary += "; broken:";
		for (const std::string &b : t.broken)
			page.summary += " " + b + ";";
	}
	page.summary += ". " + std::to_string(t.undetected.size()) + " cases whose fault the tests do not see. " +
			std::to_string(t.reached) + " of " + std::to_string(t.messages) +
			" failure messages of the firmware reached.\n";
	if (unseen.rows.empty())
		unseen.rows.push_back({{text("(none)")}, {}, {}});
	page.tables = {unseen, fault, lookup, coverage};
	t.markdown = renderMarkdown(page);
	t.html = renderHtml(page);
	return t;
}


// ---------------------------------------------------------------------------
// Diagnosing a board's console: --diagnose LOG [--campaign-dir DIR] [--json FILE]

// One entry of the campaign's dictionary, for one case.
struct DictionaryCase {
	std::string name, fault, command, flashKept, rtcKept;
	unsigned times = 0;
	std::vector<std::string> also;
};

// The dictionary of DIR/campaign.json, by line; false with why.
bool readDictionary(const std::string &dir, std::map<std::string, std::vector<DictionaryCase>> &dict,
		    std::string &why)
{
	const std::string path = dir + "/campaign.json";
	std::string text;
	int err = 0;
	if (!readFile(path, text, err)) {
		why = "cannot read '" + path + "': " + std::strerror(err);
		return false;
	}
	Json j;
	JsonReader reader(text);
	const Json *entries = nullptr, *byFault = nullptr;
	if (reader.read(j)) {
		entries = j.get("dictionary");
		byFault = j.get("by_fault");
	}
	if (entries == nullptr || entries->type != Json::Type::Array || byFault == nullptr ||
	    byFault->type != Json::Type::Array) {
		why = "'" + path + "' is not a campaign's tables" + (reader.why().empty() ? "" : ": " + reader.why());
		return false;
	}
	std::map<std::string, std::string> faults;
	for (const Json &c : byFault->items) {
		const Json *name = c.get("case"), *fault = c.get("fault");
		if (name != nullptr && name->isString() && fault != nullptr && fault->isString())
			faults[name->text] = fault->text;
	}
	auto str = [](const Json *v) { return v != nullptr && v->isString() ? v->text : std::string(); };
	for (const Json &e : entries->items) {
		const Json *line = e.get("line"), *cases = e.get("cases");
		if (line == nullptr || !line->isString() || cases == nullptr || cases->type != Json::Type::Array)
			continue;
		for (const Json &c : cases->items) {
			DictionaryCase d;
			d.name = str(c.get("case"));
			d.fault = faults[d.name];
			d.command = str(c.get("command"));
			d.flashKept = str(c.get("flash_subsector_kept"));
			d.rtcKept = str(c.get("rtc_time_kept"));
			const Json *times = c.get("times");
			d.times = times != nullptr && times->isNumber() ? static_cast<unsigned>(times->number) : 1;
			if (const Json *also = c.get("also"); also != nullptr)
				for (const Json &a : also->items)
					if (a.isString())
						d.also.push_back(a.text);
			dict[line->text].push_back(d);
		}
	}
	return true;
}

// A failure line of the log, as the dictionary would hold it.
struct LogLine {
	std::string line;     // generalised, blanks as the log shows them
	size_t first = 0;     // the log's line number where it first shows (1-based)
	unsigned times = 0;
	bool cut = false;     // the log's last line, with no line end: it may be cut short
};

// The failure lines of a console a board printed, captured by a serial
// terminal: CR, LF or both end a line, a line may be cut short, and what
// came before the board test's banner (a boot loader's output, line noise)
// is not the firmware's. The same entries the campaign makes of a case's
// console: the lines saying something failed, a failed test that showed
// none, and where the console stops when it ends inside a test.
std::vector<LogLine> logFailureLines(const std::string &raw, std::string &tail)
{
	// What a terminal does not show (line noise: NULs, control bytes, bytes
	// that are no UTF-8 character) is dropped.
	std::string text;
	for (size_t i = 0; i < raw.size();) {
		const unsigned char c = static_cast<unsigned char>(raw[i]);
		if (c >= 0x80) {
			const size_t n = utf8Length(raw, i);
			if (n != 0)
				text.append(raw, i, n);
			i += n != 0 ? n : 1;
			continue;
		}
		if (c == '\t' || c == '\r' || c == '\n' || (c >= 0x20 && c != 0x7F))
			text += static_cast<char>(c);
		i++;
	}
	const std::vector<std::string> lines = linesAsShown(text);
	size_t from = 0;
	for (size_t i = 0; i < lines.size(); i++) {
		const std::string l = foldedLines(lines[i]).front();
		if (l.rfind("** ", 0) == 0 && l.find(" - Board Test **") != std::string::npos) {
			// The banner's top rule is the line before.
			from = i > 0 && lines[i - 1].find_first_not_of("* \t") == std::string::npos ? i - 1 : i;
			break;
		}
	}
	std::string body;
	for (size_t i = from; i < lines.size(); i++)
		body += lines[i] + "\n";
	const ConsoleParts parts = splitConsole(body);

	std::vector<LogLine> out;
	auto add = [&](const std::string &line, size_t at) {
		for (LogLine &l : out)
			if (l.line == line) {
				l.times++;
				return;
			}
		out.push_back({line, at, 1});
	};
	// Each shown line's number in the log.
	const bool ended = !text.empty() && (text.back() == '\n' || text.back() == '\r');
	size_t at = from;
	for (const std::string &l : parts.shown) {
		while (at < lines.size() && lines[at] != l)
			at++;
		if (saysFailure(l)) {
			add(generalised(l), at + 1);
			if (!ended && at + 1 == lines.size())
				out.back().cut = true;
		} else if (!ended && at + 1 == lines.size()) {
			tail = l;   // cut short, perhaps before the words that say it failed
		}
	}
	for (const auto &v : parts.verdicts) {
		if (!v.second)
			continue;
		const auto body = parts.testShown.find(v.first);
		bool any = false;
		if (body != parts.testShown.end())
			for (const std::string &l : body->second)
				any = any || saysFailure(l);
		if (!any)
			add(v.first + " Test FAILED!! with no failure line; the last line before it: " +
			    (body == parts.testShown.end() || body->second.empty() ? std::string("its header")
										    : "\"" + generalised(body->second.back()) + "\""),
			    lines.size());
	}
	if (!parts.unfinished.empty() && !parts.all.empty())
		add("the console stops in the " + parts.unfinished + " test after " +
		    (parts.all.back().find_first_not_of(". \t") == std::string::npos ? std::string("its header")
										       : "\"" + generalised(parts.all.back()) + "\""),
		    lines.size());
	return out;
}

// The dictionary's entry for a line of the log: as shown, or else with its
// blanks folded (a terminal that turned tabs into spaces, or trimmed them).
const std::vector<DictionaryCase> *lookUp(const std::map<std::string, std::vector<DictionaryCase>> &dict,
					  const std::string &line)
{
	const auto exact = dict.find(line);
	if (exact != dict.end())
		return &exact->second;
	const std::string folded = foldedLines(line).front();
	for (const auto &kv : dict)
		if (foldedLines(kv.first).front() == folded)
			return &kv.second;
	return nullptr;
}

// A line the capture cut short counts as the dictionary's line it begins,
// once more if the log showed that line whole too.
void resolveCut(std::vector<LogLine> &log, const std::string &tail, size_t lineNo,
		const std::map<std::string, std::vector<DictionaryCase>> &dict)
{
	std::string cut = tail;
	for (auto it = log.begin(); it != log.end(); ++it)
		if (it->cut) {
			if (lookUp(dict, it->line) != nullptr) {
				it->cut = false;   // whole after all
				return;
			}
			cut = it->line;
			lineNo = it->first;
			log.erase(it);
			break;
		}
	if (cut.empty())
		return;
	const std::string folded = foldedLines(cut).front();
	const std::string *whole = nullptr;
	for (const auto &kv : dict)
		if (foldedLines(kv.first).front().rfind(folded, 0) == 0) {
			if (whole != nullptr)
				return;   // it begins more than one: no telling which
			whole = &kv.first;
		}
	if (whole == nullptr) {
		if (saysFailure(cut))
			log.push_back({generalised(cut), lineNo, 1, true});
		return;
	}
	for (LogLine &l : log)
		if (l.line == *whole) {
			l.times++;
			l.cut = true;
			return;
		}
	log.push_back({*whole, lineNo, 1, true});
}

struct Candidate {
	const DictionaryCase *c;
	unsigned rank = 0;
	size_t explains = 0;   // of the log's other failure lines
	size_t unshown = 0;    // the case's other failure lines the log lacks
	unsigned timesOff = 0; // how far its count of this line is from the log's
};

// The faults that print a line, best first: those that explain the most of
// the log's other failure lines, then those that print least the log lacks,
// then those that print the line as many times as the log does.
std::vector<Candidate> rank(const std::vector<DictionaryCase> &entry, const LogLine &line,
			    const std::vector<LogLine> &log, const std::map<std::string, std::vector<DictionaryCase>> &dict)
{
	std::vector<Candidate> out;
	for (const DictionaryCase &c : entry) {
		Candidate k{&c};
		for (const LogLine &other : log) {
			if (other.line == line.line)
				continue;
			const std::vector<DictionaryCase> *e = lookUp(dict, other.line);
			if (e != nullptr && std::any_of(e->begin(), e->end(), [&](const DictionaryCase &d) { return d.name == c.name; }))
				k.explains++;
		}
		for (const std::string &a : c.also)
			if (saysFailure(a) && std::none_of(log.begin(), log.end(), [&](const LogLine &l) {
				    return foldedLines(l.line) == foldedLines(a);
			    }))
				k.unshown++;
		k.timesOff = c.times > line.times ? c.times - line.times : line.times - c.times;
		out.push_back(k);
	}
	auto key = [](const Candidate &k) { return std::make_tuple(-static_cast<long>(k.explains), k.unshown, k.timesOff); };
	std::stable_sort(out.begin(), out.end(), [&](const Candidate &a, const Candidate &b) { return key(a) < key(b); });
	for (size_t i = 0; i < out.size(); i++)
		out[i].rank = i != 0 && key(out[i]) == key(out[i - 1]) ? out[i - 1].rank : static_cast<unsigned>(i + 1);
	return out;
}

std::string diagnosisText(const std::string &logName, const std::vector<LogLine> &log,
			  const std::map<std::string, std::vector<DictionaryCase>> &dict, const std::string &dirNote)
{
	std::string t;
	if (log.empty())
		return "boardtest-sim: diagnose: " + logName + ": the console shows no failure line\n";
	t += "boardtest-sim: diagnose: " + logName + ": " + std::to_string(log.size()) + " failure line" +
	     (log.size() == 1 ? "" : "s") + "; " + dirNote + "\n";
	for (const LogLine &l : log) {
		t += "\nline " + std::to_string(l.first) + ": \"" + l.line + "\"" +
		     (l.times > 1 ? " (" + std::to_string(l.times) + " times)" : "") +
		     (l.cut ? " (the log's last line, cut short, taken for it)" : "") + "\n";
		const std::vector<DictionaryCase> *entry = lookUp(dict, l.line);
		if (entry == nullptr) {
			t += "  no case of the campaign prints this line\n";
			continue;
		}
		for (const Candidate &k : rank(*entry, l, log, dict)) {
			const DictionaryCase &c = *k.c;
			t += "  " + std::to_string(k.rank) + ". " + c.name + ": " + c.fault + "\n";
			t += "     " +
			     (log.size() > 1 ? "explains " + std::to_string(k.explains) + " of the log's " +
						       std::to_string(log.size() - 1) + " other failure lines; "
					     : std::string()) +
			     "prints this line " + std::to_string(c.times) + " time" +
			     (c.times == 1 ? "" : "s") + (c.flashKept.empty() ? "" : "; flash kept: " + c.flashKept) +
			     (c.rtcKept.empty() ? "" : "; RTC kept: " + c.rtcKept) + "\n";
			t += "     rehearse: " + c.command + "\n";
			for (const std::string &a : c.also)
				t += "     also prints: \"" + a + "\"\n";
		}
	}
	return t;
}

std::string diagnosisJson(const std::string &logName, const std::vector<LogLine> &log,
			  const std::map<std::string, std::vector<DictionaryCase>> &dict)
{
	std::string j = "{\"log\":" + jsonString(logName) + ",\"failure_lines\":[";
	for (size_t n = 0; n < log.size(); n++) {
		const LogLine &l = log[n];
		const std::vector<DictionaryCase> *entry = lookUp(dict, l.line);
		j += std::string(n != 0 ? "," : "") + "\n{\"line\":" + jsonString(l.line) + ",\"log_line\":" +
		     std::to_string(l.first) + ",\"times\":" + std::to_string(l.times) +
		     ",\"cut\":" + (l.cut ? "true" : "false") +
		     ",\"found\":" + (entry != nullptr ? "true" : "false") + ",\"faults\":[";
		if (entry != nullptr) {
			const std::vector<Candidate> ranked = rank(*entry, l, log, dict);
			for (size_t k = 0; k < ranked.size(); k++) {
				const DictionaryCase &c = *ranked[k].c;
				auto optional = [](const std::string &v) { return v.empty() ? std::string("null") : jsonString(v); };
				j += std::string(k != 0 ? "," : "") + "{\"rank\":" + std::to_string(ranked[k].rank) +
				     ",\"case\":" + jsonString(c.name) + ",\"fault\":" + jsonString(c.fault) +
				     ",\"command\":" + jsonString(c.command) + ",\"explains\":" + std::to_string(ranked[k].explains) +
				     ",\"times\":" + std::to_string(c.times) + ",\"flash_subsector_kept\":" + optional(c.flashKept) +
				     ",\"rtc_time_kept\":" + optional(c.rtcKept) + ",\"also\":" + jsonList(c.also) + "}";
			}
		}
		j += "]}";
	}
	return j + "\n]}\n";
}

// ---------------------------------------------------------------------------
// The commands

int fail(const std::string &msg)
{
	std::fprintf(stderr, "boardtest-sim: %s\n", msg.c_str());
	return 2;
}

// The three table files, checked writable before any case runs and written
// together once the tables are built: all of them or none (as the reports of
// a run are, cli/report_file.h).
struct TableFiles {
	const char *name;
	ReportFile file;
};

bool openTables(const std::string &dir, TableFiles (&files)[3], std::string &why)
{
	for (TableFiles &t : files)
		if (!t.file.open(dir + "/" + t.name, why)) {
			why = "cannot write '" + dir + "/" + t.name + "': " + why;
			for (TableFiles &u : files)
				u.file.abandon();
			return false;
		}
	return true;
}

// Standard output written whole, or the one line that says it was not.
bool flushed(const std::string &mode)
{
	if (std::fflush(stdout) == 0 && std::ferror(stdout) == 0)
		return true;
	fail(mode + ": cannot write to standard output: " + std::strerror(errno));
	return false;
}

int merge(const std::string &mode, const std::string &dir, const std::vector<Case> &cases, const RunIdentity &own,
	  TableFiles (&files)[3], const RunTotals *run, bool summary = true)
{
	std::vector<CaseResult> results = readCases(dir, cases, own);
	if (run != nullptr)
		for (const auto &lost : run->lost) {
			results[lost.first] = CaseResult();
			results[lost.first].why = lost.second;
		}
	const Tables t = buildTables(cases, results);
	ReportSet set;
	set.add(files[0].file, files[0].name, t.json);
	set.add(files[1].file, files[1].name, t.markdown);
	set.add(files[2].file, files[2].name, t.html);
	std::string which, why;
	if (!set.commit(which, why))
		return fail(mode + ": cannot write '" + dir + "/" + which + "': " + why + " (the earlier tables were left as they were)");
	if (!summary)
		return t.missing.empty() && t.broken.empty() ? 0 : 1;
	size_t failed = 0, limits = 0;
	for (const CaseResult &r : results) {
		failed += r.state == CaseResult::State::Read && r.exitCode != 0 ? 1 : 0;
		limits += r.state == CaseResult::State::Read && r.limitReached() ? 1 : 0;
	}
	std::printf("boardtest-sim: campaign: %zu cases, %zu reports read (%zu missing, %zu broken); %zu cases failing, "
		    "%zu of them at their board-time limit; %zu of %zu failure messages reached\n",
		    cases.size(), t.read, t.missing.size(), t.broken.size(), failed, limits, t.reached, t.messages);
	if (!t.missing.empty()) {
		std::string names;
		for (const std::string &m : t.missing)
			names += " " + m;
		std::printf("boardtest-sim: campaign: missing:%s\n", names.c_str());
		for (size_t i = 0; i < cases.size(); i++)
			if (results[i].state == CaseResult::State::Missing && results[i].why != "no report")
				std::printf("boardtest-sim: campaign: %s is missing: %s\n", cases[i].name.c_str(),
					    results[i].why.c_str());
	}
	for (const std::string &b : t.broken)
		std::printf("boardtest-sim: campaign: broken: %s\n", b.c_str());
	if (run != nullptr)
		std::printf("boardtest-sim: campaign: %.1f s wall time, %.1f core-seconds, %u at a time\n", run->wallSeconds,
			    run->coreSeconds, run->jobs);
	std::printf("boardtest-sim: campaign: tables in %s/campaign.md (and .html, .json)\n", dir.c_str());
	if (!flushed(mode))
		return 2;
	return t.missing.empty() && t.broken.empty() ? 0 : 1;
}

struct CampaignArgs {
	std::string mode, dir;   // --diagnose: dir is the log
	unsigned jobs = 0;
	bool resume = false;
	std::string campaignDir, json;   // --diagnose's
};

// The command line of a campaign; "" when good, else what is wrong.
std::string parseCampaignArgs(int argc, char **argv, CampaignArgs &args)
{
	for (int i = 1; i < argc; i++) {
		std::string a = argv[i], value;
		const size_t eq = a.find('=');
		const bool inlineValue = a.rfind("--", 0) == 0 && eq != std::string::npos;
		if (inlineValue) {
			value = a.substr(eq + 1);
			a = a.substr(0, eq);
		}
		if (a == "--campaign-dir" || a == "--json") {
			if (!inlineValue) {
				if (i + 1 >= argc)
					return "option '" + a + "' needs a value " + (a == "--json" ? "FILE" : "DIR");
				value = argv[++i];
			}
			if (value.empty())
				return a + ": the name is empty";
			std::string &slot = a == "--json" ? args.json : args.campaignDir;
			if (!slot.empty())
				return "option '" + a + "' given twice";
			slot = value;
		} else if (a == "--campaign" || a == "--campaign-list" || a == "--campaign-merge" || a == "--diagnose") {
			if (!args.mode.empty())
				return a + ": one campaign command at a time (" + args.mode + " given too)";
			if (!inlineValue) {
				if (i + 1 >= argc)
					return "option '" + a + "' needs a value DIR";
				value = argv[++i];
			}
			if (value.empty())
				return a + (a == "--diagnose" ? ": the log's name is empty" : ": the directory name is empty");
			args.mode = a;
			args.dir = value;
		} else if (a == "-j" || a == "--jobs" || (a.rfind("-j", 0) == 0 && a.size() > 2 && a[2] != '-')) {
			if (a.size() > 2 && a[1] == 'j') {
				value = a.substr(2);
			} else if (!inlineValue) {
				if (i + 1 >= argc)
					return "option '" + a + "' needs a value N";
				value = argv[++i];
			}
			uint64_t n = 0;
			if (!readUnsigned(value, n) || n == 0 || n > 1024)
				return "-j: '" + value + "' is not a number of cases at a time (1 to 1024)";
			args.jobs = static_cast<unsigned>(n);
		} else if (a == "--resume" && !inlineValue) {
			args.resume = true;
		} else {
			return "unexpected argument '" + std::string(argv[i]) +
			       "' with a campaign (--campaign DIR [-j N] [--resume], --campaign-list DIR [--resume], "
			       "--campaign-merge DIR or --diagnose LOG [--campaign-dir DIR] [--json FILE])";
		}
	}
	if (args.mode.empty())
		return "--campaign-dir and --json go with --diagnose LOG";
	if ((!args.campaignDir.empty() || !args.json.empty()) && args.mode != "--diagnose")
		return std::string(!args.campaignDir.empty() ? "--campaign-dir" : "--json") + ": only with --diagnose LOG";
	if (args.jobs != 0 && args.mode != "--campaign" && (args.mode != "--diagnose" || !args.campaignDir.empty()))
		return "-j: only --campaign runs cases (" + args.mode + (args.mode == "--diagnose" ? " --campaign-dir" : "") +
		       " runs none)";
	if (args.resume && args.mode == "--campaign-merge")
		return "--resume: only --campaign and --campaign-list resume a run (--campaign-merge runs none)";
	return "";
}

// The cases of the run still to run: those without a whole report of it.
std::vector<size_t> stillToRun(const std::string &dir, const std::vector<Case> &cases, const RunIdentity &own)
{
	const std::vector<CaseResult> results = readCases(dir, cases, own);
	std::vector<size_t> which;
	for (size_t i = 0; i < cases.size(); i++)
		if (results[i].state != CaseResult::State::Read)
			which.push_back(i);
	return which;
}

// Removes a directory the program made, with everything in it.
void removeTree(const std::string &dir)
{
	nftw(dir.c_str(), [](const char *path, const struct stat *, int, struct FTW *) { return std::remove(path), 0; }, 16,
	     FTW_DEPTH | FTW_PHYS);
}

int diagnose(const CampaignArgs &args, const std::vector<Case> &cases)
{
	const std::string mode = "--diagnose";
	constexpr size_t kLogLimit = 64U << 20;
	std::string log;
	int err = 0;
	struct stat st;
	if (stat(args.dir.c_str(), &st) == 0 && S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) > kLogLimit)
		return fail(mode + ": '" + args.dir + "' is larger than the 64 MiB a console log may be");
	if (stat(args.dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
		return fail(mode + ": '" + args.dir + "' is a directory, not a console log");
	if (!readFile(args.dir, log, err))
		return fail(mode + ": cannot read '" + args.dir + "': " + std::strerror(err));
	ReportFile json;
	std::string why;
	if (!args.json.empty() && !json.open(args.json, why))
		return fail("--json: cannot write '" + args.json + "': " + why);
	std::string tail;
	std::vector<LogLine> lines = logFailureLines(log, tail);
	const bool anyCut = !tail.empty() || std::any_of(lines.begin(), lines.end(), [](const LogLine &l) { return l.cut; });

	// The dictionary: the given campaign's, or a campaign of its own run
	// for the purpose (only when the log shows a failure).
	std::map<std::string, std::vector<DictionaryCase>> dict;
	std::string dirNote;
	if (!args.campaignDir.empty()) {
		if (!readDictionary(args.campaignDir, dict, why))
			return fail("--campaign-dir: " + why);
		const std::string abs = absolute(args.campaignDir);
		// The commands as run there: DIR is that directory.
		for (auto &kv : dict)
			for (DictionaryCase &c : kv.second)
				for (size_t at = c.command.find(" DIR/"); at != std::string::npos;
				     at = c.command.find(" DIR/", at + abs.size()))
					c.command.replace(at + 1, 3, shellWord(abs));
		dirNote = "the faults of the campaign in " + abs;
	} else if (!lines.empty() || anyCut) {
		const char *tmp = std::getenv("TMPDIR");
		std::string dir = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/boardtest-diagnose-XXXXXX";
		std::vector<char> name(dir.begin(), dir.end());
		name.push_back('\0');
		if (mkdtemp(name.data()) == nullptr)
			return fail(mode + ": cannot create a directory for the campaign in '" + dir + "': " + std::strerror(errno));
		dir = name.data();
		RunIdentity own{newRunId(), campaignBuildId()};
		TableFiles tables[3] = {{"campaign.json", {}}, {"campaign.md", {}}, {"campaign.html", {}}};
		std::vector<size_t> all;
		for (size_t i = 0; i < cases.size(); i++)
			all.push_back(i);
		const long cores = sysconf(_SC_NPROCESSORS_ONLN);
		const unsigned jobs = args.jobs != 0 ? args.jobs : cores > 0 ? static_cast<unsigned>(cores) : 1U;
		bool ok = makeDirs(dir + "/cases", why) && writeWhole(dir + "/flash-image.bin", flashImage(), why) &&
			  writeWhole(dir + kRunFile, own.run + "\n", why) && openTables(dir, tables, why);
		int status = 0;
		RunTotals run;
		if (ok) {
			run = runCases(dir, own.run, cases, all, jobs);
			status = merge(mode, dir, cases, own, tables, &run, false);
			ok = status != 2 && readDictionary(dir, dict, why);
		}
		removeTree(dir);
		if (run.signal != 0) {
			fail(mode + ": stopped by " + std::string(campaignSignalName(run.signal)) + " while the campaign ran");
			return 128 + run.signal;
		}
		if (!ok)
			return status == 2 ? 2 : fail(mode + ": the campaign for the dictionary: " + why);
		dirNote = "the faults of a campaign just run (DIR: any campaign directory, which --campaign-list DIR "
			  "fills with the flash image its cases read)";
	}

	resolveCut(lines, tail, linesAsShown(log).size(), dict);

	FILE *out = json.toStdout() ? stderr : stdout;
	const std::string text = diagnosisText(args.dir, lines, dict, dirNote);
	std::fputs(text.c_str(), out);
	if (std::fflush(out) != 0 || std::ferror(out) != 0)
		return fail(mode + ": cannot write the diagnosis to " + (out == stdout ? "standard output" : "standard error") +
			    ": " + std::strerror(errno));
	if (json.isOpen()) {
		ReportSet set;
		set.add(json, "json", diagnosisJson(args.dir, lines, dict));
		std::string which;
		if (!set.commit(which, why))
			return fail("--json: cannot write '" + args.json + "': " + why);
	}
	return 0;
}

} // namespace

bool isCampaignRunId(const std::string &id)
{
	return id.size() == kRunIdDigits && id.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// This build of boardtest-sim: a 64-bit FNV-1a hash of its executable, so
// reports of two builds of the same sources (the optimised and the
// sanitizer build) tell apart.
std::string campaignBuildId()
{
	static std::string id;
	if (!id.empty())
		return id;
	uint64_t h = 0xcbf29ce484222325ULL;
	std::ifstream in("/proc/self/exe", std::ios::binary);
	char buf[65536];
	while (in.read(buf, sizeof buf) || in.gcount() > 0) {
		for (std::streamsize k = 0; k < in.gcount(); k++) {
			h ^= static_cast<unsigned char>(buf[k]);
			h *= 0x100000001b3ULL;
		}
		if (!in)
			break;
	}
	char text[kRunIdDigits + 1];
	std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(h));
	id = text;
	return id;
}

std::string campaignReportMember(const std::string &run)
{
	return "{\"run\":" + jsonString(run) + ",\"build\":" + jsonString(campaignBuildId()) + "}";
}

std::string campaignUsage()
{
	static const char *const lines[][2] = {
		{"--campaign DIR", "run the failure campaign into DIR: every case its own run, then the tables "
				   "(DIR/campaign.md, .html, .json); on its own, with -j and --resume only"},
		{"-j N, --jobs N", "with --campaign (or --diagnose without --campaign-dir): N cases at a time (1 to 1024; "
				   "default one per core)"},
		{"--resume", "with --campaign or --campaign-list: go on with DIR's run, only the cases still to run"},
		{"--campaign-list DIR", "print each case of a new run into DIR as a complete command line"},
		{"--campaign-merge DIR", "build DIR's tables from the reports of DIR's run, naming the cases missing"},
		{"--diagnose LOG", "look each failure line of a board's console LOG up in a campaign's dictionary: the "
				   "faults that print it, best first, and how to rehearse each (a campaign is run for it "
				   "unless --campaign-dir is given)"},
		{"--campaign-dir DIR", "with --diagnose: the campaign in DIR (its campaign.json)"},
		{"--json FILE", "with --diagnose: the diagnosis as JSON too (- for standard output)"},
	};
	std::string s;
	for (const auto &l : lines) {
		char buf[512];
		std::snprintf(buf, sizeof buf, "  %-28s %s\n", l[0], l[1]);
		s += buf;
	}
	return s;
}

int campaignCommand(int argc, char **argv)
{
	bool any = false;
	for (int i = 1; i < argc; i++) {
		const std::string a = argv[i];
		any = any || a == "--campaign" || a == "--campaign-list" || a == "--campaign-merge" || a == "--diagnose" ||
		      a.rfind("--campaign=", 0) == 0 || a.rfind("--campaign-list=", 0) == 0 ||
		      a.rfind("--campaign-merge=", 0) == 0 || a.rfind("--diagnose=", 0) == 0;
	}
	if (!any)
		return -1;

	CampaignArgs args;
	if (const std::string bad = parseCampaignArgs(argc, argv, args); !bad.empty())
		return fail(bad);
	const std::string &mode = args.mode, &dir = args.dir;
	// A campaign stopped by a signal still writes its tables (or says the
	// diagnosis it was run for has none).
	if (mode == "--campaign" || mode == "--diagnose") {
		struct sigaction sa = {};
		sa.sa_handler = onCampaignSignal;
		sigemptyset(&sa.sa_mask);
		for (int sig : {SIGINT, SIGTERM, SIGHUP})
			sigaction(sig, &sa, nullptr);
	}
	if (mode == "--diagnose")
		return diagnose(args, catalogue());

	const std::vector<Case> cases = catalogue();
	RunIdentity own;
	own.build = campaignBuildId();
	std::string why;
	TableFiles tables[3] = {{"campaign.json", {}}, {"campaign.md", {}}, {"campaign.html", {}}};
	if (mode == "--campaign-merge") {
		struct stat st;
		if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
			return fail("--campaign-merge: no directory '" + dir + "'");
		if (!readRunId(dir, own.run, why))
			return fail(mode + ": " + why);
		if (!openTables(dir, tables, why))
			return fail(mode + ": " + why);
		return merge(mode, dir, cases, own, tables, nullptr);
	}
	if (args.resume) {
		if (!readRunId(dir, own.run, why))
			return fail(mode + " --resume: " + why);
	} else {
		own.run = newRunId();
	}
	if (!makeDirs(dir + "/cases", why))
		return fail(mode + ": " + why);
	const std::string absDir = absolute(dir);
	if (mode == "--campaign" && !openTables(dir, tables, why))
		return fail(mode + ": " + why);
	if (!writeWhole(absDir + "/flash-image.bin", flashImage(), why) ||
	    (!args.resume && !writeWhole(absDir + kRunFile, own.run + "\n", why)))
		return fail(mode + ": " + why);
	std::vector<size_t> which;
	if (args.resume) {
		which = stillToRun(absDir, cases, own);
	} else {
		for (size_t i = 0; i < cases.size(); i++)
			which.push_back(i);
	}
	if (mode == "--campaign-list") {
		const std::string program = selfPath();
		for (size_t i : which)
			std::printf("%s\n", joinWords(caseCommand(program, absDir, own.run, cases[i])).c_str());
		return flushed(mode) ? 0 : 2;
	}
	if (args.jobs == 0) {
		const long cores = sysconf(_SC_NPROCESSORS_ONLN);
		args.jobs = cores > 0 ? static_cast<unsigned>(cores) : 1U;
	}
	const RunTotals run = runCases(absDir, own.run, cases, which, args.jobs);
	const int status = merge(mode, dir, cases, own, tables, &run);
	if (run.signal != 0) {
		std::printf("boardtest-sim: campaign: stopped by %s; the cases not run are missing\n",
			    campaignSignalName(run.signal));
		flushed(mode);
		return 128 + run.signal;
	}
	return status;
}

} // namespace sim
