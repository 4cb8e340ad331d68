// The flash command layer's geometry table: every device the board may
// carry, found by its identification, and an identification that names none.
#include <gtest/gtest.h>

#include "ospi_flash.h"

namespace {

// One expected row of the geometry table. The first test compares each member with its
// FlashConfigTable field, so a new member is checked only once it has an EXPECT there.
struct Row {
	uint32_t jedec, sectSize, numSect, pageSize, numPage, deviceSize, sectMask;
	uint8_t numDie;
};

// Order matters: row i is compared with FlashConfigTable[i] and with the index GetFCTIndex stores.
// For 0x2C5B1C, 0x20000 * 2048 and 256 * 0x100000 both give 0x10000000.
constexpr Row kRows[] = {
	{0x20BB18, 0x10000, 256, 256, 0x10000, 0x1000000, 0xFFFF0000, 1},
	{0x20BA18, 0x10000, 256, 256, 0x10000, 0x1000000, 0xFFFF0000, 1},
	{0x20BB19, 0x10000, 512, 256, 0x20000, 0x2000000, 0xFFFF0000, 1},
	{0x20BA19, 0x10000, 512, 256, 0x20000, 0x2000000, 0xFFFF0000, 1},
	{0x20BB20, 0x10000, 1024, 256, 0x40000, 0x4000000, 0xFFFF0000, 2},
	{0x20BA20, 0x10000, 1024, 256, 0x40000, 0x4000000, 0xFFFF0000, 2},
	{0x20BB21, 0x10000, 2048, 256, 0x80000, 0x8000000, 0xFFFF0000, 4},
	{0x20BA21, 0x10000, 2048, 256, 0x80000, 0x8000000, 0xFFFF0000, 4},
	{0x20BB22, 0x10000, 4096, 256, 0x100000, 0x10000000, 0xFFFF0000, 4},
	{0x20BA22, 0x10000, 4096, 256, 0x100000, 0x10000000, 0xFFFF0000, 4},
	{0x2C5B1C, 0x20000, 2048, 256, 0x100000, 0x10000000, 0xFFFE0000, 1},
};
// The loop below indexes both tables up to FLASH_CONFIG_ROWS, so a shorter kRows would be read
// past its end.
static_assert(sizeof kRows / sizeof kRows[0] == FLASH_CONFIG_ROWS, "one expected row per table row");

TEST(FlashGeometry, EveryRowIsFoundByItsIdentificationAndHoldsItsDevice)
{
	for (uint32_t i = 0; i < FLASH_CONFIG_ROWS; i++) {
		const Row &e = kRows[i];
		// No row has this index, so a lookup that returns 0 without storing one fails the next
		// check.
		uint32_t index = 0xDEAD;
		ASSERT_EQ(GetFCTIndex(e.jedec, &index), 0) << std::hex << e.jedec;
		EXPECT_EQ(index, i) << std::hex << e.jedec;

		const FlashInfo &r = FlashConfigTable[i];
		EXPECT_EQ(r.JedecId, e.jedec) << "row " << i;
		EXPECT_EQ(r.SectSize, e.sectSize) << "row " << i;
		EXPECT_EQ(r.NumSect, e.numSect) << "row " << i;
		EXPECT_EQ(r.PageSize, e.pageSize) << "row " << i;
		EXPECT_EQ(r.NumPage, e.numPage) << "row " << i;
		EXPECT_EQ(r.FlashDeviceSize, e.deviceSize) << "row " << i;
		EXPECT_EQ(r.SectMask, e.sectMask) << "row " << i;
		EXPECT_EQ(r.NumDie, e.numDie) << "row " << i;
		// The geometry is consistent with itself.
		EXPECT_EQ(uint64_t(r.SectSize) * r.NumSect, r.FlashDeviceSize) << "row " << i;
		// Multiplied in 64 bits, so a product past 32 bits cannot wrap round to a matching size.
		EXPECT_EQ(uint64_t(r.PageSize) * r.NumPage, r.FlashDeviceSize) << "row " << i;
		// For a power-of-two sector this clears the offset bits: 0x20000 - 1 is 0x1FFFF, inverted
		// 0xFFFE0000.
		EXPECT_EQ(r.SectMask, ~(r.SectSize - 1U)) << "row " << i;
	}
}

TEST(FlashGeometry, AnIdentificationOfNoRowIsRefusedAndStoresNothing)
{
	// Neighbours of real devices: another memory type, another capacity,
	// the manufacturer byte alone, bytes in the wrong order.
	for (uint32_t id : {0x010203U, 0x20BC21U, 0x20BB23U, 0x20BB17U, 0x2C5B1BU, 0x000020U, 0x21BB20U, 0xFFFFFFU, 0U}) {
		// Set afresh for each identification, so a store made by one cannot affect the check of
		// the next.
		uint32_t index = 0xDEAD;
		EXPECT_EQ(GetFCTIndex(id, &index), 1) << std::hex << id;
		EXPECT_EQ(index, 0xDEADU) << std::hex << id;
	}
}

} // namespace
