// A campaign's directory: the run it belongs to (DIR/campaign-run), the
// build that runs it, and its files (DIR/cases/NAME.json, the flash's
// image, the tables).
//
// DIR/campaign-run holds the identifier of the run the directory belongs
// to: --campaign and --campaign-list start a new one (unless asked to
// resume), and a merge reads as results only the reports that name it,
// made by this build.
#pragma once

#include <string>

#include "campaign/catalogue.h"

namespace sim::campaign {

// What makes a report this run's: the run's identifier and the build of
// boardtest-sim that runs and merges the campaign.
struct RunIdentity {
	std::string run, build;
	std::string image;   // the board image every case runs (--image), absolute; "" for the built-in firmware
};

extern const char *const kRunFile;   // "/campaign-run", after DIR
std::string newRunId();
// DIR/campaign-run's text: the run's identifier on its first line, then
// "image PATH" for a run on a board image.
std::string runFileText(const RunIdentity &own);
// The run and image DIR/campaign-run records (record.build is left alone).
bool readRun(const std::string &dir, RunIdentity &record, std::string &why);
// One build per directory: "" when a command with this board image ("" for
// the built-in firmware) may go on with the recorded run, else why not,
// naming the image the run was made with.
std::string otherBuild(const std::string &dir, const RunIdentity &record, const std::string &image);

// A campaign's hold on its directory while it writes there (DIR/campaign-
// lock, which names the holder's process): a second campaign is refused,
// saying who holds it. Released when the process ends, however it ends.
class DirectoryLock {
public:
	DirectoryLock() = default;
	~DirectoryLock();
	DirectoryLock(const DirectoryLock &) = delete;
	DirectoryLock &operator=(const DirectoryLock &) = delete;
	bool take(const std::string &dir, std::string &why);

private:
	int fd_ = -1;
};
// Removes the hidden and partial files a killed process left in DIR (and
// in DIR/cases, with cases); only under the directory's lock.
void removeLeftovers(const std::string &dir, bool cases);
// Whether a file can be made in the directory; false with why.
bool writableDir(const std::string &dir, std::string &why);
// This build of boardtest-sim, as 16 hexadecimal digits; with a board
// image, that and the image's own ("0123456789abcdef+fedcba9876543210").
std::string buildId();
std::string buildId(const std::string &image);
// A file's 64-bit FNV-1a hash, as 16 hexadecimal digits ("" when unreadable).
std::string fileHash(const std::string &path);

std::string reportPath(const std::string &dir, const Case &c);

// A whole file read; false with errno's value in err.
bool readFile(const std::string &path, std::string &text, int &err);
// The directory and those above it, made when missing.
bool makeDirs(const std::string &path, std::string &why);
std::string absolute(const std::string &path);
// Written whole or not at all: a temporary file beside it, renamed over it.
bool writeWhole(const std::string &path, const std::string &text, std::string &why);
// Removes a directory the program made, with everything in it.
void removeTree(const std::string &dir);

} // namespace sim::campaign
