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
bool readRunId(const std::string &dir, std::string &run, std::string &why);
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
