/*
 * Keeps one TCP listener and at most one debugger connection, and moves raw bytes between that
 * connection and its caller. The constructor binds the port, accept() takes the debugger, and
 * receive() and send() carry the traffic while the core is stopped. Between watch() and unwatch()
 * a second thread reads the connection instead and hands over what it found through two atomic
 * flags and kept_. That buffer has no lock: the caller must not use receive() until unwatch() has
 * joined the thread.
 */
#include "image/gdb_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/sim_types.h"

namespace sim::gdb {

namespace {

// Any family other than AF_INET is read as IPv6, whose address goes in brackets so that the port's
// colon stands apart.
std::string addressText(const sockaddr *sa)
{
	char host[INET6_ADDRSTRLEN] = "?";
	unsigned port = 0;
	if (sa->sa_family == AF_INET) {
		const auto *in = reinterpret_cast<const sockaddr_in *>(sa);
		inet_ntop(AF_INET, &in->sin_addr, host, sizeof host);
		port = ntohs(in->sin_port);
		return std::string(host) + ":" + std::to_string(port);
	}
	const auto *in6 = reinterpret_cast<const sockaddr_in6 *>(sa);
	inet_ntop(AF_INET6, &in6->sin6_addr, host, sizeof host);
	port = ntohs(in6->sin6_port);
	return "[" + std::string(host) + "]:" + std::to_string(port);
}

} // namespace

Socket::Socket(const std::string &address)
{
	std::string host = "127.0.0.1", port = address;
	// The last colon splits host from port, so "[::1]:1234" gives "[::1]" and "1234"; the brackets
	// then come off because getaddrinfo takes the bare address.
	const size_t colon = address.rfind(':');
	if (colon != std::string::npos) {
		host = address.substr(0, colon);
		port = address.substr(colon + 1);
		if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
			host = host.substr(1, host.size() - 2);
		if (host.empty())
			throw ConfigError("--gdb: '" + address + "' names no host before the ':' (HOST:PORT, or PORT alone for 127.0.0.1)");
	}
	// The order matters: length and digits are checked first, so std::stoul cannot throw or
	// overflow. "70000" passes both and fails only on the range.
	if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos ||
	    std::stoul(port) > 65535)
		throw ConfigError("--gdb: '" + port + "' is not a port (0 to 65535; 0 takes a free one)");
	addrinfo hints{};
	hints.ai_family = AF_UNSPEC;
	hints.ai_socktype = SOCK_STREAM;
	hints.ai_flags = AI_NUMERICSERV | AI_PASSIVE;
	addrinfo *found = nullptr;
	if (getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0 || found == nullptr)
		throw ConfigError("--gdb: no host '" + host + "' to listen on");
	// Only the first address the lookup returned is tried.
	const int fd = socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
	const int one = 1;
	if (fd >= 0)
		setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
	if (fd < 0 || bind(fd, found->ai_addr, found->ai_addrlen) != 0 || ::listen(fd, 1) != 0) {
		// Saved at once, since the calls below may overwrite errno before it is judged.
		const int err = errno;
		const std::string at = addressText(found->ai_addr);
		freeaddrinfo(found);
		if (fd >= 0)
			::close(fd);
		if (err == EADDRINUSE)
			throw ConfigError("--gdb: " + at + " is in use (another program listens there)");
		if (err == EADDRNOTAVAIL)
			throw ConfigError("--gdb: " + host + " is not an address of this host");
		throw ConfigError("--gdb: cannot listen on " + at + ": " + std::strerror(err));
	}
	listen_ = fd;
	// The bound address is read back from the kernel because with port 0 only the kernel knows
	// which port was taken.
	sockaddr_storage bound{};
	socklen_t len = sizeof bound;
	getsockname(fd, reinterpret_cast<sockaddr *>(&bound), &len);
	where_ = addressText(reinterpret_cast<sockaddr *>(&bound));
	if (bound.ss_family == AF_INET) {
		const auto *in = reinterpret_cast<const sockaddr_in *>(&bound);
		port_ = ntohs(in->sin_port);
		loopback_ = (ntohl(in->sin_addr.s_addr) >> 24) == 127;
	} else {
		const auto *in6 = reinterpret_cast<const sockaddr_in6 *>(&bound);
		port_ = ntohs(in6->sin6_port);
		loopback_ = IN6_IS_ADDR_LOOPBACK(&in6->sin6_addr);
	}
	freeaddrinfo(found);
	if (pipe2(wake_, O_CLOEXEC) != 0)
		throw ConfigError(std::string("--gdb: cannot make a pipe: ") + std::strerror(errno));
}

Socket::~Socket()
{
	// The thread polls these descriptors and ends through the wake pipe, so it is joined before
	// any of them is closed.
	if (thread_.joinable())
		unwatch();
	close();
	for (int fd : wake_)
		if (fd >= 0)
			::close(fd);
}

bool Socket::accept()
{
	for (;;) {
		if (waitSignalled(listen_))
			return false;
		const int c = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
		if (c >= 0) {
			const int one = 1;
			// Sends small packets at once; otherwise Nagle's algorithm could hold one back until
			// the last is acknowledged.
			setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
			conn_ = c;
			return true;
		}
		if (errno == EINTR) {
			signalled_ = true;
			return false;
		}
		// A client that gave up before it was accepted is no failure: the loop waits for the next
		// one.
		if (errno != ECONNABORTED)
			return false;
	}
}

void Socket::refuse()
{
	sockaddr_storage from{};
	socklen_t len = sizeof from;
	const int c = ::accept4(listen_, reinterpret_cast<sockaddr *>(&from), &len, SOCK_CLOEXEC);
	if (c < 0)
		return;
	::close(c);
	std::fprintf(stderr, "boardtest-sim: --gdb: refused a second debugger from %s: one is attached\n",
		     addressText(reinterpret_cast<sockaddr *>(&from)).c_str());
}

// Waits for fd to be readable; true when a signal came first. Looked at
// every 100 ms as well, for a signal noted before the wait began.
bool Socket::waitSignalled(int fd)
{
	for (;;) {
		if (signalPending && signalPending()) {
			signalled_ = true;
			return true;
		}
		pollfd p = {fd, POLLIN, 0};
		const int n = poll(&p, 1, 100);
		if (n < 0 && errno == EINTR) {
			signalled_ = true;
			return true;
		}
		if (n > 0)
			return false;
	}
}

bool Socket::receive(std::string &bytes)
{
	bytes.clear();
	// Bytes the watcher took off the connection are older than anything still in the socket, so
	// they go out first.
	if (!kept_.empty()) {
		bytes.swap(kept_);
		return true;
	}
	while (conn_ >= 0) {
		if (signalPending && signalPending()) {
			signalled_ = true;
			return false;
		}
		pollfd fds[2] = {{conn_, POLLIN, 0}, {listen_, POLLIN, 0}};
		const int ready = poll(fds, listen_ >= 0 ? 2 : 1, 100);
		if (ready < 0 && errno == EINTR) {
			signalled_ = true;
			return false;
		}
		if (ready <= 0)
			continue;
		if (listen_ >= 0 && (fds[1].revents & POLLIN) != 0)
			refuse();
		// Tests for any event, not just POLLIN: a hang-up or error also has to reach recv(), whose
		// result then closes the connection.
		if (fds[0].revents == 0)
			continue;
		char buf[4096];
		const ssize_t n = recv(conn_, buf, sizeof buf, 0);
		if (n > 0) {
			bytes.assign(buf, static_cast<size_t>(n));
			return true;
		}
		if (n < 0 && errno == EINTR) {
			signalled_ = true;
			return false;
		}
		::close(conn_);
		conn_ = -1;
	}
	return false;
}

bool Socket::send(const std::string &bytes)
{
	size_t done = 0;
	while (conn_ >= 0 && done < bytes.size()) {
		// May take only part of the bytes, hence the loop over done. MSG_NOSIGNAL turns a write to
		// a closed peer into an error instead of a SIGPIPE that would end the process.
		const ssize_t n = ::send(conn_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
		if (n > 0) {
			done += static_cast<size_t>(n);
		} else if (n < 0 && errno == EINTR) {
			continue;
		} else {
			::close(conn_);
			conn_ = -1;
		}
	}
	return conn_ >= 0;
}

void Socket::close()
{
	if (conn_ >= 0)
		::close(conn_);
	if (listen_ >= 0)
		::close(listen_);
	conn_ = listen_ = -1;
}

// Both flags are cleared before the thread exists, so what an earlier watch saw is not reported
// again. kept_ is left alone, as it may hold bytes not yet received.
void Socket::watch()
{
	interrupt_ = false;
	dropped_ = false;
	thread_ = std::thread([this] { watcher(); });
}

void Socket::unwatch()
{
	const char c = 0;
	if (write(wake_[1], &c, 1) != 1)
		return;
	thread_.join();
	char drain;
	// Takes the wake byte back out of the pipe; left there, it would end the next watcher on its
	// first poll.
	while (read(wake_[0], &drain, 1) != 1) {
	}
	// The watcher only flags a lost connection; closing it waits until after the join, so conn_
	// never changes under the running thread.
	if (dropped_ && conn_ >= 0) {
		::close(conn_);
		conn_ = -1;
	}
}

// The signals are the main thread's: its waits end on them.
void Socket::watcher()
{
	sigset_t all;
	sigfillset(&all);
	pthread_sigmask(SIG_BLOCK, &all, nullptr);
	for (;;) {
		// Once either flag is set the connection leaves the poll, which ignores a negative
		// descriptor. A closed peer stays readable and would make this loop spin; after an
		// interrupt, later bytes wait in the socket for receive().
		const bool told = interrupt_ || dropped_;
		pollfd fds[3] = {{wake_[0], POLLIN, 0}, {listen_, POLLIN, 0}, {told ? -1 : conn_, POLLIN, 0}};
		if (poll(fds, 3, -1) < 0 && errno != EINTR)
			return;
		if ((fds[0].revents & POLLIN) != 0)
			return;
		if ((fds[1].revents & POLLIN) != 0)
			refuse();
		if (fds[2].revents == 0)
			continue;
		char buf[256];
		const ssize_t got = recv(conn_, buf, sizeof buf, 0);
		if (got <= 0) {
			dropped_ = true;
			continue;
		}
		// The whole chunk is scanned, as 0x03 may arrive among other bytes: '+', 0x03, '$' sets
		// interrupt_ and keeps "+$".
		for (ssize_t i = 0; i < got; i++) {
			if (buf[i] == 0x03)
				interrupt_ = true;
			else
				kept_.push_back(buf[i]);
		}
	}
}

} // namespace sim::gdb
