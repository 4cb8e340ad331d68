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

// Parsers that throw ConfigError naming the option.
uint64_t parseUnsigned(const std::string &option, const std::string &text, uint64_t max);
double parseDecimal(const std::string &option, const std::string &text);

} // namespace sim
