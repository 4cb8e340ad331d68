// boardtest-sim's failure campaign: every fault the emulated board can have,
// each run as its own boardtest-sim process, and the tables a board engineer
// reads the board's console against.
//
//   --campaign DIR [-j N]   run every case (N at a time, default one per core)
//                           into DIR/cases/, then merge
//   --campaign-list DIR     print each case as a complete command line
//                           writing its report into DIR/cases/
//   --campaign-merge DIR    build DIR/campaign.json and DIR/campaign.md from
//                           the case reports there, naming those missing
#pragma once

namespace sim {

// The program's exit status for a campaign command line, or -1 when argv
// asks for no campaign (boardtest-sim then runs one pass as usual).
int campaignCommand(int argc, char **argv);

} // namespace sim
