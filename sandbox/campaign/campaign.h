// boardtest-sim's failure campaign: every fault the emulated board can have,
// each run as its own boardtest-sim process, and the tables a board engineer
// reads the board's console against.
//
//   --campaign DIR [-j N]   run every case (N at a time, default one per core)
//                           into DIR/cases/, then merge
//   --campaign-list DIR     print each case as a complete command line
//                           writing its report into DIR/cases/
//   --campaign-merge DIR    build DIR/campaign.json, .md and .html from the
//                           case reports of DIR's run, naming those missing
//   --resume                with --campaign or --campaign-list: go on with
//                           DIR's run, only the cases still to run
//   --diagnose LOG          look a board's captured console up in the
//                           dictionary of --campaign-dir DIR (or of a
//                           campaign run for it): the faults that print each
//                           failure line, best first (--json FILE as well)
//
// A directory belongs to one run at a time (DIR/campaign-run): each case's
// command line names the run (--campaign-run ID) and its JSON report says
// it, with the build that made it, so a merge reads as results only what
// this run's cases wrote.
#pragma once

#include <string>
#include <vector>

namespace sim {

// A campaign run's identifier: 16 lower-case hexadecimal digits.
bool isCampaignRunId(const std::string &id);
// The JSON report's "campaign" member for a case of the run: the run, this
// build of boardtest-sim and the command line's arguments, so that a merge
// reads it only as the result of the case whose command line it was.
std::string campaignReportMember(const std::string &run, const std::string &image,
				 const std::vector<std::string> &arguments);
// The lines --help shows for the campaign's commands.
std::string campaignUsage();

// The program's exit status for a campaign command line, or -1 when argv
// asks for no campaign (boardtest-sim then runs one pass as usual).
int campaignCommand(int argc, char **argv);

} // namespace sim
