// The GDB remote serial protocol's framing: packets "$payload#cs" with a
// two-digit checksum (the sum of the payload's bytes modulo 256), the
// acknowledgements '+' and '-', and the interrupt byte 0x03 a debugger
// sends while the core runs. Binary data ('X' packets) escapes '#', '$',
// '}' and '*' as '}' followed by the byte XOR 0x20.
//
// The reader takes bytes as they come off the connection, in pieces of any
// size, and never fails: a payload longer than kPacketSize is dropped
// whole and counted as bad, like one whose checksum does not match, so
// that the debugger's retransmission ('-') gets another chance.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sim::gdb {

// The largest payload this server takes or sends (qSupported's PacketSize).
constexpr size_t kPacketSize = 4096;

struct Event {
	enum Kind {
		Packet,       // a whole packet, checksum good: payload
		BadPacket,    // a packet with a bad checksum or too long: answer '-'
		Ack,          // '+'
		Nack,         // '-': send the last packet again
		Interrupt,    // 0x03
	} kind;
	std::string payload;
};

class PacketReader {
public:
	// The bytes in, the events they complete out (in order).
	void feed(const uint8_t *data, size_t len, std::vector<Event> &out);
	void feed(const std::string &s, std::vector<Event> &out)
	{
		feed(reinterpret_cast<const uint8_t *>(s.data()), s.size(), out);
	}

private:
	enum State { Idle, Body, Sum1, Sum2 } state_ = Idle;
	std::string body_;
	bool tooLong_ = false;
	uint8_t sum_ = 0;
	unsigned given_ = 0;   // the checksum's digits as read
};

// "$payload#cs".
std::string frame(const std::string &payload);
// Bytes as two lower-case hexadecimal digits each, and back (false on an
// odd length or a character that is not a digit).
std::string toHex(const uint8_t *data, size_t len);
std::string toHex(const std::string &bytes);
bool fromHex(const std::string &hex, std::string &bytes);
// A number in hexadecimal digits (no prefix), at most 16 of them.
bool parseHex(const std::string &s, uint64_t &v);
// A little-endian value of len bytes as hexadecimal digits, as the 'g' and
// 'p' packets carry registers, and back.
std::string leHex(uint64_t v, unsigned len);
bool fromLeHex(const std::string &hex, unsigned len, uint64_t &v);
// Escaped binary data of an 'X' packet, undone.
std::string unescape(const std::string &data);

} // namespace sim::gdb
