// The LED test on the emulated LED block: what the LEDs showed, for how long,
// and what the block saw on the bus.
#include <gtest/gtest.h>

#include <vector>

#include "core/board.h"
#include "gpio/gpio_part.h"
#include "leds.h"

namespace {

constexpr uint64_t kLedBase = 0xA40D0000;
constexpr uint64_t kOneSecond = 99999001;   // counter ticks

class Leds : public ::testing::Test {
protected:
	sim::Board board;
	sim::GpioPart &part = *board.part<sim::GpioPart>();

	int run()
	{
		board.bus.trace(kLedBase, kLedBase + 0xFFFF);
		return leds_test();
	}
};

const uint32_t kSequence[] = {0x1, 0x2, 0x4, 0x8, 0xF, 0x0, 0xF, 0x0, 0xF, 0x0, 0xF, 0x7, 0x3, 0x1, 0x0};

TEST_F(Leds, ShowsTheSequenceTwiceOneSecondEach)
{
	const size_t consoleBefore = board.uart.sent().size();
	ASSERT_EQ(run(), 0);
	const uint64_t end = board.clock.now();
	EXPECT_EQ(board.uart.sent().size(), consoleBefore) << "the test prints nothing";

	// Lines made outputs first, then the 30 patterns and nothing else.
	const std::vector<sim::BusAccess> &log = board.bus.traceLog();
	ASSERT_EQ(log.size(), 31U);
	EXPECT_TRUE(log[0].write);
	EXPECT_EQ(log[0].addr, kLedBase + 0x4);
	EXPECT_EQ(log[0].value, 0U);
	for (size_t i = 1; i < log.size(); i++) {
		EXPECT_TRUE(log[i].write) << i;
		EXPECT_EQ(log[i].addr, kLedBase) << i;
		EXPECT_EQ(log[i].value, kSequence[(i - 1) % 15]) << "write " << i;
	}

	// What the LEDs showed: each pattern for a second (the delay overshoots
	// by no more than a poll step), and dark at the end.
	const auto &shown = part.ledHistory();
	ASSERT_EQ(shown.size(), 30U);
	for (size_t i = 0; i < shown.size(); i++) {
		EXPECT_EQ(shown[i].value, kSequence[i % 15]) << "pattern " << i;
		const uint64_t until = i + 1 < shown.size() ? shown[i + 1].tick : end;
		EXPECT_GE(until - shown[i].tick, kOneSecond) << "pattern " << i;
		EXPECT_LT(until - shown[i].tick, kOneSecond + kOneSecond / 1000) << "pattern " << i;
	}
	EXPECT_EQ(part.leds().outputs(), 0U);
}

TEST_F(Leds, AnOpenLedIsForTheOperatorToSee)
{
	// The test reads nothing back, so a dead LED does not fail it; the
	// history shows what a person would have seen.
	part.leds().killOutputs(0x8);
	ASSERT_EQ(run(), 0);
	const auto &shown = part.ledHistory();
	std::vector<uint32_t> values;
	for (const auto &s : shown)
		values.push_back(s.value);
	// 0x8 shows as dark, 0xF as 0x7 and the 0x7 after it as no change.
	const std::vector<uint32_t> expected = {0x1, 0x2, 0x4, 0x0, 0x7, 0x0, 0x7, 0x0, 0x7, 0x0, 0x7, 0x3, 0x1, 0x0};
	ASSERT_EQ(values.size(), 2 * expected.size());
	for (size_t i = 0; i < values.size(); i++)
		EXPECT_EQ(values[i], expected[i % expected.size()]) << i;
}

} // namespace
