// The three interactive tests through main: the system controller asks for
// LEDs, Buttons and DIP Switches (bits 6, 7 and 8), with the default person
// at the board and with nobody there; and the default person answering each
// subset of the tests that need someone at the board.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "common.h"
#include "gpio/gpio_part.h"
#include "scenario.h"

namespace {

constexpr uint32_t kRequest = 0x1C0;

const std::string kButtonsAnswered = "Button press timeout = 50 secs\r\n"
				     "\r\n\r\nPress SW4 button\r\nRead button OK\r\n"
				     "\r\n\r\nPress SW5 button\r\nRead button OK\r\n"
				     "\r\n\r\nPress any button\r\nRead button OK\r\n"
				     "\r\n";
const std::string kButtonsUnanswered = "Button press timeout = 50 secs\r\n"
				       "\r\n\r\nPress SW4 button\r\nButton read timeout\r\n"
				       "\r\n\r\nPress SW5 button\r\nButton read timeout\r\n"
				       "\r\n\r\nPress any button\r\nButton read timeout\r\n"
				       "\r\n";
const std::string kDipHeader = "\r\n\rDIP switches read timeout = 50 secs\r\n";

std::vector<sim::MailboxWrite> firmwareWrites(const sim::SystemController &c)
{
	std::vector<sim::MailboxWrite> out;
	for (const sim::MailboxWrite &w : c.history())
		if (w.who == sim::Writer::Firmware)
			out.push_back(w);
	return out;
}

// A file for the --operator option that holds nothing.
class EmptyScript {
public:
	EmptyScript()
	{
		char name[] = "/tmp/operator-empty-XXXXXX";
		const int fd = mkstemp(name);
		if (fd >= 0)
			close(fd);
		path_ = name;
	}
	~EmptyScript() { unlink(path_.c_str()); }
	const std::string &path() const { return path_; }

private:
	std::string path_;
};

TEST(UserIoScenario, DefaultOperatorPassesAllThree)
{
	simtest::Scenario s;
	const sim::RunOutcome out = s.runRequest(kRequest);
	ASSERT_EQ(out.reason, sim::StopReason::Completed) << out.message;
	const sim::Completion *done = s.board().controller.finalCompletion();
	ASSERT_NE(done, nullptr);
	EXPECT_EQ(done->word, 0x80000000U);

	const std::string name = BoardName;
	EXPECT_EQ(s.console(), simtest::banner(name) + simtest::testBlock(name, "LEDs", "", true) +
				       simtest::testBlock(name, "Buttons", kButtonsAnswered, true) +
				       simtest::testBlock(name, "DIP Switches", kDipHeader, true));

	// Each request bit cleared as its test starts, then the result.
	const auto writes = firmwareWrites(s.board().controller);
	const std::vector<std::pair<int, uint32_t>> expected = {{4, 0}, {1, 0x180}, {1, 0x100}, {1, 0}, {4, 0x80000000}};
	ASSERT_EQ(writes.size(), expected.size());
	for (size_t i = 0; i < writes.size(); i++) {
		EXPECT_EQ(writes[i].reg, expected[i].first) << i;
		EXPECT_EQ(writes[i].value, expected[i].second) << i;
	}

	const sim::GpioPart &part = *s.board().part<sim::GpioPart>();
	EXPECT_EQ(part.person().answered(), 4U) << "three button prompts and the DIP switches'";
	EXPECT_EQ(part.person().responding(), -1) << "every response ran to its end";
	EXPECT_EQ(part.leds().outputs(), 0U);
}

TEST(UserIoScenario, DefaultOperatorPassesEachSubsetThatNeedsSomeone)
{
	// Whichever test comes first, its prompts are answered (the full pass,
	// every row, is boardtest-sim's default run in sim_cli).
	const struct {
		uint32_t request;
		size_t prompts;
	} cases[] = {{0x080, 3}, {0x100, 1}, {0x180, 4}};
	for (const auto &c : cases) {
		simtest::Scenario s;
		const sim::RunOutcome out = s.runRequest(c.request);
		ASSERT_EQ(out.reason, sim::StopReason::Completed) << std::hex << c.request << ": " << out.message;
		const sim::Completion *done = s.board().controller.finalCompletion();
		ASSERT_NE(done, nullptr) << std::hex << c.request;
		EXPECT_EQ(done->word, 0x80000000U) << std::hex << c.request;
		EXPECT_EQ(s.board().part<sim::GpioPart>()->person().answered(), c.prompts) << std::hex << c.request;
	}
}

TEST(UserIoScenario, NobodyAtTheBoardFailsButtonsAndSwitches)
{
	EmptyScript empty;
	sim::Config config;
	config.set("operator", empty.path());
	simtest::Scenario s(config);
	const sim::RunOutcome out = s.runRequest(kRequest);
	ASSERT_EQ(out.reason, sim::StopReason::Completed) << out.message;
	const sim::Completion *done = s.board().controller.finalCompletion();
	ASSERT_NE(done, nullptr);
	// Result bits 2*7 and 2*8; the LED test cannot tell.
	EXPECT_EQ(done->word, 0x80014000U);

	const std::string name = BoardName;
	EXPECT_EQ(s.console(), simtest::banner(name) + simtest::testBlock(name, "LEDs", "", true) +
				       simtest::testBlock(name, "Buttons", kButtonsUnanswered, false) +
				       simtest::testBlock(name, "DIP Switches", kDipHeader + "DIP Switch read timeout\r\n",
							  false));
}

} // namespace
