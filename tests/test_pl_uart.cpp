// The PL UART test: what the UART in the programmable logic is told, what
// its far end receives and what the console shows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/board.h"
#include "kov_io.h"
#include "uart/ns16550_part.h"
#include "pl_uart.h"

namespace {

constexpr uint64_t kBase = 0xA4000000ULL;
const std::string kLines = "Testing UART\r\nHello world!\r\n";

class PlUart : public ::testing::Test {
protected:
	sim::Board board;
	sim::Ns16550 &uart = board.part<sim::PlUartPart>()->uart();

	int run()
	{
		consoleBefore = board.uart.sent().size();
		const int r = pl_uart_test();
		// Let the last bytes leave the transmitter.
		board.clock.advance(20 * uart.charTicks(uart.line()));
		return r;
	}
	std::string console() const { return board.uart.sent().substr(consoleBefore); }
	size_t consoleBefore = 0;
};

TEST_F(PlUart, OneRunProgramsTheUartThenSendsEachByteWhenThereIsRoom)
{
	board.bus.trace(kBase, kBase + 0xFFFF);
	ASSERT_EQ(run(), 0);
	const std::vector<sim::BusAccess> &log = board.bus.traceLog();

	// Set-up: the baud sequence around the kept line format, then 8N1 and
	// the FIFOs.
	const struct {
		bool write;
		uint64_t offset;
		uint64_t value;
	} setup[] = {
		{false, 0x100C, 0x00}, {true, 0x100C, 0x80}, {true, 0x1000, 0xFF}, {true, 0x1004, 0x00},
		{true, 0x1000, 0x36},  {true, 0x100C, 0x00}, {true, 0x100C, 0x03}, {true, 0x1008, 0x01},
	};
	ASSERT_GT(log.size(), sizeof setup / sizeof setup[0]);
	for (size_t i = 0; i < sizeof setup / sizeof setup[0]; i++) {
		EXPECT_EQ(log[i].write, setup[i].write) << "access " << i;
		EXPECT_EQ(log[i].addr, kBase + setup[i].offset) << "access " << i;
		EXPECT_EQ(log[i].value, setup[i].value) << "access " << i;
	}

	// Then per byte: status reads until one shows room (bit 5), one write.
	std::string written;
	bool sawRoom = false;
	for (size_t i = sizeof setup / sizeof setup[0]; i < log.size(); i++) {
		const sim::BusAccess &a = log[i];
		if (!a.write) {
			ASSERT_EQ(a.addr, kBase + 0x1014) << "access " << i;
			ASSERT_FALSE(sawRoom) << "a status read after one showed room, access " << i;
			sawRoom = (a.value & 0x20U) != 0;
			continue;
		}
		ASSERT_EQ(a.addr, kBase + 0x1000) << "access " << i;
		ASSERT_TRUE(sawRoom) << "byte written without room, access " << i;
		sawRoom = false;
		written.push_back(static_cast<char>(a.value));
	}
	EXPECT_EQ(written, kLines);
}

TEST_F(PlUart, FarEndReceivesTheTwoLinesAt115200EightNOne)
{
	ASSERT_EQ(run(), 0);
	const std::vector<sim::UartByte> &bytes = uart.sent();
	ASSERT_EQ(bytes.size(), 28U);
	EXPECT_EQ(uart.sentText(), kLines);
	for (const sim::UartByte &b : bytes) {
		EXPECT_EQ(b.line.divisor, 54U);
		EXPECT_EQ(b.line.format(), "8N1");
	}
	// Within 0.5 % of the nominal rate: the far end at 115200 reads it.
	EXPECT_NEAR(bytes[0].line.baud(uart.inputClockHz()), 115200.0, 576.0);
	EXPECT_EQ(uart.lostBytes(), 0U);
	EXPECT_EQ(console(), "Testing UART\r\n115200,8,N,1\r\nHello world!\r\n");
}

TEST_F(PlUart, EveryRunConfiguresTheUartAgain)
{
	// Left in another format by someone else: 7 bits, odd parity, a slow
	// divisor and the FIFOs off.
	Kov_Out32(kBase + 0x100C, 0x80);
	Kov_Out32(kBase + 0x1000, 0x8B);
	Kov_Out32(kBase + 0x1004, 0x02);
	Kov_Out32(kBase + 0x100C, 0x0A);
	ASSERT_EQ(run(), 0);
	ASSERT_EQ(run(), 0);
	EXPECT_EQ(uart.sentText(), kLines + kLines);
	for (const sim::UartByte &b : uart.sent()) {
		ASSERT_EQ(b.line.format(), "8N1");
		ASSERT_EQ(b.line.divisor, 54U);
	}
	EXPECT_EQ(uart.lineControl(), 0x03U);
	EXPECT_TRUE(uart.fifoEnabled());
}

TEST_F(PlUart, ReportShowsWhatTheFarEndReceived)
{
	ASSERT_EQ(run(), 0);
	sim::Report r;
	board.part<sim::PlUartPart>()->report(r);
	ASSERT_EQ(r.lines.size(), 1U);
	EXPECT_EQ(r.lines[0], "PL UART received 28 bytes: at 115740 baud 8N1 \"Testing UART\\r\\nHello world!\\r\\n\"");
	ASSERT_EQ(r.json.size(), 1U);
	EXPECT_EQ(r.json[0].first, "pl_uart");
	EXPECT_NE(r.json[0].second.find("\"bytes\":28,\"text\":\"Testing UART\\r\\nHello world!\\r\\n\""),
		  std::string::npos)
		<< r.json[0].second;
}

TEST(PlUartReport, UntouchedUartAddsNoSummaryLine)
{
	sim::Board board;
	sim::Report r;
	board.part<sim::PlUartPart>()->report(r);
	EXPECT_TRUE(r.lines.empty());
	ASSERT_EQ(r.json.size(), 1U);
	EXPECT_NE(r.json[0].second.find("\"bytes\":0"), std::string::npos);
}

TEST(PlUartFaults, StuckTransmitterGivesNoVerdict)
{
	sim::Config config;
	config.addFault("pl-uart-stuck");
	sim::Board board(config);
	board.setTimeLimit(board.clock.now() + sim::secondsToTicks(0.05));
	try {
		pl_uart_test();
		FAIL() << "the test returned although nothing could be sent";
	} catch (const sim::RunStop &s) {
		EXPECT_EQ(s.reason, sim::StopReason::TimeLimit);
	}
	EXPECT_TRUE(board.part<sim::PlUartPart>()->uart().sent().empty());
}

} // namespace
