// The campaign's command line: --campaign, --campaign-list,
// --campaign-merge or --diagnose, with their options, and its lines of
// --help.
#pragma once

#include <string>

namespace sim::campaign {

struct CampaignArgs {
	std::string mode, dir;   // --diagnose: dir is the log
	unsigned jobs = 0;
	bool resume = false;
	std::string campaignDir, json;   // --diagnose's
	std::string image;               // --image: every case on the board image
};

// Whether argv asks for a campaign command at all.
bool asksForCampaign(int argc, char **argv);
// The command line of a campaign; "" when good, else what is wrong.
std::string parseCampaignArgs(int argc, char **argv, CampaignArgs &args);

} // namespace sim::campaign
