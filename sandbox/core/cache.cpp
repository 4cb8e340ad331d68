#include "core/cache.h"

#include <algorithm>
#include <set>

namespace sim {

namespace {

unsigned log2of(unsigned n)
{
	unsigned s = 0;
	while ((1U << s) < n)
		s++;
	return s;
}

} // namespace

DataCache::DataCache(Bus &bus, CacheHazards &hazards) : bus_(bus), hazards_(hazards)
{
	l1_ = {kL1Sets, kL1Ways, 32 - log2of(kL1Ways), std::vector<Line>(kL1Sets * kL1Ways)};
	l2_ = {kL2Sets, kL2Ways, 32 - log2of(kL2Ways), std::vector<Line>(kL2Sets * kL2Ways)};
}

DataCache::Line *DataCache::Level::find(uint64_t line)
{
	Line *s = set(line);
	for (unsigned w = 0; w < ways; w++)
		if (s[w].valid && s[w].addr == line)
			return &s[w];
	return nullptr;
}

// An invalid way if there is one, else the least recently used.
DataCache::Line *DataCache::victim(Level &level, uint64_t line)
{
	Line *s = level.set(line);
	Line *v = &s[0];
	for (unsigned w = 0; w < level.ways; w++) {
		if (!s[w].valid)
			return &s[w];
		if (s[w].used < v->used)
			v = &s[w];
	}
	return v;
}

void DataCache::markDirty(Line &l)
{
	if (!l.dirty) {
		l.dirty = true;
		dirty_++;
	}
}

void DataCache::drop(Line &l, bool l1)
{
	if (l.dirty)
		dirty_--;
	l.valid = l.dirty = l.stale = false;
	if (l1 && &l == fast_)
		forgetFast();
}

void DataCache::writeBack(Line &l2)
{
	bus_.writeLine(l2.addr, l2.data);
	counts_.writeBacks++;
	l2.dirty = false;
	dirty_--;
}

void DataCache::mergeIntoL2(const Line &l1)
{
	// Held there too, by inclusion.
	if (Line *copy = l2_.find(l1.addr); copy != nullptr) {
		std::memcpy(copy->data, l1.data, kLine);
		markDirty(*copy);
	}
}

void DataCache::dropL1Copy(Line &l2)
{
	Line *c = l1_.find(l2.addr);
	if (c == nullptr)
		return;
	if (c->dirty) {
		std::memcpy(l2.data, c->data, kLine);
		markDirty(l2);
	}
	drop(*c, true);
}

DataCache::Line *DataCache::fillL2(uint64_t line, Ram *owner)
{
	// Read first: a fill that faults leaves the cache as it was.
	uint8_t data[kLine];
	bus_.readLine(line, data);
	counts_.fills++;
	Line *v = victim(l2_, line);
	if (v->valid) {
		dropL1Copy(*v);
		if (v->dirty)
			writeBack(*v);
		drop(*v, false);
	}
	std::memcpy(v->data, data, kLine);
	v->addr = line;
	v->valid = true;
	v->owner = owner;
	v->used = ++clock_;
	return v;
}

DataCache::Line *DataCache::lineFor(uint64_t pa, Ram *owner)
{
	const uint64_t line = pa & ~(kLine - 1);
	if (Line *l = l1_.find(line)) {
		counts_.hits++;
		l->used = ++clock_;
		return l;
	}
	counts_.misses++;
	Line *l2 = l2_.find(line);
	if (l2 == nullptr)
		l2 = fillL2(line, owner);
	else
		l2->used = ++clock_;
	Line *v = victim(l1_, line);
	if (v->valid) {
		if (v->dirty) {
			mergeIntoL2(*v);
		}
		drop(*v, true);
	}
	std::memcpy(v->data, l2->data, kLine);
	v->addr = line;
	v->valid = true;
	v->stale = l2->stale;
	v->owner = owner;
	v->used = ++clock_;
	return v;
}

uint64_t DataCache::uncachedRead(uint64_t pa, unsigned bytes)
{
	switch (bytes) {
	case 1: return bus_.read8(pa);
	case 2: return bus_.read16(pa);
	case 4: return bus_.read32(pa);
	default: return bus_.read64(pa);
	}
}

void DataCache::uncachedWrite(uint64_t pa, unsigned bytes, uint64_t value)
{
	switch (bytes) {
	case 1: bus_.write8(pa, static_cast<uint8_t>(value)); break;
	case 2: bus_.write16(pa, static_cast<uint16_t>(value)); break;
	case 4: bus_.write32(pa, static_cast<uint32_t>(value)); break;
	default: bus_.write64(pa, value); break;
	}
}

// A fill that faults (memory that does not answer) is the access's own
// bus fault: made again uncached, it names the access as the core made it;
// should that one go through (the fault covers another part of the line),
// the fill's fault stands.
DataCache::Line *DataCache::tryLineFor(uint64_t pa, Ram *owner)
{
	try {
		return lineFor(pa, owner);
	} catch (const RunStop &) {
		return nullptr;
	}
}

uint64_t DataCache::slowRead(uint64_t pa, unsigned bytes)
{
	Ram *owner = bus_.ramAt(pa);
	Line *l = owner != nullptr ? tryLineFor(pa, owner) : nullptr;
	if (l == nullptr) {
		const uint64_t v = uncachedRead(pa, bytes);
		if (owner != nullptr)
			lineFor(pa, owner);   // throws the fill's fault
		return v;
	}
	if (l->stale)
		hazards_.record(CacheHazard::StaleRead, l->addr);
	uint64_t v = 0;
	std::memcpy(&v, l->data + (pa & (kLine - 1)), bytes);
	countAccess(owner, false);
	fast_ = l;
	fastLine_ = l->addr;
	fastOwner_ = owner;
	return v;
}

void DataCache::slowWrite(uint64_t pa, unsigned bytes, uint64_t value)
{
	Ram *owner = bus_.ramAt(pa);
	Line *l = owner != nullptr ? tryLineFor(pa, owner) : nullptr;
	if (l == nullptr) {
		uncachedWrite(pa, bytes, value);
		if (owner != nullptr)
			lineFor(pa, owner);   // throws the fill's fault
		return;
	}
	std::memcpy(l->data + (pa & (kLine - 1)), &value, bytes);
	markDirty(*l);
	countAccess(owner, true);
	fast_ = l;
	fastLine_ = l->addr;
	fastOwner_ = owner;
}

void DataCache::cleanLine(uint64_t pa)
{
	const uint64_t line = pa & ~(kLine - 1);
	Line *l2 = l2_.find(line);
	if (l2 == nullptr)
		return;   // nor in level 1, by inclusion
	if (Line *c = l1_.find(line); c != nullptr && c->dirty) {
		mergeIntoL2(*c);
		c->dirty = false;
		dirty_--;
		if (c == fast_)
			forgetFast();
	}
	if (l2->dirty)
		writeBack(*l2);
}

void DataCache::invalidateLine(uint64_t pa)
{
	const uint64_t line = pa & ~(kLine - 1);
	Line *c = l1_.find(line), *l2 = l2_.find(line);
	if ((c != nullptr && c->dirty) || (l2 != nullptr && l2->dirty))
		hazards_.record(CacheHazard::DroppedWrite, line);
	if (c != nullptr)
		drop(*c, true);
	if (l2 != nullptr)
		drop(*l2, false);
}

void DataCache::cleanInvalidateLine(uint64_t pa)
{
	cleanLine(pa);
	invalidateLine(pa);
}

void DataCache::setWay(uint64_t operand, bool clean)
{
	const unsigned level = (operand >> 1) & 7;
	if (level > 1)
		return;   // no cache at that level
	Level &lv = level == 0 ? l1_ : l2_;
	const uint32_t op = static_cast<uint32_t>(operand);
	const unsigned way = lv.ways > 1 ? op >> lv.wayShift : 0;
	const unsigned set = (op / kLine) % lv.sets;
	Line &l = lv.lines[set * lv.ways + way];
	if (!l.valid)
		return;
	if (level == 0) {
		if (l.dirty && clean) {
			mergeIntoL2(l);
		} else if (l.dirty) {
			hazards_.record(CacheHazard::DroppedWrite, l.addr);
		}
		drop(l, true);
		return;
	}
	// Level 2 keeps level 1 inside it: its line takes level 1's copy along.
	if (Line *c = l1_.find(l.addr); c != nullptr && c->dirty && !clean) {
		hazards_.record(CacheHazard::DroppedWrite, l.addr);
		drop(*c, true);
	}
	dropL1Copy(l);
	if (l.dirty && clean)
		writeBack(l);
	else if (l.dirty)
		hazards_.record(CacheHazard::DroppedWrite, l.addr);
	drop(l, false);
}

void DataCache::dmaWrite(uint64_t pa, uint64_t len)
{
	if (len == 0)
		return;
	forgetFast();
	for (uint64_t line = pa & ~(kLine - 1); line < pa + len; line += kLine) {
		Line *c = l1_.find(line), *l2 = l2_.find(line);
		if ((c != nullptr && c->dirty) || (l2 != nullptr && l2->dirty))
			hazards_.record(CacheHazard::DmaOverDirty, line);
		if (c != nullptr)
			c->stale = true;
		if (l2 != nullptr)
			l2->stale = true;
	}
}

bool DataCache::peek(uint64_t pa, uint64_t &v) const
{
	const uint64_t line = pa & ~(kLine - 1);
	const Line *l = l1_.find(line);
	if (l == nullptr)
		l = l2_.find(line);
	if (l == nullptr)
		return false;
	std::memcpy(&v, l->data + (pa & (kLine - 1)), 8);
	return true;
}

void DataCache::overlay(uint64_t pa, uint8_t *bytes, uint64_t len) const
{
	// Level 2 first: level 1's copy of a line is the newer one.
	for (const Level *lv : {&l2_, &l1_})
		for (const Line &l : lv->lines)
			if (l.valid && l.addr >= pa && l.addr + kLine <= pa + len)
				std::memcpy(bytes + (l.addr - pa), l.data, kLine);
}

bool DataCache::holds(unsigned level, uint64_t pa, bool *dirty) const
{
	const Line *l = (level == 1 ? l1_ : l2_).find(pa & ~(kLine - 1));
	if (dirty != nullptr)
		*dirty = l != nullptr && l->dirty;
	return l != nullptr;
}

std::vector<uint64_t> DataCache::dirtyLineAddresses() const
{
	std::set<uint64_t> lines;
	for (const Level *lv : {&l1_, &l2_})
		for (const Line &l : lv->lines)
			if (l.valid && l.dirty)
				lines.insert(l.addr);
	return {lines.begin(), lines.end()};
}

} // namespace sim
