// The OSPI flash test through main: the system controller asks for row 4,
// the emulated controller and serial NOR flash answer. What the console
// shows, which commands reached the flash in which order, and what the
// tested sub-sector holds afterwards, for a passing run, a second run in
// the same power-on and a fault at every step that can fail.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "common.h"
#include "ospi/ospi_part.h"
#include "ospi_flash.h"
#include "scenario.h"

namespace {

constexpr uint32_t kRequest = 0x10;    // row 4, "OSPI"
constexpr uint32_t kSub = 4096;
const std::string kIdLine = "FlashID = 0x2C 0x5B 0x1C 0x10 0x41 0x0 0x0 0x0 \n\r";

// What the flash holds before the run: neither erased nor the test pattern.
uint8_t previous(uint32_t addr)
{
	return static_cast<uint8_t>(addr * 151U + (addr >> 8) * 7U + 0x5AU);
}
uint8_t pattern(uint32_t i)
{
	return static_cast<uint8_t>(6U + i);
}

std::string hexBytes(const std::vector<uint8_t> &b, size_t from, size_t n)
{
	std::string s;
	char buf[3];
	for (size_t i = from; i < from + n; i++) {
		std::snprintf(buf, sizeof buf, "%02X", b[i]);
		s += buf;
	}
	return s;
}

// One command as a short text: opcode, address (as many digits as address
// bytes), dummy cycles, lanes when not all single, data out, bytes in. A
// run of flag status polls is one "70".
std::string describe(const sim::WireCommand &c)
{
	char buf[64];
	std::snprintf(buf, sizeof buf, "%02X", c.opcode);
	std::string s = buf;
	if (c.addrBytes != 0) {
		std::snprintf(buf, sizeof buf, " @%0*X", static_cast<int>(2 * c.addrBytes), c.addr);
		s += buf;
	}
	if (c.dummy != 0)
		s += " d" + std::to_string(c.dummy);
	if (c.addrLanes != 1 || c.dataLanes != 1)
		s += " 1-" + std::to_string(c.addrLanes) + "-" + std::to_string(c.dataLanes);
	if (!c.out.empty())
		s += " >" + hexBytes(c.out, 0, c.out.size());
	if (c.inBytes != 0)
		s += " <" + std::to_string(c.inBytes);
	return s;
}

struct Wire {
	std::vector<std::string> commands;
	bool pollsEndAtReady = true;   // each run of polls: busy, busy, ..., ready
};

Wire wire(const sim::OspiPart &ospi)
{
	Wire w;
	bool inPolls = false, lastReady = false;
	for (const sim::OspiController::Transaction &t : ospi.controller().log()) {
		const bool poll = t.cmd.opcode == READ_FLAG_STATUS_CMD;
		if (poll) {
			if (inPolls && lastReady)
				w.pollsEndAtReady = false;   // polled on after ready
			if (!inPolls)
				w.commands.push_back("70");
			lastReady = !t.in.empty() && (t.in[0] & FLAG_STATUS_READY) != 0;
		} else {
			if (inPolls && !lastReady && t.cmd.opcode != CLEAR_FLAG_STATUS_CMD)
				w.pollsEndAtReady = false;
			w.commands.push_back(describe(t.cmd));
		}
		inPolls = poll;
	}
	return w;
}

std::vector<uint8_t> image(uint8_t (*byte)(uint32_t), uint32_t from = 0)
{
	std::vector<uint8_t> b(kSub);
	for (uint32_t i = 0; i < kSub; i++)
		b[i] = byte(from + i);
	return b;
}

// The commands of one passing run.
std::vector<std::string> passingRun()
{
	const std::vector<uint8_t> pat = image(pattern), prev = image(previous);
	std::vector<std::string> c = {"9F <8", "06", "81 @000000 >FF", "85 @000000 d8 <4", "06", "B7", "70",
				      "CC @00000000 d16 1-8-8 <4096", "06", "21 @00000000", "70"};
	char addr[16];
	for (const std::vector<uint8_t> *data : {&pat, &prev}) {
		for (uint32_t a = 0; a < kSub; a += 8) {
			std::snprintf(addr, sizeof addr, " @%08X >", a);
			c.insert(c.end(), {"06", "12" + std::string(addr) + hexBytes(*data, a, 8), "70"});
		}
		if (data == &pat)
			c.insert(c.end(), {"CC @00000000 d16 1-8-8 <4096", "06", "21 @00000000", "70"});
	}
	return c;
}

void expectCommands(const std::vector<std::string> &got, const std::vector<std::string> &want)
{
	for (size_t i = 0; i < std::min(got.size(), want.size()); i++)
		ASSERT_EQ(got[i], want[i]) << "command " << i;
	EXPECT_EQ(got.size(), want.size());
}

// A board whose flash holds previous() in the tested sub-sector and the one
// after it.
class FlashRun {
public:
	explicit FlashRun(const sim::Config &c = sim::Config()) : s(c), ospi(*s.board().part<sim::OspiPart>())
	{
		for (uint32_t a = 0; a < 2 * kSub; a++)
			ospi.flash().poke(a, previous(a));
		ospi.snapshot();
	}
	sim::RunOutcome run() { return s.runRequest(kRequest); }
	std::string consoleFor(const std::string &body, bool passed) const
	{
		return simtest::banner(BoardName) + simtest::testBlock(BoardName, "OSPI", body, passed);
	}
	std::vector<uint8_t> contents(uint32_t from)
	{
		std::vector<uint8_t> b(kSub);
		ospi.flash().settle(s.board().clock.now());
		for (uint32_t i = 0; i < kSub; i++)
			b[i] = ospi.flash().peek(from + i);
		return b;
	}

	simtest::Scenario s;
	sim::OspiPart &ospi;
};

TEST(OspiFlash, PassingRunPutsThePreviousContentsBackAndLeavesFourByteMode)
{
	FlashRun r;
	const sim::RunOutcome out = r.run();
	ASSERT_EQ(out.reason, sim::StopReason::Completed) << out.message;
	ASSERT_NE(r.s.board().controller.finalCompletion(), nullptr);
	EXPECT_EQ(r.s.board().controller.finalCompletion()->word, 0x80000000U);
	EXPECT_EQ(r.s.console(), r.consoleFor(kIdLine, true));

	const Wire w = wire(r.ospi);
	expectCommands(w.commands, passingRun());
	EXPECT_TRUE(w.pollsEndAtReady);

	EXPECT_EQ(r.contents(0), image(previous));
	EXPECT_EQ(r.contents(kSub), image(previous, kSub));
	EXPECT_TRUE(r.ospi.flash().fourByteMode());
	EXPECT_EQ(r.ospi.flash().configReg(0), 0xFF);
	EXPECT_EQ(FCTIndex, 10U);
	// The read-back that was judged is the pattern, all 4096 bytes.
	EXPECT_EQ(std::vector<uint8_t>(DataBuf, DataBuf + kSub), image(pattern));
}

TEST(OspiFlash, SecondRunInTheSamePowerOnDoesTheSame)
{
	FlashRun r;
	r.s.board().controller.requestAt(sim::secondsToTicks(20.0), kRequest);
	const sim::RunOutcome out = r.run();
	ASSERT_EQ(out.reason, sim::StopReason::Completed) << out.message;
	const auto &done = r.s.board().controller.completions();
	ASSERT_EQ(done.size(), 2U);
	EXPECT_EQ(done[0].word, 0x80000000U);
	EXPECT_EQ(done[1].word, 0x80000000U);
	const std::string block = simtest::testBlock(BoardName, "OSPI", kIdLine, true);
	EXPECT_EQ(r.s.console(), simtest::banner(BoardName) + block + block);

	// The flash reset at the start of the second run takes it back to
	// 3-byte addressing, so both runs send the same commands.
	const std::vector<std::string> once = passingRun();
	std::vector<std::string> twice = once;
	twice.insert(twice.end(), once.begin(), once.end());
	expectCommands(wire(r.ospi).commands, twice);
	EXPECT_EQ(r.contents(0), image(previous));
	EXPECT_TRUE(r.ospi.flash().fourByteMode());
	EXPECT_EQ(r.ospi.flash().configReg(0), 0xFF);
}

TEST(OspiFlash, UnknownIdentificationIsPrintedAndNothingElseReachesTheFlash)
{
	sim::Config c;
	c.set("flash-id", "1,2,3");
	FlashRun r(c);
	const sim::RunOutcome out = r.run();
	ASSERT_EQ(out.reason, sim::StopReason::Completed) << out.message;
	EXPECT_EQ(r.s.board().controller.finalCompletion()->word, 0x80000100U);
	EXPECT_EQ(r.s.console(),
		  r.consoleFor("FlashID = 0x1 0x2 0x3 0x0 0x0 0x0 0x0 0x0 \n\rFlash read id failed\r\n", false));
	expectCommands(wire(r.ospi).commands, {"9F <8"});
	EXPECT_EQ(r.contents(0), image(previous));
	EXPECT_FALSE(r.ospi.flash().fourByteMode());
}

// What a failed run leaves in the tested sub-sector.
enum class Left {
	Untouched,        // never erased
	Restored,         // erased and programmed with the saved contents
	PartlyRestored,   // the restore's program stopped at byte 696
	Pattern,          // the restore's erase failed: the test pattern stays
};

struct Failure {
	const char *name;
	std::vector<std::string> flashFaults;   // --flash-fault values
	// The controller's STIG engine stops completing commands just before
	// this command of the passing run (-1: never).
	int stallBeforeCommand;
	std::string messages;
	Left left;
	int readBackDiffersAt = -1;   // the one byte of the judged read-back not the pattern
};

// The 4-byte mode switch (B7) in the passing run's commands.
constexpr int kEnter4Byte = 5;

void PrintTo(const Failure &f, std::ostream *os)
{
	*os << f.name;
}

class OspiFlashFailure : public ::testing::TestWithParam<Failure> {};

// Board time from the first to the last transaction of each command as
// wire() counts them.
std::vector<std::pair<uint64_t, uint64_t>> spans(const sim::OspiPart &ospi)
{
	std::vector<std::pair<uint64_t, uint64_t>> s;
	bool inPolls = false;
	for (const sim::OspiController::Transaction &t : ospi.controller().log()) {
		const bool poll = t.cmd.opcode == READ_FLAG_STATUS_CMD;
		if (poll && inPolls)
			s.back().second = t.end;
		else
			s.emplace_back(t.start, t.end);
		inPolls = poll;
	}
	return s;
}

// Halfway between the end of the command before the given one and that
// command's start in a passing run (board time is deterministic): the
// firmware is between the two transfers there.
uint64_t gapBefore(int command)
{
	FlashRun ref;
	ref.run();
	const auto s = spans(ref.ospi);
	EXPECT_GT(s.size(), static_cast<size_t>(command));
	return (s[command - 1].second + s[command].first) / 2;
}

TEST_P(OspiFlashFailure, PrintsItsMessageAndLeavesTheSubSectorAsExpected)
{
	const Failure &f = GetParam();
	uint64_t stallAt = 0;
	if (f.stallBeforeCommand >= 0)
		stallAt = gapBefore(f.stallBeforeCommand);

	sim::Config c;
	for (const std::string &v : f.flashFaults)
		c.set("flash-fault", v);
	FlashRun r(c);
	if (f.stallBeforeCommand >= 0) {
		sim::OspiController &ctrl = r.ospi.controller();
		r.s.board().clock.at(stallAt, [&ctrl] { ctrl.faults.stigStuck = true; });
	}
	const sim::RunOutcome out = r.run();
	ASSERT_EQ(out.reason, sim::StopReason::Completed) << out.message;
	EXPECT_EQ(r.s.board().controller.finalCompletion()->word, 0x80000100U);
	EXPECT_EQ(r.s.console(), r.consoleFor(kIdLine + f.messages, false));

	std::vector<uint8_t> want = f.left == Left::Pattern ? image(pattern) : image(previous);
	if (f.left == Left::PartlyRestored)
		for (uint32_t i = 696; i < kSub; i++)
			want[i] = 0xFF;
	EXPECT_EQ(r.contents(0), want);
	EXPECT_EQ(r.contents(kSub), image(previous, kSub));
	if (f.readBackDiffersAt >= 0) {
		std::vector<uint8_t> judged = image(pattern);
		EXPECT_NE(DataBuf[f.readBackDiffersAt], judged[f.readBackDiffersAt]);
		judged[f.readBackDiffersAt] = DataBuf[f.readBackDiffersAt];
		EXPECT_EQ(std::vector<uint8_t>(DataBuf, DataBuf + kSub), judged);
	}
	if (f.left == Left::Untouched) {
		EXPECT_EQ(r.ospi.flash().programs(), 0U);
	}
}

const Failure kFailures[] = {
	{"ConfigurationWriteDoesNotTake", {"config-bad"}, -1, "Flash set DDR mode failed\r\n", Left::Untouched},
	{"FourByteModeCommandNeverCompletes", {}, kEnter4Byte, "Flash set 4-byte address mode failed\r\n",
	 Left::Untouched},
	{"SavingReadNeverFinishes", {"dma-stuck@2"}, -1, "Flash read sub sector failed\r\n", Left::Untouched},
	{"EraseRefused", {"erase-error"}, -1, "Flash erase failed\r\n", Left::Restored},
	// The flash stays busy: the restore cannot start either, and the erase
	// never touched the cells.
	{"EraseNeverFinishes", {"erase-stuck"}, -1, "Flash erase failed\r\nFlash erase sub sector failed\r\n",
	 Left::Untouched},
	{"FirstProgramRefused", {"program-error@1"}, -1, "Flash write failed\r\n", Left::Restored},
	{"ProgramRefusedMidway", {"program-error@300"}, -1, "Flash write failed\r\n", Left::Restored},
	{"ReadBackNeverFinishes", {"dma-stuck@3"}, -1, "Flash read failed\r\n", Left::Restored},
	{"SecondEraseRefused", {"erase-error@2"}, -1, "Flash erase sub sector failed\r\n", Left::Restored},
	// The restore's erase fails as well: one message, and the pattern stays.
	{"SecondEraseRefusedThenStuck", {"erase-error@2", "erase-stuck@3"}, -1, "Flash erase sub sector failed\r\n",
	 Left::Pattern},
	{"RestoreProgramRefused", {"program-error@600"}, -1, "Flash write original data failed\r\n",
	 Left::PartlyRestored},
	{"FirstByteNotProgrammed", {"program-bit@1"}, -1, "Flash data compare failed\r\n", Left::Restored, 0},
	// Program 33 carries bytes 256 to 263: only the second page differs.
	{"Byte256NotProgrammed", {"program-bit@33"}, -1, "Flash data compare failed\r\n", Left::Restored,
	 256},
};

INSTANTIATE_TEST_SUITE_P(Steps, OspiFlashFailure, ::testing::ValuesIn(kFailures),
			 [](const ::testing::TestParamInfo<Failure> &i) { return std::string(i.param.name); });

} // namespace
