#include "campaign/directory.h"

#include <fcntl.h>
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

#include "campaign/campaign.h"
#include "core/json.h"

namespace sim::campaign {

const char *const kRunFile = "/campaign-run";

namespace {

constexpr size_t kRunIdDigits = 16;

} // namespace

std::string newRunId()
{
	uint64_t v = 0;
	const int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
	if (fd < 0 || read(fd, &v, sizeof v) != static_cast<ssize_t>(sizeof v))
		v = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
		    (static_cast<uint64_t>(getpid()) << 32);
	if (fd >= 0)
		close(fd);
	char buf[kRunIdDigits + 1];
	std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(v));
	return buf;
}

bool readRunId(const std::string &dir, std::string &run, std::string &why)
{
	std::string text;
	int err = 0;
	if (!readFile(dir + kRunFile, text, err)) {
		why = err == ENOENT ? "'" + dir + "' holds no campaign run (no " + std::string(kRunFile + 1) + ")"
				    : "cannot read '" + dir + kRunFile + "': " + std::strerror(err);
		return false;
	}
	if (!text.empty() && text.back() == '\n')
		text.pop_back();
	if (!isCampaignRunId(text)) {
		why = "'" + dir + kRunFile + "' does not hold a campaign run";
		return false;
	}
	run = text;
	return true;
}

std::string fileHash(const std::string &path)
{
	uint64_t h = 0xcbf29ce484222325ULL;
	std::ifstream in(path, std::ios::binary);
	if (!in)
		return "";
	char buf[65536];
	while (in.read(buf, sizeof buf) || in.gcount() > 0) {
		for (std::streamsize k = 0; k < in.gcount(); k++) {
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
	if (stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
		why = "'" + path + "' is not a directory";
		return false;
	}
	return true;
}

std::string absolute(const std::string &path)
{
	char buf[4096];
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
	nftw(dir.c_str(), [](const char *path, const struct stat *, int, struct FTW *) { return std::remove(path), 0; }, 16,
	     FTW_DEPTH | FTW_PHYS);
}

} // namespace sim::campaign

namespace sim {

bool isCampaignRunId(const std::string &id)
{
	return id.size() == campaign::kRunIdDigits && id.find_first_not_of("0123456789abcdef") == std::string::npos;
}

std::string campaignReportMember(const std::string &run, const std::string &image)
{
	return jsonText(Json{{"run", run}, {"build", campaign::buildId(image)}});
}

} // namespace sim
