// The campaign's catalogue: every fault the emulated board can have, each
// a case run as a boardtest-sim command line of its own.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sim::campaign {

struct Case {
	std::string name;               // its report is DIR/cases/NAME.json
	std::string group;              // the board part
	std::string what;               // the fault, for people
	std::vector<std::string> args;  // boardtest-sim's options, the board-time limit last
	// Why the firmware cannot see the fault, for one whose every test passes
	// ("" for the others).
	std::string unseen;
};

std::vector<Case> catalogue();

// The flash's contents at power-on in every case that asks for the OSPI
// test, written into the campaign's directory as flash-image.bin.
std::string flashImage();
// A case's argument with the campaign's directory in it.
std::string inDir(const std::string &arg, const std::string &dir);
// The command as the tables show it: DIR is the campaign's directory.
std::string reproduce(const Case &c);

// A test's name for --test, as boardtest-sim takes it.
std::string testOptionName(const char *tableName);
// The request's bit of the test --test names, and the whole table's.
uint32_t testBit(const std::string &option);
uint32_t allTests();
// The request a case asks for, from its --test options.
uint32_t caseRequest(const Case &c);

} // namespace sim::campaign
