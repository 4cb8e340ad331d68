// Options given more than once: every occurrence is in force, and two that
// cannot both hold on a real board are a one-line error naming both, never
// a silent choice of one.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "clocks/freq_counter_part.h"
#include "core/board.h"
#include "ddr/ddr_part.h"
#include "gic/gic_part.h"
#include "ospi/ospi_part.h"
#include "scenario.h"

namespace {

using Values = std::vector<std::pair<std::string, std::string>>;

// Adds the pairs one by one in the order given. Values is a vector of pairs, not a map, so an
// option may appear in it several times and each occurrence reaches config.set.
sim::Config configOf(const Values &values)
{
	sim::Config config;
	for (const auto &[option, value] : values)
		config.set(option, value);
	return config;
}

// Hands each row's options together to configError and looks for a part of the message. The order
// inside a message counts: the flash-fault and ospi-window rows that quote both values expect the
// later one first, the clock, gic-route and ddr-stuck-bit rows expect the order given.
TEST(RepeatedOptions, OccurrencesThatCannotBothHoldAreAnError)
{
	const struct {
		Values values;
		std::string says;   // part of the one-line message
	} cases[] = {
		{{{"flash-fault", "erase-error@2"}, {"flash-fault", "erase-stuck@2"}},
		 "'erase-stuck@2' and 'erase-error@2' name the same erase"},
		{{{"flash-fault", "program-bit@5"}, {"flash-fault", "program-error@5"}},
		 "'program-error@5' and 'program-bit@5' name the same program"},
		{{{"flash-fault", "program-stuck"}, {"flash-fault", "program-bit@1"}}, "name the same program"},
		{{{"flash-fault", "protect-error@3"}, {"flash-fault", "supply-error@3"}},
		 "'supply-error@3' and 'protect-error@3' name the same program or erase"},
		{{{"ospi-window", "10-22"}, {"ospi-window", "20-30+1"}}, "'20-30+1' and '10-22' overlap"},
		{{{"ospi-window", "10-22"}, {"ospi-window", "10-22+1"}}, "'10-22+1' and '10-22' overlap"},
		{{{"clock", "A34001_Q6_OUT=100"}, {"clock", "A34001_Q6_OUT=200"}},
		 "--clock: A34001_Q6_OUT is given two frequencies, 100 and 200 MHz"},
		{{{"clock-settle", "A34001_Q7_OUT=3"}, {"clock-settle", "A34001_Q7_OUT=4"}},
		 "--clock-settle: A34001_Q7_OUT is given two read counts, 3 and 4"},
		{{{"gic-route", "40=1"}, {"gic-route", "40=0x100"}}, "'40=1' and '40=0x100' route interrupt 40 two ways"},
		{{{"gic-route", "all=0"}, {"gic-route", "191=1"}}, "'all=0' and '191=1' route interrupt 191 two ways"},
		{{{"ddr-stuck-bit", "0x1000-0x1FFF,3,1"}, {"ddr-stuck-bit", "0x1800,3,0"}},
		 "--ddr-stuck-bit 0x1000-0x1FFF,3,1 and --ddr-stuck-bit 0x1800,3,0 stick the same DQ line"},
		{{{"ddr-addr-stuck", "0x0-0xFFFF,5,0"}, {"ddr-addr-stuck", "0x8000-0x1FFFF,5,1"}},
		 "stick the same address line"},
	};
	for (const auto &c : cases) {
		const std::optional<std::string> msg = simtest::configError(configOf(c.values));
		// Stops the test when no message came back, since the lines below dereference it.
		ASSERT_TRUE(msg.has_value()) << c.says;
		EXPECT_NE(msg->find(c.says), std::string::npos) << *msg;
		EXPECT_EQ(msg->find('\n'), std::string::npos) << *msg;
	}
}

// Occurrences that can all hold are all in force: none is dropped.
TEST(RepeatedOptions, EveryOccurrenceThatCanHoldIsInForce)
{
	const sim::Config config = configOf({
		{"flash-fault", "erase-error@1"},
		{"flash-fault", "erase-error@2"},
		{"flash-fault", "erase-stuck@3"},
		{"flash-fault", "program-bit@7"},
		{"flash-fault", "program-error@8"},
		{"flash-fault", "dma-stuck@2"},
		{"flash-fault", "dma-stuck@4"},
		{"flash-fault", "protect-error@2"},
		{"flash-fault", "supply-error@3"},
		{"flash-fault", "protect-error@8"},
		{"ospi-window", "4-6"},
		{"ospi-window", "12-20+1"},
		{"ospi-window", "4-6"},
		{"clock", "A34001_Q6_OUT=100"},
		{"clock", "A34001_Q6_OUT=100"},
		{"clock", "A34001_Q7_OUT=50"},
		{"clock-settle", "A34001_Q8_OUT=3"},
		{"clock-settle", "A34001_Q9_OUT=4"},
		{"gic-route", "all=0x100"},
		{"gic-route", "40=0x100"},
		{"gic-route", "all=0x100"},
		{"ddr-stuck-bit", "0x1000-0x1FFF,3,1"},
		{"ddr-stuck-bit", "0x1800,4,0"},
		{"ddr-stuck-bit", "0x4000,3,0"},
	});
	ASSERT_EQ(simtest::configError(config), std::nullopt);
	sim::Board board(config);

	// Each kind of fault keeps its own set of operation numbers, so a value that landed in the
	// wrong set, or replaced an earlier one, shows up as a difference here.
	const sim::NorFlash::Faults &f = board.part<sim::OspiPart>()->flash().faults;
	EXPECT_EQ(f.eraseError, (std::set<uint64_t>{1, 2}));
	EXPECT_EQ(f.eraseStuck, (std::set<uint64_t>{3}));
	EXPECT_EQ(f.programBit, (std::set<uint64_t>{7}));
	EXPECT_EQ(f.programError, (std::set<uint64_t>{8}));
	EXPECT_EQ(board.part<sim::OspiPart>()->controller().faults.dmaStuckNth, (std::set<uint64_t>{2, 4}));
	EXPECT_EQ(f.protectError, (std::set<uint64_t>{2, 8}));
	EXPECT_EQ(f.supplyError, (std::set<uint64_t>{3}));
	const auto &windows = board.part<sim::OspiPart>()->controller().windows;   // the same window twice is one
	// The size is asserted first because the next lines index both windows. A window given without
	// "+n" has latency 0, and "12-20+1" has latency 1.
	ASSERT_EQ(windows.size(), 2U);
	EXPECT_EQ(std::make_tuple(windows[0].lo, windows[0].hi, windows[0].latency), std::make_tuple(4U, 6U, 0));
	EXPECT_EQ(std::make_tuple(windows[1].lo, windows[1].hi, windows[1].latency), std::make_tuple(12U, 20U, 1));

	const sim::FreqCounterPart &clocks = *board.part<sim::FreqCounterPart>();
	EXPECT_EQ(clocks.counter("A34001_Q6_OUT")->frequency(), 100.0);
	EXPECT_EQ(clocks.counter("A34001_Q7_OUT")->frequency(), 50.0);
	// This test has not read the counters through their registers, so the reads left are still the
	// full numbers given.
	EXPECT_EQ(clocks.counter("A34001_Q8_OUT")->settleReadsLeft(), 3U);
	EXPECT_EQ(clocks.counter("A34001_Q9_OUT")->settleReadsLeft(), 4U);

	const sim::Gicv3 &gic = board.part<sim::GicPart>()->gic();
	// Interrupts 32 and 191 get their route from "all" alone, while 40 is named by both options.
	for (unsigned id : {32U, 40U, 191U})
		EXPECT_EQ(gic.route(id), 0x100U) << id;

	EXPECT_EQ(board.part<sim::DdrPart>()->faults().size(), 3U);
}

// Through main: the second and the third erase both refused. The test's
// own erase passes; the restore's first attempt erases and is refused, so
// does its second, and the console says so twice.
TEST(RepeatedOptions, BothErasesOfTheFlashTestsRestoreFail)
{
	simtest::Scenario s(configOf({{"flash-fault", "erase-error@2"}, {"flash-fault", "erase-error@3"}}));
	// Completed means that the run reached its end, not that the test passed. The verdict is in
	// the completion word: a passing run gives 0x80000000, and the 0x100 added here marks the
	// failure.
	const sim::RunOutcome out = s.runRequest(0x10);
	ASSERT_EQ(out.reason, sim::StopReason::Completed) << out.message;
	EXPECT_EQ(s.board().controller.finalCompletion()->word, 0x80000100U);
	// The two lines are searched for as one string, so nothing may be printed between the two
	// failed attempts.
	EXPECT_NE(s.console().find("Flash erase sub sector failed\r\nFlash erase sub sector failed\r\n"),
		  std::string::npos)
		<< s.console();
	// The console shows only what the firmware reports. The controller's log is counted as well,
	// to prove that exactly two erases were refused by the flash itself.
	size_t refused = 0;
	for (const sim::OspiController::Transaction &t : s.board().part<sim::OspiPart>()->controller().log())
		refused += t.note == "fault: erase refused";
	EXPECT_EQ(refused, 2U);
}

} // namespace
