// The report files of one run, written whole and together, or not at all.
//
// What a report path names decides how it is written:
// - "-" is standard output, written in place;
// - an existing device, FIFO or other special file (/dev/null, a terminal,
//   a pipe's /dev/stdout) is written in place, never replaced;
// - a plain file, or a name that does not exist yet, is replaced: the text
//   goes to a hidden file beside it (".NAME.partial-XXXXXX", which no
//   "*.xml" or "*.json" matches), synced, then renamed over it. The new
//   file keeps the mode of the one it replaces (and its owner, where the
//   program may set it).
// - a symbolic link is followed: its final target is written as above and
//   the link kept.
//
// ReportSet::commit writes every hidden file first, then the in-place
// targets, and only then renames the hidden files into place one after the
// other with the termination signals held, so an interruption leaves all
// of the earlier reports or all of the new ones.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace sim {

// Where a path leads: the file it names after following symbolic links.
struct FileIdentity {
	bool exists = false;
	dev_t dev = 0;
	ino_t ino = 0;
	std::string target;   // the final path ("" for standard output)

	bool same(const FileIdentity &other) const;
};

// The identity of a report path ("-" is standard output), or of an input.
FileIdentity identify(const std::string &path);

class ReportFile {
public:
	ReportFile() = default;
	~ReportFile() { abandon(); }
	ReportFile(const ReportFile &) = delete;
	ReportFile &operator=(const ReportFile &) = delete;

	// Checks that the target can be written and, for a target that is
	// replaced, creates the hidden file; false with the reason otherwise.
	bool open(const std::string &path, std::string &error);
	// Removes the hidden file; the target stays as it was.
	void abandon();

	bool isOpen() const { return open_; }
	bool toStdout() const { return stdout_; }
	bool inPlace() const { return inPlace_; }
	const std::string &path() const { return path_; }
	const std::string &tempPath() const { return temp_; }

private:
	friend class ReportSet;
	bool writeTemp(const std::string &text, std::string &error);
	bool writeInPlace(const std::string &text, std::string &error);
	bool rename(std::string &error);

	std::string path_, target_, temp_;
	int fd_ = -1;
	bool open_ = false, inPlace_ = false, stdout_ = false;
};

class ReportSet {
public:
	void add(ReportFile &file, const std::string &option, std::string text)
	{
		items_.push_back({&file, option, std::move(text)});
	}
	// Writes every report; false, with the option and the reason, when one
	// could not be written, in which case no plain report was replaced.
	// renamed, if given, runs once the renames are done, before the held
	// signals are let through.
	bool commit(std::string &option, std::string &error, void (*renamed)() = nullptr);

private:
	struct Item {
		ReportFile *file;
		std::string option, text;
	};
	std::vector<Item> items_;
};

// Whether two report paths name one file (the same directory entry, or
// two names of one existing file).
bool sameFile(const std::string &a, const std::string &b);

} // namespace sim
