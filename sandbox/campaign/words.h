// The campaign's small text helpers: case folding, fixed decimals, words
// of a shell command line.
#pragma once

#include <string>
#include <vector>

namespace sim::campaign {

std::string lower(std::string s);
std::string fixed(double v, int decimals);
// A letter, digit or underscore.
bool isWordChar(char c);
// A word quoted for a POSIX shell when it needs it.
std::string shellWord(const std::string &w);
// The words as one command line.
std::string joinWords(const std::vector<std::string> &words);

} // namespace sim::campaign
