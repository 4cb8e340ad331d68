/*
 * Stateless text helpers; command lines are built by quoting each word on its own, then joining
 * with spaces.
 */
#include "campaign/words.h"

#include <cstdio>

namespace sim::campaign {

std::string lower(std::string s)
{
	for (char &c : s)
		c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
	return s;
}

std::string fixed(double v, int decimals)
{
	char buf[64];
	// A result over 63 characters is cut, not overrun.
	std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
	return buf;
}

bool isWordChar(char c)
{
	return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

std::string shellWord(const std::string &w)
{
	// An empty word must be quoted, or the shell would drop the argument.
	if (!w.empty() && w.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-+=@%,./:") ==
				  std::string::npos)
		return w;
	std::string q = "'";
	// Nothing escapes a quote inside single quotes, so close, escape, reopen: it's becomes
	// 'it'\''s'.
	for (char c : w)
		q += c == '\'' ? std::string("'\\''") : std::string(1, c);
	return q + "'";
}

std::string joinWords(const std::vector<std::string> &words)
{
	std::string s;
	// shellWord never returns empty text, so s is empty only before the first word.
	for (const std::string &w : words)
		s += (s.empty() ? "" : " ") + shellWord(w);
	return s;
}

} // namespace sim::campaign
