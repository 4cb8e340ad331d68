// The emulated I2C controller, multiplexer and EEPROM driven register by
// register: bus timing from the divisors, FIFO limits and status bits, hold,
// time-out, and the targets' protocol.
#include <gtest/gtest.h>

#include <vector>

#include "core/board.h"
#include "iic/iic_part.h"

namespace {

constexpr uint32_t CR = 0x00, SR = 0x04, ADDR = 0x08, DATA = 0x0C, ISR = 0x10, TS = 0x14, TO = 0x1C;
constexpr uint32_t MASTER_TX = 0x4E, MASTER_RX = 0x4F, HOLD = 0x10;
constexpr uint32_t COMP = 0x1, NACK = 0x4, TO_BIT = 0x8, TX_OVR = 0x40, RX_UNF = 0x80;
constexpr uint32_t BA = 0x100, TXDV = 0x40, RXDV = 0x20;

class IicModel : public ::testing::Test {
protected:
	sim::Board board;
	sim::IicPart &part = *board.part<sim::IicPart>();
	sim::IicController &iic = part.iic1;

	uint32_t rd(uint32_t off) { return iic.read32(off); }
	void wr(uint32_t off, uint32_t v) { iic.write32(off, v); }
	void advance(uint64_t ticks) { board.clock.advance(ticks); }

	// Master mode at the given divisors; FIFO cleared.
	void master(uint32_t mode, uint32_t divA = 0, uint32_t divB = 50)
	{
		wr(CR, (divA << 14) | (divB << 8) | mode);
	}

	void write(uint16_t address, const std::vector<uint8_t> &bytes)
	{
		master(MASTER_TX);
		for (uint8_t b : bytes)
			wr(DATA, b);
		wr(ADDR, address);
		runUntilIdle();
	}

	std::vector<uint8_t> read(uint16_t address, uint32_t n)
	{
		master(MASTER_RX);
		wr(TS, n);
		wr(ADDR, address);
		std::vector<uint8_t> out;
		for (int i = 0; i < 100000 && out.size() < n; i++) {
			if (rd(SR) & RXDV)
				out.push_back(static_cast<uint8_t>(rd(DATA)));
			else
				advance(iic.bitTicks());
		}
		runUntilIdle();
		return out;
	}

	void runUntilIdle()
	{
		for (int i = 0; i < 100000 && (rd(SR) & BA); i++)
			advance(iic.bitTicks());
	}
};

TEST_F(IicModel, TransferTimeFollowsTheDivisors)
{
	const struct {
		uint32_t divA, divB;
		uint32_t sclHz;
	} cases[] = {{0, 50, 89125}, {0, 11, 378784}, {3, 63, 17755}, {1, 4, 454540}};
	for (const auto &c : cases) {
		part.bus1.clearLog();
		master(MASTER_TX, c.divA, c.divB);
		EXPECT_EQ(iic.sclHz(), c.sclHz);
		const uint64_t bit = 22ULL * (c.divA + 1) * (c.divB + 1);   // input clock = counter rate
		ASSERT_EQ(iic.bitTicks(), bit);

		// Start, address, one data byte (9 bit times each), stop.
		wr(DATA, 0x01);
		wr(ADDR, 0x74);
		EXPECT_NE(rd(SR) & BA, 0U);
		advance(20 * bit - 1);
		EXPECT_EQ(rd(ISR) & COMP, 0U) << c.sclHz;
		EXPECT_NE(rd(SR) & BA, 0U) << c.sclHz;
		advance(1);
		EXPECT_NE(rd(ISR) & COMP, 0U) << c.sclHz;
		EXPECT_EQ(rd(SR) & BA, 0U) << c.sclHz;
		wr(ISR, rd(ISR));

		// A 7-byte read: start, address, 7 x 9 bits, stop.
		wr(CR, (c.divA << 14) | (c.divB << 8) | MASTER_RX);
		wr(TS, 7);
		wr(ADDR, 0x74);
		advance((1 + 9 + 63 + 1) * bit - 1);
		EXPECT_EQ(rd(ISR) & COMP, 0U) << c.sclHz;
		advance(1);
		EXPECT_NE(rd(ISR) & COMP, 0U) << c.sclHz;
		EXPECT_EQ(rd(TS), 0U);
		wr(ISR, rd(ISR));
	}
}

TEST_F(IicModel, FifoLimitsAndClear)
{
	master(MASTER_TX);
	for (int i = 0; i < 16; i++)
		wr(DATA, i);
	EXPECT_EQ(rd(TS), 16U);   // while sending: bytes in the FIFO
	EXPECT_NE(rd(SR) & TXDV, 0U);
	EXPECT_EQ(rd(ISR) & TX_OVR, 0U);
	wr(DATA, 0x99);
	EXPECT_NE(rd(ISR) & TX_OVR, 0U);
	EXPECT_EQ(rd(TS), 16U);

	wr(CR, rd(CR) | 0x40);
	EXPECT_EQ(rd(TS), 0U);
	EXPECT_EQ(rd(SR) & TXDV, 0U);
	EXPECT_EQ(rd(CR) & 0x40, 0U);   // self-clearing

	master(MASTER_RX);
	(void)rd(DATA);
	EXPECT_NE(rd(ISR) & RX_UNF, 0U);
}

TEST_F(IicModel, StuckTransferSizeBitNeverReadsCleared)
{
	iic.setTransferSizeBit0Stuck(true);
	master(MASTER_TX);
	EXPECT_EQ(rd(TS), 1U);   // an empty FIFO
	wr(DATA, 0x10);
	wr(DATA, 0x11);
	EXPECT_EQ(rd(TS), 3U);   // two bytes, bit 0 forced
	wr(CR, rd(CR) | 0x40);
	wr(TS, 0);
	EXPECT_EQ(rd(TS), 1U);
	master(MASTER_RX);
	wr(TS, 4);
	EXPECT_EQ(rd(TS), 5U);
	wr(TS, 0);
	EXPECT_EQ(rd(TS), 1U);
}

TEST_F(IicModel, FullReceiveFifoStretchesTheClock)
{
	write(0x74, {0x01});
	write(0x54, {0x00, 0x00});
	wr(ISR, rd(ISR));
	master(MASTER_RX);
	wr(TS, 20);
	wr(ADDR, 0x54);
	advance(1000 * iic.bitTicks());
	EXPECT_EQ(rd(TS), 4U);           // 16 in, the rest waits
	EXPECT_NE(rd(SR) & BA, 0U);
	EXPECT_EQ(rd(ISR) & COMP, 0U);
	for (int i = 0; i < 16; i++)
		(void)rd(DATA);
	advance(1000 * iic.bitTicks());
	EXPECT_EQ(rd(TS), 0U);
	EXPECT_NE(rd(ISR) & COMP, 0U);
	EXPECT_EQ(rd(SR) & BA, 0U);
	EXPECT_EQ(part.bus1.log().back().bytes.size(), 20U);
}

TEST_F(IicModel, HoldKeepsTheBusUntilReleased)
{
	master(MASTER_TX | HOLD);
	wr(TO, 0x1F);
	wr(DATA, 0x01);
	wr(ADDR, 0x74);
	advance(19 * iic.bitTicks());
	EXPECT_NE(rd(ISR) & COMP, 0U);   // data out, bus held
	EXPECT_NE(rd(SR) & BA, 0U);
	EXPECT_EQ(rd(ISR) & TO_BIT, 0U);
	advance(32 * iic.bitTicks());
	EXPECT_NE(rd(ISR) & TO_BIT, 0U);   // held past the time-out
	EXPECT_NE(rd(SR) & BA, 0U);

	// More data continues the same transaction.
	wr(DATA, 0x03);
	advance(9 * iic.bitTicks());
	iic.update();
	EXPECT_EQ(part.bus1.log().size(), 1U);
	EXPECT_EQ(part.bus1.log()[0].bytes, (std::vector<uint8_t>{0x01, 0x03}));

	wr(CR, rd(CR) & ~HOLD);
	advance(iic.bitTicks());
	EXPECT_EQ(rd(SR) & BA, 0U);
	EXPECT_EQ(part.mux.control(), 0x03);
}

TEST_F(IicModel, EepromAnswersOnlyBehindChannelZero)
{
	const struct {
		uint8_t channels;
		bool answers;
	} cases[] = {{0x00, false}, {0x02, false}, {0x01, true}, {0x81, true}, {0x80, false}};
	for (const auto &c : cases) {
		write(0x74, {c.channels});
		wr(ISR, rd(ISR));
		write(0x54, {0x00, 0x00});
		EXPECT_EQ((rd(ISR) & NACK) == 0, c.answers) << int(c.channels);
		EXPECT_EQ(part.bus1.log().back().acked, c.answers) << int(c.channels);
	}
}

TEST_F(IicModel, EepromAddressingAndWrites)
{
	auto &mem = part.eeprom.memory();
	for (size_t i = 0; i < mem.size(); i++)
		mem[i] = static_cast<uint8_t>(i);
	write(0x74, {0x01});

	// Two address bytes, high first; 13 bits count. Reads run on and wrap.
	write(0x54, {0xFF, 0xFE});   // 0x1FFE
	EXPECT_EQ(part.eeprom.pointer(), 0x1FFE);
	EXPECT_EQ(read(0x54, 4), (std::vector<uint8_t>{0xFE, 0xFF, 0x00, 0x01}));
	EXPECT_EQ(read(0x54, 2), (std::vector<uint8_t>{0x02, 0x03}));   // from where the last read ended

	// A page write rolls over inside its 32-byte page, lands at the stop,
	// and the device ignores its address during the write cycle.
	write(0x54, {0x00, 0x3E, 0xA1, 0xA2, 0xA3});
	wr(ISR, rd(ISR));
	write(0x54, {0x00, 0x3E});
	EXPECT_NE(rd(ISR) & NACK, 0U);
	EXPECT_EQ(mem[0x3E], 0xA1);
	EXPECT_EQ(mem[0x3F], 0xA2);
	EXPECT_EQ(mem[0x20], 0xA3);
	EXPECT_EQ(mem[0x40], 0x40);
	advance(sim::IicEeprom::kWriteCycleTicks);
	wr(ISR, rd(ISR));
	write(0x54, {0x00, 0x3E});
	EXPECT_EQ(rd(ISR) & NACK, 0U);
}

TEST_F(IicModel, StuckBusStaysActive)
{
	part.bus1.stickAfterFirstTransaction(true);
	write(0x74, {0x01});
	EXPECT_NE(rd(ISR) & COMP, 0U);
	advance(10000 * iic.bitTicks());
	EXPECT_NE(rd(SR) & BA, 0U);
	// A new transfer waits for a free bus that never comes.
	wr(ISR, rd(ISR));
	master(MASTER_TX);
	wr(DATA, 0x00);
	wr(ADDR, 0x54);
	advance(10000 * iic.bitTicks());
	EXPECT_EQ(rd(ISR) & COMP, 0U);
	EXPECT_EQ(part.bus1.log().size(), 1U);
}

} // namespace
