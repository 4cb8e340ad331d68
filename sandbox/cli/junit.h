// A JUnit XML report of one test pass, the format CI servers and board
// farms show: one testsuite named after the board, one testcase per
// requested test in table order with its board time, a failure element for
// a failed test (its message the failure line the console showed) and the
// test's console text in system-out. A pass that stops puts the error on
// the testcase of the test that was running, keeps the verdicts before it
// and marks the tests it never reached as skipped; with no test running
// the error is one testcase "pass" of its own.
#pragma once

#include <string>

#include "cli/pass_report.h"

namespace sim {

std::string junitReport(const PassReport &report);

} // namespace sim
