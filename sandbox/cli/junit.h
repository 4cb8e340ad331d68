// A JUnit XML report of one test pass, the format CI servers and board
// farms show: one testsuite named after the board, one testcase per
// requested test in table order with its board time, a failure element for
// a failed test and the test's console text in system-out. A run that
// completes no pass is one error saying why.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sim {

struct PassRecord {
	std::string console;              // as the board printed it
	std::vector<uint64_t> charTicks;  // board time of each console character
	bool completed = false;
	uint32_t result = 0;              // the result word, when completed
	uint32_t request = 0;
	std::string stopReason;           // why the run ended, when not completed
	std::string stopMessage;
	uint64_t endTick = 0;
};

std::string junitReport(const PassRecord &pass);

} // namespace sim
