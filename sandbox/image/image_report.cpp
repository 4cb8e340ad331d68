// The image's line of the summary and the JSON member "image".
#include <cstdlib>

#include "core/sim_types.h"
#include "image/image_core.h"

namespace sim {

// Formats one set of finished counters twice, as a sentence for people and as an object for
// programs. It only appends to the report, so a second call would add both entries again.
void imageReport(const ElfImage &image, const ImageStats &stats, Report &report)
{
	// A 64-bit device access made whole counts as one bus access, not two halves, and on-chip
	// memory accesses count as none. The hazard clause appears only for a nonzero count.
	report.lines.push_back("image " + image.path() + ": " + std::to_string(stats.instructions) + " instructions, " +
			       std::to_string(stats.deviceAccesses) + " bus accesses, deepest stack use " +
			       std::to_string(stats.deepestStack) + " of " + std::to_string(stats.stackSize) + " bytes, " +
			       std::to_string(stats.exceptions) + " exceptions taken (" + std::to_string(stats.fpTraps) +
			       " of them the lazy FP trap)" +
			       (stats.tlbHazards == 0 ? std::string()
						      : "; TLB hazard: " + std::to_string(stats.tlbHazards) +
								" accesses through a stale entry, the first " + stats.firstTlbHazard));
	// The value is JSON text built by hand: jsonString supplies the path's quotes, and numbers
	// stand bare. tlb_hazards is written even when 0, while poll_turns_skipped needs the
	// environment variable to exist, whatever its value.
	report.json.emplace_back(
		"image", "{\"path\": " + jsonString(image.path()) + ", \"instructions\": " + std::to_string(stats.instructions) +
				 ", \"bus_accesses\": " + std::to_string(stats.deviceAccesses) +
				 ", \"stack_bytes\": " + std::to_string(stats.stackSize) +
				 ", \"deepest_stack_bytes\": " + std::to_string(stats.deepestStack) +
				 ", \"exceptions\": " + std::to_string(stats.exceptions) +
				 ", \"fp_traps\": " + std::to_string(stats.fpTraps) +
				 ", \"dcc_status_reads\": " + std::to_string(stats.dccStatusReads) +
				 ", \"tlb_hazards\": " + std::to_string(stats.tlbHazards) +
				 (std::getenv("BOARDTEST_IMAGE_POLL_STATS") != nullptr
					  ? ", \"poll_turns_skipped\": " + std::to_string(stats.pollTurnsSkipped)
					  : std::string()) +
				 "}");
}

} // namespace sim
