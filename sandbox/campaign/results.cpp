#include "campaign/results.h"

namespace sim::campaign {

namespace {

// Why the firmware did not see a case's fault: "" when it did (a test
// failed, or no pass completed) and for the sound board; otherwise whether
// the fault acted at all, and what keeps the tests from seeing it.
std::string unseenWhy(const Case &c, const CaseResult &r)
{
	if (c.group == "none" || !r.completed || r.exitCode != 0)
		return "";
	std::string why;
	for (size_t k = 0; k < r.unused.size(); k++)
		why += (why.empty() ? "its fault never acted (" : "; ") + r.unusedWhy[k];
	if (!why.empty())
		why += ")";
	if (!c.unseen.empty())
		why += (why.empty() ? "" : ": ") + c.unseen;
	return why.empty() ? std::string("every test passed with the fault acting") : why;
}

} // namespace

Results campaignResults(const std::vector<Case> &cases, const std::vector<CaseResult> &reports)
{
	Results r;
	r.cases = &cases;
	r.reports = &reports;
	for (size_t i = 0; i < cases.size(); i++) {
		const CaseResult &report = reports[i];
		r.unseen.push_back(report.state == CaseResult::State::Read ? unseenWhy(cases[i], report) : "");
		if (report.state == CaseResult::State::Missing)
			r.missing.push_back(cases[i].name);
		else if (report.state == CaseResult::State::Broken)
			r.broken.push_back(cases[i].name + ": " + report.why);
		else
			r.read++;
		if (!r.unseen.back().empty())
			r.undetected.push_back(cases[i].name);
	}
	r.dictionary = dictionary(reports);
	r.coverage = coverage(cases, reports);
	for (const CoverageEntry &e : r.coverage)
		r.reached += e.by.empty() ? 0 : 1;
	return r;
}

std::string resultWord(const CaseResult &r)
{
	if (r.completed)
		return r.result;
	return "no pass (" + r.stop + ")";
}

} // namespace sim::campaign
