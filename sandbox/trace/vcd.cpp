/*
 * Collects wire declarations and value changes in memory and writes them out as one text dump. A
 * wire's handle is its index in wires_, and a change refers to its wire by that handle, so a wire
 * must be declared before it can change. Nothing is sorted or compared until write, which orders
 * the changes by time and tracks the shown value of each wire to leave out what stays the same.
 * write alters no member, so it can be repeated.
 */
#include "trace/vcd.h"

#include <algorithm>
#include <stdexcept>

namespace sim::vcd {

namespace {

// Identifier codes: printable ASCII from '!' to '~', base 94.
std::string code(unsigned index)
{
	// The lowest digit comes first: 0 is "!", 93 is "~" and 94 is "!" followed by a double quote.
	// The loop runs at least once so that index 0 gets a character.
	std::string s;
	do {
		s.push_back(static_cast<char>('!' + index % 94));
		index /= 94;
	} while (index != 0);
	return s;
}

void bitValue(std::string &out, bool x, uint64_t bit, const std::string &id)
{
	out.push_back(x ? 'x' : (bit != 0 ? '1' : '0'));
	out += id;
	out.push_back('\n');
}

} // namespace

unsigned Dump::wire(const std::string &name, unsigned width, uint64_t initial)
{
	if (width == 0 || width > 64)
		throw std::invalid_argument("vcd: width of '" + name + "' out of 1 to 64");
	// Width 64 is a case of its own because shifting a 64-bit value by 64 is undefined.
	const uint64_t mask = width == 64 ? ~0ULL : (1ULL << width) - 1;
	wires_.push_back({name, width, initial & mask, false});
	return static_cast<unsigned>(wires_.size() - 1);
}

unsigned Dump::unknownWire(const std::string &name, unsigned width)
{
	const unsigned w = wire(name, width, 0);
	wires_[w].initialUnknown = true;
	return w;
}

void Dump::change(unsigned wire, uint64_t ns, uint64_t v)
{
	// at() throws std::out_of_range for a handle that was never declared. Bits above the width are
	// dropped: 0x1FF on an 8-bit wire becomes 0xFF.
	const unsigned width = wires_.at(wire).width;
	const uint64_t mask = width == 64 ? ~0ULL : (1ULL << width) - 1;
	changes_.push_back({ns, v & mask, wire, false});
}

void Dump::unknown(unsigned wire, uint64_t ns)
{
	// Called only for its range check.
	wires_.at(wire);
	changes_.push_back({ns, 0, wire, true});
}

void Dump::write(std::ostream &out, uint64_t endNs) const
{
	// Each wire's bits, most significant first, have identifiers of their
	// own: bit b of wire i is ids[first[i] + width - 1 - b].
	std::vector<std::string> ids;
	std::vector<size_t> first;
	for (const Wire &w : wires_) {
		// With widths 1, 32 and 32, first is 0, 1 and 33.
		first.push_back(ids.size());
		for (unsigned b = 0; b < w.width; b++)
			ids.push_back(code(static_cast<unsigned>(ids.size())));
	}
	auto id = [&](unsigned wire, unsigned bit) -> const std::string & {
		return ids[first[wire] + wires_[wire].width - 1 - bit];
	};

	std::string s = "$version boardtest-sim $end\n$timescale 1ns $end\n$scope module " + module_ + " $end\n";
	for (unsigned i = 0; i < wires_.size(); i++) {
		const Wire &w = wires_[i];
		if (w.width == 1) {
			s += "$var wire 1 " + id(i, 0) + " " + w.name + " $end\n";
			continue;
		}
		for (unsigned b = w.width; b-- > 0;)
			s += "$var wire 1 " + id(i, b) + " " + w.name + "[" + std::to_string(b) + "] $end\n";
	}
	s += "$upscope $end\n$enddefinitions $end\n#0\n$dumpvars\n";
	struct Now {
		uint64_t value;
		bool x;
	};
	std::vector<Now> now;
	for (unsigned i = 0; i < wires_.size(); i++) {
		now.push_back({wires_[i].initial, wires_[i].initialUnknown});
		for (unsigned b = wires_[i].width; b-- > 0;)
			bitValue(s, now[i].x, (now[i].value >> b) & 1, id(i, b));
	}
	s += "$end\n";
	out << s;

	// Sorted by time, in the order added within one time.
	std::vector<uint32_t> order(changes_.size());
	for (uint32_t i = 0; i < order.size(); i++)
		order[i] = i;
	// The sort must be stable, as the loop below takes the last entry of a wire at one time as the
	// one that counts.
	std::stable_sort(order.begin(), order.end(),
			 [this](uint32_t a, uint32_t b) { return changes_[a].ns < changes_[b].ns; });

	// Per time: the last change of each wire, its bits written where they
	// differ from what the wire showed.
	std::vector<int64_t> last(wires_.size(), -1);
	std::vector<uint32_t> touched;
	uint64_t written = 0;
	size_t i = 0;
	while (i < order.size() && changes_[order[i]].ns <= endNs) {
		const uint64_t t = changes_[order[i]].ns;
		touched.clear();
		for (; i < order.size() && changes_[order[i]].ns == t; i++) {
			const uint32_t w = changes_[order[i]].wire;
			if (last[w] < 0)
				touched.push_back(w);
			last[w] = order[i];
		}
		// Wires changing together are written in the order of their declaration.
		std::sort(touched.begin(), touched.end());
		s.clear();
		for (uint32_t w : touched) {
			const Change &c = changes_[static_cast<size_t>(last[w])];
			// Cleared for the next time stamp, where -1 again means not yet touched.
			last[w] = -1;
			// Between two unknown states the stored values do not matter. A wire that goes from 0
			// to 1 and back at one time also ends here.
			if (c.x == now[w].x && (c.x || c.value == now[w].value))
				continue;
			// The time stamp is written only once a wire really differs, so a time without visible
			// change leaves no trace.
			if (s.empty())
				s = "#" + std::to_string(t) + "\n";
			for (unsigned b = wires_[w].width; b-- > 0;) {
				const uint64_t was = (now[w].value >> b) & 1, is = (c.value >> b) & 1;
				// Entering or leaving x writes every bit; otherwise 0xFF to 0x0F on 8 bits writes
				// bits 7 to 4 only.
				if (c.x != now[w].x || (!c.x && was != is))
					bitValue(s, c.x, is, id(w, b));
			}
			now[w] = {c.value, c.x};
		}
		if (!s.empty()) {
			out << s;
			written = t;
		}
	}
	// Skipped when the last stamp written is already endNs, which also covers an empty dump ending
	// at 0.
	if (endNs > written)
		out << "#" << endNs << "\n";
}

} // namespace sim::vcd
