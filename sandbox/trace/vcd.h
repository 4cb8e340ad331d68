// A value change dump (IEEE 1364) of one module's wires at a timescale of
// 1 ns, the format waveform viewers and logic-analyser software read.
//
// Changes are added in any order and written sorted by time. Only changes
// of value are written, so a wire that keeps its value costs nothing
// however long it does; of several changes of one wire at one time the
// last one added counts.
//
// A wire of several bits (a bus) is written as one-bit wires NAME[k], most
// significant first: the form every viewer reads as it is. GTKWave gathers
// them into the bus NAME[w-1:0]; sigrok (libsigrok 0.5, under PulseView and
// sigrok-cli) reads one-bit values only and stops at the first vector
// value, so a vector would end its reading there.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace sim::vcd {

class Dump {
public:
	explicit Dump(std::string module) : module_(std::move(module)) {}

	// Declares a wire of width bits (1 to 64) and its value at time 0;
	// returns its handle. A wider wire is written as its bits "name[k]".
	unsigned wire(const std::string &name, unsigned width, uint64_t initial);
	// The same with an unknown (x) value at time 0.
	unsigned unknownWire(const std::string &name, unsigned width);

	// The wire takes value at time ns.
	void change(unsigned wire, uint64_t ns, uint64_t value);
	// The wire's value is unknown (x) from time ns.
	void unknown(unsigned wire, uint64_t ns);

	// Writes the dump from time 0 to endNs (changes after it are left out);
	// the last time stamp is endNs, so a viewer shows the whole span.
	void write(std::ostream &out, uint64_t endNs) const;

	size_t changesAdded() const { return changes_.size(); }

private:
	struct Wire {
		std::string name;
		unsigned width;
		uint64_t initial;
		bool initialUnknown;
	};
	struct Change {
		uint64_t ns;
		uint64_t value;
		uint32_t wire;
		bool x;
	};

	std::string module_;
	std::vector<Wire> wires_;
	std::vector<Change> changes_;
};

} // namespace sim::vcd
