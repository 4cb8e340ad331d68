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
	}
	return "?";
}

std::string hex(uint64_t v, int digits)
{
	char buf[32];
	std::snprintf(buf, sizeof buf, "0x%0*llX", digits, static_cast<unsigned long long>(v));
	return buf;
}

std::string jsonString(const std::string &s)
{
	std::string out = "\"";
	for (unsigned char c : s) {
		switch (c) {
		case '"': out += "\\\""; break;
		case '\\': out += "\\\\"; break;
		case '\n': out += "\\n"; break;
		case '\r': out += "\\r"; break;
		case '\t': out += "\\t"; break;
		default:
			if (c < 0x20 || c >= 0x7F) {
				char buf[8];
				std::snprintf(buf, sizeof buf, "\\u%04X", c);
				out += buf;
			} else {
				out += static_cast<char>(c);
			}
		}
	}
	return out + "\"";
}

} // namespace sim
