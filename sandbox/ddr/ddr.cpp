/*
 * Each access that comes through a DDR window is counted by data cache state and then takes one of
 * two paths. Outside the span of the faults it is a plain load or store; inside, it goes through
 * slowRead or slowWrite, where decode first applies the address faults and the data faults then
 * act at the address it gives. Cache lines take the same two paths but are counted as fills and
 * write-backs. The accounting keeps one open run and files it when the cache state changes.
 */
#include "ddr/ddr.h"

#include <algorithm>
#include <cstring>

namespace sim {

namespace {

// The data bus is 64 bits wide: address bits 0-2 pick a byte of the beat,
// the memory devices' address lines start at bit 3.
constexpr uint64_t kBeat = 8;

const char *accessName(unsigned bytes, bool write)
{
	static const char *const names[2][4] = {{"8-bit read", "16-bit read", "32-bit read", "64-bit read"},
						{"8-bit write", "16-bit write", "32-bit write", "64-bit write"}};
	const int i = bytes == 1 ? 0 : bytes == 2 ? 1 : bytes == 4 ? 2 : 3;
	return names[write ? 1 : 0][i];
}

} // namespace

DdrRun DdrAccounting::open() const
{
	// The later of the two tallies ends the run. Tallies keep fine time, which the division rounds
	// down to whole ticks: at 24 instructions a tick, fine time 50 is tick 2.
	return DdrRun{openOn_, open_.reads + openCached_.reads, open_.writes + openCached_.writes, openFirst_,
		      std::max(open_.lastFine, openCached_.lastFine) / Clock::kInstructionsPerTick};
}

void DdrAccounting::begin(bool on)
{
	if (started_) {
		const DdrRun cur = open();
		filed_[cur.cacheOn ? 1 : 0].reads += cur.reads;
		filed_[cur.cacheOn ? 1 : 0].writes += cur.writes;
		// Past the limit a run is merged into the last one filed. The totals by cache state do not
		// suffer, since filed_ was already added to above.
		if (runs_.size() < kMaxRuns) {
			runs_.push_back(cur);
		} else {
			runs_.back().reads += cur.reads;
			runs_.back().writes += cur.writes;
			runs_.back().lastTick = cur.lastTick;
		}
	}
	// Filed before the open tallies are cleared below, because cached() is the sum of the two.
	filedCached_.reads += openCached_.reads;
	filedCached_.writes += openCached_.writes;
	started_ = true;
	openOn_ = on;
	open_.reads = open_.writes = 0;
	openCached_.reads = openCached_.writes = 0;
	openFirst_ = clock_.now();
	// Both tallies start at the present, so one that gets no access cannot give the new run an end
	// from the run before.
	open_.lastFine = openCached_.lastFine = clock_.fine();
}

DdrCounts DdrAccounting::totals(bool on) const
{
	DdrCounts c = filed_[on ? 1 : 0];
	// The open run is not in filed_ yet, so it is added here, to the state it belongs to only.
	if (started_ && openOn_ == on) {
		c.reads += open_.reads + openCached_.reads;
		c.writes += open_.writes + openCached_.writes;
	}
	return c;
}

std::vector<DdrRun> DdrAccounting::runs() const
{
	std::vector<DdrRun> all = runs_;
	if (started_)
		all.push_back(open());
	return all;
}

DdrWindow::DdrWindow(std::string name, uint64_t base, uint64_t size, DdrAccounting &accounting, Bus &bus)
	: Ram(std::move(name), size), base_(base), accounting_(accounting), bus_(bus)
{
}

bool DdrWindow::directPage(uint64_t offset, DirectPage &page)
{
	// Both ends are inclusive: a fault on just the last byte of the page keeps the whole page off
	// the direct path.
	const uint64_t last = offset + DirectPage::kSize - 1;
	for (const DdrFault &f : faults_)
		if (f.first <= last && offset <= f.last)
			return false;
	page = DirectPage{offset, at(offset), &accounting_.tally()};
	return true;
}

void DdrWindow::addFault(const DdrFault &fault)
{
	DdrFault f = fault;
	// The range must lie inside this window, as DdrPart::addFault checks; a lower address would
	// wrap around here.
	f.first -= base_;
	f.last -= base_;
	// A data line is stuck over whole beats.
	if (f.kind == DdrFault::StuckBit) {
		// For example, offsets 0x1003-0x1003 become 0x1000-0x1007.
		f.first &= ~(kBeat - 1);
		f.last |= kBeat - 1;
	}
	faults_.push_back(f);
	// acted_ runs parallel to faults_; the code below finds a fault's flag by its position in the
	// vector.
	acted_.push_back(false);
	// One span around all the faults makes the test in faulty() cheap. An access between two
	// faults takes the slow path too, where each range is checked by itself.
	faultLo_ = std::min(faultLo_, f.first);
	faultHi_ = std::max(faultHi_, f.last);
	bus_.forgetDirectPage();
}

template <typename T> T DdrWindow::readFast(uint64_t offset)
{
	// Counted before the fault check, so an access that an absent range refuses is in the counts
	// as well.
	accounting_.count(false);
	if (faulty(offset, sizeof(T)))
		return static_cast<T>(slowRead(offset, sizeof(T)));
	return load<T>(offset);
}

template <typename T> void DdrWindow::writeFast(uint64_t offset, T value)
{
	accounting_.count(true);
	if (faulty(offset, sizeof(T)))
		return slowWrite(offset, sizeof(T), value);
	store(offset, value);
}

uint8_t DdrWindow::read8(uint64_t offset)
{
	return readFast<uint8_t>(offset);
}

uint16_t DdrWindow::read16(uint64_t offset)
{
	return readFast<uint16_t>(offset);
}

uint32_t DdrWindow::read32(uint64_t offset)
{
	return readFast<uint32_t>(offset);
}

uint64_t DdrWindow::read64(uint64_t offset)
{
	return readFast<uint64_t>(offset);
}

void DdrWindow::write8(uint64_t offset, uint8_t value)
{
	writeFast(offset, value);
}

void DdrWindow::write16(uint64_t offset, uint16_t value)
{
	writeFast(offset, value);
}

void DdrWindow::write32(uint64_t offset, uint32_t value)
{
	writeFast(offset, value);
}

void DdrWindow::write64(uint64_t offset, uint64_t value)
{
	writeFast(offset, value);
}

void DdrWindow::readLine(uint64_t offset, uint8_t *out, unsigned bytes)
{
	accounting_.fills++;
	if (!faulty(offset, bytes))
		return Ram::readLine(offset, out, bytes);
	// The length must be a multiple of the beat, since whole beats are copied.
	for (unsigned i = 0; i < bytes; i += kBeat) {
		const uint64_t v = slowRead(offset + i, kBeat);
		std::memcpy(out + i, &v, kBeat);
	}
}

void DdrWindow::writeLine(uint64_t offset, const uint8_t *in, unsigned bytes)
{
	accounting_.writeBacks++;
	if (!faulty(offset, bytes))
		return Ram::writeLine(offset, in, bytes);
	for (unsigned i = 0; i < bytes; i += kBeat) {
		uint64_t v;
		std::memcpy(&v, in + i, kBeat);
		slowWrite(offset + i, kBeat, v);
	}
}

// Address faults act on the address as the controller drives it, in the
// order given; an access never straddles a beat (the bus aligns it), so the
// whole access moves with its beat.
uint64_t DdrWindow::decode(uint64_t offset, unsigned bytes, bool write) const
{
	const uint64_t last = offset + bytes - 1;
	// Absent ranges are judged by the address the core issued, before any address line moves it,
	// wherever they stand in the order.
	for (const DdrFault &f : faults_) {
		if (last < f.first || offset > f.last)
			continue;
		if (f.kind == DdrFault::Absent) {
			acted_[&f - faults_.data()] = true;
			Bus::fault(accessName(bytes, write), base_ + offset,
				   "no memory answers in " + name() + " (" + f.text + ")");
		}
	}
	uint64_t a = offset;
	for (const DdrFault &f : faults_) {
		if (last < f.first || offset > f.last)
			continue;
		const uint64_t line = 1ULL << f.bit;
		if (f.kind == DdrFault::AddrStuck || f.kind == DdrFault::AddrShort)
			acted_[&f - faults_.data()] = true;
		if (f.kind == DdrFault::AddrStuck)
			a = f.arg != 0 ? (a | line) : (a & ~line);
		else if (f.kind == DdrFault::AddrShort)
			a = ((a >> f.arg) & 1) != 0 ? (a | line) : (a & ~line);
	}
	if (a >= size())
		Bus::fault(accessName(bytes, write), base_ + offset,
			   "the address lines' fault sends it to " + hex(base_ + a) + ", past the end of " + name());
	return a;
}

uint64_t DdrWindow::slowRead(uint64_t offset, unsigned bytes)
{
	const uint64_t a = decode(offset, bytes, false);
	uint64_t v = 0;
	for (unsigned i = 0; i < bytes; i++)
		v |= static_cast<uint64_t>(*at(a + i)) << (8 * i);
	// The lane is the access's first byte within the beat. With DQ 35 (byte 4, bit 3), a 32-bit
	// read at offset 4 has lane 4 and bit 3 of its value is forced; one at offset 0 covers bytes
	// 0-3 and is left alone.
	const uint64_t lane = a % kBeat;
	for (const DdrFault &f : faults_) {
		if (f.kind != DdrFault::StuckBit || a < f.first || a > f.last)
			continue;
		const uint64_t byte = f.bit / 8;
		if (byte < lane || byte >= lane + bytes)
			continue;
		const uint64_t mask = 1ULL << ((byte - lane) * 8 + f.bit % 8);
		v = f.arg != 0 ? (v | mask) : (v & ~mask);
		acted_[&f - faults_.data()] = true;
	}
	return v;
}

void DdrWindow::slowWrite(uint64_t offset, unsigned bytes, uint64_t value)
{
	const uint64_t a = decode(offset, bytes, true);
	for (unsigned i = 0; i < bytes; i++) {
		// Decided byte by byte: a 32-bit write at 0x100 with a fault on 0x102-0x103 still changes
		// 0x100 and 0x101. The loop does not stop at the first match, so overlapping faults are
		// all marked as used.
		bool dropped = false;
		for (const DdrFault &f : faults_)
			if (f.kind == DdrFault::DropWrites && a + i >= f.first && a + i <= f.last)
				dropped = acted_[&f - faults_.data()] = true;
		if (!dropped)
			*at(a + i) = static_cast<uint8_t>(value >> (8 * i));
	}
}

std::vector<const DdrFault *> DdrWindow::unusedFaults() const
{
	// The pointers lead into faults_ and hold only until the next addFault, which may move the
	// vector.
	std::vector<const DdrFault *> out;
	for (size_t i = 0; i < faults_.size(); i++)
		if (!acted_[i])
			out.push_back(&faults_[i]);
	return out;
}

} // namespace sim
