// The NS16550 routines against the model of the UART in the programmable
// logic, and the model's transmitter as the far end of the line sees it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/board.h"
#include "kuartns550_l.h"
#include "uart/ns16550_part.h"

namespace {

// Drives the UART routines over a simulated bus and checks two records: the bus trace, which gives
// the order and values of register accesses, and the model's list of sent bytes, which gives what
// left the transmitter and when. The fixture builds a new board for each test with the divisor
// latch unset, so tests that expect bytes on the line call setUp first. Time is simulated and
// moves with clock.advance or with the status reads of a polling loop. The last two tests build
// their own board, because a fault must be in the configuration before the board exists.
constexpr uint64_t kBase = 0xA4000000ULL;
// kDll shares its address with kThr, and kDlm with kIer; bit 0x80 of line control picks which one
// answers. While it is set, a data write changes the divisor instead.
constexpr uint64_t kLcr = kBase + 0x100C, kDll = kBase + 0x1000, kDlm = kBase + 0x1004, kThr = kBase + 0x1000,
		   kLsr = kBase + 0x1014, kFcr = kBase + 0x1008, kMcr = kBase + 0x1010, kIer = kBase + 0x1004;

class Ns550 : public ::testing::Test {
protected:
	sim::Board board;
	// Taken from board, so it must stay declared after it: members are initialised in declaration
	// order.
	sim::Ns16550 &uart = board.part<sim::PlUartPart>()->uart();

	void traceUart() { board.bus.trace(kBase, kBase + 0xFFFF); }
	std::vector<sim::BusAccess> writes() const
	{
		std::vector<sim::BusAccess> w;
		for (const sim::BusAccess &a : board.bus.traceLog())
			if (a.write)
				w.push_back(a);
		return w;
	}
	// Divisor 54 (115200 baud from the 99,999,001 Hz clock) and the format.
	void setUp(uint32_t lcr, bool fifo)
	{
		// gtest does not call this by itself; its own hook is SetUp with a capital S. SetBaud
		// restores the line control value it found, which the next line then replaces.
		KUartNs550_SetBaud(kBase, sim::PlUartPart::kInputClockHz, 115200);
		Kov_Out32(kLcr, lcr);
		Kov_Out32(kFcr, fifo ? 1U : 0U);
	}
};

TEST_F(Ns550, SetBaudProgramsTheNearestDivisorAndKeepsTheLineFormat)
{
	// The divisor is clock / (16 * baud), rounded and kept within 1 to 0xFFFF: 99999001 / 1843200
	// = 54.25 gives 54, 99999001 / 800 is about 124999 and becomes 0xFFFF, and 800000 / 1843200 =
	// 0.43 becomes 1, not 0.
	const struct {
		uint32_t clockHz, baud, divisor;
	} cases[] = {
		{1843200, 115200, 1},
		{1843200, 300, 384},
		{99999001, 115200, 54},
		{99999001, 300, 20833},
		{1843200, 9600, 12},
		// Out of the latch's reach: the nearest rate it can make.
		{99999001, 50, 0xFFFF},
		{800000, 115200, 1},
	};
	uint32_t lcr = 0x1B;   // 8 bits, even parity: must survive
	for (const auto &c : cases) {
		Kov_Out32(kLcr, lcr);
		board.bus.clearTrace();
		traceUart();
		KUartNs550_SetBaud(kBase, c.clockHz, c.baud);

		const auto &log = board.bus.traceLog();
		ASSERT_FALSE(log.empty());
		EXPECT_FALSE(log[0].write);
		EXPECT_EQ(log[0].addr, kLcr) << "the line format is read first";
		const std::vector<sim::BusAccess> w = writes();
		ASSERT_EQ(w.size(), 5U) << c.clockHz << " Hz " << c.baud << " baud";
		// The first write opens the latch and the last closes it. The interim 0xFF in the low half
		// keeps the divisor from being zero while the high half changes. For 20833 (0x5161) the
		// halves are 0x51 and 0x61.
		const uint64_t addrs[] = {kLcr, kDll, kDlm, kDll, kLcr};
		const uint64_t values[] = {lcr | 0x80U, 0xFF, c.divisor >> 8, c.divisor & 0xFF, lcr};
		for (size_t i = 0; i < 5; i++) {
			EXPECT_EQ(w[i].addr, addrs[i]) << "write " << i << " for " << c.baud << " baud";
			EXPECT_EQ(w[i].value, values[i]) << "write " << i << " for " << c.baud << " baud";
		}
		EXPECT_EQ(uart.divisor(), c.divisor);
		EXPECT_EQ(uart.lineControl(), lcr);
		lcr ^= 0x04;   // another format for the next case
	}
}

TEST_F(Ns550, SetBaudWithRateZeroLeavesTheUartAlone)
{
	KUartNs550_SetBaud(kBase, 1843200, 9600);
	traceUart();
	KUartNs550_SetBaud(kBase, 1843200, 0);
	EXPECT_TRUE(board.bus.traceLog().empty());
	EXPECT_EQ(uart.divisor(), 12U);
}

TEST_F(Ns550, SendByteWithRoomIsOneStatusReadAndOneWrite)
{
	setUp(0x03, true);
	traceUart();
	KUartNs550_SendByte(kBase, 'k');
	const auto &log = board.bus.traceLog();
	ASSERT_EQ(log.size(), 2U);
	EXPECT_EQ(log[0].addr, kLsr);
	EXPECT_FALSE(log[0].write);
	EXPECT_EQ(log[0].value & 0x20U, 0x20U);
	EXPECT_EQ(log[1].addr, kThr);
	EXPECT_TRUE(log[1].write);
	EXPECT_EQ(log[1].value, static_cast<uint64_t>('k'));
}

TEST_F(Ns550, SendByteWaitsForTheHoldingRegister)
{
	setUp(0x03, false);   // no FIFO: one byte shifting, one held
	KUartNs550_SendByte(kBase, 'a');
	KUartNs550_SendByte(kBase, 'b');
	traceUart();
	KUartNs550_SendByte(kBase, 'c');

	const auto &log = board.bus.traceLog();
	ASSERT_GE(log.size(), 3U);
	// The last two entries are the status read that found room and the write of 'c'; those before
	// them are polls that must have found bit 0x20 clear.
	for (size_t i = 0; i + 2 < log.size(); i++)
		EXPECT_EQ(log[i].value & 0x20U, 0U) << "status read " << i << " while 'b' is held";
	EXPECT_EQ(log[log.size() - 2].value & 0x20U, 0x20U);
	EXPECT_TRUE(log.back().write);
	// 'b' left the holding register when 'a' had been sent.
	board.clock.advance(3 * uart.charTicks(uart.line()));
	ASSERT_EQ(uart.sentText(), "abc");
	EXPECT_GE(log.back().tick, uart.sent()[0].endTick);
	EXPECT_EQ(uart.lostBytes(), 0U);
}

TEST_F(Ns550, RecvByteWaitsForData)
{
	setUp(0x03, true);
	const uint64_t arrival = board.clock.now() + 50000;
	// Must be scheduled before the call, since RecvByte does not return until a byte is there; the
	// event fires while its status reads move the clock on.
	board.clock.at(arrival, [this] { uart.receive(0x5A); });
	traceUart();
	EXPECT_EQ(KUartNs550_RecvByte(kBase), 0x5A);
	EXPECT_GE(board.clock.now(), arrival);
	const auto &log = board.bus.traceLog();
	ASSERT_GE(log.size(), 3U);
	EXPECT_EQ(log[0].value & 0x01U, 0U) << "no data before it arrives";
	EXPECT_EQ(log.back().addr, kBase + 0x1000);
	EXPECT_EQ(Kov_In32(kLsr) & 0x01U, 0U) << "data ready clears once read";
}

TEST_F(Ns550, StatusMacrosTestTheirBitsOfLineStatus)
{
	setUp(0x03, false);
	// The macros return the masked bit, not 0 or 1, so comparing this one with 1 would fail.
	EXPECT_EQ(KUartNs550_IsTransmitEmpty(kBase), 0x20U) << "idle";
	EXPECT_EQ(KUartNs550_IsReceiveData(kBase), 0U);
	Kov_Out32(kThr, 'a');
	EXPECT_EQ(KUartNs550_IsTransmitEmpty(kBase), 0x20U) << "'a' shifting, holding register free";
	Kov_Out32(kThr, 'b');
	EXPECT_EQ(KUartNs550_IsTransmitEmpty(kBase), 0U) << "'b' held";
	uart.receive('r');
	EXPECT_EQ(KUartNs550_IsReceiveData(kBase), 0x01U);
	EXPECT_EQ(KUartNs550_GetLineControlReg(kBase), 0x03U);
}

TEST_F(Ns550, InterruptEnableMacrosChangeOnlyTheirBits)
{
	Kov_Out32(kIer, 0x08);
	KUartNs550_EnableIntr(kBase);
	EXPECT_EQ(Kov_In32(kIer), 0x0FU);
	KUartNs550_DisableIntr(kBase);
	EXPECT_EQ(Kov_In32(kIer), 0x08U);
}

// The model: what the far end receives, and when.

TEST_F(Ns550, CharactersTakeTheirFrameTimeAtTheDivisor)
{
	// Frame length is counted in half bits so that 1.5 stop bits stay whole: 8O2 is 1 start + 8
	// data + 1 parity + 2 stop = 12 bits, or 24.
	const struct {
		uint32_t lcr;
		uint64_t halfBits;
		const char *format;
	} cases[] = {
		{0x03, 20, "8N1"},
		{0x1A, 20, "7E1"},   // 7 bits, even parity
		{0x0F, 24, "8O2"},
		{0x04, 15, "5N1.5"},   // 1 + 5 + 1.5 bits
	};
	for (const auto &c : cases) {
		setUp(c.lcr, true);
		const size_t before = uart.sent().size();
		KUartNs550_SendByte(kBase, 0xFF);
		KUartNs550_SendByte(kBase, 0x00);
		board.clock.advance(100000);
		ASSERT_EQ(uart.sent().size(), before + 2) << c.format;
		const sim::UartByte &first = uart.sent()[before];
		const sim::UartByte &second = uart.sent()[before + 1];
		// The UART clock is the counter's clock: 16 ticks per bit at divisor 1.
		EXPECT_EQ(first.endTick - first.startTick, c.halfBits * 8 * 54) << c.format;
		EXPECT_EQ(second.startTick, first.endTick) << "back to back";
		EXPECT_EQ(first.line.format(), c.format);
		EXPECT_EQ(first.line.divisor, 54U);
		EXPECT_EQ(first.value, static_cast<uint8_t>((1U << first.line.dataBits) - 1U)) << "data bits only";
	}
}

TEST_F(Ns550, StatusBitsFollowTheTransmitter)
{
	setUp(0x03, true);
	EXPECT_EQ(Kov_In32(kLsr), 0x60U) << "idle";
	KUartNs550_SendByte(kBase, 'x');
	EXPECT_EQ(Kov_In32(kLsr) & 0x60U, 0x20U) << "shifting, FIFO empty";
	Kov_Out32(kThr, 'y');
	EXPECT_EQ(Kov_In32(kLsr) & 0x60U, 0U) << "one byte waiting";
	// 160 ticks is one 10-bit frame at divisor 1, so this covers the rest of 'x' and all of 'y'.
	board.clock.advance(2 * 160 * 54);
	EXPECT_EQ(Kov_In32(kLsr), 0x60U) << "both sent";
	EXPECT_EQ(uart.sentText(), "xy");
}

TEST_F(Ns550, FifoHoldsSixteenBytesBehindTheShifter)
{
	setUp(0x03, true);
	// Writes without polling, as SendByte would wait for room: 'a' goes to the shifter, 'b' to 'q'
	// fill the sixteen places and 'r' is lost.
	for (int i = 0; i < 18; i++)
		Kov_Out32(kThr, static_cast<uint32_t>('a' + i));
	EXPECT_EQ(uart.lostBytes(), 1U);
	EXPECT_EQ(uart.pending(), 17U);
	board.clock.advance(18 * 160 * 54);
	EXPECT_EQ(uart.sentText(), "abcdefghijklmnopq");
}

TEST_F(Ns550, LineSettingsAreTakenWhenEachByteStarts)
{
	setUp(0x03, true);
	KUartNs550_SendByte(kBase, 'A');
	// Waits on 0x40, not 0x20, which is already set while 'A' is still shifting; the settings
	// should change only after its frame.
	while ((Kov_In32(kLsr) & 0x40U) == 0U) {
	}
	Kov_Out32(kLcr, 0x02);   // 7 bits
	KUartNs550_SetBaud(kBase, sim::PlUartPart::kInputClockHz, 9600);
	// Seven data bits drop the top one: 0xC1 & 0x7F = 0x41. The frame takes 9 * 16 * 651 = 93744
	// ticks, within the advance below.
	KUartNs550_SendByte(kBase, 0xC1);
	board.clock.advance(200000);
	ASSERT_EQ(uart.sent().size(), 2U);
	EXPECT_EQ(uart.sent()[0].line.format(), "8N1");
	EXPECT_EQ(uart.sent()[1].line.format(), "7N1");
	EXPECT_EQ(uart.sent()[1].value, 0x41);
	EXPECT_EQ(uart.sent()[1].line.divisor, 651U);
}

TEST_F(Ns550, DivisorLatchSharesTheDataRegisters)
{
	setUp(0x03, true);
	uart.receive('r');
	Kov_Out32(kLcr, 0x83);
	EXPECT_EQ(Kov_In32(kBase + 0x1000), 54U) << "DLL, not the received byte";
	EXPECT_EQ(Kov_In32(kBase + 0x1004), 0U);
	Kov_Out32(kLcr, 0x03);
	EXPECT_EQ(Kov_In32(kBase + 0x1000), static_cast<uint32_t>('r'));
}

TEST_F(Ns550, ResetDivisorSendsNothing)
{
	// The divisor latch is not set up at reset: the baud generator stands.
	KUartNs550_SendByte(kBase, 'z');
	// SendByte has returned because it waits for room before its write, not for the byte to leave.
	// 'z' stays held, so another SendByte would spin.
	board.clock.advance(sim::kTicksPerSecond);
	EXPECT_TRUE(uart.sent().empty());
	EXPECT_EQ(Kov_In32(kLsr) & 0x60U, 0U);
}

TEST_F(Ns550, LoopbackFeedsTheReceiver)
{
	setUp(0x03, true);
	Kov_Out32(kMcr, 0x10);
	KUartNs550_SendByte(kBase, 'L');
	EXPECT_EQ(KUartNs550_RecvByte(kBase), 'L');
	EXPECT_TRUE(uart.sent().empty()) << "nothing on the line in loopback";
}

TEST_F(Ns550, ReceiveOverrunShowsOnceInLineStatus)
{
	setUp(0x03, false);
	uart.receive('1');
	uart.receive('2');
	// Reading line status clears overrun (0x02) but leaves data ready (0x01), so both bits must be
	// checked from a single read.
	EXPECT_EQ(Kov_In32(kLsr) & 0x03U, 0x03U);
	EXPECT_EQ(Kov_In32(kLsr) & 0x02U, 0U);
	EXPECT_EQ(KUartNs550_RecvByte(kBase), '2') << "without FIFOs the new byte overwrites";
}

TEST_F(Ns550, AccessOutsideTheRegisterBlockIsABusFault)
{
	for (uint64_t addr : {kBase, kBase + 0x0FFC, kBase + 0x1020}) {
		try {
			Kov_In32(addr);
			ADD_FAILURE() << "read at " << sim::hex(addr) << " was taken";
		} catch (const sim::RunStop &s) {
			EXPECT_EQ(s.reason, sim::StopReason::BusFault);
		}
	}
}

TEST(Ns550Faults, StuckTransmitterHoldsTheSenderForever)
{
	sim::Config config;
	config.addFault("pl-uart-stuck");
	sim::Board board(config);
	KUartNs550_SetBaud(kBase, sim::PlUartPart::kInputClockHz, 115200);
	// The limit is an absolute time, hence the addition of now. It ends the endless polling for
	// the second byte by throwing RunStop out of SendByte.
	board.setTimeLimit(board.clock.now() + sim::secondsToTicks(0.05));
	try {
		KUartNs550_SendByte(kBase, '1');
		KUartNs550_SendByte(kBase, '2');
		FAIL() << "the second byte was taken";
	} catch (const sim::RunStop &s) {
		EXPECT_EQ(s.reason, sim::StopReason::TimeLimit);
	}
	EXPECT_TRUE(board.part<sim::PlUartPart>()->uart().sent().empty());
}

TEST(Ns550Faults, AbsentUartIsABusFault)
{
	sim::Config config;
	config.addFault("pl-uart-absent");
	sim::Board board(config);
	try {
		KUartNs550_SendByte(kBase, '1');
		FAIL() << "an absent UART answered";
	} catch (const sim::RunStop &s) {
		EXPECT_EQ(s.reason, sim::StopReason::BusFault);
	}
}

} // namespace
