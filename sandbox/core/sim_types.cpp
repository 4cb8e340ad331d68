/*
 * Turns the sandbox's values into text: stop reasons, hexadecimal numbers and JSON strings.
 * jsonString() walks its input and asks utf8Length() about each byte of 0x80 or more; a valid
 * sequence is copied whole and any other such byte is escaped by itself. No state is kept between
 * calls.
 */
#include "core/sim_types.h"

#include <cstdio>

namespace sim {

const char *stopReasonName(StopReason r)
{
	switch (r) {
	case StopReason::Completed: return "completed";
	case StopReason::TimeLimit: return "time limit";
	case StopReason::BusFault: return "bus fault";
	case StopReason::Halted: return "core halted";
	case StopReason::Undefined: return "undefined instruction";
	case StopReason::MainReturned: return "main returned";
	case StopReason::Interrupted: return "interrupted";
	case StopReason::StackOverflow: return "stack overflow";
	}
	return "?";
}

// digits is a minimum width: 0x1234 gives 0x00001234 with 8 digits, while 0x800000000 keeps all
// nine.
std::string hex(uint64_t v, int digits)
{
	char buf[32];
	std::snprintf(buf, sizeof buf, "0x%0*llX", digits, static_cast<unsigned long long>(v));
	return buf;
}

size_t utf8Length(const std::string &s, size_t i)
{
	const unsigned char c = static_cast<unsigned char>(s[i]);
	if (c < 0x80)
		return 1;
	size_t n;
	uint32_t cp, min;
	if ((c & 0xE0) == 0xC0) {
		n = 2, cp = c & 0x1F, min = 0x80;
	} else if ((c & 0xF0) == 0xE0) {
		n = 3, cp = c & 0x0F, min = 0x800;
	} else if ((c & 0xF8) == 0xF0) {
		n = 4, cp = c & 0x07, min = 0x10000;
	} else {
		return 0;
	}
	// i must lie inside s, so the subtraction cannot wrap; a sequence cut short by the end of s is
	// refused before its bytes are read.
	if (s.size() - i < n)
		return 0;
	for (size_t k = 1; k < n; k++) {
		const unsigned char d = static_cast<unsigned char>(s[i + k]);
		if ((d & 0xC0) != 0x80)
			return 0;
		cp = cp << 6 | (d & 0x3F);
	}
	// min refuses overlong forms: C0 80 decodes to 0, below 0x80.
	if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
		return 0;
	return n;
}

std::string jsonString(const std::string &s)
{
	std::string out = "\"";
	for (size_t i = 0; i < s.size();) {
		const unsigned char c = static_cast<unsigned char>(s[i]);
		switch (c) {
		case '"': out += "\\\""; break;
		case '\\': out += "\\\\"; break;
		case '\n': out += "\\n"; break;
		case '\r': out += "\\r"; break;
		case '\t': out += "\\t"; break;
		default:
			if (c >= 0x80) {
				if (const size_t n = utf8Length(s, i)) {
					out.append(s, i, n);
					i += n;
					continue;
				}
			}
			if (c < 0x20 || c >= 0x7F) {
				char buf[8];
				std::snprintf(buf, sizeof buf, "\\u%04X", c);
				out += buf;
			} else {
				out += static_cast<char>(c);
			}
		}
		i++;
	}
	return out + "\"";
}

} // namespace sim
