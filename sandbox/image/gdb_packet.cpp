/*
 * Turns a debugger's byte stream into events and builds the frames and hexadecimal fields sent
 * back. PacketReader keeps its state between calls of feed, so a packet may be split at any byte,
 * and a finished payload leaves it still escaped. The payload's reader then picks parseHex,
 * fromHex, fromLeHex or unescape by the kind of field. The decoders return false on malformed text
 * instead of throwing, and their output may be partly written by then.
 */
#include "image/gdb_packet.h"

namespace sim::gdb {

namespace {

int digit(uint8_t c)
{
	if (c >= '0' && c <= '9')
		return c - '0';
	if (c >= 'a' && c <= 'f')
		return c - 'a' + 10;
	if (c >= 'A' && c <= 'F')
		return c - 'A' + 10;
	return -1;
}

const char kDigits[] = "0123456789abcdef";

} // namespace

void PacketReader::feed(const uint8_t *data, size_t len, std::vector<Event> &out)
{
	for (size_t i = 0; i < len; i++) {
		const uint8_t c = data[i];
		switch (state_) {
		case Idle:
			// Anything else between packets (noise, a stray checksum) is
			// passed over.
			if (c == '$') {
				state_ = Body;
				body_.clear();
				tooLong_ = false;
				sum_ = 0;
			} else if (c == '+') {
				out.push_back({Event::Ack, {}});
			} else if (c == '-') {
				out.push_back({Event::Nack, {}});
			} else if (c == 0x03) {
				out.push_back({Event::Interrupt, {}});
			}
			break;
		case Body:
			if (c == '#') {
				state_ = Sum1;
			} else if (c == '$') {
				// A packet started again: the one before was cut short.
				out.push_back({Event::BadPacket, {}});
				body_.clear();
				tooLong_ = false;
				sum_ = 0;
			} else {
				// The sum covers the bytes as sent, escapes included, and runs on past kPacketSize
				// so that the end of an oversized packet is still found.
				sum_ = static_cast<uint8_t>(sum_ + c);
				if (body_.size() < kPacketSize)
					body_.push_back(static_cast<char>(c));
				else
					tooLong_ = true;
			}
			break;
		case Sum1:
			given_ = static_cast<unsigned>(digit(c)) << 4;
			state_ = digit(c) < 0 ? Idle : Sum2;
			if (state_ == Idle)
				out.push_back({Event::BadPacket, {}});
			break;
		case Sum2: {
			const int d = digit(c);
			state_ = Idle;
			// For "$OK#9a" the sum is 0x4F + 0x4B = 0x9A, given_ holds 0x90 and d is 10, so the
			// packet is good.
			if (d < 0 || tooLong_ || (given_ | static_cast<unsigned>(d)) != sum_)
				out.push_back({Event::BadPacket, {}});
			else
				out.push_back({Event::Packet, body_});
			body_.clear();
			break;
		}
		}
	}
}

std::string frame(const std::string &payload)
{
	uint8_t sum = 0;
	for (char c : payload)
		sum = static_cast<uint8_t>(sum + static_cast<uint8_t>(c));
	std::string s;
	s.reserve(payload.size() + 4);
	s += '$';
	s += payload;
	s += '#';
	s += kDigits[sum >> 4];
	s += kDigits[sum & 15];
	return s;
}

std::string toHex(const uint8_t *data, size_t len)
{
	std::string s;
	s.reserve(len * 2);
	for (size_t i = 0; i < len; i++) {
		s += kDigits[data[i] >> 4];
		s += kDigits[data[i] & 15];
	}
	return s;
}

std::string toHex(const std::string &bytes)
{
	return toHex(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
}

bool fromHex(const std::string &hex, std::string &bytes)
{
	if (hex.size() % 2 != 0)
		return false;
	bytes.clear();
	for (size_t i = 0; i < hex.size(); i += 2) {
		const int hi = digit(static_cast<uint8_t>(hex[i])), lo = digit(static_cast<uint8_t>(hex[i + 1]));
		if (hi < 0 || lo < 0)
			return false;
		bytes.push_back(static_cast<char>(hi << 4 | lo));
	}
	return true;
}

bool parseHex(const std::string &s, uint64_t &v)
{
	// Sixteen digits fill 64 bits; one more would shift the first out.
	if (s.empty() || s.size() > 16)
		return false;
	v = 0;
	for (char c : s) {
		const int d = digit(static_cast<uint8_t>(c));
		if (d < 0)
			return false;
		v = v << 4 | static_cast<uint64_t>(d);
	}
	return true;
}

std::string leHex(uint64_t v, unsigned len)
{
	// All eight bytes are laid out and the first len sent, so len must not exceed 8: 0x1234 with
	// len 4 gives "34120000".
	uint8_t b[8];
	for (unsigned i = 0; i < 8; i++)
		b[i] = static_cast<uint8_t>(v >> (8 * i));
	return toHex(b, len);
}

bool fromLeHex(const std::string &hex, unsigned len, uint64_t &v)
{
	std::string bytes;
	if (hex.size() != 2 * len || len > 8 || !fromHex(hex, bytes))
		return false;
	v = 0;
	for (unsigned i = 0; i < len; i++)
		v |= uint64_t{static_cast<uint8_t>(bytes[i])} << (8 * i);
	return true;
}

std::string unescape(const std::string &data)
{
	std::string out;
	out.reserve(data.size());
	for (size_t i = 0; i < data.size(); i++) {
		// A '}' that ends the data has nothing to escape and is copied as it is.
		if (data[i] == '}' && i + 1 < data.size())
			out.push_back(static_cast<char>(data[++i] ^ 0x20));
		else
			out.push_back(data[i]);
	}
	return out;
}

} // namespace sim::gdb
