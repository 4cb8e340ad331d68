// The campaign's runner: each case a boardtest-sim process of its own,
// so many at a time, and the signals that stop a campaign.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "campaign/catalogue.h"
#include "campaign/directory.h"

namespace sim::campaign {

struct RunTotals {
	int signal = 0;   // the signal that stopped the campaign, if one did
	double wallSeconds = 0;
	double coreSeconds = 0;
	unsigned jobs = 0;
	// The cases whose process did not end on its own (killed by a signal,
	// not started): missing whatever their report file holds, and why.
	std::map<size_t, std::string> lost;
};

// SIGINT, SIGTERM or SIGHUP stops a campaign from starting more cases, and
// the tables are built from what is there once the cases running have
// ended. Ctrl-C or a closed terminal reaches those too (one process group):
// they stop at once with their reports marked interrupted; a SIGINT sent to
// the campaign alone is passed on to them, as Ctrl-C would. A SIGTERM or
// SIGHUP sent to the campaign alone lets them end as they would.
void catchCampaignSignals();
const char *campaignSignalName(int sig);

// This program's own executable, which runs the cases.
std::string selfPath();
// The complete command line of a case in the run (on the run's board image,
// if it has one).
std::vector<std::string> caseCommand(const std::string &program, const std::string &dir, const RunIdentity &own,
				     const Case &c);

// The wall time the cases still to run will take: each what the recent
// ones took (their wall times), jobs at a time; 0 with none to go by.
double timeLeft(const std::vector<double> &recent, size_t toRun, unsigned jobs);

// Runs the given cases of the run, jobs at a time; each case's output goes
// to DIR/cases/NAME.log. On a terminal one line shows the progress.
RunTotals runCases(const std::string &dir, const RunIdentity &own, const std::vector<Case> &cases,
		   const std::vector<size_t> &which, unsigned jobs);

} // namespace sim::campaign
