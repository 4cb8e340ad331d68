// The reports' JSON. A report is built as a document of the JSON library,
// its members in the order they are set, and written by jsonText in the
// one form every report has: no blanks; text escaped as jsonString escapes
// it, so every byte of a console survives (valid UTF-8 as it is, any other
// byte as its Latin-1 character); measurements in the format the report
// gives them (board seconds with six decimals). The library's own writer
// keeps neither: it writes a number in its shortest form and refuses text
// that is not UTF-8.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>

namespace sim {

using Json = nlohmann::ordered_json;

// JSON text placed in a document as it is: a number in the report's own
// format ("1.500000"), or a member another writer has written.
Json jsonLiteral(const std::string &text);

// A board time in seconds with that many decimals (six: a microsecond).
Json jsonSeconds(uint64_t tick, int decimals = 6);

std::string jsonText(const Json &value);

} // namespace sim
