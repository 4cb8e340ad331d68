// The campaign's tables, each format rendered from the one model of the
// results: DIR/campaign.json for programs, and the page a person reads as
// DIR/campaign.md and DIR/campaign.html.
#pragma once

#include <string>

#include "campaign/results.h"

namespace sim::campaign {

struct Tables {
	std::string json, markdown, html;
};

Tables buildTables(const Results &results);

} // namespace sim::campaign
