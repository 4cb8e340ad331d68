// Diagnosing a board's console: --diagnose LOG [--campaign-dir DIR]
// [--json FILE]. Each failure line of a console a board printed is looked
// up in a campaign's dictionary (DIR's, or a campaign's run for it): the
// faults that print it, best first, and how to rehearse each.
#pragma once

#include <vector>

#include "campaign/catalogue.h"
#include "campaign/command_line.h"

namespace sim::campaign {

// The exit status of --diagnose.
int diagnose(const CampaignArgs &args, const std::vector<Case> &cases);

} // namespace sim::campaign
