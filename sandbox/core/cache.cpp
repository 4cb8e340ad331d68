/*
 * Simulates a two-level write-back data cache that holds real line data between the core and the
 * bus's RAM. An access that misses the fast line goes through slowRead or slowWrite, which find
 * the RAM, bring the line into level 1 by way of level 2, and let counted make it the new fast
 * line. Dirty data moves the other way: level 1 merges into its linked level-2 copy, and only
 * level 2 writes to memory. Maintenance and DMA calls act on the same tags, flags and links, so
 * each must keep inclusion, the dirty count and the fast lines in step.
 */
#include "core/cache.h"

#include <set>
#include <tuple>

namespace sim {

namespace {

// Rounds up for an n that is no power of two; the masks built from sets and ways need exact
// powers.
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
	for (auto [lv, sets, ways] : {std::tuple<Level *, unsigned, unsigned>{&l1_, kL1Sets, kL1Ways}, {&l2_, kL2Sets, kL2Ways}}) {
		const size_t n = static_cast<size_t>(sets) * ways;
		lv->sets = sets;
		lv->ways = ways;
		// With 2 ways the shift is 31, with 16 it is 28, so setWay finds the way in the operand's
		// top bits.
		lv->wayShift = 32 - log2of(ways);
		lv->tagShift = log2of(sets) + 6;
		lv->setMask = sets - 1;
		lv->waysLog = log2of(ways);
		lv->roundRobin = lv == &l2_;
		lv->tag.assign(n, 0);
		lv->used.assign(n, 0);
		lv->next.assign(sets, 0);
		lv->flags.assign(n, 0);
		lv->link.assign(n, kNone);
		lv->data.assign(n * kLine, 0);
	}
}

// An invalid way if there is one, else the level's choice.
int DataCache::victim(Level &lv, uint64_t line)
{
	const unsigned set = lv.setOf(line);
	const unsigned base = set << lv.waysLog;
	if (const unsigned empty = lv.waysEmpty(base); empty != 0)
		return static_cast<int>(base + static_cast<unsigned>(__builtin_ctz(empty)));
	if (lv.roundRobin) {
		// The counter moves only when a valid line is displaced, not when an empty way is taken.
		// The mask wraps it, from way 15 to way 0.
		const int v = static_cast<int>(base + lv.next[set]);
		lv.next[set] = static_cast<uint8_t>((lv.next[set] + 1) & (lv.ways - 1));
		return v;
	}
	int v = static_cast<int>(base);
	for (int i = v + 1; i < static_cast<int>(base + lv.ways); i++)
		if (lv.used[i] < lv.used[v])
			v = i;
	return v;
}

void DataCache::markDirty(Level &lv, int i)
{
	// Counting only real changes of the flag keeps dirty_ equal to the number of dirty flags,
	// which anyDirty relies on.
	if (!lv.dirty(i)) {
		lv.flags[i] |= kDirty;
		dirty_++;
	}
}

void DataCache::clearDirty(Level &lv, int i)
{
	if (lv.dirty(i)) {
		lv.flags[i] &= static_cast<uint8_t>(~kDirty);
		dirty_--;
	}
	// A fast line still thought dirty would let the next write skip markDirty, and its data would
	// later be lost as clean.
	if (&lv == &l1_)
		dropFast(i);
}

void DataCache::drop(Level &lv, int i)
{
	// Must come before the tag is zeroed, since both the valid test and the link belong to the old
	// line.
	if (&lv == &l1_ && l1_.valid(i))
		l2_.link[l1_.link[i]] = kNone;
	clearDirty(lv, i);
	lv.tag[i] = 0;
	lv.flags[i] = 0;
}

// A line of memory to and from the RAM used last where it lies there
// (most fills and write-backs do), else through the bus's map.
const DataCache::Owner *DataCache::lineOwner(uint64_t line) const
{
	// The subtraction is unsigned, so a line below the base wraps to a huge offset and fails. The
	// second test wants all 64 bytes inside the RAM. The order of owners_ is left alone, because
	// counted expects the accessed RAM to stay first.
	for (const Owner &o : owners_)
		if (line - o.base < o.size && o.size - (line - o.base) >= kLine)
			return &o;
	return nullptr;
}

void DataCache::readMemory(uint64_t line, uint8_t *out)
{
	if (const Owner *o = lineOwner(line))
		return o->ram->readLine(line - o->base, out, kLine);
	bus_.readLine(line, out);
}

void DataCache::writeMemory(uint64_t line, const uint8_t *in)
{
	if (const Owner *o = lineOwner(line))
		return o->ram->writeLine(line - o->base, in, kLine);
	bus_.writeLine(line, in);
}

void DataCache::writeBack(int l2)
{
	writeMemory(l2_.addr(l2), l2_.bytes(l2));
	counts_.writeBacks++;
	clearDirty(l2_, l2);
}

void DataCache::mergeIntoL2(int l1)
{
	// Held there too, by inclusion.
	const int copy = l1_.link[l1];
	// Level 1's own dirty flag stays set here; callers clear it or drop the line afterwards.
	std::memcpy(l2_.bytes(copy), l1_.bytes(l1), kLine);
	markDirty(l2_, copy);
}

void DataCache::dropL1Copy(int l2)
{
	const int c = l2_.link[l2];
	if (c == kNone)
		return;
	if (l1_.dirty(c))
		mergeIntoL2(c);
	drop(l1_, c);
}

int DataCache::fillL2(uint64_t line)
{
	const int v = victim(l2_, line);
	if (l2_.valid(v)) {
		// Comes before the dirty test, because merging level 1's data can make a clean level-2
		// line dirty.
		dropL1Copy(v);
		if (l2_.dirty(v))
			writeBack(v);
		drop(l2_, v);
	}
	// A fill that faults leaves the way empty.
	readMemory(line, l2_.bytes(v));
	counts_.fills++;
	// The tag is set only after the read has returned, so a fill that throws never exposes a
	// half-filled line.
	l2_.tag[v] = l2_.tagOf(line);
	return v;
}

int DataCache::lineFor(uint64_t pa)
{
	const uint64_t line = pa & ~(kLine - 1);
	if (const int l = l1_.find(line); l != kNone) {
		counts_.hits++;
		l1_.used[l] = ++clock_;
		return l;
	}
	counts_.misses++;
	int l2 = l2_.find(line);
	if (l2 == kNone)
		l2 = fillL2(line);
	// Chosen after the level-2 fill, which may have evicted a line whose level-1 copy sat in this
	// very set and so freed a way.
	const int v = victim(l1_, line);
	if (l1_.valid(v)) {
		if (l1_.dirty(v))
			mergeIntoL2(v);
		drop(l1_, v);
	}
	std::memcpy(l1_.bytes(v), l2_.bytes(l2), kLine);
	l1_.tag[v] = l1_.tagOf(line);
	// Only the stale mark is inherited. Dirty at level 1 means newer than level 2, which a fresh
	// copy is not.
	l1_.flags[v] = l2_.flags[l2] & kStale;
	l1_.used[v] = ++clock_;
	l1_.link[v] = l2;
	l2_.link[l2] = v;
	return v;
}

// A fill that faults (memory that does not answer) is the access's own
// bus fault: made again uncached, it names the access as the core made it;
// should that one go through (the fault covers another part of the line),
// the fill's fault stands.
int DataCache::tryLineFor(uint64_t pa)
{
	try {
		return lineFor(pa);
	} catch (const RunStop &) {
		return kNone;
	}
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

Ram *DataCache::ramAt(uint64_t pa)
{
	if (pa - owners_[0].base < owners_[0].size)
		return owners_[0].ram;
	if (pa - owners_[1].base < owners_[1].size) {
		// Swapped so that the RAM just found is first, as counted requires.
		std::swap(owners_[0], owners_[1]);
		return owners_[0].ram;
	}
	Ram *r = bus_.ramAt(pa);
	if (r != nullptr) {
		// The new entry starts with no tally, so the next counted access asks the RAM for it.
		owners_[1] = owners_[0];
		owners_[0] = {pa - bus_.ramOffset(pa), r->size(), r, nullptr};
	}
	return r;
}

// After ramAt(pa): its RAM is owners_[0].
void DataCache::counted(uint64_t pa, int l1, bool write, uint64_t at)
{
	Owner &o = owners_[0];
	if (o.count != nullptr) {
		(write ? o.count->writes : o.count->reads)++;
		o.count->lastFine = at;
	} else {
		// The first since what the RAM counts in may have changed.
		o.ram->cachedAccess(write);
		AccessTally *t = o.ram->cachedTally();
		// Never null after this, so the fast path can count without a test.
		o.count = t != nullptr ? t : &uncounted_;
	}
	const uint64_t line = pa & ~(kLine - 1);
	// A clean fast line written for the first time comes through here again; it is refreshed in
	// place rather than put in both slots.
	if (fast_.line != line)
		before_ = fast_;
	fast_ = {line, l1_.bytes(l1), l1_.dirty(l1), l1, o.count};
	// A stale line is named at each read: no fast way to it.
	if ((l1_.flags[l1] & kStale) != 0)
		fast_.line = kNoLine;
}

uint64_t DataCache::slowRead(uint64_t pa, unsigned bytes, uint64_t at)
{
	const bool ram = ramAt(pa) != nullptr;
	const int l = ram ? tryLineFor(pa) : kNone;
	if (l == kNone) {
		const uint64_t v = uncachedRead(pa, bytes);
		if (ram)
			lineFor(pa);   // throws the fill's fault
		return v;
	}
	if ((l1_.flags[l] & kStale) != 0)
		hazards_.record(CacheHazard::StaleRead, l1_.addr(l));
	uint64_t v = 0;
	// Narrow reads fill the low bytes of the zeroed v, which gives the value on a little-endian
	// host.
	std::memcpy(&v, l1_.bytes(l) + (pa & (kLine - 1)), bytes);
	counted(pa, l, false, at);
	return v;
}

void DataCache::slowWrite(uint64_t pa, unsigned bytes, uint64_t value, uint64_t at)
{
	const bool ram = ramAt(pa) != nullptr;
	const int l = ram ? tryLineFor(pa) : kNone;
	if (l == kNone) {
		uncachedWrite(pa, bytes, value);
		if (ram)
			lineFor(pa);   // throws the fill's fault
		return;
	}
	std::memcpy(l1_.bytes(l) + (pa & (kLine - 1)), &value, bytes);
	// Before counted, which copies the dirty flag into the fast line and so opens the fast way to
	// later writes.
	markDirty(l1_, l);
	counted(pa, l, true, at);
}

uint64_t DataCache::read(uint64_t pa, unsigned bytes, uint64_t at)
{
	switch (bytes) {
	case 1: return read<uint8_t>(pa, at);
	case 2: return read<uint16_t>(pa, at);
	case 4: return read<uint32_t>(pa, at);
	default: return read<uint64_t>(pa, at);
	}
}

void DataCache::write(uint64_t pa, unsigned bytes, uint64_t value, uint64_t at)
{
	switch (bytes) {
	case 1: return write<uint8_t>(pa, static_cast<uint8_t>(value), at);
	case 2: return write<uint16_t>(pa, static_cast<uint16_t>(value), at);
	case 4: return write<uint32_t>(pa, static_cast<uint32_t>(value), at);
	default: return write<uint64_t>(pa, value, at);
	}
}

void DataCache::cleanLine(uint64_t pa)
{
	const uint64_t line = pa & ~(kLine - 1);
	const int l2 = l2_.find(line);
	if (l2 == kNone)
		return;   // nor in level 1, by inclusion
	// Level 1 is merged first so that the test below sees its data as level 2's. Both copies stay
	// valid.
	if (const int c = l1_.find(line); c != kNone && l1_.dirty(c)) {
		mergeIntoL2(c);
		clearDirty(l1_, c);
	}
	if (l2_.dirty(l2))
		writeBack(l2);
}

void DataCache::invalidateLine(uint64_t pa)
{
	const uint64_t line = pa & ~(kLine - 1);
	const int c = l1_.find(line), l2 = l2_.find(line);
	// Tested before the drops, which clear the flags. A line dirty at both levels is recorded
	// once.
	if ((c != kNone && l1_.dirty(c)) || (l2 != kNone && l2_.dirty(l2)))
		hazards_.record(CacheHazard::DroppedWrite, line);
	if (c != kNone)
		drop(l1_, c);
	if (l2 != kNone)
		drop(l2_, l2);
}

void DataCache::cleanInvalidateLine(uint64_t pa)
{
	// Leaves nothing dirty, so the invalidation that follows records no dropped write.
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
	// Operand 0x30000082 names level 2, set 2, way 3: index 2 * 16 + 3 = 35. The set mask strips
	// the way bits.
	const int i = static_cast<int>((((op / kLine) & lv.setMask) << lv.waysLog) + way);
	if (!lv.valid(i))
		return;
	if (level == 0) {
		// Cleaning level 1 by set and way reaches level 2 only; memory is not written.
		if (l1_.dirty(i) && clean)
			mergeIntoL2(i);
		else if (l1_.dirty(i))
			hazards_.record(CacheHazard::DroppedWrite, l1_.addr(i));
		drop(l1_, i);
		return;
	}
	// Level 2 keeps level 1 inside it: its line takes level 1's copy along.
	if (const int c = l1_.find(l2_.addr(i)); c != kNone && l1_.dirty(c) && !clean) {
		hazards_.record(CacheHazard::DroppedWrite, l2_.addr(i));
		// Dropped here without a merge, since dropL1Copy would carry the unwanted data into level
		// 2.
		drop(l1_, c);
	}
	dropL1Copy(i);
	if (l2_.dirty(i) && clean)
		writeBack(i);
	else if (l2_.dirty(i))
		hazards_.record(CacheHazard::DroppedWrite, l2_.addr(i));
	drop(l2_, i);
}

void DataCache::dmaWrite(uint64_t pa, uint64_t len)
{
	// Without this, an unaligned pa would still mark the line it lies in.
	if (len == 0)
		return;
	// Sends the next read down the slow way, where the stale mark is seen.
	fast_.line = before_.line = kNoLine;
	for (uint64_t line = pa & ~(kLine - 1); line < pa + len; line += kLine) {
		const int c = l1_.find(line), l2 = l2_.find(line);
		if ((c != kNone && l1_.dirty(c)) || (l2 != kNone && l2_.dirty(l2)))
			hazards_.record(CacheHazard::DmaOverDirty, line);
		if (c != kNone)
			l1_.flags[c] |= kStale;
		if (l2 != kNone)
			l2_.flags[l2] |= kStale;
	}
}

bool DataCache::holds(unsigned level, uint64_t pa, bool *dirty) const
{
	const Level &lv = level == 1 ? l1_ : l2_;
	const int i = lv.find(pa & ~(kLine - 1));
	if (dirty != nullptr)
		*dirty = i != kNone && lv.dirty(i);
	return i != kNone;
}

bool DataCache::peek(uint64_t pa, uint64_t &v) const
{
	const uint64_t line = pa & ~(kLine - 1);
	// Level 1 is asked first because its copy may be newer. No stamp or count changes, and v is
	// untouched on a miss.
	const Level *lv = &l1_;
	int i = l1_.find(line);
	if (i == kNone) {
		lv = &l2_;
		i = l2_.find(line);
	}
	if (i == kNone)
		return false;
	std::memcpy(&v, lv->bytes(i) + (pa & (kLine - 1)), 8);
	return true;
}

void DataCache::poke(uint64_t pa, uint8_t byte)
{
	const uint64_t line = pa & ~(kLine - 1);
	for (Level *lv : {&l1_, &l2_})
		if (const int i = lv->find(line); i != kNone)
			lv->bytes(i)[pa & (kLine - 1)] = byte;
}

void DataCache::overlay(uint64_t pa, uint8_t *bytes, uint64_t len) const
{
	// Level 2 first: level 1's copy of a line is the newer one.
	for (const Level *lv : {&l2_, &l1_})
		for (int i = 0; i < static_cast<int>(lv->tag.size()); i++)
			if (lv->valid(i) && lv->addr(i) >= pa && lv->addr(i) + kLine <= pa + len)
				std::memcpy(bytes + (lv->addr(i) - pa), lv->bytes(i), kLine);
}

std::vector<uint64_t> DataCache::dirtyLineAddresses() const
{
	// A line dirty at both levels appears once, and the addresses come out ascending.
	std::set<uint64_t> lines;
	for (const Level *lv : {&l1_, &l2_})
		for (int i = 0; i < static_cast<int>(lv->tag.size()); i++)
			if (lv->valid(i) && lv->dirty(i))
				lines.insert(lv->addr(i));
	return {lines.begin(), lines.end()};
}

} // namespace sim
