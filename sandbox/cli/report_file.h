// A report file written whole or not at all. The text goes to a temporary
// file beside the target (hidden, and named so that no "*.xml" or "*.json"
// matches it), which is renamed over the target once complete: a run that
// fails, stops or is killed never leaves a truncated report, and an earlier
// report stays until a new one replaces it.
#pragma once

#include <string>

namespace sim {

class ReportFile {
public:
	ReportFile() = default;
	~ReportFile() { abandon(); }
	ReportFile(const ReportFile &) = delete;
	ReportFile &operator=(const ReportFile &) = delete;

	// Checks that the target can be replaced and creates the temporary
	// file; false with the reason (as strerror gives it) otherwise.
	bool open(const std::string &path, std::string &error);
	// Writes text to the temporary file and renames it over the target.
	bool commit(const std::string &text, std::string &error);
	// Removes the temporary file; the target stays as it was.
	void abandon();

	bool isOpen() const { return fd_ >= 0; }
	const std::string &path() const { return path_; }
	const std::string &tempPath() const { return temp_; }

private:
	std::string path_, temp_;
	int fd_ = -1;
};

// Whether two report paths name one file (the same directory entry, or
// two names of one existing file).
bool sameFile(const std::string &a, const std::string &b);

} // namespace sim
