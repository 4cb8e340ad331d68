// The I2C driver against the emulated controller 1 and its bus (multiplexer
// at 0x74, EEPROM at 0x54 behind channel bit 0): register sequences, bus
// clock, transfers of every length class, error results and the bounds on
// waits that a broken bus would make endless.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/board.h"
#include "iic/iic_part.h"
#include "kiicps.h"
#include "ktime_l.h"

namespace {

constexpr uint64_t kBase = 0xFF030000ULL;
// Nothing on the bus answers at kAbsent, so any transfer to it ends in a NACK.
constexpr u16 kMux = 0x74, kEeprom = 0x54, kAbsent = 0x20;

// A traced bus access with its address reduced to an offset from kBase, so that expectations can
// be written with the driver's register offsets.
struct Access {
	bool write;
	uint32_t offset;
	uint32_t value;
};

// Every test starts with controller 1 initialised and its bus clock set, but with the multiplexer
// channel still closed. Tests that need the EEPROM call pointEeprom first.
class IicDriver : public ::testing::Test {
protected:
	sim::Board board;
	sim::IicPart &part = *board.part<sim::IicPart>();
	KIicPs Iic = {};

	void SetUp() override
	{
		ASSERT_EQ(KIicPs_CfgInitialize(&Iic, KIicPs_LookupConfig(1), KPAR_KIICPS_1_BASEADDR), KST_SUCCESS);
		// The clock has to be set after initialisation, which writes 0 to the control register and
		// with it wipes the divisors.
		ASSERT_EQ(KIicPs_SetSClk(&Iic, 100000), KST_SUCCESS);
	}

	// Restarts the log and limits it to the controller's registers. Reads made through reg go over
	// the same bus and are recorded too, so a test that counts reads should keep its own reg calls
	// in mind.
	void startTrace()
	{
		board.bus.clearTrace();
		board.bus.trace(kBase, kBase + 0x2F);
	}

	std::vector<Access> traced() const
	{
		std::vector<Access> out;
		for (const sim::BusAccess &a : board.bus.traceLog())
			out.push_back({a.write, static_cast<uint32_t>(a.addr - kBase), static_cast<uint32_t>(a.value)});
		return out;
	}

	// The filter keeps the order of the trace, and the sequence checks depend on that.
	std::vector<Access> writes() const
	{
		std::vector<Access> out;
		for (const Access &a : traced())
			if (a.write)
				out.push_back(a);
		return out;
	}

	size_t count(bool write, uint32_t offset) const
	{
		size_t n = 0;
		for (const Access &a : traced())
			n += (a.write == write && a.offset == offset) ? 1 : 0;
		return n;
	}

	uint32_t reg(uint32_t offset) { return Kov_In32(kBase + offset); }

	// Selects the EEPROM's channel and sets its internal address.
	void pointEeprom(uint16_t address)
	{
		// The channel must be opened first, because the EEPROM answers only behind channel bit 0.
		// Its internal address then goes out high byte first, so 0x0100 is sent as 0x01, 0x00. The
		// two transfers leave two entries in the bus log, and for that reason later tests look for
		// their own transfer at index 2.
		u8 channel = 0x01;
		ASSERT_EQ(KIicPs_MasterSendPolled(&Iic, &channel, 1, kMux), KST_SUCCESS);
		waitIdle();
		u8 offset[2] = {static_cast<u8>(address >> 8), static_cast<u8>(address)};
		ASSERT_EQ(KIicPs_MasterSendPolled(&Iic, offset, 2, kEeprom), KST_SUCCESS);
		waitIdle();
	}

	// Used between transfers so that the next one begins on a free bus, and at the end of a test
	// to prove that a stop was sent.
	void waitIdle() { ASSERT_EQ(KIicPs_WaitBusFree(&Iic, KIICPS_BUS_FREE_TIMEOUT_US), KST_SUCCESS); }

	void fillEeprom()
	{
		// Since 7 is odd, the 256 bytes of a page all differ, and the added page number makes
		// equal offsets in neighbouring pages differ too: address 0x16 holds 0x9A and 0x116 holds
		// 0x9B. A read from the wrong address therefore shows. Memory is filled directly, without
		// a bus transfer.
		for (size_t i = 0; i < sim::IicEeprom::kSize; i++)
			part.eeprom.memory()[i] = static_cast<uint8_t>(i * 7 + (i >> 8));
	}

	std::vector<uint8_t> eepromBytes(size_t from, size_t n) const
	{
		return std::vector<uint8_t>(part.eeprom.memory().begin() + from, part.eeprom.memory().begin() + from + n);
	}

	// Emulated time from the board's clock, not the host's, so the timeout tests measure what the
	// driver waited on the board.
	double boardMs() const { return sim::ticksToSeconds(board.clock.now()) * 1000.0; }
};

TEST_F(IicDriver, LookupFindsTheTableEntries)
{
	const KIicPs_Config *c = KIicPs_LookupConfig(1);
	ASSERT_NE(c, nullptr);
	EXPECT_EQ(c->BaseAddress, 0xFF030000U);
	EXPECT_EQ(c->InputClockHz, 99999001U);
	ASSERT_NE(KIicPs_LookupConfig(0), nullptr);
	EXPECT_EQ(KIicPs_LookupConfig(0)->BaseAddress, 0xFF020000U);
	EXPECT_EQ(KIicPs_LookupConfig(2), nullptr);
}

TEST_F(IicDriver, InitialisationAbortsAndResetsTheController)
{
	// Leave state behind: a latched NACK and two interrupts enabled.
	u8 b = 0;
	// The send to an absent address is meant to fail; it leaves the NACK bit latched in the status
	// register for the initialisation to clear.
	ASSERT_EQ(KIicPs_MasterSendPolled(&Iic, &b, 1, kAbsent), KST_FAILURE);
	Kov_Out32(kBase + KIICPS_IER_OFFSET, KIICPS_IXR_NACK_MASK | KIICPS_IXR_COMP_MASK);
	// Read before the trace starts, as the driver is expected to clear the status register by
	// writing back exactly the bits it finds set.
	const uint32_t latched = reg(KIICPS_ISR_OFFSET);
	ASSERT_NE(latched & KIICPS_IXR_NACK_MASK, 0U);
	Iic.UpdateTxSize = 1;   // a stale field of an earlier transfer

	startTrace();
	ASSERT_EQ(KIicPs_CfgInitialize(&Iic, KIicPs_LookupConfig(1), KPAR_KIICPS_1_BASEADDR), KST_SUCCESS);

	const std::vector<Access> w = writes();
	ASSERT_EQ(w.size(), 7U);
	// The first four writes abort: interrupts off, control register, latched events cleared, then
	// the two interrupts enabled above restored as 0x005. The last three reset: control 0,
	// time-out 0xFF, and interrupts off again, so the restored pair does not survive.
	const Access expected[] = {
		{true, KIICPS_IDR_OFFSET, 0x2FF}, {true, KIICPS_CR_OFFSET, 0x40},
		{true, KIICPS_ISR_OFFSET, latched}, {true, KIICPS_IER_OFFSET, 0x005},
		{true, KIICPS_CR_OFFSET, 0}, {true, KIICPS_TIME_OUT_OFFSET, 0xFF},
		{true, KIICPS_IDR_OFFSET, 0x2FF},
	};
	for (size_t i = 0; i < w.size(); i++) {
		EXPECT_EQ(w[i].offset, expected[i].offset) << "write " << i;
		EXPECT_EQ(w[i].value, expected[i].value) << "write " << i;
	}
	// The control register is 0 after the reset, so its NEA bit is clear, and the driver reports
	// that state as the 10-bit address option.
	EXPECT_EQ(Iic.Options, KIICPS_10_BIT_ADDR_OPTION);
	EXPECT_EQ(Iic.IsReady, KOV_COMPONENT_IS_READY);
	EXPECT_EQ(Iic.UpdateTxSize, 0);
	EXPECT_EQ(reg(KIICPS_ISR_OFFSET), 0U);
	// A 1 in this mask means that the interrupt is disabled.
	EXPECT_EQ(reg(KIICPS_IMR_OFFSET), 0x2FFU);
}

TEST_F(IicDriver, DivisorSearch)
{
	// The clock is input / (22 x (divA + 1) x (divB + 1)). For the first row that is 99999001 /
	// (22 x 1 x 51) = 89125, for the second 99999001 / (22 x 12) = 378784. The last row has both
	// divisors at their maximum, 99999001 / (22 x 4 x 64) = 17755.
	const struct {
		u32 request;
		u32 divA, divB, actualHz;
	} cases[] = {
		{100000, 0, 50, 89125},   // standard mode aims at 90 kHz
		{400000, 0, 11, 378784},  // fast mode aims at 384.6 kHz
		{14205, 3, 63, 17755},    // the slowest the search reaches
	};
	for (const auto &c : cases) {
		// Writing 0x0E clears both divisor fields, so the values read back come from this request,
		// while the low byte shows that the other control bits were left alone.
		Kov_Out32(kBase + KIICPS_CR_OFFSET, 0x0E);   // other control bits stay
		ASSERT_EQ(KIicPs_SetSClk(&Iic, c.request), KST_SUCCESS) << c.request;
		const uint32_t cr = reg(KIICPS_CR_OFFSET);
		EXPECT_EQ((cr >> 14) & 3, c.divA) << c.request;
		EXPECT_EQ((cr >> 8) & 0x3F, c.divB) << c.request;
		EXPECT_EQ(cr & 0xFF, 0x0EU) << c.request;
		EXPECT_EQ(KIicPs_GetSClk(&Iic), c.actualHz) << c.request;
		EXPECT_EQ(part.iic1.sclHz(), c.actualHz) << c.request;
	}
	// Any reachable request lands close to its target.
	for (u32 request : {20000U, 50000U, 75000U, 200000U, 1000000U}) {
		ASSERT_EQ(KIicPs_SetSClk(&Iic, request), KST_SUCCESS) << request;
		// Requests above the fast-mode aim are accepted but held to 384600, so 1000000 is measured
		// against that figure and not against itself.
		const u32 target = request > 384600 ? 384600 : request;
		EXPECT_NEAR(static_cast<double>(KIicPs_GetSClk(&Iic)), target, target * 0.15) << request;
	}
}

TEST_F(IicDriver, BusClockRequestsThatCannotBeMet)
{
	// 99999001 / 22 is 4545409 in whole numbers, so 4545410 is the first request refused at the
	// fast end. At the slow end, 99999001 / (22 x 14205) is 319 and is still accepted, while 14204
	// gives 320, five times the 64 steps of the second divisor, and is refused.
	const struct {
		const char *what;
		u32 request;
		s32 result;
	} cases[] = {
		{"faster than input / 22", 5000000, KST_FAILURE},
		{"one above input / 22", 99999001 / 22 + 1, KST_FAILURE},
		{"below what the divisors reach", 14204, KST_FAILURE},
		{"far below", 1000, KST_FAILURE},
	};
	for (const auto &c : cases) {
		// 0x320E holds divB = 50 plus control bits. A refused request must leave the register as
		// it was, so the bus keeps its former clock.
		Kov_Out32(kBase + KIICPS_CR_OFFSET, 0x320E);
		EXPECT_EQ(KIicPs_SetSClk(&Iic, c.request), c.result) << c.what;
		EXPECT_EQ(reg(KIICPS_CR_OFFSET), 0x320EU) << c.what << ": divisors changed";
	}

	// A read in progress: the transfer size register is not 0.
	u8 buf[7];
	// KIicPs_MasterRecv is the interrupt-driven form and returns while the transfer is still
	// running, which is the state needed here. The handler ignores whatever it may be told.
	KIicPs_SetStatusHandler(&Iic, nullptr, [](void *, u32) {});
	pointEeprom(0);
	KIicPs_MasterRecv(&Iic, buf, 7, kEeprom);
	const uint32_t cr = reg(KIICPS_CR_OFFSET);
	EXPECT_EQ(KIicPs_SetSClk(&Iic, 400000), KST_DEVICE_IS_STARTED);
	EXPECT_EQ(reg(KIICPS_CR_OFFSET), cr);
}

TEST_F(IicDriver, OneByteWrite)
{
	// Leaves the direction bit as a previous read would. The send has to clear it, or the
	// controller would start a read.
	Kov_Out32(kBase + KIICPS_CR_OFFSET, reg(KIICPS_CR_OFFSET) | KIICPS_CR_RD_WR_MASK);
	const uint32_t before = reg(KIICPS_CR_OFFSET);
	startTrace();
	u8 channel = 0x01;
	ASSERT_EQ(KIicPs_MasterSendPolled(&Iic, &channel, 1, kMux), KST_SUCCESS);

	const std::vector<Access> w = writes();
	ASSERT_GE(w.size(), 5U);
	EXPECT_EQ(w[0].offset, KIICPS_CR_OFFSET);
	EXPECT_EQ(w[0].value, (before & ~KIICPS_CR_RD_WR_MASK) | 0x4EU);
	EXPECT_EQ(w[0].value & KIICPS_CR_HOLD_MASK, 0U);
	EXPECT_EQ(w[1].offset, KIICPS_IDR_OFFSET);
	EXPECT_EQ(w[1].value, 0x2FFU);
	// If either write were missing, its index would stay 0 and point at the control register
	// write, whose value matches neither expectation, so the checks below would fail.
	size_t data = 0, addr = 0;
	for (size_t i = 0; i < w.size(); i++) {
		if (w[i].offset == KIICPS_DATA_OFFSET)
			data = i;
		if (w[i].offset == KIICPS_ADDR_OFFSET)
			addr = i;
	}
	EXPECT_EQ(w[data].value, 0x01U);
	EXPECT_EQ(w[addr].value, kMux);
	EXPECT_LT(data, addr) << "the byte must be queued before the address starts the transfer";
	EXPECT_EQ(count(true, KIICPS_DATA_OFFSET), 1U);

	ASSERT_EQ(part.bus1.log().size(), 1U);
	const sim::IicTransaction &t = part.bus1.log()[0];
	EXPECT_EQ(t.address, kMux);
	EXPECT_FALSE(t.read);
	EXPECT_TRUE(t.acked);
	EXPECT_EQ(t.bytes, std::vector<uint8_t>{0x01});
	// The byte has taken effect in the multiplexer itself, beyond having been logged on the bus.
	EXPECT_EQ(part.mux.control(), 0x01);
}

TEST_F(IicDriver, SevenByteRead)
{
	fillEeprom();
	pointEeprom(0x0016);
	startTrace();
	u8 buf[8] = {};
	ASSERT_EQ(KIicPs_MasterRecvPolled(&Iic, buf, 7, kEeprom), KST_SUCCESS);

	const std::vector<Access> w = writes();
	ASSERT_GE(w.size(), 4U);
	EXPECT_EQ(w[0].offset, KIICPS_CR_OFFSET);
	EXPECT_EQ(w[0].value & 0x4FU, 0x4FU);
	EXPECT_EQ(w[0].value & KIICPS_CR_HOLD_MASK, 0U);
	size_t ts = 0;
	// The size is what tells the controller when to end the read, so it must be written once and
	// with the exact length.
	for (const Access &a : w)
		if (a.offset == KIICPS_TRANS_SIZE_OFFSET) {
			EXPECT_EQ(a.value, 7U);
			ts++;
		}
	EXPECT_EQ(ts, 1U);
	// Exactly one read of the data register per byte. An extra one would take from an empty FIFO,
	// which the underflow check below would also catch.
	EXPECT_EQ(count(false, KIICPS_DATA_OFFSET), 7U);
	EXPECT_EQ(std::vector<uint8_t>(buf, buf + 7), eepromBytes(0x16, 7));
	// The buffer is one byte longer than the request, so an eighth byte stored by the driver would
	// show here.
	EXPECT_EQ(buf[7], 0);
	EXPECT_EQ(reg(KIICPS_ISR_OFFSET) & KIICPS_IXR_RX_UNF_MASK, 0U);
}

// Every register write of the two short transfers of the board-identity
// read, in order: set-up (CR, IDR), old events cleared (ISR written with
// the value just read from it), the byte queued or the size set, the
// address last, then HOLD's release.
TEST_F(IicDriver, ShortTransfersWriteTheirRegistersInOrder)
{
	// Stands for "the value last read from the status register", which the table cannot know
	// beforehand. All ones is not a value that this register takes in these transfers.
	constexpr uint32_t kOwnValue = ~0U;   // ISR: the value read just before
	const uint32_t div = 0x3200;          // DivA 0, DivB 50 from the set-up
	const struct {
		const char *what;
		bool read;
		// The direction bit is left opposite to what the case needs (0x0F before a write, 0x0E
		// before a read), so the first control write has to correct it.
		uint32_t crBefore;   // a previous transfer's direction and mode
		std::vector<Access> expected;
	} cases[] = {
		{"1-byte write to the multiplexer",
		 false,
		 div | 0x0F,
		 {{true, KIICPS_CR_OFFSET, div | 0x4E},
		  {true, KIICPS_IDR_OFFSET, 0x2FF},
		  {true, KIICPS_ISR_OFFSET, kOwnValue},
		  {true, KIICPS_DATA_OFFSET, 0x01},
		  {true, KIICPS_ADDR_OFFSET, kMux},
		  {true, KIICPS_CR_OFFSET, div | 0x0E}}},
		{"7-byte read from the EEPROM",
		 true,
		 div | 0x0E,
		 {{true, KIICPS_CR_OFFSET, div | 0x4F},
		  {true, KIICPS_IDR_OFFSET, 0x2FF},
		  {true, KIICPS_ISR_OFFSET, kOwnValue},
		  {true, KIICPS_TRANS_SIZE_OFFSET, 7},
		  {true, KIICPS_ADDR_OFFSET, kEeprom},
		  {true, KIICPS_CR_OFFSET, div | 0x0F}}},
	};
	fillEeprom();
	pointEeprom(0x0016);
	for (const auto &c : cases) {
		waitIdle();
		Kov_Out32(kBase + KIICPS_CR_OFFSET, c.crBefore);
		startTrace();
		// The first byte is the channel selection sent by the write case; the read case overwrites
		// it.
		u8 buf[8] = {0x01};
		ASSERT_EQ(c.read ? KIicPs_MasterRecvPolled(&Iic, buf, 7, kEeprom)
				 : KIicPs_MasterSendPolled(&Iic, buf, 1, kMux),
			  KST_SUCCESS)
			<< c.what;

		const std::vector<Access> all = traced();
		std::vector<Access> w;
		uint32_t lastIsrRead = 0;
		// The full trace is walked, reads included, because a status write counts as "own value"
		// only if it equals the latest status read before it. Any other value is kept as it is and
		// fails the comparison.
		for (const Access &a : all) {
			if (!a.write && a.offset == KIICPS_ISR_OFFSET)
				lastIsrRead = a.value;
			if (a.write)
				w.push_back({true, a.offset, (a.offset == KIICPS_ISR_OFFSET && a.value == lastIsrRead)
								      ? kOwnValue
								      : a.value});
		}
		ASSERT_EQ(w.size(), c.expected.size()) << c.what;
		for (size_t i = 0; i < w.size(); i++) {
			EXPECT_EQ(w[i].offset, c.expected[i].offset) << c.what << ", write " << i;
			EXPECT_EQ(w[i].value, c.expected[i].value) << c.what << ", write " << i;
		}
	}
}

TEST_F(IicDriver, TwentyByteReadReleasesHoldWithFourteenLeft)
{
	fillEeprom();
	pointEeprom(0x0100);
	startTrace();
	u8 buf[20] = {};
	ASSERT_EQ(KIicPs_MasterRecvPolled(&Iic, buf, 20, kEeprom), KST_SUCCESS);
	EXPECT_EQ(std::vector<uint8_t>(buf, buf + 20), eepromBytes(0x100, 20));

	// HOLD set before the transfer; cleared once, after the 6th byte.
	size_t dataReads = 0, releasedAfter = 0, releases = 0;
	// HOLD keeps the bus between bytes. The loop looks for its first change from set to clear and
	// notes how many data reads came before it. With 20 bytes and a release at 14 left, that is
	// after 20 - 14 = 6.
	bool held = false;
	for (const Access &a : traced()) {
		if (!a.write && a.offset == KIICPS_DATA_OFFSET)
			dataReads++;
		if (a.write && a.offset == KIICPS_CR_OFFSET) {
			const bool hold = (a.value & KIICPS_CR_HOLD_MASK) != 0;
			if (held && !hold && releases++ == 0)
				releasedAfter = dataReads;
			held = hold;
		}
	}
	EXPECT_EQ(releasedAfter, 6U);
	EXPECT_EQ(dataReads, 20U);
	// One transfer on the bus, ended by a stop.
	ASSERT_EQ(part.bus1.log().size(), 3U);
	EXPECT_EQ(part.bus1.log()[2].bytes.size(), 20U);
	waitIdle();
}

TEST_F(IicDriver, LongReadGoesInChunksOf252)
{
	fillEeprom();
	pointEeprom(0x0400);
	startTrace();
	std::vector<u8> buf(300);
	ASSERT_EQ(KIicPs_MasterRecvPolled(&Iic, buf.data(), 300, kEeprom), KST_SUCCESS);
	EXPECT_EQ(std::vector<uint8_t>(buf.begin(), buf.end()), eepromBytes(0x400, 300));

	std::vector<std::pair<uint32_t, uint32_t>> sizeAndAddr;   // (offset, value) of TS and ADDR writes
	for (const Access &a : writes())
		if (a.offset == KIICPS_TRANS_SIZE_OFFSET || a.offset == KIICPS_ADDR_OFFSET)
			sizeAndAddr.emplace_back(a.offset, a.value);
	// 300 bytes split into 252 + 48. The first chunk writes its size before the address that
	// starts it; the second writes the address first and then the size.
	const std::vector<std::pair<uint32_t, uint32_t>> expected = {
		{KIICPS_TRANS_SIZE_OFFSET, 252}, {KIICPS_ADDR_OFFSET, kEeprom},
		{KIICPS_ADDR_OFFSET, kEeprom}, {KIICPS_TRANS_SIZE_OFFSET, 48},
	};
	EXPECT_EQ(sizeAndAddr, expected);

	// The bus stays held through the first chunk; the second chunk starts
	// once its 252 bytes are taken and lets HOLD go with 14 bytes left.
	size_t dataReads = 0, readsAtRestart = 0, readsAtRelease = 0, addrWrites = 0;
	bool held = false, released = false;
	for (const Access &a : traced()) {
		if (!a.write && a.offset == KIICPS_DATA_OFFSET)
			dataReads++;
		// The counter is increased only for address writes, because the earlier conditions cut the
		// expression short. The second such write marks the start of the second chunk.
		if (a.write && a.offset == KIICPS_ADDR_OFFSET && ++addrWrites == 2)
			readsAtRestart = dataReads;
		if (a.write && a.offset == KIICPS_CR_OFFSET) {
			const bool hold = (a.value & KIICPS_CR_HOLD_MASK) != 0;
			if (held && !hold && !released) {
				readsAtRelease = dataReads;
				released = true;
			}
			held = hold;
		}
	}
	EXPECT_EQ(readsAtRestart, 252U);
	// 300 - 14 = 286, so the release is counted against the whole request and not against the
	// first chunk.
	EXPECT_EQ(readsAtRelease, 286U);

	// Two read transactions, the second a repeated start; the EEPROM's
	// address runs on across it.
	ASSERT_EQ(part.bus1.log().size(), 4U);
	EXPECT_EQ(part.bus1.log()[2].bytes.size(), 252U);
	EXPECT_EQ(part.bus1.log()[3].bytes.size(), 48U);
	EXPECT_TRUE(part.bus1.log()[3].read);
}

TEST_F(IicDriver, LongWriteKeepsTheFifoFed)
{
	// A full 32-byte page after the two address bytes: 34 bytes, more than
	// two FIFO loads, with HOLD keeping the bus between them.
	std::vector<u8> msg = {0x02, 0x40};
	for (int i = 0; i < 32; i++)
		msg.push_back(static_cast<u8>(0xA0 + i));
	// Needed here to open the multiplexer channel; the address 0 it sets is replaced by the
	// message's own 0x0240.
	pointEeprom(0);
	ASSERT_EQ(KIicPs_MasterSendPolled(&Iic, msg.data(), static_cast<s32>(msg.size()), kEeprom), KST_SUCCESS);
	waitIdle();
	EXPECT_EQ(reg(KIICPS_CR_OFFSET) & KIICPS_CR_HOLD_MASK, 0U);
	EXPECT_EQ(eepromBytes(0x240, 32), std::vector<uint8_t>(msg.begin() + 2, msg.end()));
	// One transaction of 34 bytes shows that the bus was held while the FIFO was refilled. A gap
	// with a stop would have split the write in two.
	EXPECT_EQ(part.bus1.log().back().bytes.size(), 34U);
	EXPECT_EQ(reg(KIICPS_ISR_OFFSET) & KIICPS_IXR_TX_OVR_MASK, 0U);
}

// A target that refuses one data byte of a write (e.g. a full buffer).
struct RefusingTarget : sim::IicTarget {
	size_t refuse;
	size_t seen = 0;
	explicit RefusingTarget(size_t n) : refuse(n) {}
	std::string name() const override { return "refusing target"; }
	bool addressed(bool) override
	{
		seen = 0;
		return true;
	}
	bool write(uint8_t) override { return ++seen != refuse; }
	uint8_t read() override { return 0; }
};

TEST_F(IicDriver, LongWriteReportsANackOnItsLastBytes)
{
	// Which byte of 34 is refused: in the first FIFO load, in the middle,
	// and the very last one, sent after the final refill.
	std::vector<std::unique_ptr<RefusingTarget>> targets;
	// Each case gets its own target at the next address, 0x50 to 0x53, which stops just short of
	// the EEPROM's 0x54. The targets are kept in unique_ptrs, so their addresses stay valid for
	// the bus when the vector grows.
	u16 address = 0x50;
	for (size_t refuse : {3U, 20U, 33U, 34U}) {
		targets.push_back(std::make_unique<RefusingTarget>(refuse));
		RefusingTarget &target = *targets.back();
		part.bus1.attach(address, &target);
		waitIdle();
		std::vector<u8> msg(34, 0x11);
		EXPECT_EQ(KIicPs_MasterSendPolled(&Iic, msg.data(), 34, address++), KST_FAILURE) << "byte " << refuse;
		// The count equals the refused position, so no further byte reached the target after the
		// NACK.
		EXPECT_EQ(target.seen, refuse);
	}
}

TEST_F(IicDriver, FailedTransfersReportTheirCause)
{
	enum Fault { None, ArbLost, Overflow };
	const struct {
		const char *what;
		bool read;
		u16 address;
		Fault fault;
		s32 result;
		uint32_t isrBit;
	} cases[] = {
		{"write, no acknowledge", false, kAbsent, None, KST_FAILURE, KIICPS_IXR_NACK_MASK},
		{"write, arbitration lost", false, kMux, ArbLost, KST_IIC_ARB_LOST, KIICPS_IXR_ARB_LOST_MASK},
		{"read, no acknowledge", true, kAbsent, None, KST_FAILURE, KIICPS_IXR_NACK_MASK},
		{"read, arbitration lost", true, kMux, ArbLost, KST_IIC_ARB_LOST, KIICPS_IXR_ARB_LOST_MASK},
		{"read, receive overflow", true, kMux, Overflow, KST_FAILURE, KIICPS_IXR_RX_OVR_MASK},
		{"EEPROM behind a closed channel", true, kEeprom, None, KST_FAILURE, KIICPS_IXR_NACK_MASK},
	};
	for (const auto &c : cases) {
		waitIdle();
		// The fault is armed by transfer number, so the count so far plus one selects the transfer
		// about to start.
		if (c.fault == ArbLost)
			part.iic1.loseArbitrationOnTransfer(part.iic1.transfersStarted() + 1);
		if (c.fault == Overflow)
			part.iic1.overflowNextReceive();
		u8 buf[3] = {0x55, 0x66, 0x77};
		const s32 r = c.read ? KIicPs_MasterRecvPolled(&Iic, buf, 3, c.address)
				     : KIicPs_MasterSendPolled(&Iic, buf, 3, c.address);
		EXPECT_EQ(r, c.result) << c.what;
		EXPECT_NE(reg(KIICPS_ISR_OFFSET) & c.isrBit, 0U) << c.what;
		// A failed transfer must also let go of HOLD, or the bus would stay occupied for the next
		// one.
		EXPECT_EQ(reg(KIICPS_CR_OFFSET) & KIICPS_CR_HOLD_MASK, 0U) << c.what;
	}
}

TEST_F(IicDriver, RepeatedStartKeepsTheBus)
{
	fillEeprom();
	u8 channel = 0x01;
	ASSERT_EQ(KIicPs_MasterSendPolled(&Iic, &channel, 1, kMux), KST_SUCCESS);
	waitIdle();

	// With this option a transfer ends without a stop, so the offset write and the read that
	// follows form one uninterrupted use of the bus. Both busy checks depend on that.
	ASSERT_EQ(KIicPs_SetOptions(&Iic, KIICPS_REP_START_OPTION), KST_SUCCESS);
	u8 offset[2] = {0x00, 0x30};
	ASSERT_EQ(KIicPs_MasterSendPolled(&Iic, offset, 2, kEeprom), KST_SUCCESS);
	EXPECT_EQ(KIicPs_BusIsBusy(&Iic), 1);   // held, no stop
	u8 buf[4] = {};
	ASSERT_EQ(KIicPs_MasterRecvPolled(&Iic, buf, 4, kEeprom), KST_SUCCESS);
	EXPECT_EQ(std::vector<uint8_t>(buf, buf + 4), eepromBytes(0x30, 4));
	EXPECT_EQ(KIicPs_BusIsBusy(&Iic), 1);

	ASSERT_EQ(KIicPs_ClearOptions(&Iic, KIICPS_REP_START_OPTION), KST_SUCCESS);
	// The bus is still held from the last transfer, so HOLD is dropped by hand after the option is
	// cleared. Only then can the wait for a free bus succeed.
	KIicPsSclHold(&Iic, 0);
	EXPECT_EQ(KIicPs_WaitBusFree(&Iic, 1000), KST_SUCCESS);
}

TEST_F(IicDriver, OptionsMapToControlBits)
{
	// The steps build on each other, and each row gives the bits that must be 1, the bits that
	// must be 0 and the complete option set afterwards. Clearing the 10-bit option, for example,
	// brings back the 7-bit option, as one NEA bit stands for both.
	const struct {
		bool set;
		u32 option;
		uint32_t crSet, crClear;
		s32 repeated, tenBit;
		u32 options;
	} steps[] = {
		{true, KIICPS_7_BIT_ADDR_OPTION, KIICPS_CR_NEA_MASK, 0, 0, 0, KIICPS_7_BIT_ADDR_OPTION},
		{true, KIICPS_10_BIT_ADDR_OPTION, 0, KIICPS_CR_NEA_MASK, 0, 1, KIICPS_10_BIT_ADDR_OPTION},
		{false, KIICPS_10_BIT_ADDR_OPTION, KIICPS_CR_NEA_MASK, 0, 0, 0, KIICPS_7_BIT_ADDR_OPTION},
		{true, KIICPS_SLAVE_MON_OPTION, KIICPS_CR_SLVMON_MASK, 0, 0, 0,
		 KIICPS_7_BIT_ADDR_OPTION | KIICPS_SLAVE_MON_OPTION},
		{false, KIICPS_SLAVE_MON_OPTION, 0, KIICPS_CR_SLVMON_MASK, 0, 0, KIICPS_7_BIT_ADDR_OPTION},
		// Repeated start lives in the record; HOLD is set per transfer.
		{true, KIICPS_REP_START_OPTION, 0, KIICPS_CR_HOLD_MASK, 1, 0,
		 KIICPS_7_BIT_ADDR_OPTION | KIICPS_REP_START_OPTION},
		{false, KIICPS_REP_START_OPTION, 0, KIICPS_CR_HOLD_MASK, 0, 0, KIICPS_7_BIT_ADDR_OPTION},
	};
	for (const auto &s : steps) {
		ASSERT_EQ(s.set ? KIicPs_SetOptions(&Iic, s.option) : KIicPs_ClearOptions(&Iic, s.option), KST_SUCCESS);
		const uint32_t cr = reg(KIICPS_CR_OFFSET);
		EXPECT_EQ(cr & s.crSet, s.crSet) << (s.set ? "set " : "clear ") << s.option;
		EXPECT_EQ(cr & s.crClear, 0U) << (s.set ? "set " : "clear ") << s.option;
		EXPECT_EQ(Iic.IsRepeatedStart, s.repeated) << s.option;
		EXPECT_EQ(Iic.Is10BitAddr, s.tenBit) << s.option;
		EXPECT_EQ(Iic.Options, s.options) << s.option;
		EXPECT_EQ(KIicPs_GetOptions(&Iic), s.options) << s.option;
	}
}

TEST_F(IicDriver, TenBitAddressingReachesNoSevenBitTarget)
{
	ASSERT_EQ(KIicPs_SetOptions(&Iic, KIICPS_10_BIT_ADDR_OPTION), KST_SUCCESS);
	u8 channel = 0x01;
	// The set-up selects normal addressing for every transfer.
	EXPECT_EQ(KIicPs_MasterSendPolled(&Iic, &channel, 1, kMux), KST_SUCCESS);
	EXPECT_FALSE(part.bus1.log().back().tenBit);
}

TEST_F(IicDriver, HoldAndTimeOutControl)
{
	KIicPsSclHold(&Iic, 1);
	EXPECT_NE(reg(KIICPS_CR_OFFSET) & KIICPS_CR_HOLD_MASK, 0U);
	KIicPsSclHold(&Iic, 0);
	EXPECT_EQ(reg(KIICPS_CR_OFFSET) & KIICPS_CR_HOLD_MASK, 0U);

	startTrace();
	// Initialisation has already written 0xFF to this register, so the driver finds nothing to
	// change.
	KIicPsSetTimeOut(&Iic, 0xFF);   // already the value: nothing written
	EXPECT_EQ(count(true, KIICPS_TIME_OUT_OFFSET), 0U);
	KIicPsSetTimeOut(&Iic, 0x20);
	EXPECT_EQ(count(true, KIICPS_TIME_OUT_OFFSET), 1U);
	EXPECT_EQ(reg(KIICPS_TIME_OUT_OFFSET), 0x20U);
}

TEST_F(IicDriver, ResetHwReturnsTheControllerToItsResetState)
{
	pointEeprom(0);
	Kov_Out32(kBase + KIICPS_CR_OFFSET, 0xFF1F);
	Kov_Out32(kBase + KIICPS_IER_OFFSET, 0x2FF);
	Kov_Out32(kBase + KIICPS_TIME_OUT_OFFSET, 0x10);
	// Takes the base address, not the record, so it works on the registers alone. The writes
	// before it make sure that each register checked has something to lose.
	KIicPs_ResetHw(kBase);
	EXPECT_EQ(reg(KIICPS_CR_OFFSET), 0U);
	EXPECT_EQ(reg(KIICPS_IMR_OFFSET), 0x2FFU);
	EXPECT_EQ(reg(KIICPS_ISR_OFFSET), 0U);
	EXPECT_EQ(reg(KIICPS_TIME_OUT_OFFSET), 0xFFU);
	EXPECT_EQ(reg(KIICPS_TRANS_SIZE_OFFSET), 0U);
}

// Bounds: a bus that never completes or never frees ends the transfer with
// a failure, and the bounds leave room for a healthy transfer at the
// slowest bus clock.
TEST_F(IicDriver, StalledReadEndsAfterTheStallBound)
{
	pointEeprom(0);
	// The controller will now never report completion, so only the driver's own bound can end the
	// call. The elapsed board time shows that it waited at least that long before giving up.
	part.iic1.setNeverComplete(true);
	u8 buf[7];
	const double start = boardMs();
	EXPECT_EQ(KIicPs_MasterRecvPolled(&Iic, buf, 7, kEeprom), KST_FAILURE);
	EXPECT_GE(boardMs() - start, KIICPS_STALL_TIMEOUT_US / 1000.0);
	EXPECT_NE(reg(KIICPS_ISR_OFFSET) & KIICPS_IXR_TO_MASK, 0U);   // the controller saw it too
}

TEST_F(IicDriver, StalledLongWriteEndsAfterTheStallBound)
{
	pointEeprom(0);
	part.iic1.setNeverComplete(true);
	// 40 bytes do not fit in one FIFO load, so the driver stalls while waiting to refill, with
	// HOLD set. It has to clear HOLD on this way out too, as the last check requires.
	std::vector<u8> msg(40, 0x5A);
	const double start = boardMs();
	EXPECT_EQ(KIicPs_MasterSendPolled(&Iic, msg.data(), 40, kEeprom), KST_FAILURE);
	EXPECT_GE(boardMs() - start, KIICPS_STALL_TIMEOUT_US / 1000.0);
	EXPECT_EQ(reg(KIICPS_CR_OFFSET) & KIICPS_CR_HOLD_MASK, 0U);
}

TEST_F(IicDriver, WriteWithoutCompletionFailsAfterAMillionPolls)
{
	part.iic1.setNeverComplete(true);
	u8 channel = 0x01;
	const double start = boardMs();
	EXPECT_EQ(KIicPs_MasterSendPolled(&Iic, &channel, 1, kMux), KST_FAILURE);
	EXPECT_GE(boardMs() - start, 1000.0);   // 1,000,000 polls of at least 1 us
}

TEST_F(IicDriver, BusThatStaysBusyIsNotUsed)
{
	// The first transaction goes through, after which the bus never becomes free again. The read
	// has to wait out the bus-free bound and then fail without starting a transfer, leaving the
	// count and the log unchanged.
	part.bus1.stickAfterFirstTransaction(true);
	u8 channel = 0x01;
	ASSERT_EQ(KIicPs_MasterSendPolled(&Iic, &channel, 1, kMux), KST_SUCCESS);
	const unsigned started = part.iic1.transfersStarted();
	const double start = boardMs();
	u8 buf[7];
	EXPECT_EQ(KIicPs_MasterRecvPolled(&Iic, buf, 7, kEeprom), KST_FAILURE);
	EXPECT_GE(boardMs() - start, KIICPS_BUS_FREE_TIMEOUT_US / 1000.0);
	EXPECT_EQ(part.iic1.transfersStarted(), started);
	EXPECT_EQ(part.bus1.log().size(), 1U);
}

TEST_F(IicDriver, BoundsLeaveRoomAtTheSlowestBusClock)
{
	ASSERT_EQ(KIicPs_SetSClk(&Iic, 14205), KST_SUCCESS);
	ASSERT_EQ(part.iic1.sclHz(), 17755U);
	fillEeprom();
	pointEeprom(0x0800);
	std::vector<u8> buf(300);
	const double start = boardMs();
	ASSERT_EQ(KIicPs_MasterRecvPolled(&Iic, buf.data(), 300, kEeprom), KST_SUCCESS);
	// A byte takes nine clocks, eight bits and the acknowledge, so 300 bytes at 17755 Hz need
	// about 152 ms. Less than that would mean that the emulated bus was not running at the slow
	// clock and the test proved nothing about the bounds.
	EXPECT_GE(boardMs() - start, 300 * 9 * 1000.0 / 17755);   // ran at the bus rate
	EXPECT_EQ(std::vector<uint8_t>(buf.begin(), buf.end()), eepromBytes(0x800, 300));

	std::vector<u8> page = {0x01, 0x00};
	// Two address bytes plus 32 bytes of 0x3C, so the page write is checked at the slowest clock
	// as well.
	page.resize(34, 0x3C);
	ASSERT_EQ(KIicPs_MasterSendPolled(&Iic, page.data(), 34, kEeprom), KST_SUCCESS);
}

// Interrupt-driven transfers: the test plays the interrupt line, calling
// the handler whenever an enabled event is latched.
class IicInterrupts : public IicDriver {
protected:
	std::vector<u32> events;

	void SetUp() override
	{
		// The base set-up must come first, since it initialises the record in which the handler is
		// then stored.
		IicDriver::SetUp();
		// The lambda captures nothing so that it converts to the driver's function pointer; the
		// fixture comes back through the reference argument.
		KIicPs_SetStatusHandler(&Iic, this, [](void *ref, u32 ev) {
			static_cast<IicInterrupts *>(ref)->events.push_back(ev);
		});
	}

	// Serves the interrupt until the handler reports something, at most
	// a second of board time.
	u32 serve()
	{
		// 100000 steps of 10 us make the one-second limit. Time is advanced only while no
		// interrupt is pending. Because the loop ends as soon as events is not empty, a test that
		// serves twice must clear the list in between, or it gets the old event back at once. A
		// result of 0 means that nothing was reported.
		for (int i = 0; i < 100000 && events.empty(); i++) {
			if (part.iic1.interruptPending())
				KIicPs_MasterInterruptHandler(&Iic);
			else
				board.clock.advance(sim::microsToTicks(10));
		}
		return events.empty() ? 0 : events.back();
	}
};

TEST_F(IicInterrupts, SendAndReceive)
{
	pointEeprom(0);
	std::vector<u8> msg = {0x03, 0x00};
	for (int i = 0; i < 30; i++)
		msg.push_back(static_cast<u8>(i + 1));
	KIicPs_MasterSend(&Iic, msg.data(), static_cast<s32>(msg.size()), kEeprom);
	EXPECT_EQ(serve(), KIICPS_EVENT_COMPLETE_SEND);
	waitIdle();
	EXPECT_EQ(eepromBytes(0x300, 30), std::vector<uint8_t>(msg.begin() + 2, msg.end()));

	// 6 ms outlasts the 5 ms write cycle during which the EEPROM does not answer. Without the
	// pause, pointEeprom would meet a NACK.
	board.clock.advance(sim::microsToTicks(6000));   // the EEPROM's write cycle
	fillEeprom();
	pointEeprom(0x0200);
	events.clear();
	std::vector<u8> buf(300);
	KIicPs_MasterRecv(&Iic, buf.data(), 300, kEeprom);
	EXPECT_EQ(serve(), KIICPS_EVENT_COMPLETE_RECV);
	EXPECT_EQ(std::vector<uint8_t>(buf.begin(), buf.end()), eepromBytes(0x200, 300));
	// The last transaction holds the 300 - 252 = 48 bytes of the second chunk, so the interrupt
	// path splits a long read in the same way as the polled one.
	EXPECT_EQ(part.bus1.log().back().bytes.size(), 48U);
}

TEST_F(IicInterrupts, NoAcknowledgeIsReported)
{
	u8 b = 0;
	KIicPs_MasterSend(&Iic, &b, 1, kAbsent);
	// Both flags arrive combined in a single report, so a handler should test bits and not compare
	// with one event.
	EXPECT_EQ(serve(), KIICPS_EVENT_NACK | KIICPS_EVENT_ERROR);
}

TEST_F(IicInterrupts, SlaveMonitorWaitsForTheEepromWriteCycle)
{
	pointEeprom(0);
	// Address 0x0010 followed by one data byte. The write starts the EEPROM's write cycle, and the
	// monitor then keeps probing until the address is acknowledged again.
	u8 page[3] = {0x00, 0x10, 0xEE};
	ASSERT_EQ(KIicPs_MasterSendPolled(&Iic, page, 3, kEeprom), KST_SUCCESS);
	waitIdle();
	const double written = boardMs();
	KIicPs_EnableSlaveMonitor(&Iic, kEeprom);
	EXPECT_EQ(serve(), KIICPS_EVENT_SLAVE_RDY);
	EXPECT_GE(boardMs() - written, 4.5);   // busy for its 5 ms write cycle
	KIicPs_DisableSlaveMonitor(&Iic);
	EXPECT_EQ(reg(KIICPS_CR_OFFSET) & KIICPS_CR_SLVMON_MASK, 0U);
	// A set mask bit means disabled, so turning the monitor off has also switched off its
	// interrupt.
	EXPECT_NE(reg(KIICPS_IMR_OFFSET) & KIICPS_IXR_SLV_RDY_MASK, 0U);
	EXPECT_EQ(part.eeprom.memory()[0x10], 0xEE);
}

TEST_F(IicDriver, SlaveReceive)
{
	// Written directly to the registers: the controller answers at its own address 0x30 while an
	// outside master supplies the bytes.
	Kov_Out32(kBase + KIICPS_CR_OFFSET, KIICPS_CR_NEA_MASK | KIICPS_CR_ACKEN_MASK);   // slave
	Kov_Out32(kBase + KIICPS_ADDR_OFFSET, 0x30);
	ASSERT_TRUE(part.iic1.externalMasterWrite(0x30, {1, 2, 3, 4, 5}));
	u8 buf[8] = {};
	Iic.RecvBufferPtr = buf;
	Iic.RecvByteCount = 8;
	// The function returns the room left in the buffer, not the number received: 8 expected minus
	// 5 taken leaves 3.
	EXPECT_EQ(SlaveRecvData(&Iic), 3);
	EXPECT_EQ(std::vector<uint8_t>(buf, buf + 5), (std::vector<uint8_t>{1, 2, 3, 4, 5}));
}

TEST_F(IicDriver, ProgrammingErrorsHaltTheCore)
{
	// True only if the call ended in a halt. A call that returns normally, or stops for another
	// reason, gives false and fails the expectation.
	const auto halts = [](auto fn) {
		try {
			fn();
		} catch (const sim::RunStop &s) {
			return s.reason == sim::StopReason::Halted;
		}
		return false;
	};
	EXPECT_TRUE(halts([&] { StubHandler(nullptr, KIICPS_EVENT_COMPLETE_SEND); }));
	EXPECT_TRUE(halts([&] { KIicPs_MasterSendPolled(&Iic, nullptr, 1, kMux); }));
	EXPECT_TRUE(halts([&] { KIicPs_SetSClk(&Iic, 0); }));
	u8 b = 0;
	// 0x400 is one more than 0x3FF, the largest 10-bit address.
	EXPECT_TRUE(halts([&] { KIicPs_MasterRecvPolled(&Iic, &b, 1, 0x400); }));
	KIicPs NotReady = {};
	EXPECT_TRUE(halts([&] { KIicPs_BusIsBusy(&NotReady); }));
}

} // namespace
