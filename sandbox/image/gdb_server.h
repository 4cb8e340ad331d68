// The GDB remote serial protocol over the debugger's connection: the
// packets gdb sends while the core is stopped, answered from a Target (the
// run control room), the stop replies, the target description (the AArch64
// core, FP/SIMD and the EL3 registers a handler reads) and the run's end.
//
// The core's run loop calls stopped() whenever the core stops for the
// debugger; it returns once gdb resumes the core, detaches or kills the
// run. Nothing here runs while the core runs but the socket's watcher.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>

#include "image/gdb_packet.h"
#include "image/gdb_socket.h"

namespace sim::gdb {

// Register numbers, as the target description lists them.
constexpr unsigned kRegSp = 31, kRegPc = 32, kRegCpsr = 33, kRegV0 = 34, kRegFpsr = 66, kRegFpcr = 67, kRegEl3 = 68;
// The EL3 registers from kRegEl3 on, in this order.
enum class El3Reg { Esr, Elr, Far, Spsr, Sctlr, Vbar, Cptr, Tcr, Mair, Ttbr0, CurrentEl, Count };
constexpr unsigned kRegCount = kRegEl3 + static_cast<unsigned>(El3Reg::Count);
// Bytes of register n.
unsigned registerBytes(unsigned n);

// Signal numbers of the protocol.
constexpr int kSigInt = 2, kSigIll = 4, kSigTrap = 5, kSigSegv = 11;

// Why the core stopped, as the stop reply says it.
struct Stop {
	int signal = kSigTrap;
	enum Kind { Plain, SoftwareBreak, HardwareBreak, Watch, ReadWatch, AccessWatch } kind = Plain;
	uint64_t address = 0;   // a watchpoint's
};

// What the debugger reaches: the stopped core's registers and memory, its
// breakpoints and watchpoints, the monitor commands.
class Target {
public:
	virtual ~Target() = default;
	// Little-endian bytes of register n; false: not readable now.
	virtual bool readRegister(unsigned n, std::string &bytes) = 0;
	virtual bool writeRegister(unsigned n, const std::string &bytes) = 0;
	// Through the image's translation; false: the tables refuse the
	// address, nothing answers it, or its device cannot be read without
	// changing it.
	virtual bool readMemory(uint64_t addr, size_t len, std::string &bytes) = 0;
	virtual bool writeMemory(uint64_t addr, const std::string &bytes) = 0;
	// Z/z packets' types 0 to 4 (software and hardware breakpoints, write,
	// read and access watchpoints); false: refused.
	virtual bool point(unsigned type, uint64_t addr, uint64_t len, bool insert) = 0;
	// A monitor command's output; false when there is no such command.
	virtual bool monitor(const std::string &command, std::string &out) = 0;
};

enum class Resume {
	Continue,
	Step,
	Detach,    // the debugger detached, or its connection dropped
	Kill,      // 'k': the run ends
	Signal,    // a signal to boardtest-sim came while it waited
};

class Server {
public:
	// Listens (a ConfigError for a bad or busy address).
	explicit Server(const std::string &address) : socket_(address) {}

	// The one line that says where and how to attach.
	std::string attachLine(const std::string &imagePath) const;

	// The core stopped for stop: waits for the debugger first if none has
	// attached yet, then serves it until it resumes the core.
	Resume stopped(const Stop &stop, Target &target);
	// The run is over: line as console output, then the exit status; the
	// connection is closed.
	void ended(const std::string &line, int status);

	Socket &socket() { return socket_; }
	// `monitor board`: the summary of the run so far, as boardtest-sim
	// would print it now.
	std::function<std::string()> summary;
	bool attached() const { return socket_.attached(); }

private:
	// Handles one packet; true when it resumes the core (resume says how).
	bool handle(const std::string &packet, Target &target, Resume &resume);
	void reply(const std::string &payload);
	void output(const std::string &text);
	std::string readRegisters(Target &target);
	std::string description(const std::string &annex) const;

	Socket socket_;
	PacketReader reader_;
	std::deque<Event> events_;   // read but not handled yet
	bool noAck_ = false;
	std::string last_;           // the last packet sent, for a '-'
	std::string stopReply_;
	bool ended_ = false;
};

} // namespace sim::gdb
