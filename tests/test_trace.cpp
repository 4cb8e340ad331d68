// The pass's value change dump: the writer's format, and the waveforms the
// trace draws from the models' histories, read back from the written text
// the way a logic analyser would: the I2C bus sampled on SCL's rising edges,
// the UART lines sampled in the middle of each bit at the programmed baud
// rate, the chip select and the seconds pulses at their board times.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/board.h"
#include "iic/iic_part.h"
#include "ospi/ospi_part.h"
#include "rtc/rtc.h"
#include "scenario.h"
#include "supervisor.h"
#include "trace/board_trace.h"
#include "trace/vcd.h"
#include "uart/ns16550_part.h"

namespace {

using sim::trace::nanoseconds;

// A written dump read back: each wire's changes, -1 for x.
struct Waves {
	std::map<std::string, std::vector<std::pair<uint64_t, int64_t>>> wires;
	uint64_t end = 0;

	int64_t at(const std::string &name, uint64_t ns) const
	{
		int64_t v = -2;
		for (const auto &c : wires.at(name)) {
			if (c.first > ns)
				break;
			v = c.second;
		}
		return v;
	}
	// Both lines' changes merged in time order: (ns, line index, level).
	std::vector<std::tuple<uint64_t, int, int64_t>> merged(const std::vector<std::string> &names) const
	{
		std::vector<std::tuple<uint64_t, int, int64_t>> out;
		for (size_t i = 0; i < names.size(); i++)
			for (const auto &c : wires.at(names[i]))
				out.emplace_back(c.first, static_cast<int>(i), c.second);
		std::stable_sort(out.begin(), out.end(),
				 [](const auto &a, const auto &b) { return std::get<0>(a) < std::get<0>(b); });
		return out;
	}
};

// The one-bit wires NAME[k] of a bus are read back as NAME, its value
// after each time stamp's changes (-1 while any bit is x).
Waves read(const std::string &text)
{
	Waves w;
	std::map<std::string, std::pair<std::string, unsigned>> byCode;   // code: wire, bit
	std::map<std::string, std::vector<int>> bits;                     // wire: its bits, -1 for x
	std::istringstream in(text);
	std::string line;
	uint64_t t = 0;
	bool body = false;
	std::set<std::string> touched;
	auto flush = [&] {
		for (const std::string &name : touched) {
			int64_t v = 0;
			const std::vector<int> &b = bits[name];
			for (size_t k = 0; k < b.size() && v >= 0; k++)
				v = b[k] < 0 ? -1 : v | (static_cast<int64_t>(b[k]) << k);
			auto &changes = w.wires[name];
			if (!changes.empty() && changes.back().first == t)
				changes.back().second = v;
			else
				changes.emplace_back(t, v);
		}
		touched.clear();
	};
	while (std::getline(in, line)) {
		if (!body) {
			std::istringstream f(line);
			std::string kw, type, width, code, name;
			f >> kw;
			if (kw == "$var") {
				f >> type >> width >> code >> name;
				EXPECT_EQ(width, "1") << line;
				const size_t bracket = name.find('[');
				const std::string wire = name.substr(0, bracket);
				const unsigned bit = bracket == std::string::npos ? 0 : std::stoul(name.substr(bracket + 1));
				byCode[code] = {wire, bit};
				if (bits[wire].size() <= bit)
					bits[wire].resize(bit + 1, -1);
				w.wires[wire];
			}
			body = kw == "$enddefinitions";
			continue;
		}
		if (line.empty() || line[0] == '$')
			continue;
		if (line[0] == '#') {
			flush();
			t = std::stoull(line.substr(1));
			w.end = t;
			continue;
		}
		EXPECT_NE(line[0], 'b') << "a vector value: " << line;
		const std::string code = line.substr(1);
		EXPECT_EQ(byCode.count(code), 1U) << line;
		const auto &[wire, bit] = byCode[code];
		bits[wire][bit] = line[0] == 'x' ? -1 : line[0] - '0';
		touched.insert(wire);
	}
	flush();
	return w;
}

std::string text(const sim::vcd::Dump &dump, uint64_t endNs)
{
	std::ostringstream s;
	dump.write(s, endNs);
	return s.str();
}

// A bus is written as its one-bit wires NAME[k], most significant first:
// sigrok stops reading at the first vector value, so there is none.
TEST(VcdDump, WritesEachWiresChangesOfValueInTimeOrder)
{
	sim::vcd::Dump dump("board");
	const unsigned clk = dump.wire("clk", 1, 1), op = dump.unknownWire("op", 8), word = dump.wire("word", 4, 5);
	dump.change(clk, 300, 0);
	dump.change(op, 100, 0x9F);
	dump.change(clk, 100, 1);       // no change of value: not written
	dump.change(word, 200, 7);
	dump.change(word, 200, 5);      // the last change at a time counts: 5, no change
	dump.change(op, 300, 0x06);
	dump.unknown(op, 400);
	dump.change(clk, 900, 1);       // after the end: left out
	EXPECT_EQ(text(dump, 500), "$version boardtest-sim $end\n"
				   "$timescale 1ns $end\n"
				   "$scope module board $end\n"
				   "$var wire 1 ! clk $end\n"
				   "$var wire 1 \" op[7] $end\n$var wire 1 # op[6] $end\n$var wire 1 $ op[5] $end\n"
				   "$var wire 1 % op[4] $end\n$var wire 1 & op[3] $end\n$var wire 1 ' op[2] $end\n"
				   "$var wire 1 ( op[1] $end\n$var wire 1 ) op[0] $end\n"
				   "$var wire 1 * word[3] $end\n$var wire 1 + word[2] $end\n$var wire 1 , word[1] $end\n"
				   "$var wire 1 - word[0] $end\n"
				   "$upscope $end\n"
				   "$enddefinitions $end\n"
				   "#0\n$dumpvars\n1!\nx\"\nx#\nx$\nx%\nx&\nx'\nx(\nx)\n0*\n1+\n0,\n1-\n$end\n"
				   // 0x9F: every bit from x
				   "#100\n1\"\n0#\n0$\n1%\n1&\n1'\n1(\n1)\n"
				   // 0x9F to 0x06: only the bits that change
				   "#300\n0!\n0\"\n0%\n0&\n0)\n"
				   "#400\nx\"\nx#\nx$\nx%\nx&\nx'\nx(\nx)\n"
				   "#500\n");
}

TEST(VcdDump, IdentifiersStayDistinctPastOneCharacter)
{
	sim::vcd::Dump dump("board");
	for (int i = 0; i < 200; i++)
		dump.change(dump.wire("w" + std::to_string(i), 1, 0), 10, 1);
	const Waves w = read(text(dump, 10));
	ASSERT_EQ(w.wires.size(), 200U);
	for (const auto &kv : w.wires)
		EXPECT_EQ(kv.second, (std::vector<std::pair<uint64_t, int64_t>>{{0, 0}, {10, 1}})) << kv.first;
}

// ---- I2C ----

constexpr uint32_t CR = 0x00, ADDR = 0x08, DATA = 0x0C, ISR = 0x10, TS = 0x14;
constexpr uint32_t MASTER_TX = 0x4E, MASTER_RX = 0x4F, HOLD = 0x10, COMP = 0x1, ARB_LOST = 0x200;

class IicTrace : public ::testing::Test {
protected:
	sim::Board board;
	sim::IicPart &part = *board.part<sim::IicPart>();
	sim::IicController &iic = part.iic1;

	uint32_t rd(uint32_t off) { return iic.read32(off); }
	void wr(uint32_t off, uint32_t v) { iic.write32(off, v); }
	void bits(uint64_t n) { board.clock.advance(n * iic.bitTicks()); }
	uint32_t cr(uint32_t mode, uint32_t divB = 50) const { return (divB << 8) | mode; }
	void waitComplete()
	{
		for (int i = 0; i < 1000 && (rd(ISR) & COMP) == 0; i++)
			bits(1);
		ASSERT_NE(rd(ISR) & COMP, 0U);
		wr(ISR, COMP);
	}

	Waves waves()
	{
		iic.update();   // as the trace does at the end of a run
		sim::vcd::Dump dump("board");
		const unsigned scl = dump.wire("scl", 1, 1), sda = dump.wire("sda", 1, 1);
		sim::trace::iicWaveform(dump, scl, sda, iic.wire(), board.clock.now());
		return read(text(dump, nanoseconds(board.clock.now())));
	}

	// The bus as a receiver reads it: S at SDA falling while SCL is high
	// (start or repeated start), P at SDA rising while SCL is high, and
	// each nine bits sampled at SCL's rising edges as two hex digits and
	// + (acknowledged, SDA low) or - (SDA high). sclRises gets the times.
	static std::string decode(const Waves &w, std::vector<uint64_t> *sclRises = nullptr)
	{
		std::string out;
		int64_t scl = 1, sda = 1;
		unsigned n = 0, shift = 0;
		for (const auto &[t, line, v] : w.merged({"scl", "sda"})) {
			if (line == 0) {
				if (scl == 0 && v == 1) {
					if (sclRises != nullptr)
						sclRises->push_back(t);
					shift = shift << 1 | static_cast<unsigned>(sda);
					if (++n == 9) {
						char b[16];
						std::snprintf(b, sizeof b, " %02X%c", shift >> 1, (shift & 1) != 0 ? '-' : '+');
						out += b;
						n = shift = 0;
					}
				}
				scl = v;
			} else {
				if (scl == 1 && v != sda) {
					out += v == 0 ? " S" : " P";
					n = shift = 0;
				}
				sda = v;
			}
		}
		return out.empty() ? out : out.substr(1);
	}
};

TEST_F(IicTrace, HeldBusRepeatedStartsAndTheLastReadByteUnacknowledged)
{
	// Channel byte to the multiplexer, held; the EEPROM's address after a
	// repeated start, held; three bytes read after another, then a stop.
	wr(CR, cr(MASTER_TX | HOLD));
	wr(DATA, 0x01);
	wr(ADDR, 0x74);
	waitComplete();
	const uint64_t heldFrom = nanoseconds(board.clock.now());
	bits(40);
	const uint64_t heldTo = nanoseconds(board.clock.now());
	wr(ADDR, 0x54);
	wr(DATA, 0x00);
	wr(DATA, 0x16);
	waitComplete();
	wr(CR, cr(MASTER_RX | HOLD));
	wr(TS, 3);
	wr(ADDR, 0x54);
	wr(CR, cr(MASTER_RX & ~0x40U));   // HOLD off: a stop after the count
	bits(40);

	std::vector<uint64_t> rises;
	const Waves w = waves();
	EXPECT_EQ(decode(w, &rises), "S E8+ 01+ S A8+ 00+ 16+ S A9+ 4B+ 4F+ 56- P");
	// While held, SCL stays low.
	for (uint64_t t = heldFrom; t < heldTo; t += (heldTo - heldFrom) / 8)
		EXPECT_EQ(w.at("scl", t), 0) << t;
	// Within a byte SCL rises once per bit time of the programmed clock.
	const uint64_t bit = nanoseconds(iic.bitTicks());
	for (size_t i = 1; i < 9; i++)
		EXPECT_NEAR(static_cast<double>(rises[i] - rises[i - 1]), static_cast<double>(bit), 1.0) << i;
	EXPECT_EQ(w.at("scl", w.end), 1);
	EXPECT_EQ(w.at("sda", w.end), 1);
}

TEST_F(IicTrace, UnansweredAddressReadsHighAtEachClock)
{
	// Nobody at 0x20; then at another divisor the multiplexer answers.
	wr(CR, cr(MASTER_TX));
	const uint64_t slow = nanoseconds(iic.bitTicks());
	wr(DATA, 0x01);
	wr(ADDR, 0x20);
	bits(40);
	wr(ISR, rd(ISR));
	wr(CR, cr(MASTER_TX, 11));
	const uint64_t fast = nanoseconds(iic.bitTicks());
	wr(DATA, 0x01);
	wr(ADDR, 0x74);
	bits(40);

	std::vector<uint64_t> rises;   // 9 bits and the stop's, then 18 and the stop's
	EXPECT_EQ(decode(waves(), &rises), "S 40- P S E8+ 01+ P");
	ASSERT_EQ(rises.size(), 29U);
	EXPECT_NEAR(static_cast<double>(rises[1] - rises[0]), static_cast<double>(slow), 1.0);
	EXPECT_NEAR(static_cast<double>(rises[11] - rises[10]), static_cast<double>(fast), 1.0);
	EXPECT_LT(fast * 4, slow);
}

TEST_F(IicTrace, FullReceiveFifoHoldsTheClockLow)
{
	wr(CR, cr(MASTER_RX));
	wr(TS, 20);
	wr(ADDR, 0x74);   // the multiplexer answers every read with its control byte
	bits(400);        // 16 bytes in, the clock stretched
	const uint64_t stretched = nanoseconds(board.clock.now());
	for (int i = 0; i < 16; i++)
		(void)rd(DATA);
	bits(400);

	std::vector<uint64_t> rises;
	const Waves w = waves();
	std::string want = "S E9+";
	for (int i = 0; i < 19; i++)
		want += " 00+";
	EXPECT_EQ(decode(w, &rises), want + " 00- P");
	EXPECT_EQ(w.at("scl", stretched - 1000), 0);
	uint64_t longest = 0;
	for (size_t i = 1; i < rises.size(); i++)
		longest = std::max(longest, rises[i] - rises[i - 1]);
	EXPECT_GT(longest, 200 * nanoseconds(iic.bitTicks()));
}

TEST_F(IicTrace, LostArbitrationHeldClockAndStuckDataLookAsOnTheWire)
{
	// Arbitration: the other master sends 0 where our first address bit
	// is 1 and finishes its own transfer; ours never appears.
	iic.loseArbitrationOnTransfer(1);
	wr(CR, cr(MASTER_TX));
	wr(DATA, 0x01);
	wr(ADDR, 0x74);
	bits(40);
	EXPECT_NE(rd(ISR) & ARB_LOST, 0U);
	wr(ISR, rd(ISR));
	EXPECT_EQ(decode(waves()), "S 68+ 00+ P");

	// A target that holds SCL low after acknowledging its address.
	iic.setNeverComplete(true);
	wr(CR, cr(MASTER_TX));
	wr(DATA, 0x01);
	wr(ADDR, 0x74);
	bits(1000);
	Waves w = waves();
	EXPECT_EQ(decode(w), "S 68+ 00+ P S E8+");
	const uint64_t lastScl = w.wires.at("scl").back().first;
	EXPECT_EQ(w.at("scl", w.end), 0);
	EXPECT_LT(lastScl + 900 * nanoseconds(iic.bitTicks()), w.end);

	// Letting go of the bus (leaving master mode) releases both lines.
	wr(CR, cr(0));   // master mode off, the divisors kept
	bits(2);
	w = waves();
	EXPECT_EQ(w.at("scl", w.end), 1);
	EXPECT_EQ(w.at("sda", w.end), 1);
}

TEST_F(IicTrace, LeavingMasterModeMidByteCutsTheByteShort)
{
	wr(CR, cr(MASTER_TX));
	wr(DATA, 0x01);
	wr(ADDR, 0x74);
	bits(1 + 9 + 4);   // start, address, four data bits
	wr(CR, cr(0));   // master mode off, the divisors kept
	bits(40);
	const Waves w = waves();
	// Both lines let go: SDA rises with SCL high, no further bit.
	EXPECT_EQ(decode(w), "S E8+ P");
	EXPECT_EQ(w.at("scl", w.end), 1);
	EXPECT_EQ(w.at("sda", w.end), 1);
}

TEST_F(IicTrace, SlaveMonitorAddressesAgainAfterEachPauseUntilLetGo)
{
	// Nobody at 0x20: start, address, no acknowledge, stop, then after
	// the pause (2 + 9 x (PAUSE + 1) bit times from the last) again.
	wr(CR, cr(MASTER_TX | 0x20));
	wr(0x18, 0);
	wr(ADDR, 0x20);
	bits(10 + 2 * 11 + 3);   // three attempts, the fourth under way
	wr(CR, cr(MASTER_TX));   // monitor off: that one is the last
	bits(40);
	std::vector<uint64_t> rises;
	EXPECT_EQ(decode(waves(), &rises), "S 40- P S 40- P S 40- P S 40- P");
	ASSERT_EQ(rises.size(), 40U);
	EXPECT_NEAR(static_cast<double>(rises[10] - rises[0]), static_cast<double>(11 * nanoseconds(iic.bitTicks())), 2.0);

	// Leaving master mode in a long pause: no attempt after it.
	wr(CR, cr(MASTER_TX | 0x20));
	wr(0x18, 3);
	wr(ADDR, 0x20);
	bits(10 + 10);
	wr(CR, cr(0));   // master mode off, the divisors kept
	bits(100);
	const Waves w = waves();
	EXPECT_EQ(decode(w), "S 40- P S 40- P S 40- P S 40- P S 40- P");
	EXPECT_EQ(w.at("scl", w.end), 1);
	EXPECT_EQ(w.at("sda", w.end), 1);
}

TEST_F(IicTrace, DeviceHoldingSdaAfterTheFirstStop)
{
	part.bus1.stickAfterFirstTransaction(true);
	wr(CR, cr(MASTER_TX));
	wr(DATA, 0x01);
	wr(ADDR, 0x74);
	bits(40);
	wr(CR, cr(MASTER_TX));
	wr(DATA, 0x02);
	wr(ADDR, 0x74);   // waits for a free bus that never comes
	bits(400);
	const Waves w = waves();
	// The stop, then SDA pulled low with SCL high, for good.
	EXPECT_EQ(decode(w), "S E8+ 01+ P S");
	EXPECT_EQ(w.wires.at("sda").back().second, 0);
	EXPECT_EQ(w.at("scl", w.end), 1);
	EXPECT_LT(w.wires.at("sda").back().first + 300 * nanoseconds(iic.bitTicks()), w.end);
}

// ---- UARTs ----

struct Frame {
	unsigned value;
	int parity;    // -1: none
	bool stopHigh;
	uint64_t start;
};

// Frames on a line idle high, those starting from board time from to to:
// from each falling edge, bits sampled in their middle at bitNs per bit.
std::vector<Frame> decodeUart(const Waves &w, const std::string &line, uint64_t from, uint64_t to, double bitNs,
			      unsigned dataBits, bool parity, double stopBits)
{
	std::vector<Frame> out;
	const auto &ch = w.wires.at(line);
	uint64_t busyUntil = from;
	for (size_t i = 1; i < ch.size() && ch[i].first < to; i++) {
		if (ch[i].second != 0 || ch[i - 1].second != 1 || ch[i].first < busyUntil)
			continue;
		const uint64_t t0 = ch[i].first;
		auto sample = [&](double bit) { return w.at(line, t0 + static_cast<uint64_t>((bit + 0.5) * bitNs)); };
		Frame f{0, -1, true, t0};
		EXPECT_EQ(sample(0), 0) << "start bit at " << t0;
		for (unsigned b = 0; b < dataBits; b++)
			f.value |= static_cast<unsigned>(sample(1 + b)) << b;
		double k = 1 + dataBits;
		if (parity)
			f.parity = static_cast<int>(sample(k++));
		for (double s = 0; s < stopBits; s += 0.5)
			f.stopHigh = f.stopHigh && w.at(line, t0 + static_cast<uint64_t>((k + s + 0.25) * bitNs)) == 1;
		busyUntil = t0 + static_cast<uint64_t>((k + stopBits - 0.5) * bitNs);
		out.push_back(f);
	}
	return out;
}

struct Format {
	unsigned dataBits;
	char parity;   // N O E M S
	double stopBits;
	uint32_t divisor;
};

int expectedParity(char parity, unsigned value)
{
	int ones = 0;
	for (unsigned v = value; v != 0; v >>= 1)
		ones += static_cast<int>(v & 1);
	switch (parity) {
	case 'O': return (ones & 1) ^ 1;
	case 'E': return ones & 1;
	case 'M': return 1;
	case 'S': return 0;
	default: return -1;
	}
}

TEST(UartTrace, Ns16550FramesFollowTheDivisorAndFormatOfEachByte)
{
	sim::Board board;
	sim::Ns16550 &uart = board.part<sim::PlUartPart>()->uart();
	auto reg = [&](uint64_t off, uint32_t v) { board.bus.write32(sim::Ns16550::kBase + sim::Ns16550::kRegs + off, v); };
	const Format formats[] = {{8, 'N', 1, 54}, {7, 'E', 2, 27}, {5, 'O', 1.5, 100}, {6, 'M', 1, 13}, {8, 'S', 2, 300}};
	const std::string payload = "Hi~\x81";
	for (const Format &f : formats) {
		uint32_t lcr = f.dataBits - 5;
		if (f.stopBits > 1)
			lcr |= 0x04;
		if (f.parity != 'N')
			lcr |= 0x08 | (f.parity == 'E' || f.parity == 'S' ? 0x10 : 0) | (f.parity == 'M' || f.parity == 'S' ? 0x20 : 0);
		reg(0x0C, 0x80);
		reg(0x00, f.divisor & 0xFF);
		reg(0x04, f.divisor >> 8);
		reg(0x0C, lcr);
		reg(0x08, 0x07);
		for (char c : payload)
			reg(0x00, static_cast<uint8_t>(c));
		board.clock.advance(uart.charTicks(uart.line()) * 6);
	}

	sim::vcd::Dump dump("board");
	const unsigned tx = dump.wire("tx", 1, 1);
	sim::trace::ns16550Waveform(dump, tx, uart.sent(), uart.inputClockHz());
	const Waves w = read(text(dump, nanoseconds(board.clock.now())));
	ASSERT_EQ(uart.sent().size(), 20U);
	for (size_t n = 0; n < 5; n++) {
		const Format &f = formats[n];
		const double bitNs = 16.0 * f.divisor * 1e9 / uart.inputClockHz();
		// This format's frames: those starting within its bytes' times.
		const uint64_t from = nanoseconds(uart.sent()[4 * n].startTick), to = nanoseconds(uart.sent()[4 * n + 3].endTick);
		const std::vector<Frame> mine = decodeUart(w, "tx", from, to, bitNs, f.dataBits, f.parity != 'N', f.stopBits);
		ASSERT_EQ(mine.size(), 4U) << f.dataBits << f.parity << f.stopBits;
		for (size_t i = 0; i < 4; i++) {
			const unsigned v = static_cast<uint8_t>(payload[i]) & ((1U << f.dataBits) - 1);
			EXPECT_EQ(mine[i].value, v) << f.dataBits << f.parity << " byte " << i;
			EXPECT_EQ(mine[i].parity, expectedParity(f.parity, v)) << f.dataBits << f.parity << " byte " << i;
			EXPECT_TRUE(mine[i].stopHigh) << f.dataBits << f.parity << " byte " << i;
			EXPECT_EQ(mine[i].start, nanoseconds(uart.sent()[4 * n + i].startTick));
		}
	}
}

TEST(UartTrace, Pl011FramesFollowItsDivisorsAndLineControl)
{
	sim::Board board;
	auto reg = [&](uint64_t off, uint32_t v) { board.bus.write32(sim::Pl011::kBase + off, v); };
	struct Case {
		uint32_t ibrd, fbrd, lcr;
		Format f;
	} cases[] = {
		{54, 16, 0x70, {8, 'N', 1, 0}},          // as boot firmware left it: 115200 8N1
		{27, 8, 0x5E, {7, 'E', 2, 0}},           // 7 bits, even parity, two stop bits
		{100, 0, 0x12, {5, 'O', 1, 0}},          // 5 bits, odd parity
		{13, 2, 0xF6, {8, 'S', 1, 0}},          // stick parity with EPS set: 0
	};
	const std::string payload = "OK\r\n";
	for (const Case &c : cases) {
		reg(0x24, c.ibrd);
		reg(0x28, c.fbrd);
		reg(0x2C, c.lcr);
		for (char ch : payload)
			reg(0x00, static_cast<uint8_t>(ch));
		board.clock.advance(board.uart.charTicks() * 6);
	}
	ASSERT_EQ(board.uart.line().size(), 16U);

	sim::vcd::Dump dump("board");
	const unsigned tx = dump.wire("tx", 1, 1);
	sim::trace::pl011Waveform(dump, tx, board.uart.line());
	const Waves w = read(text(dump, nanoseconds(board.clock.now())));
	for (size_t n = 0; n < 4; n++) {
		const Case &c = cases[n];
		// Baud rate: UARTCLK / (16 x (IBRD + FBRD / 64)).
		const double bitNs = 16.0 * (c.ibrd + c.fbrd / 64.0) * 1e9 / sim::Pl011::kUartClockHz;
		const uint64_t from = nanoseconds(board.uart.line()[4 * n].start);
		const uint64_t to = n < 3 ? nanoseconds(board.uart.line()[4 * n + 4].start) : w.end;
		const std::vector<Frame> mine = decodeUart(w, "tx", from, to, bitNs, c.f.dataBits, c.f.parity != 'N', c.f.stopBits);
		ASSERT_EQ(mine.size(), 4U) << n;
		for (size_t i = 0; i < 4; i++) {
			const unsigned v = static_cast<uint8_t>(payload[i]) & ((1U << c.f.dataBits) - 1);
			EXPECT_EQ(mine[i].value, v) << n << " char " << i;
			EXPECT_EQ(mine[i].parity, expectedParity(c.f.parity, v)) << n << " char " << i;
			EXPECT_TRUE(mine[i].stopHigh) << n << " char " << i;
		}
	}
}

// ---- The real-time clock's seconds events ----

TEST(RtcSecondsEvents, EachSecondsEndAtItsCrystalEdgeHoweverOftenTheClockIsRead)
{
	// One clock read every 10 ms, one read at the end: the same events.
	auto run = [](uint32_t calib, uint64_t readEvery) {
		sim::Clock clock;
		sim::RealTimeClock rtc(clock, 32768, 0, 0);
		rtc.write32(0x08, calib);
		const uint64_t end = 40 * sim::kTicksPerSecond + 5;
		while (clock.now() < end) {
			clock.advance(std::min(readEvery, end - clock.now()));
			(void)rtc.currentTime();
		}
		return rtc.secondsEvents();
	};
	const std::vector<uint64_t> plain = run(0x7FFF, sim::kTicksPerSecond / 100);
	ASSERT_EQ(plain.size(), 40U);
	for (size_t k = 0; k < plain.size(); k++)
		EXPECT_EQ(plain[k], (k + 1) * sim::kTicksPerSecond);
	EXPECT_EQ(run(0x7FFF, UINT64_MAX), plain);

	// Seconds of 32767 edges, 5 of every 16 one edge longer.
	const uint32_t fraction = 0x00100000 | (4U << 16) | 0x7FFE;
	const std::vector<uint64_t> often = run(fraction, sim::kTicksPerSecond / 100);
	EXPECT_EQ(run(fraction, UINT64_MAX), often);
	ASSERT_EQ(often.size(), 40U);
	// The first five seconds of the cycle are whole, the sixth one edge short.
	EXPECT_EQ(often[4] - often[3], sim::kTicksPerSecond);
	EXPECT_NEAR(static_cast<double>(often[4] - often[3]) - static_cast<double>(often[5] - often[4]),
		    static_cast<double>(sim::kTicksPerSecond) / 32768, 1.0);
}

TEST(RtcSecondsEvents, SettingTheTimeRestartsTheSecondAndAFaultedClockHasNone)
{
	sim::Clock clock;
	sim::RealTimeClock rtc(clock, 32768, 0, 0);
	clock.advance(sim::kTicksPerSecond * 5 / 2);
	const uint64_t set = clock.now();
	rtc.write32(0x00, 1000);
	clock.advance(sim::kTicksPerSecond * 3);
	(void)rtc.currentTime();
	const std::vector<uint64_t> &e = rtc.secondsEvents();
	ASSERT_EQ(e.size(), 5U);   // 1 s, 2 s, then 1 s after the set and on
	EXPECT_EQ(e[1], 2 * sim::kTicksPerSecond);
	EXPECT_LE(e[2], set + sim::kTicksPerSecond);
	EXPECT_GT(e[2] + sim::kTicksPerSecond / 32768 + 1, set + sim::kTicksPerSecond);
	EXPECT_EQ(e[3] - e[2], sim::kTicksPerSecond);

	sim::Clock clock2;
	sim::RealTimeClock quiet(clock2, 32768, 0, 0);
	quiet.setNoSecondsEvent(true);
	clock2.advance(sim::kTicksPerSecond * 3);
	EXPECT_EQ(quiet.currentTime(), 3U);
	EXPECT_TRUE(quiet.secondsEvents().empty());
}

// ---- The whole board's trace ----

TEST(BoardTrace, ChipSelectLowForEachCommandFoldedOrNot)
{
	sim::Board board;
	sim::OspiController &ospi = board.part<sim::OspiPart>()->controller();
	auto wr = [&](uint32_t off, uint32_t v) { board.bus.write32(sim::OspiController::kBase + off, v); };
	auto rd = [&](uint32_t off) { return board.bus.read32(sim::OspiController::kBase + off); };
	wr(0x00, 0x1 | (0xE << 10) | (5U << 19));   // enabled, chip select 0, reference / 12
	struct Sent {
		uint8_t opcode;
		uint64_t before, after;
	};
	std::vector<Sent> sent;
	// Three identical status reads (one log entry), the identification,
	// another status read.
	for (uint8_t op : {0x05, 0x05, 0x05, 0x9F, 0x05}) {
		const uint32_t ctrl = static_cast<uint32_t>(op) << 24 | 1U << 23 | (op == 0x9F ? 7U : 0U) << 20;
		wr(0x90, ctrl);
		const uint64_t before = board.clock.now();
		wr(0x90, ctrl | 1);
		while ((rd(0x90) & 2) != 0)
			board.clock.advance(10);
		sent.push_back({op, before, board.clock.now()});
		board.clock.advance(5000);
	}
	ASSERT_EQ(ospi.log().size(), 3U);
	EXPECT_EQ(ospi.log()[0].repeat, 3U);

	std::ostringstream out;
	ASSERT_TRUE(sim::writeBoardTrace(board, out));
	const Waves w = read(out.str());
	std::vector<std::pair<uint64_t, uint64_t>> lows;
	const auto &cs = w.wires.at("ospi_cs0_n");
	for (size_t i = 1; i + 1 < cs.size(); i += 2) {
		ASSERT_EQ(cs[i].second, 0);
		ASSERT_EQ(cs[i + 1].second, 1);
		lows.emplace_back(cs[i].first, cs[i + 1].first);
	}
	ASSERT_EQ(lows.size(), sent.size());
	for (size_t i = 0; i < sent.size(); i++) {
		EXPECT_GE(lows[i].first, nanoseconds(sent[i].before)) << i;
		EXPECT_LE(lows[i].first, nanoseconds(sent[i].before + sim::Clock::kBusAccessTicks)) << i;
		EXPECT_LE(lows[i].second, nanoseconds(sent[i].after)) << i;
		EXPECT_EQ(w.at("ospi_opcode", lows[i].first), sent[i].opcode) << i;
		EXPECT_EQ(w.at("ospi_opcode", lows[i].second), -1) << i;
	}
	// Same command, same length; the identification's 8 bytes take longer.
	EXPECT_EQ(lows[1].second - lows[1].first, lows[0].second - lows[0].first);
	EXPECT_EQ(lows[2].second - lows[2].first, lows[0].second - lows[0].first);
	EXPECT_GT(lows[3].second - lows[3].first, lows[0].second - lows[0].first);
}

// Ten minutes of a supervisor with nothing to do: after the banner only the
// seconds events change, so an idle stretch costs the trace nothing.
TEST(BoardTrace, IdleSupervisorChangesNothingButTheSeconds)
{
	simtest::Scenario s;
	s.runFor(600.0);
	std::ostringstream out;
	ASSERT_TRUE(sim::writeBoardTrace(s.board(), out));
	const Waves w = read(out.str());
	EXPECT_GE(w.end, 600000000000ULL);
	size_t seconds = 0;
	for (const auto &[name, changes] : w.wires) {
		for (const auto &[ns, v] : changes) {
			if (ns <= 1000000000ULL)
				continue;
			EXPECT_EQ(name, "rtc_seconds") << "a change at " << ns << " ns";
			seconds += name == "rtc_seconds" && v == 1;
		}
	}
	EXPECT_EQ(seconds, 599U);
	EXPECT_LT(out.str().size(), 100000U);
}

TEST(BoardTrace, TestRowRunsFromEachHeaderToItsVerdict)
{
	// The console as the PL011 took it: a failed test, then one cut off.
	const std::string console = std::string("banner") + "\n\r\n\r   **          B - RTC Test            **\r\n" +
				    "body\n\rRTC Test FAILED!!\r\n....\r\n" +
				    "\n\r\n\r   **          B - DIP Switches Test            **\r\nbody";
	std::vector<sim::Pl011Char> chars;
	for (size_t i = 0; i < console.size(); i++)
		chars.push_back({static_cast<uint8_t>(console[i]), 1000 + 10 * i, 0, 0x70, 54 * 64 + 16});
	const size_t h1 = console.find("\n\r\n\r");
	const size_t last = console.find("\n\rRTC Test FAILED!!\r\n") + 20;   // the verdict's line feed
	const size_t h2 = console.find("\n\r\n\r", last);
	const auto rows = sim::trace::testRows(chars);
	const std::vector<std::pair<uint64_t, uint8_t>> want = {
		{1000 + 10 * h1, 1}, {1000 + 10 * last, 0xFF}, {1000 + 10 * h2, 8}};
	EXPECT_EQ(rows, want);
}

} // namespace
