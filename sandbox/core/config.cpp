/*
 * Turns option text into checked numbers, reads input files up to a size limit and escapes text
 * for error messages. readUnsigned and readDecimal only judge the grammar and leave their output
 * untouched on failure. The parse functions build on them and throw a ConfigError quoting the
 * option and its text. Seconds go through parseDecimal, then the maximum, then the conversion to
 * ticks.
 */
#include "core/config.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <cstdlib>

#include "core/sim_types.h"

namespace sim {

std::string Config::get(const std::string &option, const std::string &def) const
{
	auto it = values_.find(option);
	// set() pushes a value whenever it creates an entry, so back() has one to return.
	return it == values_.end() ? def : it->second.back();
}

const std::vector<std::string> &Config::all(const std::string &option) const
{
	// Static, so the reference returned for an absent option outlives the call.
	static const std::vector<std::string> none;
	auto it = values_.find(option);
	return it == values_.end() ? none : it->second;
}

bool readUnsigned(const std::string &text, uint64_t &value)
{
	const bool hexadecimal = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
	const size_t from = hexadecimal ? 2 : 0;
	const uint64_t base = hexadecimal ? 16 : 10;
	// Catches the empty text. A bare 0x is too short to count as hexadecimal and fails in the loop
	// at its x.
	if (text.size() == from)
		return false;
	uint64_t v = 0;
	for (size_t i = from; i < text.size(); i++) {
		const char c = text[i];
		uint64_t d;
		if (c >= '0' && c <= '9')
			d = static_cast<uint64_t>(c - '0');
		else if (hexadecimal && c >= 'a' && c <= 'f')
			d = static_cast<uint64_t>(c - 'a' + 10);
		else if (hexadecimal && c >= 'A' && c <= 'F')
			d = static_cast<uint64_t>(c - 'A' + 10);
		else
			return false;
		// Tested before multiplying, as the product could wrap. With v = 1844674407370955161 in
		// decimal, a next digit of 5 gives exactly UINT64_MAX and passes; a 6 is refused.
		if (v > (UINT64_MAX - d) / base)
			return false;
		v = v * base + d;
	}
	value = v;
	return true;
}

bool readDecimal(const std::string &text, double &value)
{
	// digits [. digits] [e [+-] digits], with digits on at least one side of the point
	size_t i = 0, mantissa = 0;
	auto digits = [&] {
		const size_t from = i;
		while (i < text.size() && text[i] >= '0' && text[i] <= '9')
			i++;
		return i - from;
	};
	mantissa += digits();
	if (i < text.size() && text[i] == '.') {
		i++;
		mantissa += digits();
	}
	// Accepts 5. and .5, but refuses a lone point or e5.
	if (mantissa == 0)
		return false;
	if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
		i++;
		if (i < text.size() && (text[i] == '+' || text[i] == '-'))
			i++;
		if (digits() == 0)
			return false;
	}
	if (i != text.size())
		return false;
	// strtod alone would also take signs, leading spaces, hexadecimal and inf, hence the scan
	// first. A well-formed 1e999 still overflows to infinity and is refused below.
	const double v = std::strtod(text.c_str(), nullptr);
	if (!std::isfinite(v))
		return false;
	value = v;
	return true;
}

uint64_t parseUnsigned(const std::string &option, const std::string &text, uint64_t max, Shown shown)
{
	return parseUnsigned(option, text, 0, max, shown);
}

uint64_t parseUnsigned(const std::string &option, const std::string &text, uint64_t min, uint64_t max, Shown shown)
{
	uint64_t v = 0;
	if (!readUnsigned(text, v) || v < min || v > max)
		throw ConfigError("--" + option + ": '" + text + "' is not a number from " +
				  (shown == Shown::Hex && min != 0 ? hex(min, 1) : std::to_string(min)) + " to " +
				  (shown == Shown::Hex ? hex(max, 1) : std::to_string(max)));
	return v;
}

double parseDecimal(const std::string &option, const std::string &text)
{
	double v = 0;
	if (!readDecimal(text, v))
		throw ConfigError("--" + option + ": '" + text + "' is not a non-negative decimal number");
	return v;
}

uint64_t parseSeconds(const std::string &option, const std::string &text, double max)
{
	const double v = parseDecimal(option, text);
	if (v > max) {
		char limit[32];
		std::snprintf(limit, sizeof limit, "%g", max);
		// %g writes 1e+10, so the plus after the e is cut out.
		std::string shown = limit;   // 1e10, as the help gives it
		const size_t plus = shown.find("e+");
		if (plus != std::string::npos)
			shown.erase(plus + 1, 1);
		throw ConfigError("--" + option + ": '" + text + "' is more than " + shown +
				  " s, the longest board time an option takes");
	}
	return secondsToTicks(v);
}

bool readInput(const std::string &path, size_t limit, std::string &out, std::string &error)
{
	out.clear();
	int fd;
	do
		fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
	while (fd < 0 && errno == EINTR);
	if (fd < 0) {
		error = std::strerror(errno);
		return false;
	}
	// A file over the limit still returns true: the caller tells by out holding limit + 1 bytes.
	const size_t want = limit + 1;
	char chunk[65536];
	bool ok = true;
	while (out.size() < want) {
		const size_t n = std::min(sizeof chunk, want - out.size());
		const ssize_t got = read(fd, chunk, n);
		if (got < 0 && errno == EINTR)
			continue;
		if (got < 0) {
			// Taken before close(), which may change errno. Bytes read before the failure stay in
			// out.
			error = std::strerror(errno);
			ok = false;
			break;
		}
		if (got == 0)
			break;
		out.append(chunk, static_cast<size_t>(got));
	}
	close(fd);
	return ok;
}

std::string printable(const std::string &text)
{
	static const char digits[] = "0123456789abcdef";
	std::string out;
	auto escaped = [&](unsigned char c) {
		out += "\\x";
		out.push_back(digits[c >> 4]);
		out.push_back(digits[c & 15]);
	};
	for (size_t i = 0; i < text.size();) {
		const unsigned char c = static_cast<unsigned char>(text[i]);
		if (c >= 0x80) {
			// Length 0 means no valid sequence starts here: that one byte is escaped and scanning
			// resumes at the next. A C1 control has both bytes escaped, so U+0085 becomes
			// \xc2\x85.
			const size_t n = utf8Length(text, i);
			// U+0080 to U+009F, the C1 controls, are 0xC2 0x80 to 0xC2 0x9F.
			const bool c1 = n == 2 && c == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0;
			if (n == 0 || c1) {
				for (size_t k = 0; k < (n == 0 ? 1 : n); k++)
					escaped(static_cast<unsigned char>(text[i + k]));
				i += n == 0 ? 1 : n;
			} else {
				out.append(text, i, n);
				i += n;
			}
			continue;
		}
		// A backslash in the text passes unchanged, so the result cannot be decoded back
		// unambiguously.
		if (c == '\n')
			out += "\\n";
		else if (c == '\r')
			out += "\\r";
		else if (c == '\t')
			out += "\\t";
		else if (c < 0x20 || c == 0x7F)
			escaped(c);
		else
			out.push_back(static_cast<char>(c));
		i++;
	}
	return out;
}

} // namespace sim
