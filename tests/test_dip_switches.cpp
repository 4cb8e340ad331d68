// The DIP-switch test: both phases, the LED blinking that shows what the test
// waits for (counted in polls), the poll bounds and the messages.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/board.h"
#include "dip_switches.h"
#include "gpio/gpio_part.h"

namespace {

constexpr uint64_t kDipBase = 0xA40C0000;
constexpr uint64_t kLedBase = 0xA40D0000;
const std::string kHeader = "\r\n\rDIP switches read timeout = 50 secs\r\n";
const std::string kTimeout = "DIP Switch read timeout\r\n";

class DipSwitches : public ::testing::Test {
protected:
	sim::Board board;
	sim::GpioPart &part = *board.part<sim::GpioPart>();

	struct LedWrite {
		uint64_t poll;    // the poll it was made in (switch reads so far + 1)
		uint32_t value;
		uint64_t tick;
		bool operator==(const LedWrite &o) const { return poll == o.poll && value == o.value; }
	};
	struct Run {
		int result;
		std::string printed;
		uint64_t reads;
		std::vector<LedWrite> leds;   // data writes to the LED block
		std::vector<sim::BusAccess> directions;
		std::vector<uint64_t> readTicks;
	};

	void script(const std::string &text) { part.person().follow(sim::OperatorScript::parse(text, "test")); }
	// Sets the switches as switch read number n is made.
	void atRead(std::map<uint64_t, uint32_t> settings)
	{
		part.dipSwitches().beforeDataRead = [this, settings](unsigned, uint64_t n) {
			auto it = settings.find(n);
			if (it != settings.end())
				part.person().setSwitches(it->second);
		};
	}

	Run run()
	{
		const size_t from = board.uart.sent().size();
		const uint64_t readsBefore = part.dipSwitches().dataReads();
		board.bus.clearTrace();
		board.bus.trace(kDipBase, kLedBase + 0x4);
		Run r;
		r.result = dip_switches_test();
		r.printed = board.uart.sent().substr(from);
		r.reads = part.dipSwitches().dataReads() - readsBefore;
		uint64_t reads = 0;
		for (const sim::BusAccess &a : board.bus.traceLog()) {
			if (a.addr == kDipBase && !a.write) {
				reads++;
				r.readTicks.push_back(a.tick);
			} else if (a.addr == kLedBase && a.write) {
				r.leds.push_back({reads + 1, static_cast<uint32_t>(a.value), a.tick});
			} else if (a.write) {
				r.directions.push_back(a);
			}
		}
		return r;
	}
};

TEST_F(DipSwitches, BlinksSlowlyUntilASwitchMovesThenFast)
{
	script("");
	// Off for 250 polls, one switch on, all on at 341; in phase 2 all on
	// until 420, two left on, all off at 460.
	atRead({{251, 0x1}, {341, 0xF}, {420, 0x3}, {460, 0x0}});
	const Run r = run();
	EXPECT_EQ(r.result, 0);
	EXPECT_EQ(r.printed, kHeader);
	EXPECT_EQ(r.reads, 460U);

	const std::vector<LedWrite> expected = {
		{100, 0xF, 0}, {200, 0x0, 0},                               // phase 1, every 100 polls
		{275, 0xF, 0}, {300, 0x0, 0}, {325, 0xF, 0},                // a switch seen: every 25
		{400, 0x0, 0},                                              // phase 2, all on: every 100
		{425, 0xF, 0}, {450, 0x0, 0},                               // some off: every 25
		{461, 0x0, 0},                                              // after the loop: all off
	};
	EXPECT_EQ(r.leds, expected);
	ASSERT_EQ(r.leds.size(), expected.size());
	// A poll lasts the 10 ms pause and a little more.
	EXPECT_GE(r.leds[1].tick - r.leds[0].tick, sim::secondsToTicks(1.0));
	EXPECT_LT(r.leds[1].tick - r.leds[0].tick, sim::secondsToTicks(1.02));
	EXPECT_GE(r.leds[3].tick - r.leds[2].tick, sim::secondsToTicks(0.25));
	EXPECT_LT(r.leds[3].tick - r.leds[2].tick, sim::secondsToTicks(0.255));

	// LED lines outputs, the switch block's direction register 1.
	ASSERT_EQ(r.directions.size(), 2U);
	EXPECT_EQ(r.directions[0].addr, kLedBase + 0x4);
	EXPECT_EQ(r.directions[0].value, 0U);
	EXPECT_EQ(r.directions[1].addr, kDipBase + 0x4);
	EXPECT_EQ(r.directions[1].value, 1U);
	EXPECT_EQ(part.leds().outputs(), 0U);
}

TEST_F(DipSwitches, SwitchesAlreadyOnEndPhaseOneAtTheFirstPoll)
{
	script("switches 0xF");
	atRead({{250, 0x0}});
	const Run r = run();
	EXPECT_EQ(r.result, 0);
	EXPECT_EQ(r.printed, kHeader);
	EXPECT_EQ(r.reads, 250U);
	// No toggle in phase 1; phase 2 blinks slowly while all are on.
	const std::vector<LedWrite> expected = {{100, 0xF, 0}, {200, 0x0, 0}, {251, 0x0, 0}};
	EXPECT_EQ(r.leds, expected);
	ASSERT_GE(r.readTicks.size(), 2U);
	EXPECT_GE(r.readTicks[1] - r.readTicks[0], sim::microsToTicks(10000)) << "the pause after phase 1's read";
}

TEST_F(DipSwitches, OnceASwitchWasSeenPhaseOneBlinksFastEvenIfItGoesOffAgain)
{
	script("");
	// One switch on for a single poll, then all off again; all on at 200.
	atRead({{51, 0x1}, {52, 0x0}, {200, 0xF}, {201, 0x0}});
	const Run r = run();
	EXPECT_EQ(r.result, 0);
	EXPECT_EQ(r.printed, kHeader);
	EXPECT_EQ(r.reads, 201U);
	const std::vector<LedWrite> expected = {
		{75, 0xF, 0}, {100, 0x0, 0}, {125, 0xF, 0}, {150, 0x0, 0}, {175, 0xF, 0}, {200, 0x0, 0},
		{202, 0x0, 0},   // after the loop: all off
	};
	EXPECT_EQ(r.leds, expected);
}

TEST_F(DipSwitches, TimeOuts)
{
	const struct {
		const char *what;
		const char *script;
		uint32_t stuckMask, stuckLevels;
		int result;
		uint64_t reads;      // switch reads; 0: not checked
		int timeouts;
		size_t ledWrites;    // 0: not checked
	} cases[] = {
		// Phase 2 then ends at its first poll, which reads all off.
		{"nobody there", "", 0, 0, 1, 5001, 1, 50 + 1},
		{"lines 4 to 7 high, switches off", "", 0xF0, 0xF0, 1, 10000, 2, 200 + 200 + 1},
		{"lines 4 to 7 high, switches on", "switches 0xF", 0xF0, 0xF0, 1, 10000, 2, 200 + 200 + 1},
		// Never all on; in phase 2 never all off.
		{"switch 4 stuck off", "wait 1\nswitches 0xF", 0x8, 0x0, 1, 10000, 2, 0},
		// Lines 8 to 31 do not count.
		{"lines 8 to 31 high", "wait 1\nswitches 0xF\nwait 1\nswitches 0", 0xFFFFFF00, 0xFFFFFF00, 0, 0, 0, 0},
	};
	for (const auto &c : cases) {
		part.person().setSwitches(0);
		part.dipSwitches().stickInputs(c.stuckMask, c.stuckLevels);
		script(c.script);
		const Run r = run();
		EXPECT_EQ(r.result, c.result) << c.what;
		std::string printed = kHeader;
		for (int i = 0; i < c.timeouts; i++)
			printed += kTimeout;
		EXPECT_EQ(r.printed, printed) << c.what;
		if (c.reads != 0) {
			EXPECT_EQ(r.reads, c.reads) << c.what;
		}
		if (c.ledWrites != 0) {
			EXPECT_EQ(r.leds.size(), c.ledWrites) << c.what;
		}
		ASSERT_FALSE(r.leds.empty()) << c.what;
		EXPECT_EQ(r.leds.back().value, 0U) << c.what << ": LEDs left off";
		EXPECT_EQ(part.leds().outputs(), 0U) << c.what;
	}
}

} // namespace
