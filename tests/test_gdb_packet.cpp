// The remote protocol's framing as the gdb server reads and writes it:
// packets in pieces of any size, checksums, acknowledgements and the
// interrupt byte, payloads past the packet size, and the hexadecimal and
// escaped forms of data.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "image/gdb_packet.h"

namespace {

using sim::gdb::Event;
using sim::gdb::PacketReader;

// Checks the packet reader by replaying a byte stream through one PacketReader, so that a packet
// split between two feeds must be carried over inside the reader. The events pile up in arrival
// order, and kinds() condenses them to one letter each for comparing a whole sequence at once. The
// framing and data conversion helpers are checked directly against literal strings. A piece of
// zero would never advance the loop.
std::vector<Event> read(const std::string &bytes, size_t piece)
{
	PacketReader r;
	std::vector<Event> out;
	for (size_t i = 0; i < bytes.size(); i += piece)
		r.feed(bytes.substr(i, piece), out);
	return out;
}

// The letters are indexed by the numeric value of the event kind, so their order must follow that
// enumeration.
std::string kinds(const std::vector<Event> &events)
{
	std::string s;
	for (const Event &e : events)
		s += "PBan!"[e.kind];
	return s;
}

TEST(GdbPacket, FramesWithTheChecksumOfThePayload)
{
	EXPECT_EQ(sim::gdb::frame("OK"), "$OK#9a");
	EXPECT_EQ(sim::gdb::frame(""), "$#00");
	// The character codes add up to 0x3D7, and only the low byte, d7, is sent.
	EXPECT_EQ(sim::gdb::frame("T05thread:1;"), "$T05thread:1;#d7");
}

TEST(GdbPacket, ReadsTheSameEventsInPiecesOfAnySize)
{
	// The plus sign inside the first payload must stay data, while those outside packets count as
	// acknowledgements.
	const std::string stream = "+$qSupported:swbreak+#8b-\x03$m fffc0000,4#00$?#3f+";
	for (size_t piece : {1, 2, 3, 7, 100}) {
		const std::vector<Event> events = read(stream, piece);
		ASSERT_EQ(kinds(events), "aPn!BPa") << "pieces of " << piece;
		EXPECT_EQ(events[1].payload, "qSupported:swbreak+");
		EXPECT_EQ(events[5].payload, "?");
	}
}

TEST(GdbPacket, RefusesWhatIsNotAWholeGoodPacket)
{
	const std::string full(sim::gdb::kPacketSize, 'a');
	const struct {
		const char *what;
		std::string bytes;
		std::string kinds;
	} cases[] = {
		{"checksum one off", "$g#68", "B"},
		{"checksum digits not hexadecimal", "$g#zz$g#67", "BP"},
		{"a packet started again inside one", "$m0,4$g#67", "BP"},
		{"the longest payload taken", sim::gdb::frame(full), "P"},
		{"one byte past the packet size", sim::gdb::frame(full + "a"), "B"},
		{"noise between packets", "xyz#00$g#67", "P"},
	};
	for (const auto &c : cases)
		EXPECT_EQ(kinds(read(c.bytes, 1)), c.kinds) << c.what;
	const std::vector<Event> longest = read(sim::gdb::frame(full), 5);
	ASSERT_EQ(longest.size(), 1U);
	EXPECT_EQ(longest[0].payload, full);
}

TEST(GdbPacket, HexadecimalAndEscapedData)
{
	std::string bytes;
	EXPECT_TRUE(sim::gdb::fromHex("00ff7A", bytes));
	// The explicit length keeps the leading zero byte, which would otherwise end the literal.
	EXPECT_EQ(bytes, std::string("\x00\xff\x7a", 3));
	EXPECT_EQ(sim::gdb::toHex(bytes), "00ff7a");
	EXPECT_FALSE(sim::gdb::fromHex("abc", bytes)) << "odd length";
	EXPECT_FALSE(sim::gdb::fromHex("0g", bytes)) << "not a digit";

	uint64_t v = 0;
	EXPECT_TRUE(sim::gdb::parseHex("ffffffffffffffff", v));
	EXPECT_EQ(v, ~0ULL);
	EXPECT_FALSE(sim::gdb::parseHex("10000000000000000", v)) << "past 64 bits";
	EXPECT_FALSE(sim::gdb::parseHex("", v));
	EXPECT_FALSE(sim::gdb::parseHex(" 1", v));

	// Least significant byte first: 0xFFFC0000 gives 00 00 fc ff, then four zero bytes fill the
	// width of eight.
	EXPECT_EQ(sim::gdb::leHex(0xFFFC0000, 8), "0000fcff00000000");
	EXPECT_TRUE(sim::gdb::fromLeHex("0000fcff", 4, v));
	EXPECT_EQ(v, 0xFFFC0000U);
	EXPECT_FALSE(sim::gdb::fromLeHex("0000fc", 4, v)) << "short";

	// '#', '$', '}' and '*' travel as '}' and the byte XOR 0x20.
	EXPECT_EQ(sim::gdb::unescape("a}\x03}\x04}]}\x0a" "b"), "a#$}*b");
}

} // namespace
