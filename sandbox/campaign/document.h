// The campaign's JSON documents, by the JSON library: a case's report or
// a campaign's tables read, and the tables and the diagnosis written one
// entry a line.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "core/json.h"

namespace sim::campaign {

// The JSON text as a document, or false with why ("... at byte N"): a
// broken or hostile file is a broken report, not a crash.
bool readDocument(const std::string &text, Json &out, std::string &why);

// The member name's value, or null when the document is not an object or
// has no such member.
const Json *member(const Json &object, const char *name);
// A string member's text, or "" when it is none.
std::string textOf(const Json *value);
// Text as a member's value, null for none ("").
Json textOrNull(const std::string &text);

// A document of a head and lists of entries: head's members on the first
// line, then each list (its name on a line of its own if listsOwnLine),
// one entry a line, as jsonText writes them.
using EntryList = std::pair<std::string, std::vector<Json>>;
std::string documentText(const Json &head, const std::vector<EntryList> &lists, bool listsOwnLine);

} // namespace sim::campaign
