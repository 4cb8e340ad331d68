#include "core/json.h"

#include <cstdio>

#include "core/sim_types.h"

namespace sim {

namespace {

void write(const Json &v, std::string &out)
{
	switch (v.type()) {
	case Json::value_t::object: {
		out += '{';
		for (auto m = v.begin(); m != v.end(); ++m) {
			if (m != v.begin())
				out += ',';
			out += jsonString(m.key());
			out += ':';
			write(m.value(), out);
		}
		out += '}';
		return;
	}
	case Json::value_t::array:
		out += '[';
		for (auto e = v.begin(); e != v.end(); ++e) {
			if (e != v.begin())
				out += ',';
			write(*e, out);
		}
		out += ']';
		return;
	case Json::value_t::string:
		out += jsonString(v.get_ref<const std::string &>());
		return;
	case Json::value_t::binary: {
		// A literal: a byte string is the one kind of value no JSON text
		// parses into, so nothing else is taken for one.
		const Json::binary_t &text = v.get_binary();
		out.append(text.begin(), text.end());
		return;
	}
	default:
		// null, true, false and integers as the library writes them (a
		// double in its shortest form).
		out += v.dump();
		return;
	}
}

} // namespace

Json jsonLiteral(const std::string &text)
{
	return Json::binary(Json::binary_t::container_type(text.begin(), text.end()));
}

Json jsonSeconds(uint64_t tick, int decimals)
{
	char buf[48];
	std::snprintf(buf, sizeof buf, "%.*f", decimals, ticksToSeconds(tick));
	return jsonLiteral(buf);
}

std::string jsonText(const Json &value)
{
	std::string out;
	write(value, out);
	return out;
}

} // namespace sim
