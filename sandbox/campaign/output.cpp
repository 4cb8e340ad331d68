/*
 * Turns a campaign's case reports into its three table files and a printed summary. The table
 * files are opened first by openTables; merge then reads the reports, builds all three texts in
 * memory and commits them as one set, and only afterwards prints. Errors go through fail, whose 2
 * doubles as the exit status.
 */
#include "campaign/output.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "campaign/merge.h"
#include "campaign/tables.h"

namespace sim::campaign {

int fail(const std::string &msg)
{
	std::fprintf(stderr, "boardtest-sim: %s\n", msg.c_str());
	return 2;
}

bool openTables(const std::string &dir, TableFiles &tables, std::string &why)
{
	for (TableFiles::File &t : tables.files)
		if (!t.file.open(dir + "/" + t.name, why)) {
			// The reason open gave becomes the tail of the new message, so it is read before why
			// is replaced.
			why = "cannot write '" + dir + "/" + t.name + "': " + why;
			// One table that cannot be opened gives up all three, since they are written together
			// or not at all.
			for (TableFiles::File &u : tables.files)
				u.file.abandon();
			return false;
		}
	return true;
}

std::string overwritesInput(const std::string &output, const std::vector<InputFile> &inputs)
{
	const FileIdentity out = identify(output);
	for (const InputFile &in : inputs) {
		const FileIdentity id = identify(in.path);
		// An input that does not exist yet has nothing to lose, so it never counts as a clash.
		if (id.exists && out.same(id))
			return "'" + output + "' names " + in.what + " '" + in.path + "': an output must not overwrite an input";
	}
	return "";
}

std::string tablesOverwriteInput(const std::string &dir, const std::vector<Case> &cases, const std::string &image)
{
	std::vector<InputFile> inputs = {{"the directory's run", dir + kRunFile},
					 {"the flash's image", dir + "/flash-image.bin"}};
	if (!image.empty())
		inputs.push_back({"the board image", image});
	for (const Case &c : cases) {
		inputs.push_back({"a case's report", reportPath(dir, c)});
		inputs.push_back({"a case's log", dir + "/cases/" + c.name + ".log"});
	}
	// This TableFiles is made only for its names and opens nothing; the loop's reference to its
	// member keeps the temporary alive until the loop ends.
	for (const TableFiles::File &t : TableFiles().files) {
		const std::string bad = overwritesInput(dir + "/" + t.name, inputs);
		if (!bad.empty())
			return bad;
	}
	return "";
}

bool flushed(const std::string &mode)
{
	// ferror also catches an earlier print that failed, which a last flush that succeeds would
	// hide.
	if (std::fflush(stdout) == 0 && std::ferror(stdout) == 0)
		return true;
	fail(mode + ": cannot write to standard output: " + std::strerror(errno));
	return false;
}

int merge(const std::string &mode, const std::string &dir, const std::vector<Case> &cases, const RunIdentity &own,
	  TableFiles &tables, const RunTotals *run, bool summary)
{
	std::vector<CaseResult> results = readCases(dir, cases, own);
	if (run != nullptr)
		for (const auto &lost : run->lost) {
			// A fresh CaseResult is Missing, so whatever was read for a lost case is dropped and
			// only the run's reason stays. lost.first is the case's index.
			results[lost.first] = CaseResult();
			results[lost.first].why = lost.second;
		}
	// res holds pointers to cases and results, so both must stay in place until the tables are
	// built.
	Results res = campaignResults(cases, results);
	res.run = own.run;
	res.build = own.build;
	// Without a slash rfind gives npos, and npos + 1 is 0, so a bare file name is kept whole.
	if (!own.image.empty())
		res.image = own.image.substr(own.image.rfind('/') + 1) + ", FNV-1a " + fileHash(own.image);
	const Tables t = buildTables(res);
	// Same order as TableFiles::files, which the loop below pairs by index: a swap would put one
	// format under another's name.
	const std::string *texts[3] = {&t.json, &t.markdown, &t.html};
	ReportSet set;
	for (size_t k = 0; k < 3; k++)
		set.add(tables.files[k].file, tables.files[k].name, *texts[k]);
	std::string which, why;
	if (!set.commit(which, why))
		return fail(mode + ": cannot write '" + dir + "/" + which + "': " + why + " (the earlier tables were left as they were)");
	const bool whole = res.missing.empty() && res.broken.empty();
	if (!summary)
		return whole ? 0 : 1;
	size_t failed = 0, limits = 0;
	// The state is tested too because a broken report can already carry its exit code, set before
	// the bad test was met.
	for (const CaseResult &r : results) {
		failed += r.state == CaseResult::State::Read && r.exitCode != 0 ? 1 : 0;
		limits += r.state == CaseResult::State::Read && r.limitReached() ? 1 : 0;
	}
	std::printf("boardtest-sim: campaign: %zu cases, %zu reports read (%zu missing, %zu broken); %zu cases failing, "
		    "%zu of them at their board-time limit; %zu of %zu failure messages reached\n",
		    cases.size(), res.read, res.missing.size(), res.broken.size(), failed, limits, res.reached,
		    res.coverage.size());
	if (!res.missing.empty()) {
		std::string names;
		for (const std::string &m : res.missing)
			names += " " + m;
		std::printf("boardtest-sim: campaign: missing:%s\n", names.c_str());
		// Cases whose reason is just "no report" are left out, the line of names having said it;
		// the wording must match what readCase sets.
		for (size_t i = 0; i < cases.size(); i++)
			if (results[i].state == CaseResult::State::Missing && results[i].why != "no report")
				std::printf("boardtest-sim: campaign: %s is missing: %s\n", cases[i].name.c_str(),
					    results[i].why.c_str());
	}
	for (const std::string &b : res.broken)
		std::printf("boardtest-sim: campaign: broken: %s\n", b.c_str());
	if (run != nullptr)
		std::printf("boardtest-sim: campaign: %.1f s wall time, %.1f core-seconds, %u at a time\n", run->wallSeconds,
			    run->coreSeconds, run->jobs);
	std::printf("boardtest-sim: campaign: tables in %s/campaign.md (and .html, .json)\n", dir.c_str());
	// The tables are already committed here, but a summary that could not be written still makes
	// the status 2.
	if (!flushed(mode))
		return 2;
	return whole ? 0 : 1;
}

} // namespace sim::campaign
