/*
 * Routes accesses by address to device models and RAM, whose host memory is reserved piece by
 * piece on first touch. An access that misses the inline short ways spends its board time, tries
 * the remembered pages and device, then looks its region up in the sorted map, where it is
 * recorded and a new shortcut may be remembered. Shortcuts depend on the map and on tracing, so a
 * change to either drops them. Cache lines and DMA look up their RAM directly and take no part in
 * the shortcuts.
 */
#include "core/bus.h"

#include <sys/mman.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstdio>

namespace sim {

uint64_t Device::read64(uint64_t offset)
{
	refuse(offset, "64-bit read not supported");
}

void Device::write64(uint64_t offset, uint64_t)
{
	refuse(offset, "64-bit write not supported");
}

uint8_t Device::read8(uint64_t offset)
{
	refuse(offset, "8-bit read not supported");
}

void Device::write8(uint64_t offset, uint8_t)
{
	refuse(offset, "8-bit write not supported");
}

uint16_t Device::read16(uint64_t offset)
{
	refuse(offset, "16-bit read not supported");
}

void Device::write16(uint64_t offset, uint16_t)
{
	refuse(offset, "16-bit write not supported");
}

uint64_t Device::steadyUntil(uint64_t, unsigned)
{
	return 0;
}

void Device::countSteadyReads(uint64_t, unsigned, uint64_t)
{
}

void Device::refuse(uint64_t offset, const std::string &why) const
{
	throw RunStop{StopReason::BusFault, "bus fault: " + name() + " offset " + hex(offset, 4) + ": " + why};
}

namespace {

constexpr unsigned kMaxPieceShift = 24;   // 16 MiB

} // namespace

Ram::Ram(std::string name, uint64_t size) : name_(std::move(name)), size_(size)
{
	if (size == 0)
		throw ConfigError("a RAM of 0 bytes for " + name_);
	// The largest power of two up to 16 MiB that the size holds.
	pieceShift_ = 0;
	// Stops at the largest shift whose piece still fits: 256 KiB gives shift 18 and one piece,
	// while 24 MiB stops at the cap of 24 and gives two pieces, the second holding 8 MiB.
	while (pieceShift_ < kMaxPieceShift && (2ULL << pieceShift_) <= size)
		pieceShift_++;
	pieces_.assign(static_cast<size_t>((size + pieceMask()) >> pieceShift_), nullptr);
}

Ram::~Ram()
{
	// The length must be the one reserve() mapped, so both take it from pieceBytes().
	for (size_t i = 0; i < pieces_.size(); i++)
		if (pieces_[i] != nullptr)
			munmap(pieces_[i], pieceBytes(i));
}

uint64_t Ram::pieceBytes(size_t i) const
{
	const uint64_t from = static_cast<uint64_t>(i) << pieceShift_;
	// Only the last piece can be shorter than the rest, when the size is no multiple of the piece
	// size.
	return std::min<uint64_t>(pieceMask() + 1, size_ - from);
}

uint8_t *Ram::reserve(size_t i)
{
	const uint64_t bytes = pieceBytes(i);
	// Anonymous pages read as zero and take host memory only once touched, which gives the RAM its
	// zero fill without a clearing pass. MAP_NORESERVE asks the host not to set swap aside for the
	// whole piece.
	void *p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
	if (p == MAP_FAILED)
		throw RunStop{StopReason::BusFault, "the host cannot reserve " + std::to_string(bytes) + " bytes of address space for " +
							    name_ + " at offset " + hex(static_cast<uint64_t>(i) << pieceShift_, 1) +
							    ": " + std::strerror(errno) + " (see ulimit -v)"};
	pieces_[i] = static_cast<uint8_t *>(p);
	return pieces_[i];
}

uint64_t Ram::reserved() const
{
	uint64_t n = 0;
	for (size_t i = 0; i < pieces_.size(); i++)
		n += pieces_[i] != nullptr ? pieceBytes(i) : 0;
	return n;
}

uint8_t Ram::read8(uint64_t offset) { return load<uint8_t>(offset); }
uint16_t Ram::read16(uint64_t offset) { return load<uint16_t>(offset); }
uint32_t Ram::read32(uint64_t offset) { return load<uint32_t>(offset); }
uint64_t Ram::read64(uint64_t offset) { return load<uint64_t>(offset); }
void Ram::write8(uint64_t offset, uint8_t value) { store(offset, value); }
void Ram::write16(uint64_t offset, uint16_t value) { store(offset, value); }
void Ram::write32(uint64_t offset, uint32_t value) { store(offset, value); }
void Ram::write64(uint64_t offset, uint64_t value) { store(offset, value); }

bool Ram::directPage(uint64_t, DirectPage &)
{
	return false;
}

void Ram::readLine(uint64_t offset, uint8_t *out, unsigned bytes)
{
	// The same copy as below, but with a constant length the compiler can expand in place; 64
	// bytes is the default line size.
	if (bytes == 64 && fits(offset, 64)) {
		std::memcpy(out, at(offset), 64);
		return;
	}
	if (fits(offset, bytes)) {
		std::memcpy(out, at(offset), bytes);
		return;
	}
	// The line crosses from one piece into the next, and the two need not be adjacent in host
	// memory, so each byte gets its own pointer.
	for (unsigned i = 0; i < bytes; i++)
		out[i] = *at(offset + i);
}

void Ram::writeLine(uint64_t offset, const uint8_t *in, unsigned bytes)
{
	if (bytes == 64 && fits(offset, 64)) {
		std::memcpy(at(offset), in, 64);
		return;
	}
	if (fits(offset, bytes)) {
		std::memcpy(at(offset), in, bytes);
		return;
	}
	for (unsigned i = 0; i < bytes; i++)
		*at(offset + i) = in[i];
}

std::vector<std::pair<uint64_t, uint64_t>> Bus::deviceRanges() const
{
	std::vector<std::pair<uint64_t, uint64_t>> out;
	for (const Region &r : regions_)
		if (r.ram == nullptr)
			out.emplace_back(r.base, r.size);
	return out;
}

std::vector<std::pair<uint64_t, uint64_t>> Bus::regionRanges() const
{
	std::vector<std::pair<uint64_t, uint64_t>> out;
	for (const Region &r : regions_)
		out.emplace_back(r.base, r.size);
	return out;
}

void Bus::map(uint64_t base, uint64_t size, Device *dev)
{
	for (const Region &r : regions_) {
		// Both ranges are half-open, so neighbours may touch: a region ending at 0x2000 does not
		// clash with one that starts there.
		if (base < r.base + r.size && r.base < base + size)
			throw ConfigError("address map: " + dev->name() + " at " + hex(base) + " overlaps " + r.dev->name());
	}
	static_assert(static_cast<unsigned>(CoreAccess::Write64) == 7, "eight kinds of bus access a byte");
	Region region{base, size, dev, nullptr, 0, 0, {}};
	// These start values mean that no listed access was found: from stays above to, and the region
	// keeps an empty cost table. The unsigned difference in the loop checks both bounds at once,
	// as an address below base wraps to a huge number.
	uint64_t from = UINT64_MAX, to = 0;
	for (const PollCost &c : poll_costs::kBusPollCosts)
		if (c.where - base < size) {
			from = std::min(from, c.where);
			to = std::max(to, c.where);
		}
	if (from <= to) {
		region.costFrom = from;
		region.costSpan = to - from + 1;
		// Eight entries for each byte address from the first listed access to the last; unlisted
		// ones stay 0. With accesses listed at from and from + 8, the span is 9 and the table has
		// 72 entries, those of the second address starting at index 64.
		region.costs.assign(region.costSpan * 8, 0);
		for (const PollCost &c : poll_costs::kBusPollCosts)
			if (c.where - from < region.costSpan)
				region.costs[(c.where - from) * 8 + static_cast<unsigned>(c.access)] = c.insns;
	}
	regions_.push_back(std::move(region));
	std::sort(regions_.begin(), regions_.end(), [](const Region &a, const Region &b) { return a.base < b.base; });
	// The push may reallocate the vector and the sort moves its elements, so an earlier last_
	// could point at freed memory or at another region.
	last_ = nullptr;
	forgetShortcuts();
}

void Bus::mapRam(uint64_t base, std::unique_ptr<Ram> ram)
{
	Ram *r = ram.get();
	// Mapped before rams_ takes ownership: if map() throws on an overlap, the RAM is freed and no
	// region refers to it.
	map(base, r->size(), r);
	rams_.push_back(std::move(ram));
	// The sort in map() may have put the new region anywhere, so it is found again by its device
	// pointer. Until ram is set, the region counts as a plain device.
	for (Region &reg : regions_)
		if (reg.dev == r)
			reg.ram = r;
}

Bus::Region *Bus::find(uint64_t addr)
{
	if (last_ != nullptr && addr - last_->base < last_->size)
		return last_;
	// Finds the first region that starts above addr; the one before it is the only candidate,
	// since regions do not overlap. With regions of 0x1000 bytes at 0x1000 and 0x3000, address
	// 0x2800 steps back to the first, lies 0x1800 into it and so belongs to neither.
	auto it = std::upper_bound(regions_.begin(), regions_.end(), addr,
				   [](uint64_t a, const Region &r) { return a < r.base; });
	if (it == regions_.begin())
		return nullptr;
	--it;
	if (addr - it->base >= it->size)
		return nullptr;
	last_ = &*it;
	return last_;
}

Device *Bus::deviceAt(uint64_t addr)
{
	Region *r = find(addr);
	return r != nullptr ? r->dev : nullptr;
}

bool Device::peek32(uint64_t, uint32_t &)
{
	return false;
}

bool Ram::peek32(uint64_t offset, uint32_t &value)
{
	value = 0;
	// Put together bytewise, lowest address in the lowest bits, so that a word may cross pieces
	// and an untouched piece reads 0 without being reserved.
	for (unsigned i = 0; i < 4; i++)
		value |= uint32_t{peekByte(offset + i)} << (8 * i);
	return true;
}

bool Bus::peek(uint64_t addr, uint64_t len, std::string &bytes)
{
	bytes.clear();
	// The region is looked up again at each step, so one peek may run from RAM into a device or
	// across adjoining regions.
	for (uint64_t a = addr; a < addr + len;) {
		Region *r = find(a);
		if (r == nullptr)
			return false;
		if (r->ram != nullptr) {
			bytes.push_back(static_cast<char>(r->ram->peekByte(a - r->base)));
			a++;
			continue;
		}
		// A device by whole registers: the bytes of the words that hold
		// the range.
		uint32_t word;
		// Four bytes from an address ending in 6 take the upper two bytes of the word at 4, then
		// the lower two of the word at 8.
		const uint64_t w = a & ~3ULL;
		if (!r->dev->peek32(w - r->base, word))
			return false;
		for (; a < w + 4 && a < addr + len; a++)
			bytes.push_back(static_cast<char>(word >> (8 * (a - w))));
	}
	return true;
}

uint64_t Bus::steadyUntil(uint64_t addr, unsigned bits)
{
	const uint64_t bytes = bits / 8;
	// The zero test comes first because bytes - 1 serves as the alignment mask. For tracing, one
	// byte of the read inside the traced range is enough to answer 0.
	if (bytes == 0 || (addr & (bytes - 1)) != 0 || (tracing_ && addr <= traceHi_ && addr + bytes - 1 >= traceLo_))
		return 0;
	Region *r = find(addr);
	return r != nullptr ? r->dev->steadyUntil(addr - r->base, bits) : 0;
}

void Bus::countSteadyReads(uint64_t addr, unsigned bits, uint64_t reads)
{
	if (Region *r = find(addr); r != nullptr)
		r->dev->countSteadyReads(addr - r->base, bits, reads);
}

void Bus::fault(const char *access, uint64_t addr, const std::string &why)
{
	throw RunStop{StopReason::BusFault, std::string("bus fault: ") + access + " at " + hex(addr) + ": " + why};
}

void Bus::record(uint64_t addr, uint64_t value, int bits, bool write)
{
	if (tracing_ && addr >= traceLo_ && addr <= traceHi_)
		log_.push_back({clock_.now(), addr, value, bits, write});
}

void Bus::trace(uint64_t lo, uint64_t hi)
{
	// Traced accesses go through the map, where they are recorded.
	tracing_ = true;
	traceLo_ = lo;
	traceHi_ = hi;
	forgetShortcuts();
}

// Inlined into every access through the map: register polls run through here.
[[gnu::always_inline]] inline Bus::Region *Bus::claim(const char *access, uint64_t addr, uint64_t bytes)
{
	// Works as an alignment mask because the widths are powers of two.
	if (addr & (bytes - 1))
		fault(access, addr, "unaligned");
	Region *r = find(addr);
	// find() vouches for the first byte only; the access must also end inside the region.
	if (r == nullptr || addr + bytes > r->base + r->size)
		fault(access, addr, "no device");
	return r;
}

void Bus::forgetShortcuts()
{
	forgetDirectPage();
	// With size 0 the unsigned comparison in atDevice() fails for every address, so the null
	// device is not reached.
	device_ = {0, 0, nullptr, nullptr, 0, 0};
}

[[gnu::always_inline]] inline void Bus::remember(Region *r, uint64_t addr)
{
	// A shortcut would let later accesses bypass record(), so none is set up while tracing.
	if (tracing_)
		return;
	if (r->ram != nullptr) {
		reachDirect(r, addr);
	} else if ((r->base & 7) == 0) {
		// Whole beats only, so that an aligned access inside is inside.
		device_ = {r->base, r->size & ~7ULL, r->dev, charging_ && !r->costs.empty() ? r->costs.data() : nullptr,
			   r->costFrom, r->costSpan};
	}
}

void Bus::reachDirect(Region *r, uint64_t addr)
{
	// Rounded relative to the start of the RAM, while atDirect() rounds the full address. The two
	// agree only for RAM mapped at a multiple of 4 KiB.
	const uint64_t offset = (addr - r->base) & ~(DirectPage::kSize - 1);
	DirectPage page{};
	if (!r->ram->directPage(offset, page))
		return;
	page.base += r->base;
	// When the same page is merely refreshed, before_ keeps the other page; otherwise both slots
	// would end up holding the same one.
	if (page.base != direct_.base)
		before_ = direct_;
	direct_ = page;
}

bool Bus::atDirectOrBefore(uint64_t addr)
{
	if (atDirect(addr))
		return true;
	if ((addr & ~(DirectPage::kSize - 1)) != before_.base)
		return false;
	// Swapping puts the page now in use where the inline check looks first, and keeps the other
	// one at hand.
	std::swap(direct_, before_);
	return true;
}

template <typename T> T Bus::readSpending(uint64_t addr)
{
	// Spent before the shortcuts are tested, because events that fall due here may drop or change
	// them. An unaligned access also pays, then skips both shortcuts and faults in claim().
	clock_.spend(Clock::kBusAccessTicks);
	if ((addr & (sizeof(T) - 1)) == 0) {
		if (atDirectOrBefore(addr))
			return readDirect<T>(addr);
		if (atDevice(addr))
			return AccessWidth<T>::read(*device_.dev, addr - device_.base);
	}
	return readMapped<T>(addr);
}

template <typename T> void Bus::writeSpending(uint64_t addr, T value)
{
	clock_.spend(Clock::kBusAccessTicks);
	if ((addr & (sizeof(T) - 1)) == 0) {
		if (atDirectOrBefore(addr))
			return writeDirect(addr, value);
		if (atDevice(addr))
			return AccessWidth<T>::write(*device_.dev, addr - device_.base, value);
	}
	writeMapped(addr, value);
}

template <typename T> T Bus::readMapped(uint64_t addr)
{
	Region *r = claim(AccessWidth<T>::kRead, addr, sizeof(T));
	const T v = AccessWidth<T>::read(*r->dev, addr - r->base);
	record(addr, v, 8 * sizeof(T), false);
	remember(r, addr);
	return v;
}

template <typename T> void Bus::writeMapped(uint64_t addr, T value)
{
	Region *r = claim(AccessWidth<T>::kWrite, addr, sizeof(T));
	// Logged before the model acts, so a write the model refuses still appears in the trace. A
	// read has no value to log until the model has answered, so a refused read leaves no entry.
	record(addr, value, 8 * sizeof(T), true);
	AccessWidth<T>::write(*r->dev, addr - r->base, value);
	remember(r, addr);
}

// The bodies are in this file but the callers are inline in the header, so each width has to be
// instantiated here for other files to link.
template uint8_t Bus::readSpending<uint8_t>(uint64_t);
template uint16_t Bus::readSpending<uint16_t>(uint64_t);
template uint32_t Bus::readSpending<uint32_t>(uint64_t);
template uint64_t Bus::readSpending<uint64_t>(uint64_t);
template void Bus::writeSpending<uint8_t>(uint64_t, uint8_t);
template void Bus::writeSpending<uint16_t>(uint64_t, uint16_t);
template void Bus::writeSpending<uint32_t>(uint64_t, uint32_t);
template void Bus::writeSpending<uint64_t>(uint64_t, uint64_t);

void Bus::charge(uint64_t addr, CoreAccess access)
{
	if (charging_)
		if (const uint32_t insns = pollInstructions(access, addr))
			clock_.runInstructions(insns);
}

template <typename T> T Bus::portReadLong(uint64_t addr, CoreAccess access)
{
	// The inline way spends nothing when it gives up, so the wait is charged here once, and its
	// events run before the access looks at anything.
	charge(addr, access);
	return readSpending<T>(addr);
}

template <typename T> void Bus::portWriteLong(uint64_t addr, T value, CoreAccess access)
{
	charge(addr, access);
	writeSpending(addr, value);
}

template uint8_t Bus::portReadLong<uint8_t>(uint64_t, CoreAccess);
template uint16_t Bus::portReadLong<uint16_t>(uint64_t, CoreAccess);
template uint32_t Bus::portReadLong<uint32_t>(uint64_t, CoreAccess);
template uint64_t Bus::portReadLong<uint64_t>(uint64_t, CoreAccess);
template void Bus::portWriteLong<uint8_t>(uint64_t, uint8_t, CoreAccess);
template void Bus::portWriteLong<uint16_t>(uint64_t, uint16_t, CoreAccess);
template void Bus::portWriteLong<uint32_t>(uint64_t, uint32_t, CoreAccess);
template void Bus::portWriteLong<uint64_t>(uint64_t, uint64_t, CoreAccess);

uint8_t *Bus::ramPointer(uint64_t addr, uint64_t len)
{
	Region *r = find(addr);
	// find() guarantees that addr lies inside the region, so the subtraction cannot wrap, and a
	// huge len cannot overflow as it could in addr + len.
	if (r == nullptr || r->ram == nullptr || len > r->size - (addr - r->base))
		fault("memory access", addr, "no RAM covers " + std::to_string(len) + " bytes");
	// The host holds the RAM in pieces of up to 16 MiB: one pointer
	// reaches within one of them.
	if (!r->ram->fits(addr - r->base, len))
		fault("memory access", addr, std::to_string(len) + " bytes cross a 16 MiB piece of the host's memory");
	return r->ram->at(addr - r->base);
}

void Bus::showFirmwareMemory(uint64_t addr, uint64_t len)
{
	// An overlapped range is removed whole, not trimmed: after 0x40 bytes at 0x100, showing 0x10
	// bytes at 0x120 leaves only 0x120 to 0x12F known. Ranges that merely touch both stay.
	shown_.erase(std::remove_if(shown_.begin(), shown_.end(),
				    [&](const std::pair<uint64_t, uint64_t> &r) {
					    return addr < r.first + r.second && r.first < addr + len;
				    }),
		     shown_.end());
	shown_.emplace_back(addr, len);
}

void Bus::readLine(uint64_t addr, uint8_t *out, unsigned bytes)
{
	Region *r = find(addr);
	if (r == nullptr || r->ram == nullptr || addr + bytes > r->base + r->size)
		fault("line fill", addr, "no memory");
	// The line may cross pieces, which the RAM's own readLine copes with, so there is no fits()
	// check as in ramPointer().
	r->ram->readLine(addr - r->base, out, bytes);
}

void Bus::writeLine(uint64_t addr, const uint8_t *in, unsigned bytes)
{
	Region *r = find(addr);
	if (r == nullptr || r->ram == nullptr || addr + bytes > r->base + r->size)
		fault("line write-back", addr, "no memory");
	r->ram->writeLine(addr - r->base, in, bytes);
}

uint8_t *Bus::dmaPointer(const char *engine, uint64_t addr, uint64_t len)
{
	// The engine writes through the returned pointer, out of the bus's sight, so the watcher is
	// told beforehand, even if the request then faults.
	if (dmaWatch_)
		dmaWatch_(addr, len);
	// Shown memory is matched before the address map, and its addresses are host addresses
	// already. The request must lie within one shown range. Testing len first keeps the last
	// subtraction from wrapping: in 0x40 bytes at 0x1000, a write at 0x1030 may be 0x10 bytes long
	// but not 0x11.
	for (const auto &r : shown_)
		if (addr >= r.first && len <= r.second && addr - r.first <= r.second - len)
			return reinterpret_cast<uint8_t *>(addr);
	Region *r = find(addr);
	if (r == nullptr || r->ram == nullptr || len > r->size - (addr - r->base))
		fault(engine, addr, std::to_string(len) + " bytes neither in emulated RAM nor in memory shown to the bus");
	if (!r->ram->fits(addr - r->base, len))
		fault(engine, addr, std::to_string(len) + " bytes cross a 16 MiB piece of the host's memory");
	return r->ram->at(addr - r->base);
}

} // namespace sim
