/*
 * A script's text is parsed into timed steps and into responses to console prompts, and both are
 * then played against the board's clock. follow() starts two independent chains of clock events:
 * run() works through the steps, watch() looks for prompts and plays their responses. Each chain
 * has its own current tick and its own position in the console text, but both move the same hands,
 * so a button held by one stays held for the other. Script mistakes throw a ConfigError naming the
 * line before anything is played.
 */
#include "gpio/operator.h"

#include <algorithm>
#include <cerrno>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "core/config.h"

namespace sim {

namespace {

// Marked as never returning, so callers such as buttonBit() can end on it without a return value.
[[noreturn]] void bad(const std::string &source, int line, const std::string &why)
{
	throw ConfigError("--operator: " + source + ":" + std::to_string(line) + ": " + why);
}

// Splits a line into words; a word in double quotes may hold spaces and the
// escapes \" \\ \r \n \t. A '#' outside quotes starts a comment.
std::vector<std::pair<std::string, bool>> words(const std::string &text, const std::string &source, int line)
{
	// The flag with each word tells whether it was quoted, which lets parse() tell a text from a
	// command or number. The line: on "Press SW4 button" # x gives (on, false) and (Press SW4
	// button, true). An empty pair of quotes still yields a word.
	std::vector<std::pair<std::string, bool>> out;
	size_t i = 0;
	while (i < text.size()) {
		const char c = text[i];
		if (c == ' ' || c == '\t' || c == '\r') {
			i++;
		} else if (c == '#') {
			break;
		} else if (c == '"') {
			std::string w;
			i++;
			for (;;) {
				if (i >= text.size())
					bad(source, line, "text not closed with '\"'");
				char d = text[i++];
				if (d == '"')
					break;
				if (d == '\\') {
					// A backslash as the last character has nothing to escape, and reading on
					// would pass the end of the text.
					if (i >= text.size())
						bad(source, line, "text not closed with '\"'");
					const char e = text[i++];
					switch (e) {
					case 'r': d = '\r'; break;
					case 'n': d = '\n'; break;
					case 't': d = '\t'; break;
					case '\\': d = '\\'; break;
					case '"': d = '"'; break;
					default: bad(source, line, std::string("unknown escape '\\") + e + "' (\\r \\n \\t \\\\ \\\")");
					}
				}
				w.push_back(d);
			}
			out.emplace_back(w, true);
		} else {
			const size_t start = i;
			// A quote or '#' also ends a bare word, so no space is needed before it: SW4#x gives
			// SW4 and a comment.
			while (i < text.size() && text[i] != ' ' && text[i] != '\t' && text[i] != '\r' && text[i] != '#' &&
			       text[i] != '"')
				i++;
			out.emplace_back(text.substr(start, i - start), false);
		}
	}
	return out;
}

uint64_t seconds(const std::string &word, const std::string &source, int line, const std::string &cmd)
{
	const char *s = word.c_str();
	char *end = nullptr;
	errno = 0;
	// strtod takes more than a script may hold, so the characters are checked as well: 1e3 passes
	// as 1000, while 0x10 fails on the x. A lone "." passes that check but converts nothing, and
	// is refused because end still points at it. errno catches values out of a double's range.
	const double v = std::strtod(s, &end);
	// Plain decimal only: no sign, no hexadecimal, no inf or nan.
	const bool plain = word.find_first_not_of("0123456789.eE+-") == std::string::npos &&
			   (std::isdigit(static_cast<unsigned char>(word[0])) || word[0] == '.');
	if (word.empty() || !plain || *end != '\0' || errno != 0 || !std::isfinite(v) || v < 0 || v > 1e6)
		bad(source, line, "'" + cmd + "' needs seconds of board time (0 to 1000000), not '" + word + "'");
	return secondsToTicks(v);
}

// Lower case is accepted, and only ASCII letters are folded, so the locale plays no part.
uint32_t buttonBit(const std::string &word, const std::string &source, int line)
{
	std::string w;
	for (char c : word)
		w.push_back(static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c));
	if (w == "SW4")
		return Operator::kSW4;
	if (w == "SW5")
		return Operator::kSW5;
	bad(source, line, "unknown button '" + word + "' (SW4 or SW5)");
}

} // namespace

// This text goes into both the action log and the report. Buttons are listed from the bits, not in
// script order, so "press sw5 sw4" is described as "press SW4 SW5".
std::string OperatorStep::describe() const
{
	auto buttons = [this] {
		std::string s;
		if (value & Operator::kSW4)
			s += " SW4";
		if (value & Operator::kSW5)
			s += " SW5";
		return s;
	};
	switch (kind) {
	case Kind::Wait: return "wait " + std::to_string(ticksToSeconds(ticks));
	case Kind::At: return "at " + std::to_string(ticksToSeconds(ticks));
	case Kind::Await: return "await " + jsonString(text);
	case Kind::Press: return "press" + buttons();
	case Kind::Release: return "release" + buttons();
	case Kind::Switches: return "switches " + hex(value, 1);
	}
	return "";
}

OperatorScript OperatorScript::parse(const std::string &text, const std::string &source)
{
	OperatorScript script;
	script.source = source;
	std::istringstream in(text);
	std::string raw;
	int line = 0;
	// Steps go to the last response once an `on` has been read.
	auto steps = [&script]() -> std::vector<OperatorStep> & {
		return script.responses.empty() ? script.steps : script.responses.back().steps;
	};
	// A response is complete only when the next 'on' or the end of the script is reached, so this
	// check runs at those two places.
	auto noEmptyResponse = [&script, &source] {
		if (!script.responses.empty() && script.responses.back().steps.empty())
			bad(source, script.responses.back().line,
			    "'on' needs the steps of its response on the lines after it");
	};
	// Line endings: LF or CR-LF. A script with carriage returns and no
	// line feed at all was saved with CR-only (old Mac) line endings.
	if (text.find('\r') != std::string::npos && text.find('\n') == std::string::npos)
		bad(source, 1, "the lines end in CR alone; end them in LF or CR-LF");
	while (std::getline(in, raw)) {
		line++;
		const size_t nul = raw.find('\0');
		if (nul != std::string::npos)
			bad(source, line, "a NUL byte at column " + std::to_string(nul + 1) + " (a script is text)");
		// getline removes the LF only, so a CR-LF line still ends in a CR here; that one is
		// allowed and words() skips it as a blank.
		const size_t cr = raw.find('\r');
		if (cr != std::string::npos && cr + 1 != raw.size())
			bad(source, line, "a carriage return in the middle of the line (lines end in LF or CR-LF)");
		const auto w = words(raw, source, line);
		if (w.empty())
			continue;
		const std::string &cmd = w[0].first;
		if (w[0].second)
			bad(source, line, "a line starts with a command, not a quoted text");
		OperatorStep step;
		step.line = line;
		// The count leaves out the command itself and must match exactly, so w[1] may be used
		// after args(1).
		auto args = [&](size_t n) {
			if (w.size() != n + 1)
				bad(source, line, "'" + cmd + "' takes " + std::to_string(n) + " argument" + (n == 1 ? "" : "s"));
		};
		if (cmd == "on") {
			args(1);
			if (!w[1].second || w[1].first.empty())
				bad(source, line, "'on' needs a non-empty text in double quotes");
			noEmptyResponse();
			for (const OperatorResponse &r : script.responses)
				if (r.prompt == w[1].first)
					bad(source, line, "a second response to " + jsonString(w[1].first) + " (the first is at line " +
						      std::to_string(r.line) + "): only the first would ever run");
			// From here on steps() returns this response's list, so there is no way back to the
			// main steps: they must come before the first 'on'.
			script.responses.push_back({w[1].first, line, {}});
			continue;
		}
		// watch() handles waits and hand movements only; any other step would reach hands(), which
		// would log it without doing anything.
		if (!script.responses.empty() && (cmd == "await" || cmd == "at"))
			bad(source, line,
			    "'" + cmd + "' cannot be part of a response (the 'on' at line " +
				    std::to_string(script.responses.back().line) + "): a response runs when its prompt shows");
		if (cmd == "wait" || cmd == "at") {
			args(1);
			step.kind = cmd == "wait" ? OperatorStep::Kind::Wait : OperatorStep::Kind::At;
			step.ticks = seconds(w[1].first, source, line, cmd);
		} else if (cmd == "await") {
			args(1);
			if (!w[1].second || w[1].first.empty())
				bad(source, line, "'await' needs a non-empty text in double quotes");
			step.kind = OperatorStep::Kind::Await;
			step.text = w[1].first;
		} else if (cmd == "press" || cmd == "release") {
			step.kind = cmd == "press" ? OperatorStep::Kind::Press : OperatorStep::Kind::Release;
			if (w.size() < 2)
				bad(source, line, "'" + cmd + "' needs a button (SW4 or SW5)");
			// Buttons named on one line are merged into one step and change together; naming one
			// twice has no further effect. Only a bare "all" after release means every button.
			for (size_t i = 1; i < w.size(); i++) {
				if (!w[i].second && cmd == "release" && w[i].first == "all")
					step.value |= Operator::kButtons;
				else
					step.value |= buttonBit(w[i].first, source, line);
			}
		} else if (cmd == "switches") {
			args(1);
			const std::string &v = w[1].first;
			uint64_t n = 0;
			// The range is checked on the 64-bit number before it is narrowed; otherwise
			// 0x100000001 would pass as 1.
			if (w[1].second || !readUnsigned(v, n) || n > Operator::kSwitches)
				bad(source, line, "'switches' needs the four switch positions as a number from 0x0 to 0xF, not '" +
					      v + "'");
			step.kind = OperatorStep::Kind::Switches;
			step.value = static_cast<uint32_t>(n);
		} else {
			bad(source, line, "unknown command '" + cmd + "' (wait, at, await, press, release, switches, on)");
		}
		steps().push_back(step);
	}
	noEmptyResponse();
	return script;
}

OperatorScript OperatorScript::load(const std::string &path)
{
	// A directory or a read error must not pass for an empty script
	// (nobody at the board); a script has a bound, so a device that never
	// ends is refused after a byte more than it.
	std::string text, why;
	if (!readInput(path, kMaxScriptBytes, text, why))
		throw ConfigError("--operator: cannot read '" + path + "': " + why);
	if (text.size() > kMaxScriptBytes)
		throw ConfigError("--operator: '" + path + "' is larger than a script's " + std::to_string(kMaxScriptBytes) +
				  " bytes (1 MiB)");
	return parse(text, path);
}

// Every step comes after an 'on', so this script has responses and no main steps. The switch
// sequence is back at 0 after 1 + 3 x 0.3 + 1 + 3 x 0.3 = 3.8 seconds from the prompt being seen.
const char *OperatorScript::standardText()
{
	return "# The default operator: answers each prompt of the push-button and DIP-switch\n"
	       "# tests when it shows, in whatever order the request brings them. Each\n"
	       "# reaction starts half a second after its prompt (the switches a second).\n"
	       "on \"Press SW4 button\"\n"
	       "wait 0.5\n"
	       "press SW4\n"
	       "wait 0.2\n"
	       "release SW4\n"
	       "on \"Press SW5 button\"\n"
	       "wait 0.5\n"
	       "press SW5\n"
	       "wait 0.2\n"
	       "release SW5\n"
	       "on \"Press any button\"\n"
	       "wait 0.5\n"
	       "press SW4\n"
	       "wait 0.2\n"
	       "release SW4\n"
	       "# Switches on one by one, then off one by one.\n"
	       "on \"DIP switches read timeout\"\n"
	       "wait 1\n"
	       "switches 0x1\n"
	       "wait 0.3\n"
	       "switches 0x3\n"
	       "wait 0.3\n"
	       "switches 0x7\n"
	       "wait 0.3\n"
	       "switches 0xF\n"
	       "wait 1\n"
	       "switches 0x7\n"
	       "wait 0.3\n"
	       "switches 0x3\n"
	       "wait 0.3\n"
	       "switches 0x1\n"
	       "wait 0.3\n"
	       "switches 0x0\n";
}

// The name "default" takes the place of a path in error messages and in the report.
OperatorScript OperatorScript::standard()
{
	return parse(standardText(), "default");
}

Operator::Operator(Clock &clock, std::function<const std::string &()> console, GpioBlock &buttons,
		   GpioBlock &switches)
	: clock_(clock), console_(std::move(console)), buttons_(buttons), switchBlock_(switches)
{
}

// Starting again is allowed: raising generation_ first makes events left from the previous script
// do nothing. Both searches begin at the console's present end, so text already printed is not
// answered. Buttons held, switch positions and the action log carry over.
void Operator::follow(OperatorScript script)
{
	script_ = std::move(script);
	generation_++;
	next_ = 0;
	t_ = rt_ = clock_.now();
	scanFrom_ = watchFrom_ = console_().size();
	current_ = -1;
	respStep_ = 0;
	answered_ = 0;
	longestPrompt_ = 0;
	for (const OperatorResponse &r : script_.responses)
		longestPrompt_ = std::max(longestPrompt_, r.prompt.size());
	schedule(t_);
	if (!script_.responses.empty())
		scheduleWatch(rt_);
}

// The chain's tick is set to the planned time, so later waits add up from there. The event keeps a
// pointer to this object and to one of its tick variables, so the operator must not move or go
// away while events are outstanding.
void Operator::resumeAt(uint64_t at, uint64_t *now, void (Operator::*step)())
{
	const uint64_t generation = generation_;
	clock_.at(at, [this, generation, at, now, step] {
		if (generation != generation_)
			return;
		*now = at;
		(this->*step)();
	});
}

// current_ is -1 while looking for a prompt and otherwise the index of the response being played.
// Nothing is searched during a response; a prompt shown meanwhile lies beyond watchFrom_ and is
// found afterwards.
void Operator::watch()
{
	for (;;) {
		if (current_ < 0) {
			// The earliest prompt the console shows from where the last
			// one was seen.
			// Of two starting at one place, the longer.
			const std::string &text = console_();
			size_t first = std::string::npos, firstLength = 0;
			for (size_t i = 0; i < script_.responses.size(); i++) {
				const std::string &prompt = script_.responses[i].prompt;
				const size_t at = text.find(prompt, watchFrom_);
				// npos is the largest value, so the first hit is taken whatever its place. If
				// "Press" and "Press SW4" both match at one place, the longer wins.
				if (at == std::string::npos || at > first || (at == first && prompt.size() <= firstLength))
					continue;
				first = at;
				firstLength = prompt.size();
				current_ = static_cast<int>(i);
			}
			// With 100 characters shown and a longest prompt of 16, the next search starts at 85,
			// since a prompt starting earlier would be complete and already found. The position
			// never moves back.
			if (current_ < 0) {
				// A prompt not yet complete starts in the last characters.
				if (text.size() >= longestPrompt_ && text.size() - longestPrompt_ + 1 > watchFrom_)
					watchFrom_ = text.size() - longestPrompt_ + 1;
				scheduleWatch(rt_ + kLookTicks);
				return;
			}
			const OperatorResponse &r = script_.responses[static_cast<size_t>(current_)];
			// Continuing behind the match keeps one printed prompt from being answered twice,
			// while the same prompt printed again is answered again.
			watchFrom_ = first + r.prompt.size();
			respStep_ = 0;
			answered_++;
			act("saw " + jsonString(r.prompt), r.line, rt_);
		}
		const OperatorResponse &r = script_.responses[static_cast<size_t>(current_)];
		while (respStep_ < r.steps.size()) {
			// The index advances before the step is played, so a wait that returns here resumes at
			// the step after it.
			const OperatorStep &s = r.steps[respStep_++];
			if (s.kind == OperatorStep::Kind::Wait) {
				scheduleWatch(rt_ + s.ticks);
				return;
			}
			hands(s, rt_);
		}
		// The loop then searches again at the same tick, so a prompt that came up during the
		// response is answered without another look interval.
		current_ = -1;
		respStep_ = 0;
	}
}

// Steps run one after another with no board time passing until one has to wait. Such a step
// schedules the next call and returns; when the steps run out nothing more is scheduled.
void Operator::run()
{
	while (next_ < script_.steps.size()) {
		const OperatorStep &s = script_.steps[next_];
		switch (s.kind) {
		case OperatorStep::Kind::Wait:
			next_++;
			schedule(t_ + s.ticks);
			return;
		case OperatorStep::Kind::At:
			next_++;
			// A time already reached does not hold the script up: "at 3" when the chain stands at
			// 5 seconds goes straight on to the next step.
			if (s.ticks > t_) {
				schedule(s.ticks);
				return;
			}
			break;
		case OperatorStep::Kind::Await: {
			const std::string &text = console_();
			const size_t at = text.find(s.text, scanFrom_);
			// next_ stays on this step until the text appears, so each later call looks for it
			// again, with no time limit.
			if (at == std::string::npos) {
				// No match can start before the last len-1 characters.
				if (text.size() >= s.text.size() && text.size() - s.text.size() + 1 > scanFrom_)
					scanFrom_ = text.size() - s.text.size() + 1;
				schedule(t_ + kLookTicks);
				return;
			}
			// The next await searches behind this match, so two awaits of the same text need it
			// printed twice.
			scanFrom_ = at + s.text.size();
			act("saw " + jsonString(s.text), s.line);
			next_++;
			break;
		}
		case OperatorStep::Kind::Press:
		case OperatorStep::Kind::Release:
		case OperatorStep::Kind::Switches:
			hands(s, t_);
			next_++;
			break;
		}
	}
}

// The pins change before the action is logged. The tick logged is the chain's own, while press(),
// release() and setSwitches() stamp their history from the clock.
void Operator::hands(const OperatorStep &s, uint64_t tick)
{
	if (s.kind == OperatorStep::Kind::Press)
		press(s.value);
	else if (s.kind == OperatorStep::Kind::Release)
		release(s.value);
	else if (s.kind == OperatorStep::Kind::Switches)
		setSwitches(s.value);
	act(s.describe(), s.line, tick);
}

void Operator::act(const std::string &what, int line, uint64_t tick)
{
	actions_.push_back({tick, what, line});
}

// drive() replaces all levels of the block, so the full set of held buttons is passed: pressing
// SW5 while SW4 is down keeps both at 1. Each history entry also repeats the switch positions, so
// it stands alone.
void Operator::press(uint32_t buttons)
{
	held_ |= buttons & kButtons;
	buttons_.drive(held_);
	hands_.push_back({clock_.now(), held_, switches_});
}

// Buttons not named stay down. Releasing one that is already up changes no level but still adds a
// history entry.
void Operator::release(uint32_t buttons)
{
	held_ &= ~buttons;
	buttons_.drive(held_);
	hands_.push_back({clock_.now(), held_, switches_});
}

// The positions are absolute, not toggles: going from 0xF to 0x7 turns off the switch on bit 3 and
// leaves the others on.
void Operator::setSwitches(uint32_t positions)
{
	switches_ = positions & kSwitches;
	switchBlock_.drive(switches_);
	hands_.push_back({clock_.now(), held_, switches_});
}

} // namespace sim
