/*
 * Ties a directory to one campaign run and handles the files in it. A run file holds a random
 * identifier and perhaps an image path; readRun checks and splits it, and otherBuild compares the
 * image with the one now asked for. A file lock keeps a second campaign out while the first
 * writes. Reports carry the run and a build hash, taken from the executable and the image.
 * Failures come back as false with a message or errno, or as an empty string from the hash.
 */
#include "campaign/directory.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "campaign/campaign.h"
#include "core/json.h"

namespace sim::campaign {

// The leading slash lets it be appended straight to a directory; messages use kRunFile + 1 to drop
// it.
const char *const kRunFile = "/campaign-run";

namespace {

constexpr size_t kRunIdDigits = 16;

} // namespace

std::string newRunId()
{
	uint64_t v = 0;
	const int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
	// Without a full eight random bytes, the clock is mixed with the process number in the upper
	// half, so two processes starting at the same tick still differ.
	if (fd < 0 || read(fd, &v, sizeof v) != static_cast<ssize_t>(sizeof v))
		v = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
		    (static_cast<uint64_t>(getpid()) << 32);
	if (fd >= 0)
		close(fd);
	char buf[kRunIdDigits + 1];
	// Zero padding keeps a small value at 16 digits, the only length isCampaignRunId accepts.
	std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(v));
	return buf;
}

std::string runFileText(const RunIdentity &own)
{
	return own.run + "\n" + (own.image.empty() ? std::string() : "image " + own.image + "\n");
}

bool readRun(const std::string &dir, RunIdentity &record, std::string &why)
{
	std::string text;
	int err = 0;
	if (!readFile(dir + kRunFile, text, err)) {
		why = err == ENOENT ? "'" + dir + "' holds no campaign run (no " + std::string(kRunFile + 1) + ")"
				    : "cannot read '" + dir + kRunFile + "': " + std::strerror(err);
		return false;
	}
	// The run's identifier, then the board image its cases run, if any.
	const size_t end = text.find('\n');
	const std::string id = text.substr(0, end);
	// For "0123456789abcdef\nimage /b.img\n", end is 16 and the rest, once its last newline is
	// dropped, is "image /b.img".
	std::string rest = end == std::string::npos ? std::string() : text.substr(end + 1);
	if (!rest.empty() && rest.back() == '\n')
		rest.pop_back();
	// Only an absolute path on a single line counts; any other text after the identifier makes the
	// whole file invalid.
	const bool imageLine = rest.rfind("image /", 0) == 0 && rest.find('\n') == std::string::npos;
	if (!isCampaignRunId(id) || (!rest.empty() && !imageLine)) {
		why = "'" + dir + kRunFile + "' does not hold a campaign run";
		return false;
	}
	// The record is filled only after every check has passed, so a failed read leaves the caller's
	// values as they were.
	record.run = id;
	record.image = imageLine ? rest.substr(6) : std::string();
	return true;
}

std::string otherBuild(const std::string &dir, const RunIdentity &record, const std::string &image)
{
	// Images are compared as path strings, so the caller's must be in the same absolute form as
	// the recorded one.
	if (record.image == image)
		return "";
	if (record.image.empty())
		return "'" + dir + "' holds a run on the firmware built into the simulator, not on the board image '" + image +
		       "': leave --image out, or use another directory";
	return "'" + dir + "' holds a run on the board image '" + record.image + "'" +
	       (image.empty() ? std::string() : ", not '" + image + "'") + ": give --image " + record.image +
	       ", or use another directory";
}

DirectoryLock::~DirectoryLock()
{
	if (fd_ >= 0)
		close(fd_);
}

bool DirectoryLock::take(const std::string &dir, std::string &why)
{
	const std::string path = dir + "/campaign-lock";
	// Close-on-exec: the cases it starts must not hold it after it ends.
	fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
	if (fd_ < 0) {
		why = "cannot lock '" + dir + "': " + std::strerror(errno);
		return false;
	}
	// LOCK_NB makes a held lock fail at once instead of waiting for the other campaign to end.
	if (flock(fd_, LOCK_EX | LOCK_NB) != 0) {
		// Saved before pread, which may overwrite errno.
		const int e = errno;
		char buf[32] = {};
		const ssize_t n = pread(fd_, buf, sizeof buf - 1, 0);
		std::string holder = n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
		while (!holder.empty() && (holder.back() == '\n' || holder.back() == '\0'))
			holder.pop_back();
		close(fd_);
		// Keeps the destructor from closing a descriptor number that may by then belong to another
		// file.
		fd_ = -1;
		why = e == EWOULDBLOCK ? "'" + dir + "' is in use by another campaign (boardtest-sim process " +
						 (holder.empty() ? std::string("unknown") : holder) + ")"
				       : "cannot lock '" + dir + "': " + std::strerror(e);
		return false;
	}
	const std::string pid = std::to_string(getpid()) + "\n";
	// Truncating first matters when the old number was longer: "123\n" written over "45678\n"
	// would leave "123\n8\n".
	if (ftruncate(fd_, 0) != 0 || pwrite(fd_, pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size())) {
		// The lock holds without the number; a second campaign says "unknown".
	}
	return true;
}

void removeLeftovers(const std::string &dir, bool cases)
{
	// What a process killed while writing leaves: the hidden file of a table
	// or report (".NAME.partial-XXXXXX") and the whole-file writes'
	// "NAME.partial".
	auto sweep = [](const std::string &d) {
		DIR *dp = opendir(d.c_str());
		if (dp == nullptr)
			return;
		// Names are gathered first and removed after closedir, so the directory does not change
		// while it is being read.
		std::vector<std::string> gone;
		while (const struct dirent *e = readdir(dp)) {
			const std::string n = e->d_name;
			const bool hidden = n.size() > 1 && n[0] == '.' && n.find(".partial-") != std::string::npos;
			// The length test spares a file named just ".partial", which has no name before the
			// suffix.
			const bool whole = n.size() > 8 && n.compare(n.size() - 8, 8, ".partial") == 0;
			if (hidden || whole)
				gone.push_back(d + "/" + n);
		}
		closedir(dp);
		for (const std::string &g : gone)
			std::remove(g.c_str());
	};
	sweep(dir);
	if (cases)
		sweep(dir + "/cases");
}

bool writableDir(const std::string &dir, std::string &why)
{
	std::string probe = dir + "/.probe-XXXXXX";
	// mkstemp writes the chosen name over the X's, so it needs a writable buffer with its own
	// terminator.
	std::vector<char> name(probe.begin(), probe.end());
	name.push_back('\0');
	const int fd = mkstemp(name.data());
	if (fd < 0) {
		why = "cannot write in '" + dir + "': " + std::strerror(errno);
		return false;
	}
	close(fd);
	unlink(name.data());
	return true;
}

std::string fileHash(const std::string &path)
{
	uint64_t h = 0xcbf29ce484222325ULL;
	std::ifstream in(path, std::ios::binary);
	if (!in)
		return "";
	char buf[65536];
	// The last block is usually short: read then fails, but gcount still gives the bytes to hash.
	// An empty file yields the starting value, "cbf29ce484222325", not "".
	while (in.read(buf, sizeof buf) || in.gcount() > 0) {
		for (std::streamsize k = 0; k < in.gcount(); k++) {
			// Without the cast, a byte above 0x7f could be sign-extended where char is signed and
			// flip the upper bits too.
			h ^= static_cast<unsigned char>(buf[k]);
			h *= 0x100000001b3ULL;
		}
		if (!in)
			break;
	}
	char text[kRunIdDigits + 1];
	std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(h));
	return text;
}

// This build of boardtest-sim: a hash of its executable, so reports of two
// builds of the same sources (the optimised and the sanitizer build) tell
// apart; a campaign over a board image adds the image's.
std::string buildId()
{
	// Hashed on the first call and kept for the life of the process.
	static const std::string id = fileHash("/proc/self/exe");
	return id;
}

std::string buildId(const std::string &image)
{
	return image.empty() ? buildId() : buildId() + "+" + fileHash(image);
}

std::string reportPath(const std::string &dir, const Case &c)
{
	return dir + "/cases/" + c.name + ".json";
}

bool readFile(const std::string &path, std::string &text, int &err)
{
	std::ifstream in(path, std::ios::binary);
	if (!in) {
		err = errno;
		return false;
	}
	std::ostringstream s;
	s << in.rdbuf();
	text = s.str();
	err = 0;
	return true;
}

bool makeDirs(const std::string &path, std::string &why)
{
	std::string cur;
	for (size_t i = 0; i <= path.size(); i++) {
		// For "a/b" this makes "a" at the slash and "a/b" at the end; the empty prefix before a
		// leading slash is skipped.
		if (i == path.size() || path[i] == '/') {
			if (!cur.empty() && mkdir(cur.c_str(), 0777) != 0 && errno != EEXIST) {
				why = "cannot create '" + cur + "': " + std::strerror(errno);
				return false;
			}
		}
		if (i < path.size())
			cur += path[i];
	}
	struct stat st;
	// EEXIST is also what mkdir gives for a plain file of that name, so the final path is checked
	// to be a directory.
	if (stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
		why = "'" + path + "' is not a directory";
		return false;
	}
	return true;
}

std::string absolute(const std::string &path)
{
	char buf[4096];
	// realpath fails for a path that does not exist, among other causes; the path then comes back
	// unchanged, perhaps still relative.
	if (realpath(path.c_str(), buf) != nullptr)
		return buf;
	return path;
}

bool writeWhole(const std::string &path, const std::string &text, std::string &why)
{
	const std::string temp = path + ".partial";
	{
		std::ofstream out(temp, std::ios::binary | std::ios::trunc);
		out << text;
		// Closing flushes the buffer, so a write error such as a full disk shows in the test
		// below, before the rename.
		out.close();
		if (!out) {
			why = "cannot write '" + temp + "'";
			std::remove(temp.c_str());
			return false;
		}
	}
	if (std::rename(temp.c_str(), path.c_str()) != 0) {
		why = "cannot write '" + path + "': " + std::strerror(errno);
		std::remove(temp.c_str());
		return false;
	}
	return true;
}

void removeTree(const std::string &dir)
{
	// FTW_DEPTH visits contents before their directory, which must be empty to be removed;
	// FTW_PHYS removes symbolic links without following them. Returning 0 carries the walk on past
	// a failed removal.
	nftw(dir.c_str(), [](const char *path, const struct stat *, int, struct FTW *) { return std::remove(path), 0; }, 16,
	     FTW_DEPTH | FTW_PHYS);
}

} // namespace sim::campaign

namespace sim {

bool isCampaignRunId(const std::string &id)
{
	// Upper-case digits are refused, since newRunId writes lower case only.
	return id.size() == campaign::kRunIdDigits && id.find_first_not_of("0123456789abcdef") == std::string::npos;
}

std::string campaignReportMember(const std::string &run, const std::string &image,
				 const std::vector<std::string> &arguments)
{
	return jsonText(Json{{"run", run}, {"build", campaign::buildId(image)}, {"arguments", arguments}});
}

} // namespace sim
