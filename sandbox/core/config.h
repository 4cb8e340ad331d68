// Settings of one emulated board, as boardtest-sim's options give them.
//
// Board parts (the device models of one subsystem) declare the options and
// fault names they understand; the command line collects the values as text
// and each part parses its own when the board is built, reporting a bad
// value as a ConfigError.
#pragma once

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace sim {

struct OptionSpec {
	std::string name;      // without the leading "--"
	std::string arg;       // argument name shown in --help, empty for a flag
	std::string help;
	bool repeatable = false;
};

struct FaultSpec {
	std::string name;
	std::string help;
};

class Config {
public:
	void set(const std::string &option, const std::string &value) { values_[option].push_back(value); }
	void addFault(const std::string &fault) { faults_.insert(fault); }

	bool has(const std::string &option) const { return values_.count(option) != 0; }
	// The last value given, or def.
	std::string get(const std::string &option, const std::string &def = "") const;
	const std::vector<std::string> &all(const std::string &option) const;
	bool fault(const std::string &name) const { return faults_.count(name) != 0; }
	const std::set<std::string> &faults() const { return faults_; }

private:
	std::map<std::string, std::vector<std::string>> values_;
	std::set<std::string> faults_;
};

// Numbers are decimal, or hexadecimal after 0x; a leading zero is still
// decimal (010 is ten). False for anything else: a sign, a space, an empty
// text, a value past 64 bits.
bool readUnsigned(const std::string &text, uint64_t &value);
// A plain decimal number: digits with an optional fraction and exponent
// (no sign, no hexadecimal, no inf or nan).
bool readDecimal(const std::string &text, double &value);

// How a parser's error shows the largest value: as the option's help text
// gives it, in decimal for counts and numbers of lines, in hexadecimal for
// addresses, masks and register values.
enum class Shown { Decimal, Hex };

// Parsers that throw ConfigError naming the option and the limits the
// option has, as its help text gives them.
uint64_t parseUnsigned(const std::string &option, const std::string &text, uint64_t max,
		       Shown shown = Shown::Decimal);
uint64_t parseUnsigned(const std::string &option, const std::string &text, uint64_t min, uint64_t max,
		       Shown shown = Shown::Decimal);
// A plain decimal number, any finite size (the caller checks its range).
double parseDecimal(const std::string &option, const std::string &text);

// The longest board time an option takes, in seconds: some 317 years, far
// inside what the counter holds (2^64 ticks are some 1.8e11 s), so that a
// time added to the board time of a run never wraps.
constexpr double kMaxBoardSeconds = 1e10;
// Seconds of board time from 0 to max, as counter ticks; a value whose
// ticks would not fit is refused, never wrapped.
uint64_t parseSeconds(const std::string &option, const std::string &text, double max = kMaxBoardSeconds);

// Reads an input file (an image, a script), at most limit + 1 bytes of it,
// so that a file too large (or a device like /dev/zero that never ends) is
// known as such without reading it all. False, with the reason as strerror
// gives it, when it cannot be read.
bool readInput(const std::string &path, size_t limit, std::string &out, std::string &error);

// Text as an error message shows it: every byte that is not printable (a
// control character, DEL, a byte of no valid UTF-8 sequence, a C1 control)
// escaped as \xHH, line breaks and tabs as \n, \r, \t, so that one error
// stays one line and sends nothing to the terminal but text.
std::string printable(const std::string &text);

} // namespace sim
