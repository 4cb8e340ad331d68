// The push-button test with the operator model pressing SW4 and SW5: which
// presses end a wait, the bounds of the waits in register reads, and what
// the test prints.
#include <gtest/gtest.h>

#include <string>

#include "core/board.h"
#include "buttons.h"
#include "gpio/gpio_part.h"

namespace {

constexpr uint64_t kButtonBase = 0xA40E0000;
constexpr uint64_t kBound = 50000000;   // reads per wait
constexpr uint32_t kSW4 = 0x1, kSW5 = 0x2, kBoth = 0x3;

class Buttons : public ::testing::Test {
protected:
	sim::Board board;
	sim::GpioPart &part = *board.part<sim::GpioPart>();
	size_t consoleFrom = 0;

	void script(const std::string &text)
	{
		part.person().follow(sim::OperatorScript::parse(text, "test"));
		consoleFrom = board.uart.sent().size();
	}
	std::string printed() const { return board.uart.sent().substr(consoleFrom); }
	uint64_t reads() const { return part.buttons().dataReads(); }
};

TEST_F(Buttons, PressesThatEndAWait)
{
	const struct {
		const char *what;
		uint32_t mask;
		const char *script;
		double doneAt;   // board seconds: the release that ends the wait
	} cases[] = {
		{"SW4 for SW4", kSW4, "wait 0.1\npress SW4\nwait 0.1\nrelease SW4", 0.2},
		{"SW5 for SW5", kSW5, "wait 0.1\npress SW5\nwait 0.1\nrelease SW5", 0.2},
		{"SW5 for any", kBoth, "wait 0.1\npress SW5\nwait 0.1\nrelease SW5", 0.2},
		{"both for SW4", kSW4, "wait 0.1\npress SW4 SW5\nwait 0.1\nrelease all", 0.2},
		{"both for SW5", kSW5, "wait 0.1\npress SW4 SW5\nwait 0.1\nrelease all", 0.2},
		{"both for any", kBoth, "wait 0.1\npress SW4 SW5\nwait 0.1\nrelease all", 0.2},
		{"SW5 does not end the wait for SW4", kSW4,
		 "wait 0.1\npress SW5\nwait 0.1\nrelease SW5\nwait 0.3\npress SW4\nwait 0.1\nrelease SW4", 0.6},
		{"SW4 does not end the wait for SW5", kSW5,
		 "wait 0.1\npress SW4\nwait 0.1\nrelease SW4\nwait 0.3\npress SW5\nwait 0.1\nrelease SW5", 0.6},
		{"the release waits for both buttons", kSW4,
		 "wait 0.1\npress SW4\nwait 0.1\npress SW5\nwait 0.1\nrelease SW4\nwait 0.3\nrelease SW5", 0.6},
	};
	for (const auto &c : cases) {
		script(c.script);
		const uint64_t start = board.clock.now();
		EXPECT_EQ(ReadButton(c.mask), 0) << c.what;
		EXPECT_EQ(printed(), "Read button OK\r\n") << c.what;
		const uint64_t done = start + sim::secondsToTicks(c.doneAt);
		EXPECT_GE(board.clock.now(), done) << c.what;
		EXPECT_LT(board.clock.now(), done + sim::secondsToTicks(0.001)) << c.what;
	}
}

TEST_F(Buttons, TheWrongButtonHeldRunsThePressWaitOut)
{
	script("press SW5");
	// The read that passes the bound is made but not looked at: SW4 comes
	// down just for that read, too late, and both are up again after it.
	part.buttons().beforeDataRead = [this](unsigned, uint64_t n) {
		if (n == kBound + 1)
			part.person().press(kSW4);
		else if (n == kBound + 2)
			part.person().release(kBoth);
	};
	EXPECT_EQ(ReadButton(kSW4), 1);
	EXPECT_EQ(printed(), "Button read timeout\r\n");
	EXPECT_EQ(reads(), kBound + 1);
}

TEST_F(Buttons, AHeldButtonFailsTheReleaseWait)
{
	// Already down at the prompt: the press wait ends at its first read.
	script("press SW4");
	// Both let go just as the release wait's bound is passed: too late.
	part.buttons().beforeDataRead = [this](unsigned, uint64_t n) {
		if (n == 1 + kBound + 1)
			part.person().release(kBoth);
	};
	EXPECT_EQ(ReadButton(kSW4), 1);
	EXPECT_EQ(printed(), "Button read timeout\r\n");
	EXPECT_EQ(reads(), 1 + kBound + 1);
}

const char kAllAnswered[] = "Button press timeout = 50 secs\r\n"
			    "\r\n\r\nPress SW4 button\r\nRead button OK\r\n"
			    "\r\n\r\nPress SW5 button\r\nRead button OK\r\n"
			    "\r\n\r\nPress any button\r\nRead button OK\r\n"
			    "\r\n";

TEST_F(Buttons, ThreePromptsAnsweredPass)
{
	script(sim::OperatorScript::standardText());
	board.bus.trace(kButtonBase + 0x4, kButtonBase + 0x4);
	uint64_t firstRead = 0;
	part.buttons().beforeDataRead = [&](unsigned, uint64_t n) {
		if (n == 1)
			firstRead = board.clock.now();
	};
	EXPECT_EQ(buttons_test(), 0);
	EXPECT_EQ(printed(), kAllAnswered);
	// Both lines made inputs, once, before the first read.
	const auto &log = board.bus.traceLog();
	ASSERT_EQ(log.size(), 1U);
	EXPECT_TRUE(log[0].write);
	EXPECT_EQ(log[0].value, 3U);
	EXPECT_LT(log[0].tick, firstRead);
}

TEST_F(Buttons, EveryPromptIsMadeAfterAFailure)
{
	// Nobody answers SW4; SW5 and the last prompt are answered.
	script("await \"Press SW5 button\"\nwait 0.2\npress SW5\nwait 0.1\nrelease SW5\n"
	       "await \"Press any button\"\nwait 0.2\npress SW5\nwait 0.1\nrelease SW5\n");
	EXPECT_EQ(buttons_test(), 1);
	EXPECT_EQ(printed(), "Button press timeout = 50 secs\r\n"
			     "\r\n\r\nPress SW4 button\r\nButton read timeout\r\n"
			     "\r\n\r\nPress SW5 button\r\nRead button OK\r\n"
			     "\r\n\r\nPress any button\r\nRead button OK\r\n"
			     "\r\n");
}

} // namespace
