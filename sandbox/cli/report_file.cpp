#include "cli/report_file.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace sim {

namespace {

void split(const std::string &path, std::string &dir, std::string &base)
{
	const size_t slash = path.rfind('/');
	dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
	base = slash == std::string::npos ? path : path.substr(slash + 1);
}

// The directory's real path and the entry's name in it; the path itself
// when the directory cannot be resolved.
std::string entry(const std::string &path)
{
	std::string dir, base;
	split(path, dir, base);
	char real[PATH_MAX];
	if (realpath(dir.c_str(), real) == nullptr)
		return path;
	return std::string(real) + "/" + base;
}

// The name a chain of symbolic links ends in when its last link points at
// nothing yet (a report written through it creates that file).
std::string danglingTarget(std::string path)
{
	for (int hops = 0; hops < 40; hops++) {
		struct stat st;
		if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
			break;
		char buf[PATH_MAX];
		const ssize_t n = readlink(path.c_str(), buf, sizeof buf - 1);
		if (n <= 0)
			break;
		const std::string link(buf, static_cast<size_t>(n));
		std::string dir, base;
		split(path, dir, base);
		path = link[0] == '/' ? link : dir + "/" + link;
	}
	return entry(path);
}

bool writeAll(int fd, const std::string &text, std::string &error)
{
	size_t done = 0;
	while (done < text.size()) {
		const ssize_t n = write(fd, text.data() + done, text.size() - done);
		if (n < 0 && errno == EINTR)
			continue;
		if (n <= 0) {
			error = std::strerror(n < 0 ? errno : ENOSPC);
			return false;
		}
		done += static_cast<size_t>(n);
	}
	return true;
}

bool statFd(int fd, struct stat &st)
{
	return fstat(fd, &st) == 0;
}

} // namespace

bool FileIdentity::same(const FileIdentity &other) const
{
	if (exists && other.exists)
		return dev == other.dev && ino == other.ino;
	return !target.empty() && target == other.target;
}

FileIdentity identify(const std::string &path)
{
	FileIdentity id;
	struct stat st;
	if (path == "-") {
		if (statFd(STDOUT_FILENO, st)) {
			id.exists = true;
			id.dev = st.st_dev;
			id.ino = st.st_ino;
		}
		return id;
	}
	if (stat(path.c_str(), &st) == 0) {
		id.exists = true;
		id.dev = st.st_dev;
		id.ino = st.st_ino;
		char real[PATH_MAX];
		id.target = realpath(path.c_str(), real) != nullptr ? std::string(real) : entry(path);
	} else {
		id.target = danglingTarget(path);
	}
	return id;
}

bool ReportFile::open(const std::string &path, std::string &error)
{
	path_ = path;
	if (path.empty()) {
		error = "an empty path names no file";
		return false;
	}
	struct stat st, out;
	const bool outOk = statFd(STDOUT_FILENO, out);
	if (path == "-" || (stat(path.c_str(), &st) == 0 && outOk && st.st_dev == out.st_dev && st.st_ino == out.st_ino &&
			    !S_ISDIR(st.st_mode))) {
		// Standard output, however it is named.
		stdout_ = inPlace_ = open_ = true;
		return true;
	}
	std::string dir, base;
	split(path, dir, base);
	if (base.empty() || base == "." || base == "..") {
		error = std::strerror(EISDIR);
		return false;
	}
	bool replaces = false;
	if (stat(path.c_str(), &st) == 0) {
		if (S_ISDIR(st.st_mode)) {
			error = std::strerror(EISDIR);
			return false;
		}
		if (!S_ISREG(st.st_mode)) {
			// A device, a FIFO, a socket: written in place when the run
			// is over, never replaced.
			if (access(path.c_str(), W_OK) != 0) {
				error = std::strerror(errno);
				return false;
			}
			inPlace_ = open_ = true;
			return true;
		}
		char real[PATH_MAX];
		if (realpath(path.c_str(), real) == nullptr) {
			error = std::strerror(errno);
			return false;
		}
		target_ = real;
		replaces = true;
	} else if (errno == ENOENT) {
		target_ = danglingTarget(path);
	} else {
		error = std::strerror(errno);
		return false;
	}

	split(target_, dir, base);
	std::string name = dir + "/." + base + ".partial-XXXXXX";
	std::vector<char> buf(name.begin(), name.end());
	buf.push_back('\0');
	const int fd = mkstemp(buf.data());
	if (fd < 0) {
		error = std::strerror(errno);
		return false;
	}
	if (replaces) {
		// The replaced file's mode, and its owner where we may set it.
		(void)fchmod(fd, st.st_mode & 07777);
		if (fchown(fd, st.st_uid, st.st_gid) != 0)
			(void)fchmod(fd, st.st_mode & 0777);
	} else {
		// The permissions a newly created file gets, not mkstemp's 0600.
		const mode_t mask = umask(0);
		umask(mask);
		(void)fchmod(fd, 0666 & ~mask);
	}
	temp_ = buf.data();
	fd_ = fd;
	open_ = true;
	return true;
}

bool ReportFile::writeTemp(const std::string &text, std::string &error)
{
	if (!writeAll(fd_, text, error))
		return false;
	// On disk before it replaces the target: a power cut leaves one or the other.
	const bool synced = fsync(fd_) == 0;
	const int syncError = errno;
	const bool closed = close(fd_) == 0;
	fd_ = -1;
	if (!synced || !closed) {
		error = std::strerror(!synced ? syncError : errno);
		return false;
	}
	return true;
}

bool ReportFile::writeInPlace(const std::string &text, std::string &error)
{
	if (stdout_)
		return writeAll(STDOUT_FILENO, text, error);
	int fd;
	do
		fd = ::open(path_.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
	while (fd < 0 && errno == EINTR);
	if (fd < 0) {
		error = std::strerror(errno);
		return false;
	}
	const bool ok = writeAll(fd, text, error);
	const bool closed = close(fd) == 0;
	if (ok && !closed)
		error = std::strerror(errno);
	return ok && closed;
}

bool ReportFile::rename(std::string &error)
{
	if (::rename(temp_.c_str(), target_.c_str()) != 0) {
		error = std::strerror(errno);
		return false;
	}
	temp_.clear();
	// The directory entry on disk too.
	std::string dir, base;
	split(target_, dir, base);
	const int d = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	if (d >= 0) {
		(void)fsync(d);
		close(d);
	}
	return true;
}

void ReportFile::abandon()
{
	if (fd_ >= 0)
		close(fd_);
	fd_ = -1;
	if (!temp_.empty())
		unlink(temp_.c_str());
	temp_.clear();
}

bool ReportSet::commit(std::string &option, std::string &error, void (*renamed)())
{
	auto giveUp = [this] {
		for (Item &i : items_)
			i.file->abandon();
		return false;
	};
	// Every hidden file whole and synced, then the targets written in place:
	// a report that cannot be written costs none of the earlier ones.
	for (Item &i : items_)
		if (!i.file->inPlace() && !i.file->writeTemp(i.text, error)) {
			option = i.option;
			return giveUp();
		}
	for (Item &i : items_)
		if (i.file->inPlace() && !i.file->writeInPlace(i.text, error)) {
			option = i.option;
			return giveUp();
		}
	// The renames, with the termination signals held: a signal now waits
	// until every report is in place.
	sigset_t held, before;
	sigemptyset(&held);
	for (int sig : {SIGINT, SIGTERM, SIGHUP})
		sigaddset(&held, sig);
	sigprocmask(SIG_BLOCK, &held, &before);
	bool ok = true;
	for (Item &i : items_)
		if (ok && !i.file->inPlace() && !i.file->rename(error)) {
			option = i.option;
			ok = false;
		}
	if (!ok)
		giveUp();
	if (renamed != nullptr)
		renamed();
	sigprocmask(SIG_SETMASK, &before, nullptr);
	return ok;
}

bool sameFile(const std::string &a, const std::string &b)
{
	return identify(a).same(identify(b));
}

} // namespace sim
