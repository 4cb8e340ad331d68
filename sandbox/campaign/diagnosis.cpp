#include "campaign/diagnosis.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <tuple>

#include "campaign/console.h"
#include "campaign/directory.h"
#include "campaign/document.h"
#include "campaign/output.h"
#include "campaign/runner.h"
#include "campaign/words.h"
#include "cli/pass_report.h"
#include "cli/report_file.h"
#include "core/sim_types.h"

namespace sim::campaign {

namespace {

// One entry of the campaign's dictionary, for one case.
struct DictionaryCase {
	std::string line;   // the dictionary's line it is listed under
	std::string name, fault, command, flashKept, rtcKept;
	unsigned times = 0;
	std::vector<std::string> also;
};

// What a campaign's tables say of themselves: the cases without a report
// to read (missing, or broken), whose lines the dictionary cannot hold.
struct Completeness {
	size_t cases = 0;
	std::vector<std::string> missing, broken;   // case names
	size_t lacking() const { return missing.size() + broken.size(); }
};

// The dictionary of DIR/campaign.json, by line; false with why.
bool readDictionary(const std::string &dir, std::map<std::string, std::vector<DictionaryCase>> &dict,
		    Completeness &whole, std::string &why)
{
	const std::string path = dir + "/campaign.json";
	std::string text;
	int err = 0;
	if (!readFile(path, text, err)) {
		why = "cannot read '" + path + "': " + std::strerror(err);
		return false;
	}
	Json j;
	std::string bad;
	const Json *entries = nullptr, *byFault = nullptr;
	if (readDocument(text, j, bad)) {
		entries = member(j, "dictionary");
		byFault = member(j, "by_fault");
	}
	if (entries == nullptr || !entries->is_array() || byFault == nullptr || !byFault->is_array()) {
		why = "'" + path + "' is not a campaign's tables" + (bad.empty() ? "" : ": " + bad);
		return false;
	}
	whole = Completeness();
	whole.cases = byFault->size();
	for (const char *list : {"missing", "broken"})
		if (const Json *names = member(j, list); names != nullptr && names->is_array())
			for (const Json &n : *names)
				if (n.is_string())
					// A broken case is named "NAME: why".
					(list[0] == 'm' ? whole.missing : whole.broken)
						.push_back(n.get<std::string>().substr(0, n.get<std::string>().find(':')));
	std::map<std::string, std::string> faults;
	for (const Json &c : *byFault) {
		const Json *name = member(c, "case"), *fault = member(c, "fault");
		if (name != nullptr && name->is_string() && fault != nullptr && fault->is_string())
			faults[textOf(name)] = textOf(fault);
	}
	for (const Json &e : *entries) {
		const Json *line = member(e, "line"), *cases = member(e, "cases");
		if (line == nullptr || !line->is_string() || cases == nullptr || !cases->is_array())
			continue;
		for (const Json &c : *cases) {
			DictionaryCase d;
			d.line = textOf(line);
			d.name = textOf(member(c, "case"));
			d.fault = faults[d.name];
			d.command = textOf(member(c, "command"));
			d.flashKept = textOf(member(c, "flash_subsector_kept"));
			d.rtcKept = textOf(member(c, "rtc_time_kept"));
			const Json *times = member(c, "times");
			d.times = times != nullptr && times->is_number() ? static_cast<unsigned>(times->get<double>()) : 1;
			if (const Json *also = member(c, "also"); also != nullptr && also->is_array())
				for (const Json &a : *also)
					if (a.is_string())
						d.also.push_back(a.get<std::string>());
			dict[textOf(line)].push_back(d);
		}
	}
	return true;
}

// A failure line of the log, as the dictionary would hold it.
struct LogLine {
	std::string line;     // generalised, blanks as the log shows them
	size_t first = 0;     // the log's line number where it first shows (1-based)
	unsigned times = 0;
	bool cut = false;     // the log's last line, with no line end: it may be cut short
	// A cut line that begins more than one of the dictionary's: those.
	std::vector<std::string> begins;
};

// A console log read one line at a time, as a serial terminal saved it:
// CR, LF or both end a line; what a terminal does not show (line noise:
// NULs, control bytes, bytes that are no UTF-8 character) is dropped;
// lines of nothing but blanks are left out. Each line comes with its
// number in the file (LF ends a line, or CR in a file with no LF) and
// whether a line end followed it. Only the line read is held.
class LogReader {
public:
	LogReader(std::istream &in, bool lfEnds) : in_(*in.rdbuf()), lfEnds_(lfEnds) {}

	bool next(std::string &line, size_t &number, bool &ended)
	{
		std::string raw;
		size_t at = fileLine_;
		for (;;) {
			const int c = in_.sbumpc();
			const bool eof = c == std::char_traits<char>::eof();
			if (eof || c == '\r' || c == '\n') {
				line = shown(raw);
				raw.clear();
				if (!eof && c == (lfEnds_ ? '\n' : '\r'))
					fileLine_++;
				if (line.find_first_not_of(" \t") != std::string::npos) {
					number = at;
					ended = !eof;
					return true;
				}
				if (eof)
					return false;
				at = fileLine_;
				continue;
			}
			if (raw.empty())
				at = fileLine_;
			raw.push_back(static_cast<char>(c));
		}
	}

private:
	static std::string shown(const std::string &raw)
	{
		std::string text;
		for (size_t i = 0; i < raw.size();) {
			const unsigned char c = static_cast<unsigned char>(raw[i]);
			if (c >= 0x80) {
				const size_t n = utf8Length(raw, i);
				if (n != 0)
					text.append(raw, i, n);
				i += n != 0 ? n : 1;
				continue;
			}
			if (c == '\t' || (c >= 0x20 && c != 0x7F))
				text += static_cast<char>(c);
			i++;
		}
		return text;
	}

	std::streambuf &in_;
	bool lfEnds_;
	size_t fileLine_ = 1;
};

// Whether the log has an LF at all (else each CR ends a line), and the
// index among its lines of the board test's first banner (of its top rule,
// when the line before is one), if it has one.
void scanLog(std::istream &in, bool &lfEnds, bool &banner, size_t &from)
{
	char buf[65536];
	lfEnds = false;
	while (!lfEnds && (in.read(buf, sizeof buf) || in.gcount() > 0)) {
		lfEnds = std::memchr(buf, '\n', static_cast<size_t>(in.gcount())) != nullptr;
		if (!in)
			break;
	}
	in.clear();
	in.seekg(0);
	LogReader reader(in, lfEnds);
	std::string line, before;
	size_t number = 0, index = 0;
	bool ended = false;
	banner = false;
	from = 0;
	for (; reader.next(line, number, ended); index++) {
		if (isBanner(foldedLines(line).front())) {
			banner = true;
			from = index > 0 && before.find_first_not_of("* \t") == std::string::npos ? index - 1 : index;
			break;
		}
		before = line;
	}
	in.clear();
	in.seekg(0);
}

// The failure lines of a console a board printed, from its banner on (what
// came before, a boot loader's output or line noise, is not the
// firmware's): the same entries the campaign makes of a case's console:
// the lines saying something failed, a failed test that showed none, and
// where the console stops when it ends inside a test. What is held is the
// distinct failure lines, not the log.
std::vector<LogLine> logFailureLines(std::istream &in, std::string &tail, size_t &tailLine, bool &banner)
{
	bool lfEnds = false;
	size_t from = 0;
	scanLog(in, lfEnds, banner, from);
	LogReader reader(in, lfEnds);
	std::vector<LogLine> out;
	std::map<std::string, size_t> index;
	auto add = [&](const std::string &line, size_t at) -> LogLine & {
		const auto it = index.find(line);
		if (it != index.end()) {
			out[it->second].times++;
			return out[it->second];
		}
		index[line] = out.size();
		out.push_back({line, at, 1, false, {}});
		return out.back();
	};
	std::string line, section, last;
	std::map<std::string, bool> failing;           // by test: a failure line shown
	std::map<std::string, std::string> lastShown;  // by test: its last line but rules
	size_t number = 0, lastNumber = 0, k = 0;
	bool ended = false;
	for (; reader.next(line, number, ended); k++) {
		if (k < from)
			continue;
		last = line;
		lastNumber = number;
		const std::string folded = foldedLines(line).front();
		const ConsoleLine kind = classify(folded);
		if (kind.kind == ConsoleLine::Kind::Header) {
			// The banner is a header's shape, but no test's.
			section = isBanner(folded) ? std::string() : kind.test;
			continue;
		}
		if (kind.kind == ConsoleLine::Kind::Verdict) {
			if (kind.failed && !failing[kind.test]) {
				const auto shown = lastShown.find(kind.test);
				add(kind.test + " Test FAILED!! with no failure line; the last line before it: " +
					    (shown == lastShown.end() ? std::string("its header")
								      : "\"" + generalised(shown->second) + "\""),
				    number);
			}
			section.clear();
			continue;
		}
		if (folded.find_first_not_of('.') != std::string::npos)
			lastShown[section] = line;
		if (saysFailure(line)) {
			failing[section] = true;
			LogLine &l = add(generalised(line), number);
			l.cut = l.cut || !ended;
		} else if (!ended) {
			tail = line;   // cut short, perhaps before the words that say it failed
			tailLine = number;
		}
	}
	if (!section.empty() && k > from)
		add("the console stops in the " + section + " test after " +
			    (last.find_first_not_of(". \t") == std::string::npos ? std::string("its header")
										 : "\"" + generalised(last) + "\""),
		    lastNumber);
	return out;
}

// The dictionary's entry for a line of the log: as shown, or else with its
// blanks folded (a terminal that turned tabs into spaces, or trimmed them).
const std::vector<DictionaryCase> *lookUp(const std::map<std::string, std::vector<DictionaryCase>> &dict,
					  const std::string &line)
{
	const auto exact = dict.find(line);
	if (exact != dict.end())
		return &exact->second;
	const std::string folded = foldedLines(line).front();
	for (const auto &kv : dict)
		if (foldedLines(kv.first).front() == folded)
			return &kv.second;
	return nullptr;
}

// A line the capture cut short counts as the dictionary's line it begins,
// once more if the log showed that line whole too.
void resolveCut(std::vector<LogLine> &log, const std::string &tail, size_t lineNo,
		const std::map<std::string, std::vector<DictionaryCase>> &dict)
{
	std::string cut = tail;
	unsigned times = 1;   // the cut line's own count (shown so before, too)
	for (auto it = log.begin(); it != log.end(); ++it)
		if (it->cut) {
			if (lookUp(dict, it->line) != nullptr) {
				it->cut = false;   // whole after all
				return;
			}
			cut = it->line;
			lineNo = it->first;
			times = it->times;
			log.erase(it);
			break;
		}
	if (cut.empty())
		return;
	const std::string folded = foldedLines(cut).front();
	std::vector<std::string> wholes;
	for (const auto &kv : dict)
		if (foldedLines(kv.first).front().rfind(folded, 0) == 0)
			wholes.push_back(kv.first);
	if (wholes.empty()) {
		if (saysFailure(cut))
			log.push_back({generalised(cut), lineNo, times, true, {}});
		return;
	}
	if (wholes.size() > 1) {
		// It begins more than one: each is a candidate, none more than
		// another.
		log.push_back({generalised(cut), lineNo, times, true, wholes});
		return;
	}
	for (LogLine &l : log)
		if (l.line == wholes.front()) {
			l.times += times;
			l.cut = true;
			return;
		}
	log.push_back({wholes.front(), lineNo, times, true, {}});
}

// A line's numbers as fields (each run of digits, with its decimals, that
// does not continue a name: "2" of "2 Clocks Failed", a date's, a
// reading's; not "6" of "Q6"), and its words, blanks folded, with each
// number as "#".
struct Fields {
	std::string shape;
	std::vector<double> numbers;
};

Fields fieldsOf(const std::string &line)
{
	const std::string l = foldedLines(line).front();
	auto digit = [&](size_t i) { return i < l.size() && l[i] >= '0' && l[i] <= '9'; };
	Fields f;
	for (size_t i = 0; i < l.size();) {
		if (digit(i) && (i == 0 || (!isWordChar(l[i - 1]) && l[i - 1] != '.'))) {
			size_t j = i;
			while (digit(j))
				j++;
			if (j + 1 < l.size() && l[j] == '.' && digit(j + 1))
				for (j++; digit(j);)
					j++;
			if (j == l.size() || !isWordChar(l[j])) {
				f.numbers.push_back(std::strtod(l.substr(i, j - i).c_str(), nullptr));
				f.shape += '#';
				i = j;
				continue;
			}
		}
		f.shape += l[i++];
	}
	return f;
}

// A case that prints a line of the log: exactly, or with the same words and
// other numbers (how far its numbers are from the log's, summed).
struct Hit {
	const DictionaryCase *c = nullptr;
	const std::string *as = nullptr;   // the dictionary's line it prints
	bool exact = true;
	double off = 0;
	bool begun = false;   // the log's cut line begins the line it prints
};

std::vector<Hit> hitsOf(const std::map<std::string, std::vector<DictionaryCase>> &dict, const std::string &line)
{
	std::vector<Hit> out;
	auto add = [&](const Hit &h) {
		for (Hit &o : out)
			if (o.c->name == h.c->name) {
				if ((h.exact && !o.exact) || (h.exact == o.exact && h.off < o.off))
					o = h;
				return;
			}
		out.push_back(h);
	};
	if (const std::vector<DictionaryCase> *entry = lookUp(dict, line))
		for (const DictionaryCase &c : *entry)
			add({&c, &c.line, true, 0});
	const Fields mine = fieldsOf(line);
	if (mine.numbers.empty())
		return out;
	const std::string folded = foldedLines(line).front();
	for (const auto &kv : dict) {
		const Fields theirs = fieldsOf(kv.first);
		if (theirs.shape != mine.shape || foldedLines(kv.first).front() == folded)
			continue;
		double off = 0;
		for (size_t k = 0; k < mine.numbers.size(); k++)
			off += std::fabs(mine.numbers[k] - theirs.numbers[k]);
		for (const DictionaryCase &c : kv.second)
			add({&c, &kv.first, false, off});
	}
	return out;
}

struct Candidate {
	Hit hit;
	unsigned rank = 0;
	size_t explains = 0;   // of the log's other failure lines, exactly
	size_t unshown = 0;    // the case's other failure lines the log lacks
	unsigned timesOff = 0; // how far its count of this line is from the log's
	double off = 0;        // how far its numbers are from the log's, over every line it prints otherwise
	bool lost = false;     // it loses the flash's sub-sector or the clock's time
};

// The faults that print a line, best first: those that print it exactly
// before those that print it with other numbers; those that print it as
// many times as the log does (a count tells apart faults that share a
// line: the restore's erase failing once keeps the sub-sector, twice loses
// it); those whose numbers are nearest the log's, over every line; those
// that explain the most of the log's other failure lines exactly; those
// that print the fewest failure lines the log lacks; those nearest its count;
// and then those that lose the flash or the clock's time before those that
// keep them (the worse first). Ties share a rank.
std::vector<Candidate> rank(size_t line, const std::vector<LogLine> &log, const std::vector<std::vector<Hit>> &hits)
{
	std::vector<Candidate> out;
	for (const Hit &h : hits[line]) {
		Candidate k{h};
		const DictionaryCase &c = *h.c;
		k.off = h.off;
		for (size_t o = 0; o < log.size(); o++) {
			if (o == line)
				continue;
			for (const Hit &other : hits[o])
				if (other.c->name == c.name) {
					k.explains += other.exact ? 1 : 0;
					k.off += other.off;
				}
		}
		for (const std::string &a : c.also)
			if (saysFailure(a) && std::none_of(log.begin(), log.end(), [&](const LogLine &l) {
				    return foldedLines(l.line) == foldedLines(a);
			    }))
				k.unshown++;
		k.timesOff = c.times > log[line].times ? c.times - log[line].times : log[line].times - c.times;
		k.lost = c.flashKept.rfind("no", 0) == 0 || c.rtcKept.rfind("no", 0) == 0;
		out.push_back(k);
	}
	auto key = [](const Candidate &k) {
		return std::make_tuple(!k.hit.exact, k.timesOff != 0, k.off, -static_cast<long>(k.explains), k.unshown,
				       k.timesOff, !k.lost);
	};
	std::stable_sort(out.begin(), out.end(), [&](const Candidate &a, const Candidate &b) { return key(a) < key(b); });
	for (size_t i = 0; i < out.size(); i++)
		out[i].rank = i != 0 && key(out[i]) == key(out[i - 1]) ? out[i - 1].rank : static_cast<unsigned>(i + 1);
	return out;
}

std::vector<std::vector<Hit>> hitsOfLog(const std::vector<LogLine> &log,
					const std::map<std::string, std::vector<DictionaryCase>> &dict)
{
	std::vector<std::vector<Hit>> hits;
	for (const LogLine &l : log) {
		hits.push_back(l.begins.empty() ? hitsOf(dict, l.line) : std::vector<Hit>());
		for (const std::string &b : l.begins)
			for (const Hit &h : hitsOf(dict, b))
				if (h.exact)
					hits.back().push_back({h.c, h.as, false, 0, true});
	}
	return hits;
}

// What the diagnosis says of a line no case in the dictionary prints: a
// case without a report might print it.
std::string notFound(const Completeness &whole)
{
	return whole.lacking() == 0 ? std::string("no case of the campaign prints this line")
				    : "not known: " + std::to_string(whole.lacking()) + " case" +
					      (whole.lacking() == 1 ? "" : "s") + " missing";
}

std::string diagnosisText(const std::string &logName, const std::vector<LogLine> &log,
			  const std::map<std::string, std::vector<DictionaryCase>> &dict, const std::string &dirNote,
			  const Completeness &whole, bool banner)
{
	std::string t;
	if (!banner)
		t += "boardtest-sim: diagnose: " + logName + ": no banner of the board test; its lines are read as "
		     "part of a board test's console\n";
	if (log.empty())
		return t + "boardtest-sim: diagnose: " + logName + ": the console shows no failure line\n";
	t += "boardtest-sim: diagnose: " + logName + ": " + std::to_string(log.size()) + " failure line" +
	     (log.size() == 1 ? "" : "s") + "; " + dirNote + "\n";
	const std::vector<std::vector<Hit>> hits = hitsOfLog(log, dict);
	for (size_t i = 0; i < log.size(); i++) {
		const LogLine &l = log[i];
		t += "\nline " + std::to_string(l.first) + ": \"" + l.line + "\"" +
		     (l.times > 1 ? " (" + std::to_string(l.times) + " times)" : "") +
		     (l.cut ? l.begins.empty() ? " (the log's last line, cut short, taken for it)"
					 : " (the log's last line, cut short: it begins " + std::to_string(l.begins.size()) +
						   " lines of the dictionary)"
			    : "") +
		     "\n";
		if (hits[i].empty()) {
			t += "  " + notFound(whole) + "\n";
			continue;
		}
		for (const Candidate &k : rank(i, log, hits)) {
			const DictionaryCase &c = *k.hit.c;
			t += "  " + std::to_string(k.rank) + ". " + c.name + ": " + c.fault + "\n";
			if (k.hit.begun)
				t += "     prints a line the cut one begins: \"" + *k.hit.as + "\"\n";
			else if (!k.hit.exact)
				t += "     prints it with other numbers: \"" + *k.hit.as + "\"\n";
			t += "     " +
			     (log.size() > 1 ? "explains " + std::to_string(k.explains) + " of the log's " +
						       std::to_string(log.size() - 1) + " other failure lines; "
					     : std::string()) +
			     "prints this line " + std::to_string(c.times) + " time" +
			     (c.times == 1 ? "" : "s") + (c.flashKept.empty() ? "" : "; flash kept: " + c.flashKept) +
			     (c.rtcKept.empty() ? "" : "; RTC kept: " + c.rtcKept) + "\n";
			t += "     rehearse: " + c.command + "\n";
			for (const std::string &a : c.also)
				t += "     also prints: \"" + a + "\"\n";
		}
	}
	return t;
}

std::string diagnosisJson(const std::string &logName, const std::vector<LogLine> &log,
			  const std::map<std::string, std::vector<DictionaryCase>> &dict, const Completeness &whole,
			  bool banner)
{
	std::vector<Json> lines;
	const std::vector<std::vector<Hit>> hits = hitsOfLog(log, dict);
	for (size_t i = 0; i < log.size(); i++) {
		const LogLine &l = log[i];
		const bool found = !hits[i].empty();
		Json faults = Json::array();
		if (found)
			for (const Candidate &k : rank(i, log, hits)) {
				const DictionaryCase &c = *k.hit.c;
				faults.push_back({{"rank", k.rank}, {"case", c.name}, {"fault", c.fault}, {"command", c.command},
						  {"exact", k.hit.exact}, {"as", k.hit.exact ? Json(nullptr) : Json(*k.hit.as)},
						  {"numbers_off", k.off}, {"explains", k.explains}, {"times", c.times},
						  {"flash_subsector_kept", textOrNull(c.flashKept)},
						  {"rtc_time_kept", textOrNull(c.rtcKept)}, {"also", c.also}});
			}
		lines.push_back({{"line", l.line}, {"log_line", l.first}, {"times", l.times}, {"cut", l.cut},
				 {"begins", l.begins},
				 {"found", found}, {"not_found", found ? Json(nullptr) : Json(notFound(whole))},
				 {"faults", faults}});
	}
	const Json campaign = {{"complete", whole.lacking() == 0}, {"cases", whole.cases}, {"missing", whole.missing},
			       {"broken", whole.broken}};
	return documentText({{"log", logName}, {"banner", banner}, {"campaign", campaign}}, {{"failure_lines", lines}},
			    false);
}

} // namespace

int diagnose(const CampaignArgs &args, const std::vector<Case> &cases)
{
	const std::string mode = "--diagnose";
	constexpr size_t kLogLimit = 64U << 20;
	struct stat st;
	if (stat(args.dir.c_str(), &st) == 0 && S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) > kLogLimit)
		return fail(mode + ": '" + args.dir + "' is larger than the 64 MiB a console log may be");
	if (stat(args.dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
		return fail(mode + ": '" + args.dir + "' is a directory, not a console log");
	// Read twice (its line ends and banner first), so a pipe's text is
	// taken whole first.
	std::ifstream file(args.dir, std::ios::binary);
	if (!file)
		return fail(mode + ": cannot read '" + args.dir + "': " + std::strerror(errno));
	std::istringstream piped;
	const bool regular = stat(args.dir.c_str(), &st) == 0 && S_ISREG(st.st_mode);
	if (!regular) {
		std::ostringstream whole;
		whole << file.rdbuf();
		piped.str(whole.str());
	}
	std::istream &log = regular ? static_cast<std::istream &>(file) : piped;
	ReportFile json;
	std::string why;
	if (!args.json.empty()) {
		std::vector<InputFile> inputs = {{"the console log", args.dir}};
		if (!args.campaignDir.empty())
			inputs.push_back({"the campaign's tables", args.campaignDir + "/campaign.json"});
		if (const std::string clash = overwritesInput(args.json, inputs); !clash.empty())
			return fail("--json: " + clash);
	}
	if (!args.json.empty() && !json.open(args.json, why))
		return fail("--json: cannot write '" + args.json + "': " + why);
	std::string tail;
	size_t tailLine = 0;
	bool banner = false;
	std::vector<LogLine> lines = logFailureLines(log, tail, tailLine, banner);
	// Nothing of the firmware's (an empty file, a binary one, another
	// program's output) is not a board's console that passed.
	if (!banner && lines.empty())
		return fail(mode + ": '" + args.dir + "' is not a console of the board test (no banner and no failure line)");
	const bool anyCut = !tail.empty() || std::any_of(lines.begin(), lines.end(), [](const LogLine &l) { return l.cut; });

	// The dictionary: the given campaign's, or a campaign of its own run
	// for the purpose (only when the log shows a failure).
	std::map<std::string, std::vector<DictionaryCase>> dict;
	Completeness whole;
	std::string dirNote;
	if (!args.campaignDir.empty()) {
		if (!readDictionary(args.campaignDir, dict, whole, why))
			return fail("--campaign-dir: " + why);
		const std::string abs = absolute(args.campaignDir);
		// The commands as run there: DIR is that directory, IMAGE the board
		// image its run was made with.
		RunIdentity record;
		std::string unread;
		const std::string image = readRun(args.campaignDir, record, unread) && !record.image.empty()
						  ? shellWord(record.image)
						  : std::string("IMAGE");
		for (auto &kv : dict)
			for (DictionaryCase &c : kv.second) {
				for (size_t at = c.command.find(" DIR/"); at != std::string::npos;
				     at = c.command.find(" DIR/", at + abs.size()))
					c.command.replace(at + 1, 3, shellWord(abs));
				const std::string token = " --image IMAGE";
				if (c.command.size() >= token.size() &&
				    c.command.compare(c.command.size() - token.size(), token.size(), token) == 0)
					c.command.replace(c.command.size() - 5, 5, image);
			}
		dirNote = "the faults of the campaign in " + abs;
	} else if (!lines.empty() || anyCut) {
		const char *tmp = std::getenv("TMPDIR");
		std::string dir = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/boardtest-diagnose-XXXXXX";
		std::vector<char> name(dir.begin(), dir.end());
		name.push_back('\0');
		if (mkdtemp(name.data()) == nullptr)
			return fail(mode + ": cannot create a directory for the campaign in '" + dir + "': " + std::strerror(errno));
		dir = name.data();
		RunIdentity own{newRunId(), buildId(), ""};
		TableFiles tables;
		std::vector<size_t> all;
		for (size_t i = 0; i < cases.size(); i++)
			all.push_back(i);
		const long cores = sysconf(_SC_NPROCESSORS_ONLN);
		const unsigned jobs = args.jobs != 0 ? args.jobs : cores > 0 ? static_cast<unsigned>(cores) : 1U;
		bool ok = makeDirs(dir + "/cases", why) && writeWhole(dir + "/flash-image.bin", flashImage(), why) &&
			  writeWhole(dir + kRunFile, own.run + "\n", why) && openTables(dir, tables, why);
		int status = 0;
		RunTotals run;
		if (ok) {
			run = runCases(dir, own, cases, all, jobs);
			status = merge(mode, dir, cases, own, tables, &run, false);
			ok = status != 2 && readDictionary(dir, dict, whole, why);
		}
		removeTree(dir);
		if (run.signal != 0) {
			fail(mode + ": stopped by " + std::string(campaignSignalName(run.signal)) + " while the campaign ran");
			return 128 + run.signal;
		}
		if (!ok)
			return status == 2 ? 2 : fail(mode + ": the campaign for the dictionary: " + why);
		dirNote = "the faults of a campaign just run (DIR: any campaign directory, which --campaign-list DIR "
			  "fills with the flash image its cases read)";
	}

	resolveCut(lines, tail, tailLine, dict);

	// A dictionary without some cases cannot say which faults those cases
	// show: said first, on standard error whatever else goes there.
	if (whole.lacking() != 0) {
		std::string names;
		for (const auto *list : {&whole.missing, &whole.broken})
			for (const std::string &n : *list)
				names += " " + n;
		std::fprintf(stderr,
			     "boardtest-sim: diagnose: the campaign is incomplete: %zu of its %zu cases missing or broken, "
			     "their faults not ranked:%s\n",
			     whole.lacking(), whole.cases, names.c_str());
	}
	FILE *out = json.toStdout() ? stderr : stdout;
	const std::string text = diagnosisText(args.dir, lines, dict, dirNote, whole, banner);
	std::fputs(text.c_str(), out);
	if (std::fflush(out) != 0 || std::ferror(out) != 0)
		return fail(mode + ": cannot write the diagnosis to " + (out == stdout ? "standard output" : "standard error") +
			    ": " + std::strerror(errno));
	if (json.isOpen()) {
		ReportSet set;
		set.add(json, "json", diagnosisJson(args.dir, lines, dict, whole, banner));
		std::string which;
		if (!set.commit(which, why))
			return fail("--json: cannot write '" + args.json + "': " + why);
	}
	return whole.lacking() == 0 ? 0 : 1;
}

} // namespace sim::campaign
