/*
 * Turns argv into a CampaignArgs, or into one message that says what is wrong. asksForCampaign
 * only looks for a campaign command among the arguments, while parseCampaignArgs reads them from
 * left to right and, once the last is read, checks which options go with the mode. In the result
 * an empty string or a zero means "not given", so the parser refuses such values when they are
 * typed. campaignUsage holds the help text for the same options and has to be kept in step with
 * the parser by hand.
 */
#include "campaign/command_line.h"

#include <cstdint>
#include <cstdio>

#include "campaign/campaign.h"
#include "core/config.h"

namespace sim::campaign {

bool asksForCampaign(int argc, char **argv)
{
	bool any = false;
	for (int i = 1; i < argc; i++) {
		const std::string a = argv[i];
		// The prefixes end in '=' so that --campaign-dir is not taken for --campaign:
		// --campaign-dir or --json alone gives false.
		any = any || a == "--campaign" || a == "--campaign-list" || a == "--campaign-merge" || a == "--diagnose" ||
		      a.rfind("--campaign=", 0) == 0 || a.rfind("--campaign-list=", 0) == 0 ||
		      a.rfind("--campaign-merge=", 0) == 0 || a.rfind("--diagnose=", 0) == 0;
	}
	return any;
}

std::string parseCampaignArgs(int argc, char **argv, CampaignArgs &args)
{
	for (int i = 1; i < argc; i++) {
		std::string a = argv[i], value;
		// Only the first '=' splits: --json=a=b.json gives the option --json and the value
		// a=b.json. An argument with a single dash is left whole.
		const size_t eq = a.find('=');
		const bool inlineValue = a.rfind("--", 0) == 0 && eq != std::string::npos;
		if (inlineValue) {
			value = a.substr(eq + 1);
			a = a.substr(0, eq);
		}
		if (a == "--campaign-dir" || a == "--json" || a == "--image") {
			if (!inlineValue) {
				if (i + 1 >= argc)
					return "option '" + a + "' needs a value " + (a == "--campaign-dir" ? "DIR" : "FILE");
				value = argv[++i];
			}
			if (value.empty())
				return a + ": the name is empty";
			std::string &slot = a == "--json" ? args.json : a == "--image" ? args.image : args.campaignDir;
			// A filled slot marks the option as seen, so a second one is refused even when it
			// repeats the same name.
			if (!slot.empty())
				return "option '" + a + "' given twice";
			slot = value;
		} else if (a == "--campaign" || a == "--campaign-list" || a == "--campaign-merge" || a == "--diagnose") {
			if (!args.mode.empty())
				return a + ": one campaign command at a time (" + args.mode + " given too)";
			if (!inlineValue) {
				if (i + 1 >= argc)
					return "option '" + a + "' needs a value DIR";
				value = argv[++i];
			}
			if (value.empty())
				return a + (a == "--diagnose" ? ": the log's name is empty" : ": the directory name is empty");
			args.mode = a;
			args.dir = value;
		} else if (a == "-j" || a == "--jobs" || (a.rfind("-j", 0) == 0 && a.size() > 2 && a[2] != '-')) {
			// "-j8" carries its number from the third character on. The test of a[1] keeps --jobs,
			// also longer than two characters, out of this branch; it takes its value after '=' or
			// from the next argument.
			if (a.size() > 2 && a[1] == 'j') {
				value = a.substr(2);
			} else if (!inlineValue) {
				if (i + 1 >= argc)
					return "option '" + a + "' needs a value N";
				value = argv[++i];
			}
			uint64_t n = 0;
			if (!readUnsigned(value, n) || n == 0 || n > 1024)
				return "-j: '" + value + "' is not a number of cases at a time (1 to 1024)";
			// A repeated -j is accepted, and the last one counts.
			args.jobs = static_cast<unsigned>(n);
		} else if (a == "--resume" && !inlineValue) {
			args.resume = true;
		} else {
			// The message quotes argv[i] because a has lost its "=value" by now; --resume=x ends
			// up here too.
			return "unexpected argument '" + std::string(argv[i]) +
			       "' with a campaign (--campaign DIR [-j N] [--resume], --campaign-list DIR [--resume], "
			       "--campaign-merge DIR or --diagnose LOG [--campaign-dir DIR] [--json FILE])";
		}
	}
	// These checks wait for the end of argv so that options may come before or after the command
	// they belong to.
	if (args.mode.empty())
		return "--campaign-dir and --json go with --diagnose LOG";
	if ((!args.campaignDir.empty() || !args.json.empty()) && args.mode != "--diagnose")
		return std::string(!args.campaignDir.empty() ? "--campaign-dir" : "--json") + ": only with --diagnose LOG";
	// --diagnose runs cases only when it has no campaign to look in: -j 4 passes with --diagnose
	// LOG, and fails once --campaign-dir is added.
	if (args.jobs != 0 && args.mode != "--campaign" && (args.mode != "--diagnose" || !args.campaignDir.empty()))
		return "-j: only --campaign runs cases (" + args.mode + (args.mode == "--diagnose" ? " --campaign-dir" : "") +
		       " runs none)";
	if (!args.image.empty() && args.mode == "--diagnose")
		return "--image: with --campaign, --campaign-list or --campaign-merge (--diagnose looks up a campaign's dictionary)";
	if (args.resume && args.mode == "--campaign-merge")
		return "--resume: only --campaign and --campaign-list resume a run (--campaign-merge runs none)";
	return "";
}

} // namespace sim::campaign

namespace sim {

std::string campaignUsage()
{
	static const char *const lines[][2] = {
		{"--campaign DIR", "run the failure campaign into DIR: every case its own run, then the tables "
				   "(DIR/campaign.md, .html, .json); on its own, with -j and --resume only"},
		{"-j N, --jobs N", "with --campaign (or --diagnose without --campaign-dir): N cases at a time (1 to 1024; "
				   "default one per core)"},
		{"--resume", "with --campaign or --campaign-list: go on with DIR's run, only the cases still to run"},
		{"--campaign-list DIR", "print each case of a new run into DIR as a complete command line"},
		{"--campaign-merge DIR", "build DIR's tables from the reports of DIR's run, naming the cases missing"},
		{"--image FILE", "with --campaign, --campaign-list or --campaign-merge: every case on the board image FILE "
				 "(the tables say so; a merge needs it to read the run's reports)"},
		{"--diagnose LOG", "look each failure line of a board's console LOG up in a campaign's dictionary: the "
				   "faults that print it, best first, and how to rehearse each (a campaign is run for it "
				   "unless --campaign-dir is given)"},
		{"--campaign-dir DIR", "with --diagnose: the campaign in DIR (its campaign.json)"},
		{"--json FILE", "with --diagnose: the diagnosis as JSON too (- for standard output)"},
	};
	std::string s;
	for (const auto &l : lines) {
		char buf[512];
		// An option longer than 28 characters is not cut but pushes its text to the right. A whole
		// row is cut at 511 characters, its line end included, so a longer description needs a
		// larger buffer.
		std::snprintf(buf, sizeof buf, "  %-28s %s\n", l[0], l[1]);
		s += buf;
	}
	return s;
}

} // namespace sim
