// The flash command layer's ready wait against the flag status error bits
// the flash raises when it refuses an erase or a program for protection or
// its supply (--flash-fault protect-error, supply-error): the operation
// fails, the bit is read, cleared with CLEAR FLAG STATUS, the cells are
// unchanged, and the same operation then succeeds.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/board.h"
#include "ospi/ospi_part.h"
#include "ospi_flash.h"

namespace {

struct ErrorCase {
	const char *name;
	const char *fault;   // --flash-fault
	bool erase;          // the operation: an erase or a program
	uint8_t bit;         // the flag status error bit
};

void PrintTo(const ErrorCase &c, std::ostream *os)
{
	*os << c.name;
}

class FlashErrorBit : public ::testing::TestWithParam<ErrorCase> {
protected:
	static sim::Config withFault(const char *fault)
	{
		sim::Config c;
		c.set("flash-fault", fault);
		return c;
	}

	FlashErrorBit() : board(withFault(GetParam().fault)) {}

	// Brought up as the flash test does it, identified and in 4-byte
	// addressing; the sub-sector at 0 holds something that is not erased
	// except its first page, which the program case writes.
	void SetUp() override
	{
		for (uint32_t a = 0x100; a < 0x1000; a++)
			flash().poke(a, static_cast<uint8_t>(a & 0x7F));
		ASSERT_EQ(KOspiPso_CfgInitialize(&ospi, KOspiPso_LookupConfig(0)), KST_SUCCESS);
		ASSERT_EQ(KOspiPso_DeviceReset(KOSPIPSO_HWPIN_RESET), KST_SUCCESS);
		ASSERT_EQ(KOspiPso_SetOptions(&ospi, KOSPIPSO_IDAC_EN_OPTION), KST_SUCCESS);
		ASSERT_EQ(KOspiPso_SetClkPrescaler(&ospi, KOSPIPSO_CLK_PRESCALE_12), KST_SUCCESS);
		ASSERT_EQ(KOspiPso_SelectFlash(&ospi, KOSPIPSO_SELECT_FLASH_CS0), KST_SUCCESS);
		ASSERT_EQ(FlashReadID(&ospi), KST_SUCCESS);
		ASSERT_EQ(FlashEnterExit4BAddMode(&ospi, ENTER_4B_ADDR_MODE), KST_SUCCESS);
		ASSERT_EQ(flash().erases() + flash().programs(), 0U);
	}

	sim::NorFlash &flash() { return board.part<sim::OspiPart>()->flash(); }
	const std::vector<sim::OspiController::Transaction> &log() { return board.part<sim::OspiPart>()->controller().log(); }
	std::vector<uint8_t> cells()
	{
		flash().settle(board.clock.now());
		std::vector<uint8_t> out;
		for (uint32_t a = 0; a < 0x1000; a++)
			out.push_back(flash().peek(a));
		return out;
	}
	int operation()
	{
		return GetParam().erase ? FlashErase(&ospi, 0x0, 0x1000) : FlashWrite(&ospi, 0x0, data, sizeof data);
	}

	sim::Board board;
	KOspiPso ospi = {};
	uint8_t data[16] = {0x10, 0x21, 0x32, 0x43, 0x54, 0x65, 0x76, 0x07, 0x18, 0x29, 0x3A, 0x4B, 0x5C, 0x6D, 0x7E, 0x0F};
};

TEST_P(FlashErrorBit, FailsTheOperationAndIsClearedForTheNext)
{
	const ErrorCase &c = GetParam();
	const std::vector<uint8_t> before = cells();
	const size_t mark = log().size();
	EXPECT_EQ(operation(), KST_FAILURE);

	// The ready wait read the flash ready with exactly this error bit, then
	// cleared it, and the operation went no further than its first command.
	std::vector<uint8_t> flagReads;
	size_t clears = 0, operations = 0;
	for (size_t i = mark; i < log().size(); i++) {
		const sim::OspiController::Transaction &t = log()[i];
		if (t.cmd.opcode == READ_FLAG_STATUS_CMD)
			flagReads.push_back(t.in.at(0));
		clears += t.cmd.opcode == CLEAR_FLAG_STATUS_CMD ? 1 : 0;
		operations += t.cmd.opcode == (c.erase ? SUB_SEC_ERASE_CMD_4B : WRITE_CMD_4B) ? 1 : 0;
	}
	ASSERT_FALSE(flagReads.empty());
	EXPECT_EQ(flagReads.back(), FLAG_STATUS_READY | c.bit | 0x01) << "ready, the error bit, 4-byte addressing";
	EXPECT_EQ(clears, 1U);
	EXPECT_EQ(operations, 1U);
	EXPECT_EQ(flash().flagStatus(board.clock.now()) & FLAG_STATUS_ERRORS, 0U);
	EXPECT_EQ(cells(), before) << "a refused operation changed the cells";

	// Only the first operation was faulted: the same one again succeeds.
	ASSERT_EQ(operation(), KST_SUCCESS);
	const std::vector<uint8_t> after = cells();
	if (c.erase) {
		EXPECT_EQ(after, std::vector<uint8_t>(0x1000, 0xFF));
	} else {
		EXPECT_EQ(std::vector<uint8_t>(after.begin(), after.begin() + sizeof data),
			  std::vector<uint8_t>(data, data + sizeof data));
	}
}

INSTANTIATE_TEST_SUITE_P(
	ProtectionAndSupply, FlashErrorBit,
	::testing::Values(ErrorCase{"EraseProtected", "protect-error@1", true, FLAG_STATUS_PROTECTION_ERROR},
			  ErrorCase{"ProgramProtected", "protect-error@1", false, FLAG_STATUS_PROTECTION_ERROR},
			  ErrorCase{"EraseWithoutSupply", "supply-error@1", true, FLAG_STATUS_VPP_ERROR},
			  ErrorCase{"ProgramWithoutSupply", "supply-error@1", false, FLAG_STATUS_VPP_ERROR}),
	[](const ::testing::TestParamInfo<ErrorCase> &i) { return std::string(i.param.name); });

} // namespace
