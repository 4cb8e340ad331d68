#include "campaign/catalogue.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>

#include "campaign/words.h"
#include "clocks.h"
#include "core/board.h"
#include "supervisor.h"

namespace sim::campaign {

namespace {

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

} // namespace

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

// A test's name for --test, as boardtest-sim takes it.
std::string testOptionName(const char *tableName)
{
	std::string s = lower(tableName);
	std::replace(s.begin(), s.end(), ' ', '-');
	return s;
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

namespace {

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

} // namespace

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
	// first 4 KiB of each DDR region, at 0x0 and 0x800000000, through the
	// data cache start-up turned on.
	struct OneFault {
		const char *name, *what, *option, *value;
		const char *unseen = "";
	};
	static const char *const kHiddenByCache =
		"the memory test primitives write and read back their 4 KiB through the data cache start-up turned on, "
		"which holds all of it: none of their reads reaches the faulty cells, as on a board; the address test "
		"starts at 0x0F0000";
	static const OneFault ddrFaults[] = {
		{"stuck-bit-low-word-at-1", "data line DQ 3 stuck at 1 at 0x100000-0x10003F", "--ddr-stuck-bit", "0x100000-0x10003F,3,1"},
		{"stuck-bit-low-word-at-0", "data line DQ 3 stuck at 0 at 0x100000-0x10003F", "--ddr-stuck-bit", "0x100000-0x10003F,3,0"},
		{"stuck-bit-high-word-at-1", "data line DQ 35 stuck at 1 at 0x100000-0x10003F", "--ddr-stuck-bit", "0x100000-0x10003F,35,1"},
		{"stuck-bit-inverted-blocks-at-0", "data line DQ 35 stuck at 0 at 0x70FF80-0x70FFFF", "--ddr-stuck-bit", "0x70FF80-0x70FFFF,35,0"},
		{"stuck-bit-inverted-blocks-at-1", "data line DQ 3 stuck at 1 at 0x70FF80-0x70FFFF", "--ddr-stuck-bit", "0x70FF80-0x70FFFF,3,1"},
		{"stuck-bit-region-low", "data line DQ 3 stuck at 1 in the first 4 KiB of DDR (0x0)", "--ddr-stuck-bit", "0x0-0xFFF,3,1", kHiddenByCache},
		{"stuck-bit-region-high", "data line DQ 3 stuck at 0 in the first 4 KiB at 0x800000000", "--ddr-stuck-bit", "0x800000000-0x800000FFF,3,0",
		 kHiddenByCache},
		{"addr-stuck", "address line 20 stuck at 0 for the word at 0x1F0000", "--ddr-addr-stuck", "0x1F0000-0x1F0003,20,0"},
		{"addr-short", "address line 20 shorted to line 21 for the word at 0x1F0000", "--ddr-addr-short", "0x1F0000-0x1F0003,20,21"},
		{"drop-writes", "writes lost at 0x100000-0x10003F", "--ddr-drop-writes", "0x100000-0x10003F"},
		{"absent", "no memory answers at 0x100000-0x100FFF", "--ddr-absent", "0x100000-0x100FFF"},
	};
	for (const OneFault &f : ddrFaults) {
		add("ddr-" + std::string(f.name), "DDR", f.what, dram, {f.option, f.value});
		cases.back().unseen = f.unseen;
	}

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

	// The pairs of faults worth running together: name, board part, the
	// fault, the test and the two faults' options.
	struct Pair {
		const char *name, *group, *what, *test;
		const char *args[4];
	};
	static const Pair pairs[] = {
		{"pair-flash-two-erases", "flash", "both of the restore's erases fail: the sub-sector is lost", "ospi",
		 {"--flash-fault", "erase-error@2", "--flash-fault", "erase-error@3"}},
		{"pair-flash-program-then-restore-erase", "flash",
		 "the test's first program and then the restore's erase fail: the step's message, then the restore's", "ospi",
		 {"--flash-fault", "program-error@1", "--flash-fault", "erase-error@2"}},
		{"pair-flash-program-stuck-then-restore-erase-stuck", "flash",
		 "the test's first program never ends, and after the flash's reset neither does the restore's erase: "
		 "the second attempt puts the sub-sector back", "ospi",
		 {"--flash-fault", "program-stuck@1", "--flash-fault", "erase-stuck@2"}},
		{"pair-flash-protect-over-erase-error", "flash",
		 "protect-error and erase-error on the test's erase: the protection refusal wins", "ospi",
		 {"--flash-fault", "protect-error@1", "--flash-fault", "erase-error@1"}},
		{"pair-flash-supply-over-program-stuck", "flash",
		 "supply-error and program-stuck on the test's first program: the supply refusal wins", "ospi",
		 {"--flash-fault", "supply-error@2", "--flash-fault", "program-stuck@1"}},
		{"pair-ddr-address-then-data", "DDR",
		 "address line 20 stuck at 0 for 0x1F0000, and DQ 3 stuck at 1 at 0x0F0000 where those accesses land", "dram",
		 {"--ddr-addr-stuck", "0x1F0000-0x1F0003,20,0", "--ddr-stuck-bit", "0xF0000-0xF0003,3,1"}},
	};
	for (const Pair &p : pairs)
		add(p.name, p.group, p.what, testBit(p.test), {p.args[0], p.args[1], p.args[2], p.args[3]});
	return cases;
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

// The command as the tables show it: DIR is the campaign's directory.
std::string reproduce(const Case &c)
{
	std::vector<std::string> args;
	for (const std::string &a : c.args)
		args.push_back(inDir(a, "DIR"));
	return "boardtest-sim " + joinWords(args);
}

} // namespace sim::campaign
