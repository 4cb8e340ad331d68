/*
 * Serves one debugger over a socket while the core is stopped. The run calls stopped() with the
 * reason; it reports the stop, then reads bytes, has reader_ cut them into events and passes each
 * packet to handle(), until one of them says how to go on. Registers, memory and breakpoints are
 * reached through the Target given to the call. Events left over after a resuming packet stay in
 * events_ for the next stop. The last frame is kept in last_ for a resend and the last stop reason
 * in stopReply_ for '?'. ended() reports the exit status and closes the connection.
 */
#include "image/gdb_server.h"

#include <algorithm>
#include <cstdio>

namespace sim::gdb {

namespace {

// Indexed by El3Reg, so the order must be the enumeration's; the assertion below checks just the
// count.
const char *const kEl3Names[] = {"ESR_EL3",  "ELR_EL3",  "FAR_EL3", "SPSR_EL3", "SCTLR_EL3", "VBAR_EL3",
				 "CPTR_EL3", "TCR_EL3", "MAIR_EL3", "TTBR0_EL3", "CurrentEL"};
static_assert(sizeof kEl3Names / sizeof kEl3Names[0] == static_cast<size_t>(El3Reg::Count));

// The largest memory read one reply carries (two digits a byte).
constexpr size_t kMaxRead = (kPacketSize - 1) / 2;

// The target description: the core and FP/SIMD features gdb's AArch64
// support looks for by name, and the EL3 registers as a feature of their
// own, so that $ESR_EL3 and the rest are registers gdb names.
std::string targetXml()
{
	std::string x = "<?xml version=\"1.0\"?>\n<!DOCTYPE target SYSTEM \"gdb-target.dtd\">\n<target version=\"1.0\">\n"
			"<architecture>aarch64</architecture>\n<feature name=\"org.gnu.gdb.aarch64.core\">\n"
			"<flags id=\"cpsr_flags\" size=\"4\">\n"
			"<field name=\"SP\" start=\"0\" end=\"0\"/><field name=\"EL\" start=\"2\" end=\"3\"/>"
			"<field name=\"F\" start=\"6\" end=\"6\"/><field name=\"I\" start=\"7\" end=\"7\"/>"
			"<field name=\"A\" start=\"8\" end=\"8\"/><field name=\"D\" start=\"9\" end=\"9\"/>"
			"<field name=\"V\" start=\"28\" end=\"28\"/><field name=\"C\" start=\"29\" end=\"29\"/>"
			"<field name=\"Z\" start=\"30\" end=\"30\"/><field name=\"N\" start=\"31\" end=\"31\"/>\n</flags>\n";
	// gdb numbers a register without a regnum one past the register before it, so after x30 come
	// sp as 31, pc as 32 and cpsr as 33. These numbers are what the 'p' and 'P' packets carry and
	// must agree with the kReg constants.
	for (unsigned i = 0; i < 31; i++)
		x += "<reg name=\"x" + std::to_string(i) + "\" bitsize=\"64\" type=\"int\" regnum=\"" + std::to_string(i) + "\"/>\n";
	x += "<reg name=\"sp\" bitsize=\"64\" type=\"data_ptr\"/>\n<reg name=\"pc\" bitsize=\"64\" type=\"code_ptr\"/>\n"
	     "<reg name=\"cpsr\" bitsize=\"32\" type=\"cpsr_flags\"/>\n</feature>\n"
	     "<feature name=\"org.gnu.gdb.aarch64.fpu\">\n"
	     "<vector id=\"v2d\" type=\"ieee_double\" count=\"2\"/><vector id=\"v2u\" type=\"uint64\" count=\"2\"/>\n"
	     "<vector id=\"v4f\" type=\"ieee_single\" count=\"4\"/><vector id=\"v4u\" type=\"uint32\" count=\"4\"/>\n"
	     "<vector id=\"v8u\" type=\"uint16\" count=\"8\"/><vector id=\"v16u\" type=\"uint8\" count=\"16\"/>\n"
	     "<union id=\"vnd\"><field name=\"f\" type=\"v2d\"/><field name=\"u\" type=\"v2u\"/></union>\n"
	     "<union id=\"vns\"><field name=\"f\" type=\"v4f\"/><field name=\"u\" type=\"v4u\"/></union>\n"
	     "<union id=\"aarch64v\"><field name=\"d\" type=\"vnd\"/><field name=\"s\" type=\"vns\"/>"
	     "<field name=\"h\" type=\"v8u\"/><field name=\"b\" type=\"v16u\"/><field name=\"q\" type=\"uint128\"/></union>\n";
	// Only v0 states its number; v1 to v31, then fpsr and fpcr, count on from it. A register
	// inserted between them would shift all that follow.
	for (unsigned i = 0; i < 32; i++)
		x += "<reg name=\"v" + std::to_string(i) + "\" bitsize=\"128\" type=\"aarch64v\"" +
		     (i == 0 ? " regnum=\"" + std::to_string(kRegV0) + "\"" : std::string()) + "/>\n";
	x += "<reg name=\"fpsr\" bitsize=\"32\" type=\"int\"/>\n<reg name=\"fpcr\" bitsize=\"32\" type=\"int\"/>\n</feature>\n"
	     "<feature name=\"org.boardtest.aarch64.el3\">\n";
	// The EL3 registers are numbered the same way, from kRegEl3 in the order of El3Reg.
	for (unsigned i = 0; i < static_cast<unsigned>(El3Reg::Count); i++)
		x += std::string("<reg name=\"") + kEl3Names[i] + "\" bitsize=\"64\" type=\"uint64\" group=\"system\"" +
		     (i == 0 ? " regnum=\"" + std::to_string(kRegEl3) + "\"" : std::string()) + "/>\n";
	x += "</feature>\n</target>\n";
	return x;
}

// "addr,len" of an m, M, X or Z packet (after its letter and type).
bool addressAndLength(const std::string &s, uint64_t &addr, uint64_t &len)
{
	// Both numbers are hexadecimal without a prefix: "1000,20" is address 0x1000 and length 32.
	// Without a comma, or with an empty or overlong number, the result is false.
	const size_t comma = s.find(',');
	return comma != std::string::npos && parseHex(s.substr(0, comma), addr) && parseHex(s.substr(comma + 1), len);
}

} // namespace

// The sizes must match the bitsize values in targetXml(), since 'g' and 'G' pack registers back to
// back with no separators. A number outside the table gives 0.
unsigned registerBytes(unsigned n)
{
	if (n == kRegCpsr || n == kRegFpsr || n == kRegFpcr)
		return 4;
	if (n >= kRegV0 && n < kRegV0 + 32)
		return 16;
	return n < kRegCount ? 8 : 0;
}

std::string Server::attachLine(const std::string &imagePath) const
{
	// gdb takes a target without a host as the local machine, so the port is enough on loopback.
	const std::string target = socket_.loopback() ? ":" + std::to_string(socket_.port()) : socket_.where();
	std::string line = "--gdb: listening on " + socket_.where();
	if (!socket_.loopback())
		line += " (not loopback: whoever reaches this port drives the run)";
	return line + "; the core starts at its reset entry, stopped, once gdb attaches: gdb-multiarch " + imagePath +
	       " -ex 'target remote " + target + "'";
}

void Server::reply(const std::string &payload)
{
	// Kept before sending so that a '-' from the debugger can have the same frame again.
	last_ = frame(payload);
	socket_.send(last_);
}

void Server::output(const std::string &text)
{
	// 'O' packets, each within the packet size.
	for (size_t i = 0; i < text.size(); i += kMaxRead - 1)
		reply("O" + toHex(text.substr(i, kMaxRead - 1)));
}

// Returns when the debugger resumes, kills or detaches, when the connection ends, or when a wait
// is interrupted by a signal.
Resume Server::stopped(const Stop &stop, Target &target)
{
	char head[8];
	std::snprintf(head, sizeof head, "T%02x", stop.signal);
	// A write watchpoint hit at 0x1000 with signal 5 becomes "T05thread:1;watch:1000;". The thread
	// is always 1, as the core is presented as a single thread.
	stopReply_ = std::string(head) + "thread:1;";
	switch (stop.kind) {
	case Stop::Plain: break;
	case Stop::SoftwareBreak: stopReply_ += "swbreak:;"; break;
	case Stop::HardwareBreak: stopReply_ += "hwbreak:;"; break;
	case Stop::Watch: stopReply_ += "watch:"; break;
	case Stop::ReadWatch: stopReply_ += "rwatch:"; break;
	case Stop::AccessWatch: stopReply_ += "awatch:"; break;
	}
	// This comparison relies on the three watch kinds standing last in Stop's enumeration; only
	// they carry an address.
	if (stop.kind >= Stop::Watch) {
		char addr[20];
		std::snprintf(addr, sizeof addr, "%llx;", static_cast<unsigned long long>(stop.address));
		stopReply_ += addr;
	}
	if (!socket_.attached()) {
		// The first stop: the core waits at its entry for the debugger,
		// who asks why it stopped ('?') before anything else.
		if (!socket_.accept())
			return socket_.interrupted() ? Resume::Signal : Resume::Detach;
	} else {
		reply(stopReply_);
	}
	for (;;) {
		while (!events_.empty()) {
			const Event e = events_.front();
			events_.pop_front();
			// Set by handle() just on the paths that return true, so it is read only then.
			Resume resume;
			switch (e.kind) {
			case Event::Packet:
				// The acknowledgement goes out before the reply, as the protocol orders them.
				if (!noAck_)
					socket_.send("+");
				if (handle(e.payload, target, resume))
					return resume;
				break;
			case Event::BadPacket:
				if (!noAck_)
					socket_.send("-");
				break;
			case Event::Nack:
				if (!noAck_ && !last_.empty())
					socket_.send(last_);
				break;
			case Event::Ack:
			case Event::Interrupt:   // the core is stopped already
				break;
			}
			// Checked after each event, so that packets still queued are not carried out for a
			// debugger that has gone.
			if (!socket_.attached())
				return Resume::Detach;
		}
		std::string bytes;
		if (!socket_.receive(bytes))
			return socket_.interrupted() ? Resume::Signal : Resume::Detach;
		std::vector<Event> got;
		reader_.feed(bytes, got);
		events_.insert(events_.end(), got.begin(), got.end());
	}
}

std::string Server::readRegisters(Target &target)
{
	std::string all;
	for (unsigned n = 0; n < kRegCount; n++) {
		std::string bytes;
		// A register that cannot be read is sent as 'x' digits of its full width, 16 for an 8-byte
		// one, which gdb shows as unavailable. Leaving it out would shift every register after it.
		all += target.readRegister(n, bytes) ? toHex(bytes) : std::string(2 * registerBytes(n), 'x');
	}
	return all;
}

std::string Server::description(const std::string &annex) const
{
	// qXfer:features:read:ANNEX:OFFSET,LENGTH
	const size_t colon = annex.find(':');
	uint64_t offset, length;
	if (colon == std::string::npos || !addressAndLength(annex.substr(colon + 1), offset, length))
		return "E01";
	if (annex.substr(0, colon) != "target.xml")
		return "E00";
	// Built on the first request and kept, so that successive pieces come from the same text.
	static const std::string xml = targetXml();
	if (offset >= xml.size())
		return "l";
	// One byte of the packet is left for the leading letter: 'm' says that more follows, 'l' that
	// this is the last piece. With 1000 bytes left and 4095 asked for, n is 1000 and the answer
	// starts with 'l'.
	const size_t n = std::min<uint64_t>({length, xml.size() - offset, kPacketSize - 1});
	return (offset + n < xml.size() ? "m" : "l") + xml.substr(offset, n);
}

// Returns true when the core is to leave the stop, with resume saying how; false keeps stopped()
// waiting for packets. An empty reply tells gdb that a request is not supported, while "E01" marks
// one that is malformed or refused.
bool Server::handle(const std::string &p, Target &target, Resume &resume)
{
	if (p.empty()) {
		reply("");
		return false;
	}
	const char kind = p[0];
	const std::string rest = p.substr(1);
	uint64_t addr = 0, len = 0;
	switch (kind) {
	case '?':
		reply(stopReply_);
		return false;
	case 'g':
		reply(readRegisters(target));
		return false;
	case 'G': {
		std::string bytes;
		if (!fromHex(rest, bytes)) {
			reply("E01");
			return false;
		}
		size_t at = 0;
		// Registers come in the order of readRegisters(). The loop ends at the first one the
		// packet does not hold whole, so a short packet leaves the later registers as they were.
		for (unsigned n = 0; n < kRegCount && at + registerBytes(n) <= bytes.size(); n++) {
			target.writeRegister(n, bytes.substr(at, registerBytes(n)));
			at += registerBytes(n);
		}
		reply("OK");
		return false;
	}
	case 'p': {
		std::string bytes;
		reply(parseHex(rest, addr) && addr < kRegCount && target.readRegister(static_cast<unsigned>(addr), bytes)
			      ? toHex(bytes)
			      : "E01");
		return false;
	}
	case 'P': {
		const size_t eq = rest.find('=');
		std::string bytes;
		// The conditions run left to right: the number is checked before it selects a size, and
		// the value must have exactly that size before the target sees it.
		const bool ok = eq != std::string::npos && parseHex(rest.substr(0, eq), addr) && addr < kRegCount &&
				fromHex(rest.substr(eq + 1), bytes) && bytes.size() == registerBytes(static_cast<unsigned>(addr)) &&
				target.writeRegister(static_cast<unsigned>(addr), bytes);
		reply(ok ? "OK" : "E01");
		return false;
	}
	case 'm': {
		std::string bytes;
		if (!addressAndLength(rest, addr, len)) {
			reply("E01");
			return false;
		}
		// A longer request is cut to what fits one reply; gdb accepts a short answer and asks for
		// the rest.
		reply(target.readMemory(addr, std::min<uint64_t>(len, kMaxRead), bytes) ? toHex(bytes) : "E14");
		return false;
	}
	case 'M':
	case 'X': {
		const size_t colon = rest.find(':');
		std::string bytes;
		// 'M' carries hexadecimal digits and 'X' escaped binary. The comma expression stores the
		// unescaped bytes and yields false, since unescaping cannot fail. The length is compared
		// after decoding, so escapes do not count towards it.
		if (colon == std::string::npos || !addressAndLength(rest.substr(0, colon), addr, len) ||
		    (kind == 'M' ? !fromHex(rest.substr(colon + 1), bytes) : (bytes = unescape(rest.substr(colon + 1)), false)) ||
		    bytes.size() != len) {
			reply("E01");
			return false;
		}
		// gdb probes for 'X' with an empty write, which is answered without touching memory.
		reply(len == 0 || target.writeMemory(addr, bytes) ? "OK" : "E14");
		return false;
	}
	case 'c':
	case 's':
	case 'C':
	case 'S': {
		// An address to resume at after the letter (after the signal and
		// ';' for C and S); the signal itself is not delivered.
		std::string at = rest;
		if (kind == 'C' || kind == 'S') {
			const size_t semi = rest.find(';');
			at = semi == std::string::npos ? "" : rest.substr(semi + 1);
		}
		if (!at.empty()) {
			std::string pc;
			// The number is turned into the eight little-endian bytes writeRegister() takes:
			// "80000" becomes 00 00 08 00 and four zero bytes.
			if (!parseHex(at, addr) || !fromHex(leHex(addr, 8), pc)) {
				reply("E01");
				return false;
			}
			target.writeRegister(kRegPc, pc);
		}
		// Nothing is sent now: the answer to a resume is the stop reply of the next stopped(), or
		// the exit packet of ended().
		resume = kind == 'c' || kind == 'C' ? Resume::Continue : Resume::Step;
		return true;
	}
	case 'v':
		if (p == "vCont?") {
			reply("vCont;c;C;s;S");
			return false;
		}
		if (p.rfind("vCont;", 0) == 0) {
			// One thread: the first action is the core's.
			const char action = p.size() > 6 ? p[6] : '\0';
			if (action == 'c' || action == 'C' || action == 's' || action == 'S') {
				resume = action == 'c' || action == 'C' ? Resume::Continue : Resume::Step;
				return true;
			}
			reply("E01");
			return false;
		}
		if (p.rfind("vKill", 0) == 0) {
			reply("OK");
			resume = Resume::Kill;
			return true;
		}
		reply("");
		return false;
	case 'Z':
	case 'z': {
		// Ztype,addr,kind
		uint64_t type;
		const size_t comma = rest.find(',');
		if (comma == std::string::npos || !parseHex(rest.substr(0, comma), type) ||
		    !addressAndLength(rest.substr(comma + 1), addr, len)) {
			reply("E01");
			return false;
		}
		// Types 0 and 1 are software and hardware breakpoints, 2 to 4 write, read and access
		// watchpoints.
		if (type > 4) {
			reply("");
			return false;
		}
		reply(target.point(static_cast<unsigned>(type), addr, len, kind == 'Z') ? "OK" : "E01");
		return false;
	}
	case 'D':
		reply("OK");
		resume = Resume::Detach;
		return true;
	// Unlike vKill, this packet expects no reply.
	case 'k':
		resume = Resume::Kill;
		return true;
	case 'H':
	case 'T':
		reply("OK");
		return false;
	default: break;
	}
	if (p.rfind("qSupported", 0) == 0) {
		char size[24];   // in hexadecimal, as the protocol has it
		std::snprintf(size, sizeof size, "PacketSize=%zx", kPacketSize);
		reply(size + std::string(";qXfer:features:read+;swbreak+;hwbreak+;vContSupported+;QStartNoAckMode+"));
	} else if (p == "QStartNoAckMode") {
		// stopped() has acknowledged this packet already, so the mode takes effect from the next
		// one.
		reply("OK");
		noAck_ = true;
	} else if (p.rfind("qXfer:features:read:", 0) == 0) {
		reply(description(p.substr(20)));
	} else if (p == "qAttached") {
		// "1" says the server attached to an existing process, so gdb detaches on quitting instead
		// of killing it.
		reply("1");
	} else if (p == "qC") {
		reply("QC1");
	} else if (p == "qfThreadInfo") {
		reply("m1");
	} else if (p == "qsThreadInfo") {
		reply("l");
	} else if (p.rfind("qSymbol", 0) == 0) {
		reply("OK");
	} else if (p.rfind("qRcmd,", 0) == 0) {
		std::string command, out;
		if (!fromHex(p.substr(6), command)) {
			reply("E01");
			return false;
		}
		if (!target.monitor(command, out))
			out = "unknown monitor command '" + command + "' (monitor help lists them)\n";
		// The text goes ahead as 'O' packets; the "OK" after it ends the command.
		output(out);
		reply("OK");
	} else {
		reply("");
	}
	return false;
}

void Server::ended(const std::string &line, int status)
{
	// Without a debugger there is no one to tell, and a second call must not report another exit.
	if (ended_ || !socket_.attached())
		return;
	ended_ = true;
	output(line + "\n");
	char w[8];
	// The status is cut to its low byte to fit two digits: -1 is sent as "Wff".
	std::snprintf(w, sizeof w, "W%02x", status & 0xFF);
	reply(w);
	socket_.close();
}

} // namespace sim::gdb
