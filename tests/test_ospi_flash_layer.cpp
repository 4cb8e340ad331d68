// The flash command layer against the emulated controller and flash: which
// sub-sectors an erase range takes, how a program is cut into commands and
// the pauses it makes in board time, and a ready wait that sees the flash
// refuse an erase or a program.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/board.h"
#include "ospi/ospi_part.h"
#include "ospi_flash.h"

namespace {

using Addrs = std::vector<uint32_t>;

// The controller brought up as the flash test does it, the flash
// identified and in 4-byte addressing, with every byte of its first 64 KiB
// holding something that is not erased.
class FlashLayer : public ::testing::Test {
protected:
	explicit FlashLayer(const sim::Config &c = sim::Config()) : board(c) {}

	void SetUp() override
	{
		for (uint32_t a = 0; a < kFilled; a++)
			flash().poke(a, filler(a));
		ASSERT_EQ(KOspiPso_CfgInitialize(&ospi, KOspiPso_LookupConfig(0)), KST_SUCCESS);
		ASSERT_EQ(KOspiPso_DeviceReset(KOSPIPSO_HWPIN_RESET), KST_SUCCESS);
		KOspiPso_SetOptions(&ospi, KOSPIPSO_IDAC_EN_OPTION);
		KOspiPso_SetClkPrescaler(&ospi, KOSPIPSO_CLK_PRESCALE_12);
		KOspiPso_SelectFlash(&ospi, KOSPIPSO_SELECT_FLASH_CS0);
		ASSERT_EQ(FlashReadID(&ospi), KST_SUCCESS);
		ASSERT_EQ(FlashEnterExit4BAddMode(&ospi, ENTER_4B_ADDR_MODE), KST_SUCCESS);
		ASSERT_TRUE(flash().fourByteMode());
		mark = part().controller().log().size();
	}

	static constexpr uint32_t kFilled = 0x10000;
	static uint8_t filler(uint32_t a) { return static_cast<uint8_t>(a * 13U + (a >> 12) + 1U) & 0x7F; }

	sim::OspiPart &part() { return *board.part<sim::OspiPart>(); }
	sim::NorFlash &flash() { return part().flash(); }
	uint8_t at(uint32_t a)
	{
		flash().settle(board.clock.now());
		return flash().peek(a);
	}

	// Commands with this opcode since SetUp, with their addresses and data.
	std::vector<const sim::WireCommand *> sent(uint8_t opcode)
	{
		std::vector<const sim::WireCommand *> out;
		const auto &log = part().controller().log();
		for (size_t i = mark; i < log.size(); i++)
			if (log[i].cmd.opcode == opcode)
				out.push_back(&log[i].cmd);
		return out;
	}
	Addrs addresses(uint8_t opcode)
	{
		Addrs a;
		for (const sim::WireCommand *c : sent(opcode))
			a.push_back(c->addr);
		return a;
	}

	sim::Board board;
	KOspiPso ospi = {};
	size_t mark = 0;
};

// Identification on a board whose flash answers id: what it printed.
std::string identify(const std::string &id, KOspiPso &ospi, int &status)
{
	sim::Config c;
	c.set("flash-id", id);
	sim::Board board(c);
	ospi = {};
	KOspiPso_CfgInitialize(&ospi, KOspiPso_LookupConfig(0));
	KOspiPso_DeviceReset(KOSPIPSO_HWPIN_RESET);
	KOspiPso_SetOptions(&ospi, KOSPIPSO_IDAC_EN_OPTION);
	KOspiPso_SetClkPrescaler(&ospi, KOSPIPSO_CLK_PRESCALE_12);
	KOspiPso_SelectFlash(&ospi, KOSPIPSO_SELECT_FLASH_CS0);
	status = FlashReadID(&ospi);
	return board.dcc.transcript();
}

TEST(FlashIdentification, PrintsEightBytesPicksTheRowAndKeepsTheFirstFourForTuning)
{
	const struct {
		const char *id;
		int status;
		uint32_t row;   // FCTIndex afterwards
		uint32_t deviceIdData;
		const char *printed;
	} cases[] = {
		{"0x20,0xBB,0x21,0x10", KST_SUCCESS, 6, 0x1021BB20, "FlashID = 0x20 0xBB 0x21 0x10 0x0 0x0 0x0 0x0 \n\r"},
		{"0x2C,0x5B,0x1C,0x10,0x41,0,0,0", KST_SUCCESS, 10, 0x101C5B2C,
		 "FlashID = 0x2C 0x5B 0x1C 0x10 0x41 0x0 0x0 0x0 \n\r"},
		// Not in the table: printed, refused, the row found before kept.
		{"1,2,3,4,5,6,7,0xFF", KST_FAILURE, 10, 0x04030201, "FlashID = 0x1 0x2 0x3 0x4 0x5 0x6 0x7 0xFF \n\r"},
		{"0x20,0xBA,0x18", KST_SUCCESS, 1, 0x0018BA20, "FlashID = 0x20 0xBA 0x18 0x0 0x0 0x0 0x0 0x0 \n\r"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.id);
		KOspiPso ospi;
		int status = -1;
		EXPECT_EQ(identify(c.id, ospi, status), c.printed);
		EXPECT_EQ(status, c.status);
		EXPECT_EQ(FCTIndex, c.row);
		EXPECT_EQ(ospi.DeviceIdData, c.deviceIdData);
	}
}

TEST_F(FlashLayer, EraseTakesEverySubSectorTheRangeTouchesAndNoOther)
{
	const struct {
		uint32_t address, count;
		Addrs erased;
	} cases[] = {
		{0x0, 256, {0x0}},
		{0x0, 4096, {0x0}},
		{0x0, 0, {}},
		{0x1FFF, 1, {0x1000}},
		{0xFFF, 2, {0x0, 0x1000}},
		{0x1800, 0x2000, {0x1000, 0x2000, 0x3000}},
		{0x4000, 0x5000, {0x4000, 0x5000, 0x6000, 0x7000, 0x8000}},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(testing::Message() << std::hex << "erase 0x" << c.address << " + 0x" << c.count);
		for (uint32_t a = 0; a < kFilled; a++)
			flash().poke(a, filler(a));
		mark = part().controller().log().size();

		ASSERT_EQ(FlashErase(&ospi, c.address, c.count), KST_SUCCESS);
		EXPECT_EQ(addresses(SUB_SEC_ERASE_CMD_4B), c.erased);
		for (const sim::WireCommand *e : sent(SUB_SEC_ERASE_CMD_4B))
			EXPECT_EQ(e->addrBytes, 4U);
		// Each erase has its own write enable.
		EXPECT_EQ(sent(WRITE_ENABLE_CMD).size(), c.erased.size());
		for (uint32_t a = 0; a < kFilled; a += 0x100) {
			const uint32_t sub = a & ~0xFFFU;
			bool erased = false;
			for (uint32_t e : c.erased)
				erased |= e == sub;
			ASSERT_EQ(at(a), erased ? 0xFF : filler(a)) << std::hex << "at 0x" << a;
		}
	}
}

TEST_F(FlashLayer, ProgramCutsAtPageEndsAndCarriesARemainder)
{
	std::vector<uint8_t> data(64);
	for (size_t i = 0; i < data.size(); i++)
		data[i] = static_cast<uint8_t>(0x80 | i);
	const struct {
		uint32_t address, count;
		Addrs commands;
		std::vector<unsigned> sizes;
	} cases[] = {
		{0x2100, 16, {0x2100, 0x2108}, {8, 8}},
		{0x3000, 13, {0x3000, 0x3008}, {8, 5}},
		{0x40FC, 13, {0x40FC, 0x4100, 0x4108}, {4, 8, 1}},
		{0x51FF, 2, {0x51FF, 0x5200}, {1, 1}},
		{0x6100, 0, {}, {}},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(testing::Message() << std::hex << "program 0x" << c.address << " + " << std::dec << c.count);
		ASSERT_EQ(FlashErase(&ospi, c.address, c.count + 8), KST_SUCCESS);
		mark = part().controller().log().size();

		ASSERT_EQ(FlashWrite(&ospi, c.address, data.data(), c.count), KST_SUCCESS);
		EXPECT_EQ(addresses(WRITE_CMD_4B), c.commands);
		std::vector<unsigned> sizes;
		for (const sim::WireCommand *p : sent(WRITE_CMD_4B))
			sizes.push_back(static_cast<unsigned>(p->out.size()));
		EXPECT_EQ(sizes, c.sizes);
		EXPECT_EQ(sent(WRITE_ENABLE_CMD).size(), c.commands.size());
		// Every byte where it belongs, nothing wrapped to a page start,
		// the bytes either side still erased.
		for (uint32_t i = 0; i < c.count; i++)
			ASSERT_EQ(at(c.address + i), data[i]) << "byte " << i;
		EXPECT_EQ(at(c.address - 1), 0xFF);
		EXPECT_EQ(at(c.address + c.count), 0xFF);
	}
}

class FlashLayerRefused : public FlashLayer {
protected:
	static sim::Config faults()
	{
		sim::Config c;
		c.set("flash-fault", "erase-error@1");
		c.set("flash-fault", "program-error@1");
		return c;
	}
	FlashLayerRefused() : FlashLayer(faults()) {}
};

TEST_F(FlashLayerRefused, RefusedEraseOrProgramFailsAndTheNextOneStartsClean)
{
	// The flash ends the refused erase ready, with its erase error bit.
	EXPECT_EQ(FlashErase(&ospi, 0x0, 0x2000), KST_FAILURE);
	EXPECT_EQ(addresses(SUB_SEC_ERASE_CMD_4B), Addrs{0x0});   // stops at the first
	EXPECT_EQ(sent(CLEAR_FLAG_STATUS_CMD).size(), 1U);
	EXPECT_EQ(flash().flagStatus(board.clock.now()) & FLAG_STATUS_ERRORS, 0U);
	EXPECT_EQ(at(0x0), filler(0x0));

	// The error bits were cleared, so the next erase is judged on its own.
	EXPECT_EQ(FlashErase(&ospi, 0x0, 0x1000), KST_SUCCESS);
	EXPECT_EQ(at(0x0), 0xFF);

	uint8_t data[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
	mark = part().controller().log().size();
	EXPECT_EQ(FlashWrite(&ospi, 0x0, data, sizeof data), KST_FAILURE);
	EXPECT_EQ(addresses(WRITE_CMD_4B), Addrs{0x0});
	EXPECT_EQ(sent(CLEAR_FLAG_STATUS_CMD).size(), 1U);
	EXPECT_EQ(at(0x0), 0xFF);
	EXPECT_EQ(FlashWrite(&ospi, 0x0, data, sizeof data), KST_SUCCESS);
	for (uint32_t i = 0; i < sizeof data; i++)
		EXPECT_EQ(at(i), data[i]);
}

// The pauses a program makes in board time, measured on the commands' times
// on the wire against what the driver itself takes between two commands sent
// back to back: 100 us more from each page program to its first flag status
// poll, 1 us more between polls, and 100 us more from each chunk's ready
// poll to the next chunk's write enable (after the last, to the program's
// return).
TEST_F(FlashLayer, ProgramPausesAfterEachCommandBetweenPollsAndAfterEachChunk)
{
	using T = sim::OspiController::Transaction;
	const std::vector<T> &log = part().controller().log();
	const uint64_t us100 = sim::secondsToTicks(100e-6), us1 = sim::secondsToTicks(1e-6);
	uint8_t data[24];
	for (uint32_t i = 0; i < sizeof data; i++)
		data[i] = static_cast<uint8_t>(i);
	ASSERT_EQ(FlashErase(&ospi, 0x8000, sizeof data), KST_SUCCESS);

	// What the driver takes from one command's end to the next one's start
	// when the layer sends them back to back: a write enable, a poll, a
	// write enable, two polls (identical commands in a row are one entry of
	// the log), and from the last poll's end to the return.
	const size_t at = log.size();
	ASSERT_EQ(WriteEnable(&ospi), KST_SUCCESS);
	ASSERT_EQ(GetFlashStatus(&ospi), KST_SUCCESS);
	ASSERT_EQ(WriteEnable(&ospi), KST_SUCCESS);
	ASSERT_EQ(GetFlashStatus(&ospi), KST_SUCCESS);
	ASSERT_EQ(GetFlashStatus(&ospi), KST_SUCCESS);
	const uint64_t pollToReturn = board.clock.now() - log.back().end;
	ASSERT_EQ(log.size(), at + 4);
	ASSERT_EQ(log[at + 3].repeat, 2U);
	const uint64_t commandToPoll = log[at + 1].start - log[at].end;
	const uint64_t pollToCommand = log[at + 2].start - log[at + 1].end;
	const T &twoPolls = log[at + 3];
	const uint64_t pollToPoll = (twoPolls.lastStart - twoPolls.start) - (twoPolls.end - twoPolls.lastStart);

	const size_t from = log.size();
	ASSERT_EQ(FlashWrite(&ospi, 0x8000, data, sizeof data), KST_SUCCESS);
	const uint64_t returned = board.clock.now();

	std::vector<size_t> programs;
	for (size_t i = from; i < log.size(); i++)
		if (log[i].cmd.opcode == WRITE_CMD_4B)
			programs.push_back(i);
	ASSERT_EQ(programs.size(), 3U);

	for (size_t n = 0; n < programs.size(); n++) {
		SCOPED_TRACE(testing::Message() << "chunk " << n);
		const T &p = log[programs[n]];
		// The polls that follow it: runs of identical answers, the last ready.
		size_t last = programs[n] + 1;
		uint64_t polls = 0;
		for (size_t k = last; k < log.size() && log[k].cmd.opcode == READ_FLAG_STATUS_CMD; k++) {
			const T &q = log[k];
			polls += q.repeat;
			if (q.repeat > 1) {
				// Folded: evenly spaced polls of one length.
				EXPECT_GE((q.lastStart - q.start) / (q.repeat - 1) - (q.end - q.lastStart), pollToPoll + us1);
			}
			if (k > programs[n] + 1) {
				EXPECT_GE(q.start, log[k - 1].end + pollToPoll + us1);
			}
			last = k;
		}
		const T &ready = log[last];
		ASSERT_EQ(ready.cmd.opcode, READ_FLAG_STATUS_CMD);
		ASSERT_TRUE((ready.in.at(0) & FLAG_STATUS_READY) != 0);
		// The flash is still busy at the first poll, so the polls' pauses show.
		ASSERT_GE(polls, 3U);

		EXPECT_GE(log[programs[n] + 1].start, p.end + commandToPoll + us100);
		if (n + 1 < programs.size()) {
			const T &enable = log[last + 1];
			ASSERT_EQ(enable.cmd.opcode, WRITE_ENABLE_CMD);
			EXPECT_GE(enable.start, ready.end + pollToCommand + us100);
		} else {
			EXPECT_EQ(last + 1, log.size());
			EXPECT_GE(returned, ready.end + pollToReturn + us100);
		}
	}
}

} // namespace
