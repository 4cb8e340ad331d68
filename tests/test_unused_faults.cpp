// Injected faults that never acted: after a run, each board part names the
// faults no access brought into play (a DDR fault no access reached, a
// flash fault on an operation that never came, a named fault whose device
// went unused), and none that did act.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "scenario.h"

namespace {

// Runs a request on a board with a set of injected faults, then compares the board's list of
// unused faults with the expected one. Each table row becomes a configuration, which must be
// complete before the scenario is built from it, and the list is read after the run. Rows mix
// faults that act with faults that do not, so both a missing and a surplus entry fail. The second
// test checks the wording of one explanation.
struct Case {
	const char *what;
	uint32_t request;
	// Pairs in a vector, not a map, because an option may repeat, as ddr-stuck-bit does.
	std::vector<std::pair<std::string, std::string>> options;   // option, value; "fault" for --fault
	std::vector<std::string> unused;                            // as the command line names them
};

// Takes a copy, so the caller's list keeps its order.
std::vector<std::string> sorted(std::vector<std::string> v)
{
	std::sort(v.begin(), v.end());
	return v;
}

TEST(UnusedFaults, EachKindIsListedAndNoneThatActed)
{
	// A fault is unused when its address or count is never reached. With 1024 programs,
	// program-bit@600 acts, but two erases never reach erase-error@100; 0x1004 lies in the unread
	// DDR range, while 0x20 is read. An empty last list means that every fault acted.
	const Case cases[] = {
		{"DDR: the DRAM test reads 0x0-0xFFF of each window and 0xF0000 on, never 0x1000-0x3FFF",
		 0x8,
		 {{"ddr-stuck-bit", "0x1004,35,1"},
		  {"ddr-stuck-bit", "0x800000010,3,1"},
		  {"ddr-drop-writes", "0x20"},
		  {"ddr-addr-stuck", "0x100,3,1"},
		  {"ddr-absent", "0x3000"},
		  {"ddr-addr-short", "0x3008,4,5"}},
		 {"--ddr-stuck-bit 0x1004,35,1", "--ddr-absent 0x3000", "--ddr-addr-short 0x3008,4,5"}},
		{"OSPI: two erases, 1024 programs and three DMA transfers, no PHY mode",
		 0x10,
		 {{"flash-fault", "erase-error@100"},
		  {"flash-fault", "program-bit@600"},
		  {"flash-fault", "dma-stuck@9"},
		  {"flash-fault", "supply-error@9999"},
		  {"fault", "ospi-dll-no-lock"},
		  {"fault", "ospi-phy-no-window"}},
		 {"--flash-fault erase-error@100", "--flash-fault dma-stuck@9", "--flash-fault supply-error@9999",
		  "--fault ospi-dll-no-lock",
		  "--fault ospi-phy-no-window"}},
		{"named faults of devices the clocks test never uses",
		 0x1,
		 {{"fault", "clocks-stopped"},
		  {"fault", "gpio-led3-open"},
		  {"fault", "gpio-sw4-stuck"},
		  {"fault", "gpio-dip-lines-high"},
		  {"fault", "rtc-stopped"},
		  {"fault", "gic-rwp-stuck"},
		  {"fault", "gic-absent"},
		  {"fault", "pl-uart-stuck"},
		  {"fault", "pl-uart-absent"}},
		 {"--fault gpio-led3-open", "--fault gpio-sw4-stuck", "--fault gpio-dip-lines-high", "--fault rtc-stopped",
		  "--fault gic-rwp-stuck", "--fault gic-absent", "--fault pl-uart-stuck", "--fault pl-uart-absent"}},
		{"LED 3 driven on by the LED test", 0x40, {{"fault", "gpio-led3-open"}}, {}},
		{"an absent clock's first access", 0x2, {{"fault", "rtc-absent"}}, {}},
		{"I2C: the multiplexer refuses, so the EEPROM is never read",
		 0x1,
		 {{"fault", "mux-nack"}, {"fault", "eeprom-read-nack"}},
		 {"--fault eeprom-read-nack"}},
	};
	for (const Case &c : cases) {
		sim::Config config;
		for (const auto &o : c.options) {
			if (o.first == "fault")
				config.addFault(o.second);
			else
				config.set(o.first, o.second);
		}
		// A new board for each row, so no fault or operation count carries over.
		simtest::Scenario s(config);
		s.runRequest(c.request, 120);
		std::vector<std::string> got;
		for (const sim::UnusedFault &f : s.board().unusedFaults()) {
			got.push_back(f.fault);
			EXPECT_FALSE(f.why.empty()) << c.what << ": " << f.fault;
		}
		// Sorted on both sides, so the order of reporting does not matter, but a fault listed
		// twice fails.
		EXPECT_EQ(sorted(got), sorted(c.unused)) << c.what;
	}
}

TEST(UnusedFaults, AFlashFaultSaysHowManyOperationsCame)
{
	sim::Config config;
	// Request 0x10 makes two erases, so the third, which this fault waits for, never comes.
	config.set("flash-fault", "erase-error@3");
	simtest::Scenario s(config);
	s.runRequest(0x10);
	const std::vector<sim::UnusedFault> unused = s.board().unusedFaults();
	ASSERT_EQ(unused.size(), 1U);
	EXPECT_EQ(unused[0].fault, "--flash-fault erase-error@3");
	EXPECT_EQ(unused[0].why, "the run made 2 erases");
}

} // namespace
