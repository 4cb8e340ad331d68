#include "cli/report_file.h"

#include <fcntl.h>
#include <limits.h>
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

// The directory's real path and the entry's name in it.
std::string entry(const std::string &path)
{
	std::string dir, base;
	split(path, dir, base);
	char real[PATH_MAX];
	if (realpath(dir.c_str(), real) == nullptr)
		return path;
	return std::string(real) + "/" + base;
}

} // namespace

bool ReportFile::open(const std::string &path, std::string &error)
{
	std::string dir, base;
	split(path, dir, base);
	struct stat st;
	if (base.empty() || base == "." || base == ".." || (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))) {
		error = std::strerror(EISDIR);
		return false;
	}
	std::string name = dir + "/." + base + ".partial-XXXXXX";
	std::vector<char> buf(name.begin(), name.end());
	buf.push_back('\0');
	const int fd = mkstemp(buf.data());
	if (fd < 0) {
		error = std::strerror(errno);
		return false;
	}
	// The permissions a newly created file gets, not mkstemp's 0600.
	const mode_t mask = umask(0);
	umask(mask);
	(void)fchmod(fd, 0666 & ~mask);
	path_ = path;
	temp_ = buf.data();
	fd_ = fd;
	return true;
}

bool ReportFile::commit(const std::string &text, std::string &error)
{
	size_t done = 0;
	while (done < text.size()) {
		const ssize_t n = write(fd_, text.data() + done, text.size() - done);
		if (n < 0 && errno == EINTR)
			continue;
		if (n <= 0) {
			error = std::strerror(n < 0 ? errno : ENOSPC);
			abandon();
			return false;
		}
		done += static_cast<size_t>(n);
	}
	// On disk before it replaces the target: a power cut leaves one or the other.
	const bool synced = fsync(fd_) == 0;
	const int syncError = errno;
	const bool closed = close(fd_) == 0;
	fd_ = -1;
	if (!synced || !closed) {
		error = std::strerror(!synced ? syncError : errno);
		abandon();
		return false;
	}
	if (rename(temp_.c_str(), path_.c_str()) != 0) {
		error = std::strerror(errno);
		abandon();
		return false;
	}
	temp_.clear();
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

bool sameFile(const std::string &a, const std::string &b)
{
	if (entry(a) == entry(b))
		return true;
	struct stat sa, sb;
	return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

} // namespace sim
