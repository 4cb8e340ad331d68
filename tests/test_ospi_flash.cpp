// The OSPI flash test through main: the system controller asks for row 4,
// the emulated controller and serial NOR flash answer. What the console
// shows, which commands reached the flash in which order, and what the
// tested sub-sector holds afterwards (in the flash and in the run's
// report), for a passing run, a second run in the same power-on, a fault
// at every step that can fail and in either attempt of the restore of the
// previous contents, a flash that never becomes ready, one still busy
// when a step fails, and the ready wait's bound in board time.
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

const std::string kReadSubSector = "CC @00000000 d16 1-8-8 <4096";

// The configuration the test sets (0xFF, read back) and 4-byte addressing.
const std::vector<std::string> kSetUp = {"06", "81 @000000 >FF", "85 @000000 d8 <4", "06", "B7", "70"};

// The sub-sector erased, programmed with data in 8-byte commands and read
// back.
std::vector<std::string> eraseProgramRead(const std::vector<uint8_t> &data)
{
	std::vector<std::string> c = {"06", "21 @00000000", "70"};
	char addr[16];
	for (uint32_t a = 0; a < kSub; a += 8) {
		std::snprintf(addr, sizeof addr, " @%08X >", a);
		c.insert(c.end(), {"06", "12" + std::string(addr) + hexBytes(data, a, 8), "70"});
	}
	c.push_back(kReadSubSector);
	return c;
}

// The commands of one passing run: identification, set-up, the saving
// read, the pattern's erase, program and read-back, then the previous
// contents' erase, program and read-back.
std::vector<std::string> passingRun()
{
	std::vector<std::string> c = {"9F <8"};
	c.insert(c.end(), kSetUp.begin(), kSetUp.end());
	c.push_back(kReadSubSector);
	for (const std::vector<uint8_t> &data : {image(pattern), image(previous)}) {
		const std::vector<std::string> part = eraseProgramRead(data);
		c.insert(c.end(), part.begin(), part.end());
	}
	return c;
}

// The data of each read of the whole sub-sector, in order.
std::vector<std::vector<uint8_t>> subSectorReads(const sim::OspiPart &ospi)
{
	std::vector<std::vector<uint8_t>> r;
	for (const sim::OspiController::Transaction &t : ospi.controller().log())
		if (t.cmd.opcode == READ_CMD_OCTAL_IO_4B && t.cmd.inBytes == kSub)
			r.push_back(t.in);
	return r;
}

// Pulses on the flash's reset line.
int resetPulses(const sim::OspiPart &ospi)
{
	int n = 0;
	for (const sim::OspiPart::ResetEdge &e : ospi.resetLine())
		n += e.high ? 0 : 1;
	return n;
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
	// The read-back that was judged is the pattern, all 4096 bytes; the one
	// after the restore, left in DataBuf, the previous contents.
	const std::vector<std::vector<uint8_t>> reads = subSectorReads(r.ospi);
	ASSERT_EQ(reads.size(), 3U);
	EXPECT_EQ(reads[0], image(previous));
	EXPECT_EQ(reads[1], image(pattern));
	EXPECT_EQ(reads[2], image(previous));
	EXPECT_EQ(std::vector<uint8_t>(DataBuf, DataBuf + kSub), image(previous));
	EXPECT_EQ(resetPulses(r.ospi), 1);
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

// The passing run's commands up to the flag status polls after the n-th
// command that starts with prefix (an erase "21", a program "12").
std::vector<std::string> upToPollsAfter(const std::vector<std::string> &run, const std::string &prefix, int n)
{
	for (size_t i = 0; i + 1 < run.size(); i++)
		if (run[i].compare(0, prefix.size(), prefix) == 0 && --n == 0)
			return std::vector<std::string>(run.begin(), run.begin() + static_cast<std::ptrdiff_t>(i + 2));
	ADD_FAILURE() << "no such command";
	return {};
}

// A flash that never ends an erase or a program answers only its status.
// Once the step's ready wait gives up, the restore's gives it the same
// bound again, all of it busy, before it pulses the reset line; it sends
// nothing in the 40 us the flash needs after the release, gives it the
// test's configuration and 4-byte addressing again and reads the range.
// The aborted erase of the test left the range as it was (the emulated
// flash's cells stay as they were), so it is left alone; the aborted
// program of the restore's first attempt left it partly restored, so the
// second attempt rewrites it.
TEST(OspiFlash, StuckFlashIsResetAndSetUpAgainBeforeTheRestore)
{
	const struct {
		const char *fault;
		const char *stuckCommand;   // prefix of the command the flash never ends
		int nth;                    // which of them in the passing run
		std::string messages;
		bool rewritten;             // the read after the reset found the range changed
	} cases[] = {
		{"erase-stuck@1", "21", 1, "Flash erase failed\r\n", false},
		{"program-stuck@600", "12", 600, "Flash write original data failed\r\n", true},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.fault);
		sim::Config config;
		config.set("flash-fault", c.fault);
		FlashRun r(config);
		const sim::RunOutcome out = r.run();
		ASSERT_EQ(out.reason, sim::StopReason::Completed) << out.message;
		EXPECT_EQ(r.s.board().controller.finalCompletion()->word, 0x80000100U);
		EXPECT_EQ(r.s.console(), r.consoleFor(kIdLine + c.messages, false));

		std::vector<std::string> want = upToPollsAfter(passingRun(), c.stuckCommand, c.nth);
		want.insert(want.end(), kSetUp.begin(), kSetUp.end());
		want.push_back(kReadSubSector);
		if (c.rewritten) {
			const std::vector<std::string> restore = eraseProgramRead(image(previous));
			want.insert(want.end(), restore.begin(), restore.end());
		}
		expectCommands(wire(r.ospi).commands, want);
		EXPECT_EQ(r.ospi.flash().programs(), c.rewritten ? 1112U : 0U);

		// The power-on reset, then the one that frees the flash.
		const std::vector<sim::OspiPart::ResetEdge> &edges = r.ospi.resetLine();
		ASSERT_EQ(edges.size(), 4U);
		EXPECT_FALSE(edges[2].high);
		EXPECT_TRUE(edges[3].high);
		EXPECT_GE(edges[3].tick - edges[2].tick, sim::NorFlash::kResetPulseTicks);

		const std::vector<sim::OspiController::Transaction> &log = r.ospi.controller().log();
		size_t next = 0;
		while (next < log.size() && log[next].start < edges[2].tick)
			next++;
		ASSERT_GT(next, 0U);
		ASSERT_LT(next, log.size());
		// Before the reset: the step's ready wait and the restore's, each to
		// its bound, all busy; after it, nothing until the flash listens.
		const sim::OspiController::Transaction &busy = log[next - 1];
		EXPECT_EQ(busy.cmd.opcode, READ_FLAG_STATUS_CMD);
		EXPECT_EQ(busy.in.at(0) & FLAG_STATUS_READY, 0);
		EXPECT_EQ(busy.repeat, 2U * MAX_DELAY_CNT);
		EXPECT_LE(busy.end, edges[2].tick);
		EXPECT_EQ(log[next].cmd.opcode, WRITE_ENABLE_CMD);
		EXPECT_GE(log[next].start, edges[3].tick + sim::NorFlash::kResetRecoveryTicks);

		EXPECT_EQ(r.contents(0), image(previous));
		EXPECT_TRUE(r.ospi.flash().fourByteMode());
		EXPECT_EQ(r.ospi.flash().configReg(0), 0xFF);
	}
}

// The tested sub-sector as the run's report (JSON ospi.subsector) gives it.
struct SubSectorReport {
	bool equal = false;
	size_t differing = 0;
};

SubSectorReport subSectorReport(const sim::OspiPart &ospi)
{
	sim::Report report;
	ospi.report(report);
	SubSectorReport out;
	for (const auto &[key, json] : report.json) {
		if (key != "ospi")
			continue;
		const size_t sub = json.find("\"subsector\":{");
		const size_t equal = json.find("\"equal\":", sub);
		const size_t diffs = json.find("\"differing_bytes\":", sub);
		EXPECT_NE(sub, std::string::npos);
		EXPECT_NE(equal, std::string::npos);
		EXPECT_NE(diffs, std::string::npos);
		if (sub == std::string::npos || equal == std::string::npos || diffs == std::string::npos)
			break;
		out.equal = json.compare(equal + 8, 4, "true") == 0;
		out.differing = std::stoul(json.substr(diffs + 18));
	}
	return out;
}

size_t differing(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b)
{
	size_t n = 0;
	for (size_t i = 0; i < a.size() && i < b.size(); i++)
		n += a[i] != b[i] ? 1 : 0;
	return n;
}

// A command the driver reports failed while the flash acts on it: the
// controller's idle bit stays low just after the command has gone out,
// longer than the driver waits for it (10,000 reads 1 us apart, some
// 12.7 ms). The test's erase, taken, keeps the flash busy for 50 ms: the
// restore's ready wait finds it busy and waits the erase out instead of
// resetting it; the range it then reads is erased, so it is rewritten. The
// test's first program, refused, leaves its error bit set with nobody to
// clear it: the restore clears it, so its own erase is not taken for failed.
TEST(OspiFlash, FlashAtACommandReportedFailedIsWaitedForNotReset)
{
	const struct {
		const char *what;
		const char *fault;       // --flash-fault, or nullptr
		uint8_t opcode;          // the command whose report fails, the first of its kind
		std::string message;
		uint8_t firstStatus;     // the restore's first flag status read
	} cases[] = {
		{"erase taken", nullptr, SUB_SEC_ERASE_CMD_4B, "Flash erase failed\r\n", 0x01},
		{"program refused", "program-error@1", WRITE_CMD_4B, "Flash write failed\r\n",
		 FLAG_STATUS_READY | FLAG_STATUS_PROGRAM_ERROR | 0x01},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		sim::Config config;
		if (c.fault != nullptr)
			config.set("flash-fault", c.fault);
		uint64_t sent = 0;   // the end of the command on the wire
		{
			FlashRun ref(config);
			ref.run();
			for (const sim::OspiController::Transaction &t : ref.ospi.controller().log())
				if (t.cmd.opcode == c.opcode) {
					sent = t.end;
					break;
				}
			ASSERT_NE(sent, 0U);
		}
		// Back before the restore's first command has waited its own bound
		// for the idle bit.
		const uint64_t idleLowFor = sim::microsToTicks(19000);

		FlashRun r(config);
		sim::OspiController &ctrl = r.ospi.controller();
		r.s.board().clock.at(sent, [&ctrl] { ctrl.faults.neverIdle = true; });
		r.s.board().clock.at(sent + idleLowFor, [&ctrl] { ctrl.faults.neverIdle = false; });
		const sim::RunOutcome out = r.run();
		ASSERT_EQ(out.reason, sim::StopReason::Completed) << out.message;
		EXPECT_EQ(r.s.board().controller.finalCompletion()->word, 0x80000100U);
		EXPECT_EQ(r.s.console(), r.consoleFor(kIdLine + c.message, false));
		EXPECT_EQ(resetPulses(r.ospi), 1) << "the flash was reset";

		// After the command: the restore's ready wait, then (after an error)
		// the clear, then the range's read, which found it erased.
		const std::vector<sim::OspiController::Transaction> &log = ctrl.log();
		size_t at = 0;
		while (at < log.size() && log[at].cmd.opcode != c.opcode)
			at++;
		ASSERT_LT(at + 3, log.size());
		const sim::OspiController::Transaction &first = log[at + 1];
		EXPECT_EQ(first.cmd.opcode, READ_FLAG_STATUS_CMD);
		EXPECT_GE(first.start, sent + idleLowFor);
		EXPECT_EQ(first.in.at(0), c.firstStatus);
		size_t next = at + 2;
		if ((c.firstStatus & FLAG_STATUS_READY) == 0) {
			const sim::OspiController::Transaction &ready = log[next++];
			EXPECT_EQ(ready.cmd.opcode, READ_FLAG_STATUS_CMD);
			EXPECT_EQ(ready.in.at(0), FLAG_STATUS_READY | 0x01);
		} else {
			EXPECT_EQ(log[next++].cmd.opcode, CLEAR_FLAG_STATUS_CMD);
		}
		ASSERT_LT(next, log.size());
		EXPECT_EQ(describe(log[next].cmd), kReadSubSector);
		EXPECT_EQ(log[next].in, std::vector<uint8_t>(kSub, 0xFF));

		EXPECT_EQ(r.ospi.flash().erases(), 2U);
		EXPECT_EQ(r.contents(0), image(previous));
		EXPECT_TRUE(subSectorReport(r.ospi).equal);
		EXPECT_TRUE(r.ospi.flash().fourByteMode());
	}
}

// What a failed run leaves in the tested sub-sector.
enum class Left {
	Untouched,        // never erased or programmed: left alone
	Restored,         // erased and programmed with the saved contents
	PartlyRestored,   // the restore's program stopped at byte 696
	Pattern,          // the restore's erase failed: the test pattern stays
	Erased,           // the test erased it, and no attempt of the restore got further
};

struct Failure {
	const char *name;
	std::vector<std::string> flashFaults;   // --flash-fault values
	// The controller's STIG engine stops completing commands just before
	// this command of the passing run (-1: never).
	int stallBeforeCommand;
	std::string messages;
	Left left;
	int resets;                   // pulses on the flash's reset line: 1 + one per reset to restore
	int readBackDiffersAt = -1;   // the one byte of the judged read-back not the pattern
	int leftDiffersAt = -1;       // the one byte of what is left not as Left says
	bool unverified = false;      // the last attempt's read-back could not be made
};

// The 4-byte mode switch (B7) in the passing run's commands.
constexpr int kEnter4Byte = 5;

const std::string kRestoreMessages[] = {"Flash erase sub sector failed\r\n", "Flash write original data failed\r\n"};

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
	EXPECT_EQ(resetPulses(r.ospi), f.resets);

	std::vector<uint8_t> want = f.left == Left::Pattern ? image(pattern) : image(previous);
	if (f.left == Left::PartlyRestored)
		for (uint32_t i = 696; i < kSub; i++)
			want[i] = 0xFF;
	if (f.left == Left::Erased)
		want.assign(kSub, 0xFF);
	const std::vector<uint8_t> left = r.contents(0);
	if (f.leftDiffersAt >= 0) {
		EXPECT_NE(left[f.leftDiffersAt], want[f.leftDiffersAt]);
		want[f.leftDiffersAt] = left[f.leftDiffersAt];
	}
	EXPECT_EQ(left, want);
	EXPECT_EQ(r.contents(kSub), image(previous, kSub));
	// The restore's lines tell the user what the sub-sector holds: fewer
	// than two when its previous contents are there, two (both attempts
	// failed) when they are lost or, the last read-back not made, not
	// verified.
	int restoreLines = 0;
	for (const std::string &m : kRestoreMessages)
		for (size_t at = f.messages.find(m); at != std::string::npos; at = f.messages.find(m, at + 1))
			restoreLines++;
	EXPECT_EQ(restoreLines == 2, left != image(previous) || f.unverified) << restoreLines << " lines of the restore";
	EXPECT_LE(restoreLines, 2);
	// The report's account of the sub-sector says the same.
	const SubSectorReport report = subSectorReport(r.ospi);
	EXPECT_EQ(report.equal, left == image(previous));
	EXPECT_EQ(report.differing, differing(left, image(previous)));
	if (f.readBackDiffersAt >= 0) {
		const std::vector<std::vector<uint8_t>> reads = subSectorReads(r.ospi);
		ASSERT_GE(reads.size(), 2U);
		std::vector<uint8_t> judged = image(pattern);
		EXPECT_NE(reads[1][f.readBackDiffersAt], judged[f.readBackDiffersAt]);
		judged[f.readBackDiffersAt] = reads[1][f.readBackDiffersAt];
		EXPECT_EQ(reads[1], judged);
	}
	if (f.left == Left::Untouched) {
		EXPECT_EQ(r.ospi.flash().programs(), 0U);
		EXPECT_LE(r.ospi.flash().erases(), 1U) << "an erase besides the test's own";
	}
}

// Operations counted from the power-on: erase 1 is the test's, each
// restore that rewrites the range then erases once; programs 1-512 carry
// the pattern, each rewrite then programs 512 more from where the last
// program stopped (its 88th carries bytes 696-703: program 600 in the
// restore after the read-back). DMA transfers: 1 the configuration
// read-back, 2 the saving read, 3 the pattern's read-back; after a failed
// step each attempt of the restore reads the range first, and a rewrite
// reads it back. The passing path's first attempt takes the pattern's
// read-back for what the range holds.
const Failure kFailures[] = {
	{"ConfigurationWriteDoesNotTake", {"config-bad"}, -1, "Flash set DDR mode failed\r\n", Left::Untouched, 1},
	{"FourByteModeCommandNeverCompletes", {}, kEnter4Byte, "Flash set 4-byte address mode failed\r\n",
	 Left::Untouched, 1},
	{"SavingReadNeverFinishes", {"dma-stuck@2"}, -1, "Flash read sub sector failed\r\n", Left::Untouched, 1},
	// The step changed nothing: the restore reads the range, finds its
	// previous contents and leaves it alone, so a fault waiting for the
	// restore's own erase or program never comes into play.
	{"EraseRefused", {"erase-error"}, -1, "Flash erase failed\r\n", Left::Untouched, 1},
	{"SubSectorProtected", {"protect-error@1", "protect-error@2"}, -1, "Flash erase failed\r\n", Left::Untouched, 1},
	{"EraseRefusedAndTheRestoresProgramWouldBeToo", {"erase-error@1", "program-error@1"}, -1,
	 "Flash erase failed\r\n", Left::Untouched, 1},
	{"RestoreEraseStuckAfterRefusedErase", {"erase-error@1", "erase-stuck@2"}, -1, "Flash erase failed\r\n",
	 Left::Untouched, 1},
	// The flash stays busy: reset, set up again, and the range read. The
	// emulated flash's aborted erase leaves its cells as they were.
	{"EraseNeverFinishes", {"erase-stuck"}, -1, "Flash erase failed\r\n", Left::Untouched, 2},
	{"FirstProgramRefused", {"program-error@1"}, -1, "Flash write failed\r\n", Left::Restored, 1},
	{"ProgramRefusedMidway", {"program-error@300"}, -1, "Flash write failed\r\n", Left::Restored, 1},
	// The first attempt's first program refused too: the second puts the
	// contents back.
	{"ProgramRefusedTwice", {"program-error@1", "program-error@2"}, -1,
	 "Flash write failed\r\nFlash write original data failed\r\n", Left::Restored, 1},
	{"FirstProgramNeverFinishes", {"program-stuck@1"}, -1, "Flash write failed\r\n", Left::Restored, 2},
	{"ProgramNeverFinishesMidway", {"program-stuck@300"}, -1, "Flash write failed\r\n", Left::Restored, 2},
	{"ReadBackNeverFinishes", {"dma-stuck@3"}, -1, "Flash read failed\r\n", Left::Restored, 1},
	// The passing path's restore fails once: its message, and the second
	// attempt puts the contents back.
	{"SecondEraseRefused", {"erase-error@2"}, -1, "Flash erase sub sector failed\r\n", Left::Restored, 1},
	{"SecondEraseNeverFinishes", {"erase-stuck@2"}, -1, "Flash erase sub sector failed\r\n", Left::Restored, 2},
	// Both attempts fail: two messages, though the same text, and the
	// pattern stays.
	{"SecondEraseRefusedThenStuck", {"erase-error@2", "erase-stuck@3"}, -1,
	 "Flash erase sub sector failed\r\nFlash erase sub sector failed\r\n", Left::Pattern, 1},
	{"SecondEraseStuckThenStuckAgain", {"erase-stuck@2", "program-stuck@600"}, -1,
	 "Flash erase sub sector failed\r\nFlash write original data failed\r\n", Left::PartlyRestored, 2},
	{"RestoreProgramRefused", {"program-error@600"}, -1, "Flash write original data failed\r\n", Left::Restored,
	 1},
	{"RestoreProgramNeverFinishes", {"program-stuck@600"}, -1, "Flash write original data failed\r\n",
	 Left::Restored, 2},
	{"RestoreProgramNeverFinishesThenEraseStuck", {"program-stuck@600", "erase-stuck@3"}, -1,
	 "Flash write original data failed\r\nFlash erase sub sector failed\r\n", Left::PartlyRestored, 2},
	// The restore's read-back finds byte 696 with a bit still set, or never
	// finishes: a failed attempt, not a pass. The second attempt rewrites
	// the range, or finds the contents back and leaves it alone.
	{"RestoreLeavesABitSet", {"program-bit@600"}, -1, "Flash write original data failed\r\n", Left::Restored, 1},
	{"RestoreReadBackNeverFinishes", {"dma-stuck@4"}, -1, "Flash write original data failed\r\n", Left::Restored,
	 1},
	// Neither attempt's read-back can be made, nor the second's read of the
	// range before it: two lines, with the contents back but not verified.
	{"NoRestoreReadBackCanBeMade", {"dma-stuck@4", "dma-stuck@5", "dma-stuck@6"}, -1,
	 "Flash write original data failed\r\nFlash write original data failed\r\n", Left::Restored, 1, -1, -1, true},
	// Program 688 is the 88th of the second attempt.
	{"RestoreOnceMoreLeavesABitSet", {"program-error@600", "program-bit@688"}, -1,
	 "Flash write original data failed\r\nFlash write original data failed\r\n", Left::Restored, 1, -1, 696},
	// A failed restore outranks a failed comparison.
	{"ReadBackWrongAndRestoreReadBackNeverFinishes", {"program-bit@1", "dma-stuck@4"}, -1,
	 "Flash write original data failed\r\n", Left::Restored, 1, 0},
	// Restores after a failed step that fail themselves. Program 89 is the
	// 88th of the first attempt after a refused first program.
	{"RestoreAfterRefusedProgramLeavesABitSet", {"program-error@1", "program-bit@89"}, -1,
	 "Flash write failed\r\nFlash write original data failed\r\n", Left::Restored, 1},
	{"RestoreAfterRefusedProgramCannotReadBack", {"program-error@1", "dma-stuck@4"}, -1,
	 "Flash write failed\r\nFlash write original data failed\r\n", Left::Restored, 1},
	// A range that cannot be read is rewritten.
	{"RestoreAfterRefusedProgramCannotReadTheRange", {"program-error@1", "dma-stuck@3"}, -1,
	 "Flash write failed\r\n", Left::Restored, 1},
	{"RestoreEraseStuckAfterRefusedProgram", {"program-error@1", "erase-stuck@2"}, -1,
	 "Flash write failed\r\nFlash erase sub sector failed\r\n", Left::Restored, 2},
	{"RestoreErasesRefusedAfterRefusedProgram", {"program-error@1", "erase-error@2", "erase-error@3"}, -1,
	 "Flash write failed\r\nFlash erase sub sector failed\r\nFlash erase sub sector failed\r\n", Left::Erased,
	 1},
	// Stuck in the step, reset, stuck again in the first attempt, reset
	// again: the second attempt puts the contents back.
	{"RestoreEraseStuckAfterStuckProgram", {"program-stuck@1", "erase-stuck@2"}, -1,
	 "Flash write failed\r\nFlash erase sub sector failed\r\n", Left::Restored, 3},
	{"RestoreProgramStuckAfterStuckProgram", {"program-stuck@1", "program-stuck@2"}, -1,
	 "Flash write failed\r\nFlash write original data failed\r\n", Left::Restored, 3},
	// Reset, but the configuration does not take: the range is read all the
	// same, and left alone or rewritten.
	{"RecoverySetUpFails", {"erase-stuck@1", "config-bad@2"}, -1, "Flash erase failed\r\n", Left::Untouched, 2},
	{"RecoverySetUpFailsAndTheRangeIsRewritten", {"program-stuck@1", "config-bad@2"}, -1, "Flash write failed\r\n",
	 Left::Restored, 2},
	{"FirstByteNotProgrammed", {"program-bit@1"}, -1, "Flash data compare failed\r\n", Left::Restored, 1, 0},
	// Program 33 carries bytes 256 to 263: only the second page differs.
	{"Byte256NotProgrammed", {"program-bit@33"}, -1, "Flash data compare failed\r\n", Left::Restored, 1, 256},
};

INSTANTIATE_TEST_SUITE_P(Steps, OspiFlashFailure, ::testing::ValuesIn(kFailures),
			 [](const ::testing::TestParamInfo<Failure> &i) { return std::string(i.param.name); });

// The ready wait's bound in board time (1,000,000 flag status reads, some
// 4.2 s here): an erase busy for 3 s, every one of them, is waited out and
// the run passes, with no reset; the restore's first erase busy for 20 s
// outlasts the bound twice, the erase's own wait and the recovery's after
// it, so the flash is reset, and the second attempt finds the pattern
// there and puts the previous contents back. A bound ten times smaller
// fails the first case, one ten times larger waits the second out.
TEST(OspiFlash, ReadyWaitOutlastsASlowEraseAndResetsOneBusyLongerThanItsBound)
{
	constexpr double kWaitedOut = 3.0;   // seconds of busy the bound outlasts
	const struct {
		const char *what;
		int slowErase;      // which erase of the run is slow (counted from 1), 0 every one
		double seconds;     // its busy time
		std::string messages;
		int resets;         // pulses on the flash's reset line
		uint64_t erases;
	} cases[] = {
		{"every erase 3 s", 0, kWaitedOut, "", 1, 2},
		{"the restore's erase 20 s", 2, 20.0, "Flash erase sub sector failed\r\n", 2, 3},
	};
	const std::vector<std::string> passing = passingRun();
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		// A slow erase is given its busy time just before its command and
		// the usual one just after (the flash takes it when the command
		// ends), in the gaps where the passing run has them.
		uint64_t slowFrom = 0, slowUntil = 0;
		if (c.slowErase != 0) {
			int n = 0;
			size_t command = 0;
			while (command < passing.size() && !(passing[command].rfind("21 ", 0) == 0 && ++n == c.slowErase))
				command++;
			ASSERT_LT(command, passing.size());
			slowFrom = gapBefore(static_cast<int>(command));
			slowUntil = gapBefore(static_cast<int>(command) + 1);
		}
		sim::Config config;
		if (c.slowErase == 0)
			config.set("flash-erase-time", std::to_string(c.seconds));
		FlashRun r(config);
		sim::NorFlash &flash = r.ospi.flash();
		if (c.slowErase != 0) {
			const uint64_t usual = flash.eraseTicks();
			const uint64_t slow = sim::secondsToTicks(c.seconds);
			r.s.board().clock.at(slowFrom, [&flash, slow] { flash.setEraseTicks(slow); });
			r.s.board().clock.at(slowUntil, [&flash, usual] { flash.setEraseTicks(usual); });
		}
		const sim::RunOutcome out = r.run();
		ASSERT_EQ(out.reason, sim::StopReason::Completed) << out.message;
		const bool passed = c.messages.empty();
		EXPECT_EQ(r.s.board().controller.finalCompletion()->word, passed ? 0x80000000U : 0x80000100U);
		EXPECT_EQ(r.s.console(), r.consoleFor(kIdLine + c.messages, passed));
		EXPECT_EQ(resetPulses(r.ospi), c.resets);
		EXPECT_EQ(flash.erases(), c.erases);
		EXPECT_EQ(r.contents(0), image(previous));

		// The slow erase really kept the flash busy that long: its polls
		// span its busy time when waited out, and both waits before the
		// reset when not.
		const std::vector<sim::OspiController::Transaction> &log = r.ospi.controller().log();
		int n = 0;
		size_t erase = 0;
		while (erase < log.size() &&
		       !(log[erase].cmd.opcode == SUB_SEC_ERASE_CMD_4B && ++n == std::max(c.slowErase, 1)))
			erase++;
		ASSERT_LT(erase + 1, log.size());
		uint64_t busyUntil = log[erase].end;
		for (size_t k = erase + 1; k < log.size() && log[k].cmd.opcode == READ_FLAG_STATUS_CMD; k++)
			busyUntil = log[k].end;
		const double busy = sim::ticksToSeconds(busyUntil - log[erase].end);
		if (c.resets == 1) {
			EXPECT_GE(busy, c.seconds);
			EXPECT_LT(busy, c.seconds + 0.01);
		} else {
			const std::vector<sim::OspiPart::ResetEdge> &edges = r.ospi.resetLine();
			ASSERT_EQ(edges.size(), 4U);
			const double untilReset = sim::ticksToSeconds(edges[2].tick - log[erase].end);
			EXPECT_GE(untilReset, 2 * kWaitedOut);
			EXPECT_LT(untilReset, c.seconds);
		}
	}
}

} // namespace
