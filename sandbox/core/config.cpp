#include "core/config.h"

#include <cerrno>
#include <cstdlib>

#include "core/sim_types.h"

namespace sim {

std::string Config::get(const std::string &option, const std::string &def) const
{
	auto it = values_.find(option);
	return it == values_.end() ? def : it->second.back();
}

const std::vector<std::string> &Config::all(const std::string &option) const
{
	static const std::vector<std::string> none;
	auto it = values_.find(option);
	return it == values_.end() ? none : it->second;
}

uint64_t parseUnsigned(const std::string &option, const std::string &text, uint64_t max)
{
	const char *s = text.c_str();
	char *end = nullptr;
	errno = 0;
	const unsigned long long v = (*s == '-' || *s == '\0') ? 0 : std::strtoull(s, &end, 0);
	if (*s == '-' || *s == '\0' || end == nullptr || *end != '\0' || errno != 0 || v > max)
		throw ConfigError("--" + option + ": '" + text + "' is not a number from 0 to " + hex(max, 1));
	return v;
}

double parseDecimal(const std::string &option, const std::string &text)
{
	const char *s = text.c_str();
	char *end = nullptr;
	errno = 0;
	const double v = std::strtod(s, &end);
	if (*s == '\0' || end == nullptr || *end != '\0' || errno != 0 || !(v >= 0) || v > 1e12)
		throw ConfigError("--" + option + ": '" + text + "' is not a non-negative decimal number");
	return v;
}

} // namespace sim
