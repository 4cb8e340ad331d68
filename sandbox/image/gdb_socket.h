// The debugger's connection: a TCP port listened on from before the run,
// one debugger at a time (a second connection while one is attached is
// accepted only to be closed), and, while the core runs, a watcher thread
// that notes the interrupt byte or a dropped connection for the run
// control to act on, and refuses second debuggers. The thread touches
// nothing of the core: the engine is not one to be stopped from another
// thread (its hooks would be passed over for the rest of a block).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

namespace sim::gdb {

class Socket {
public:
	// Listens on "[HOST:]PORT" (HOST 127.0.0.1 unless named; PORT 0 takes
	// a free one); a ConfigError naming what was wrong otherwise.
	explicit Socket(const std::string &address);
	~Socket();
	Socket(const Socket &) = delete;
	Socket &operator=(const Socket &) = delete;

	// "127.0.0.1:1234", and whether that is a loopback address.
	const std::string &where() const { return where_; }
	unsigned port() const { return port_; }
	bool loopback() const { return loopback_; }

	// Waits for the debugger; false when a signal came first.
	bool accept();
	bool attached() const { return conn_ >= 0; }
	// Bytes from the debugger, waiting for them (refusing second
	// debuggers meanwhile): false when the connection dropped or a signal
	// came (interrupted() then says so).
	bool receive(std::string &bytes);
	bool interrupted() const { return signalled_; }
	// Whether a signal has come that ends the run (boardtest-sim's handler
	// notes it): the waits look at it, so that one noted just before they
	// began ends them too.
	std::function<bool()> signalPending;
	// Sends all of bytes; false (and the connection closed) on failure.
	bool send(const std::string &bytes);
	// Closes the connection and stops listening: nobody attaches again.
	void close();

	// While the core runs: notes 0x03 from the debugger or its dropped
	// connection; refuses second debuggers. Bytes other than 0x03 are kept
	// for the next receive().
	void watch();
	void unwatch();
	bool interruptSeen() const { return interrupt_; }
	bool dropped() const { return conn_ < 0 || dropped_; }

private:
	bool waitSignalled(int fd);
	// A second debugger, accepted and closed at once.
	void refuse();
	void watcher();

	int listen_ = -1;
	int conn_ = -1;
	int wake_[2] = {-1, -1};   // a pipe that ends the watcher's wait
	std::string where_;
	unsigned port_ = 0;
	bool loopback_ = true;
	bool signalled_ = false;
	std::string kept_;         // bytes the watcher read
	std::thread thread_;
	std::atomic<bool> interrupt_{false}, dropped_{false}, done_{false};
};

} // namespace sim::gdb
