/*
 * Reads JSON text into a document, looks members up without throwing, and writes a document back
 * with one list entry a line. Lookups chain: member gives null for what is absent, and textOf
 * turns null or a non-string into "".
 */
#include "campaign/document.h"

#include "core/sim_types.h"

namespace sim::campaign {

bool readDocument(const std::string &text, Json &out, std::string &why)
{
	try {
		out = Json::parse(text);
		return true;
	} catch (const Json::parse_error &e) {
		// "[json.exception.parse_error.101] parse error at line 1, column
		// 4: syntax error while parsing value - invalid literal; last read:
		// ...": what is wrong, without the text read (any bytes at all).
		std::string what = e.what();
		// The first ": " ends the position and the next part runs to "; last read"; without a ": "
		// the whole message is kept.
		const size_t from = what.find(": ");
		const size_t to = what.find("; last read");
		what = what.substr(from == std::string::npos ? 0 : from + 2,
				   to == std::string::npos || from == std::string::npos ? std::string::npos : to - from - 2);
		why = what + " at byte " + std::to_string(e.byte);
		return false;
	}
}

const Json *member(const Json &object, const char *name)
{
	if (!object.is_object())
		return nullptr;
	// The pointer returned is into object, so it lasts only as long as that document stays
	// unchanged.
	const auto it = object.find(name);
	return it == object.end() ? nullptr : &*it;
}

std::string textOf(const Json *value)
{
	return value != nullptr && value->is_string() ? value->get<std::string>() : std::string();
}

Json textOrNull(const std::string &text)
{
	return text.empty() ? Json(nullptr) : Json(text);
}

std::string documentText(const Json &head, const std::vector<EntryList> &lists, bool listsOwnLine)
{
	std::string text = jsonText(head);
	// The head must be an object: its brace is reopened here for the lists and closed again at the
	// end.
	text.pop_back();   // its closing brace
	for (size_t l = 0; l < lists.size(); l++) {
		text += std::string(l != 0 || !head.empty() ? "," : "") + (listsOwnLine ? "\n" : "") + jsonString(lists[l].first) +
			":[";
		for (size_t e = 0; e < lists[l].second.size(); e++)
			text += std::string(e != 0 ? "," : "") + "\n" + jsonText(lists[l].second[e]);
		text += "\n]";
	}
	return text + "}\n";
}

} // namespace sim::campaign
