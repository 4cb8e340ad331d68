// The failure campaign's commands: --campaign runs the catalogue's cases
// and merges their reports, --campaign-list prints them, --campaign-merge
// merges what is there, --diagnose looks a board's console up (see
// campaign.h).
//
// Each case is one boardtest-sim command line, run as a process of its own
// with --quiet --json DIR/cases/NAME.json and its own board-time limit, so a
// campaign spreads over every core here, or over many machines through any
// engine that runs command lines, and its reports merge wherever they were
// made.
#include "campaign/campaign.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "campaign/catalogue.h"
#include "campaign/command_line.h"
#include "campaign/diagnosis.h"
#include "campaign/directory.h"
#include "campaign/merge.h"
#include "campaign/output.h"
#include "campaign/runner.h"
#include "campaign/words.h"
#include "core/sim_types.h"
#include "image/elf_image.h"

namespace sim {

using namespace campaign;

int campaignCommand(int argc, char **argv)
{
	if (!asksForCampaign(argc, argv))
		return -1;

	CampaignArgs args;
	if (const std::string bad = parseCampaignArgs(argc, argv, args); !bad.empty())
		return fail(bad);
	const std::string &mode = args.mode, &dir = args.dir;
	// A campaign stopped by a signal still writes its tables (or says the
	// diagnosis it was run for has none).
	if (mode == "--campaign" || mode == "--diagnose")
		catchCampaignSignals();
	if (mode == "--diagnose")
		return diagnose(args, catalogue());

	const std::vector<Case> cases = catalogue();
	RunIdentity own;
	if (!args.image.empty()) {
		// Refused here in one line rather than by every case.
		try {
			ElfImage::load(args.image);
		} catch (const ConfigError &e) {
			return fail(mode + " " + e.what());
		}
		own.image = absolute(args.image);
	}
	own.build = buildId(own.image);
	if (const std::string clash = tablesOverwriteInput(dir, cases, own.image); !clash.empty())
		return fail(mode + ": " + clash);
	std::string why;
	TableFiles tables;
	DirectoryLock lock;
	RunIdentity record;
	if (mode == "--campaign-merge") {
		struct stat st;
		if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
			return fail("--campaign-merge: no directory '" + dir + "'");
		if (!readRun(dir, record, why))
			return fail(mode + ": " + why);
		if (const std::string other = otherBuild(dir, record, own.image); !other.empty())
			return fail(mode + ": " + other);
		if (!lock.take(dir, why))
			return fail(mode + ": " + why);
		removeLeftovers(dir, false);
		own.run = record.run;
		if (!openTables(dir, tables, why))
			return fail(mode + ": " + why);
		return merge(mode, dir, cases, own, tables, nullptr);
	}
	if (args.resume) {
		if (!readRun(dir, record, why))
			return fail(mode + " --resume: " + why);
		if (const std::string other = otherBuild(dir, record, own.image); !other.empty())
			return fail(mode + " --resume: " + other);
		own.run = record.run;
	}
	// A new run into a directory of another build's run is refused as a
	// merge or a resume would be: one build per directory.
	if (!args.resume && readRun(dir, record, why))
		if (const std::string other = otherBuild(dir, record, own.image); !other.empty())
			return fail(mode + ": " + other);
	if (!makeDirs(dir + "/cases", why))
		return fail(mode + ": " + why);
	const std::string absDir = absolute(dir);
	if (!lock.take(dir, why))
		return fail(mode + ": " + why);
	if (!writableDir(dir + "/cases", why))
		return fail(mode + ": " + why);
	removeLeftovers(dir, true);
	if ((mode == "--campaign" || !args.resume) && !openTables(dir, tables, why))
		return fail(mode + ": " + why);
	if (!args.resume)
		own.run = newRunId();
	if (!writeWhole(absDir + "/flash-image.bin", flashImage(), why) ||
	    (!args.resume && !writeWhole(absDir + kRunFile, runFileText(own), why)))
		return fail(mode + ": " + why);
	if (!args.resume) {
		// The tables of the run before are this run's from now on, every
		// case still to run: none of them outlives its run.
		if (merge(mode, dir, cases, own, tables, nullptr, false) == 2)
			return 2;
		if (mode == "--campaign" && !openTables(dir, tables, why))
			return fail(mode + ": " + why);
	}
	std::vector<size_t> which;
	if (args.resume) {
		which = stillToRun(absDir, cases, own);
	} else {
		for (size_t i = 0; i < cases.size(); i++)
			which.push_back(i);
	}
	if (mode == "--campaign-list") {
		const std::string program = selfPath();
		for (size_t i : which)
			std::printf("%s\n", joinWords(caseCommand(program, absDir, own, cases[i])).c_str());
		return flushed(mode) ? 0 : 2;
	}
	if (args.jobs == 0) {
		const long cores = sysconf(_SC_NPROCESSORS_ONLN);
		args.jobs = cores > 0 ? static_cast<unsigned>(cores) : 1U;
	}
	const RunTotals run = runCases(absDir, own, cases, which, args.jobs);
	const int status = merge(mode, dir, cases, own, tables, &run);
	// Stopped once every report was written, the campaign is complete.
	if (run.signal != 0 && status != 0) {
		std::printf("boardtest-sim: campaign: stopped by %s; the cases not run are missing\n",
			    campaignSignalName(run.signal));
		flushed(mode);
		return 128 + run.signal;
	}
	return status;
}

} // namespace sim
