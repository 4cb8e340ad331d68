// Feeds the gdb server's packet reader arbitrary bytes from the connection,
// split where the input says, and every packet it completes to the
// decoders the protocol uses on a payload (hexadecimal, numbers, escaped
// binary data). Nothing may overrun, and the same bytes read whole or in
// pieces give the same packets.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "image/gdb_packet.h"

using sim::gdb::Event;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size == 0)
		return 0;
	// The first byte chooses the pieces the rest arrives in.
	const size_t piece = data[0] % 16 + 1;
	const uint8_t *bytes = data + 1;
	const size_t len = size - 1;

	sim::gdb::PacketReader whole, pieces;
	std::vector<Event> a, b;
	whole.feed(bytes, len, a);
	for (size_t i = 0; i < len; i += piece)
		pieces.feed(bytes + i, len - i < piece ? len - i : piece, b);
	if (a.size() != b.size())
		std::abort();
	for (size_t i = 0; i < a.size(); i++) {
		if (a[i].kind != b[i].kind || a[i].payload != b[i].payload)
			std::abort();
		const std::string &p = a[i].payload;
		if (p.size() > sim::gdb::kPacketSize)
			std::abort();
		if (a[i].kind != Event::Packet)
			continue;
		// A framed payload reads back as itself.
		sim::gdb::PacketReader again;
		std::vector<Event> c;
		again.feed(sim::gdb::frame(p), c);
		if (c.size() != 1 || c[0].kind != Event::Packet || c[0].payload != p)
			std::abort();
		std::string out;
		uint64_t v = 0;
		if (sim::gdb::fromHex(p, out) && sim::gdb::toHex(out).size() != p.size())
			std::abort();
		sim::gdb::parseHex(p.substr(0, 17), v);
		sim::gdb::fromLeHex(p.substr(0, 16), 8, v);
		const size_t colon = p.find(':');
		if (colon != std::string::npos && sim::gdb::unescape(p.substr(colon + 1)).size() > p.size())
			std::abort();
	}
	return 0;
}
