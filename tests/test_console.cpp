// The console's two sinks: the debug channel with its per-character
// time-out, and the UART copy of every character.
#include <gtest/gtest.h>

#include "core/board.h"
#include "kov_printf.h"
#include "kparameters.h"
#include "kuartpso_hw.h"

namespace {

TEST(Console, NoHostCostsTheFullTimeOutPerCharacter)
{
	sim::Board board;
	board.dcc.setHost(false);
	outbyte('a');
	EXPECT_EQ(board.dcc.statusReads(), 1U);
	outbyte('b');
	// The second character finds the channel full: 67,108,863 status reads,
	// then it is given up on the channel; the UART still gets it.
	EXPECT_EQ(board.dcc.statusReads(), 1U + 67108863U);
	EXPECT_EQ(board.dcc.txWrites(), 1U);
	EXPECT_EQ(board.uart.sent(), "ab");
	EXPECT_EQ(board.dcc.transcript(), "");
}

TEST(Console, HostReceivesEveryCharacterInOrder)
{
	sim::Board board;
	kov_printf("%s-%d\r\n", "abc", 42);
	outbyte('!');
	board.clock.advance(sim::DebugChannel::kHostFetchTicks);
	board.dcc.status();   // the host polls
	EXPECT_EQ(board.dcc.transcript(), "abc-42\r\n!");
	EXPECT_EQ(board.uart.sent(), "abc-42\r\n!");
	EXPECT_EQ(board.dcc.overruns(), 0U);
}

TEST(Console, UartCopyWaitsForFifoRoom)
{
	sim::Board board;
	const std::string line(100, 'x');
	const uint64_t t0 = board.clock.now();
	kov_printf("%s", line.c_str());
	EXPECT_EQ(board.uart.sent(), line);
	// 100 characters through a 32-deep FIFO at 115200 baud: the last 68 had
	// to wait for the line.
	EXPECT_GE(board.clock.now() - t0, 68 * board.uart.charTicks());
}

TEST(Console, StuckUartStopsTheConsole)
{
	sim::Board board;
	board.uart.setStuck(true);
	board.setTimeLimit(sim::secondsToTicks(0.01));
	try {
		for (int i = 0; i < 40; i++)
			outbyte('z');
		FAIL() << "printing went on";
	} catch (const sim::RunStop &stop) {
		EXPECT_EQ(stop.reason, sim::StopReason::TimeLimit);
	}
	EXPECT_EQ(board.uart.sent().size(), 32U);
}

TEST(Console, UartRoutines)
{
	sim::Board board;
	board.bus.trace(0xFF000000, 0xFF00FFFF);
	KUartPso_SendByte(STDOUT_BASEADDRESS, 0x5A);
	const auto &log = board.bus.traceLog();
	ASSERT_EQ(log.size(), 2U);
	EXPECT_EQ(log[0].addr, 0xFF000018U);   // flags read
	EXPECT_EQ(log[1].addr, 0xFF000000U);   // data write
	EXPECT_EQ(log[1].value, 0x5AU);
	EXPECT_FALSE(KUartPso_IsReceiveData(STDOUT_BASEADDRESS));
	EXPECT_TRUE(KUartPso_IsTransmitbusy(STDOUT_BASEADDRESS));
	EXPECT_FALSE(KUartPso_IsTransmitFull(STDOUT_BASEADDRESS));
	const size_t n = log.size();
	KUartPso_ResetHw(STDOUT_BASEADDRESS);
	EXPECT_EQ(board.bus.traceLog().size(), n);
}

TEST(Console, InbyteTakesWhatTheHostSent)
{
	sim::Board board;
	board.dcc.hostSend('k');
	EXPECT_EQ(inbyte(), 'k');
	EXPECT_EQ(board.dcc.status() & sim::DebugChannel::kRxFull, 0U);
}

} // namespace
