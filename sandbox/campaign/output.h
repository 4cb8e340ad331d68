// What a campaign command writes: the three table files, checked writable
// before any case runs and written together once the tables are built
// (all of them or none, as the reports of a run are: cli/report_file.h),
// and the summary on standard output.
#pragma once

#include <string>
#include <vector>

#include "campaign/catalogue.h"
#include "campaign/directory.h"
#include "campaign/runner.h"
#include "cli/report_file.h"

namespace sim::campaign {

// The one line that says what is wrong; the exit status 2.
int fail(const std::string &msg);

// DIR/campaign.json, .md and .html.
struct TableFiles {
	struct File {
		const char *name;
		ReportFile file;
	};
	File files[3] = {{"campaign.json", {}}, {"campaign.md", {}}, {"campaign.html", {}}};
};

bool openTables(const std::string &dir, TableFiles &tables, std::string &why);

// A file a command reads: what it is, for the error, and its path.
struct InputFile {
	std::string what, path;
};
// An output path that names one of the inputs (the same device and inode,
// whatever the spelling, a symbolic link followed): the one line that says
// so, or "". An output must never overwrite what it is made from.
std::string overwritesInput(const std::string &output, const std::vector<InputFile> &inputs);
// The same for the three tables of DIR against what a campaign or a merge
// reads there: the run's file, the flash's image, each case's report and
// log, the board image.
std::string tablesOverwriteInput(const std::string &dir, const std::vector<Case> &cases, const std::string &image);
// Standard output written whole, or the one line that says it was not.
bool flushed(const std::string &mode);

// The tables of DIR's run built from its case reports (the run's lost
// cases missing) and written; with summary, the lines that say what was
// read. The exit status: 0 every report read, 1 some missing or broken, 2
// the tables not written.
int merge(const std::string &mode, const std::string &dir, const std::vector<Case> &cases, const RunIdentity &own,
	  TableFiles &tables, const RunTotals *run, bool summary = true);

} // namespace sim::campaign
