// The emulated board's address map: device models and RAM regions. An access
// that no region claims is a bus fault, as a real board would take an abort.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/poll_cost.h"
#include "core/sim_types.h"

namespace sim {

struct DirectPage;

// A memory-mapped device model. Offsets are relative to the region base.
// A model refuses an access it cannot take (wrong width, no register there
// on a block that decodes strictly) by calling refuse().
class Device {
public:
	virtual ~Device() = default;
	virtual std::string name() const = 0;
	virtual uint32_t read32(uint64_t offset) = 0;
	virtual void write32(uint64_t offset, uint32_t value) = 0;
	virtual uint64_t read64(uint64_t offset);
	virtual void write64(uint64_t offset, uint64_t value);
	// Byte and half-word accesses: refused unless the model takes them.
	virtual uint8_t read8(uint64_t offset);
	virtual void write8(uint64_t offset, uint8_t value);
	virtual uint16_t read16(uint64_t offset);
	virtual void write16(uint64_t offset, uint16_t value);

	// How long reads of a register stay what the last one read: the first
	// board tick at which a read of bits at offset may read another value,
	// while nothing but reads of it reaches the model. 0 (the default): each
	// read must be made, for it may change the register or the model (a
	// FIFO pop, a flag cleared by reading, a hook on the reads) or the model
	// cannot tell. A model that answers must count reads it was spared as
	// made (countSteadyReads) wherever it counts reads.
	virtual uint64_t steadyUntil(uint64_t offset, unsigned bits);
	virtual void countSteadyReads(uint64_t offset, unsigned bits, uint64_t reads);

	// A debugger's read of the 32-bit register at offset (word-aligned):
	// what a read would return, with nothing of the model changed (no FIFO
	// popped, no flag cleared, no read counted). false (the default): the
	// model cannot say without changing something.
	virtual bool peek32(uint64_t offset, uint32_t &value);

protected:
	[[noreturn]] void refuse(uint64_t offset, const std::string &why) const;
};

// Reads and writes a memory model counts, with the board time of the last,
// kept where the bus can add to them itself. The time is kept apart from
// the write count: side by side, the compiler makes a count's increment and
// the time's store one vector store, which the next access's load of the
// count cannot take from the store buffer (a stall on every write).
struct AccessTally {
	uint64_t reads = 0, writes = 0;
	uint64_t apart = 0;
	uint64_t lastFine = 0;   // Clock::fine()
};

// Zero-filled memory whose pages appear when touched. The host's address
// space is reserved in pieces of at most 16 MiB as they are first touched,
// so a run needs only the address space of the memory its board uses (the
// DDR windows' 32 GiB are never reserved whole), and a piece the host
// cannot reserve (ulimit -v) stops the run with one line saying so.
class Ram : public Device {
public:
	Ram(std::string name, uint64_t size);
	~Ram() override;
	Ram(const Ram &) = delete;
	Ram &operator=(const Ram &) = delete;

	std::string name() const override { return name_; }
	uint32_t read32(uint64_t offset) override;
	void write32(uint64_t offset, uint32_t value) override;
	uint64_t read64(uint64_t offset) override;
	void write64(uint64_t offset, uint64_t value) override;
	uint8_t read8(uint64_t offset) override;
	void write8(uint64_t offset, uint8_t value) override;
	uint16_t read16(uint64_t offset) override;
	void write16(uint64_t offset, uint16_t value) override;
	// The byte at offset, its piece reserved if need be; the pointer is
	// good up to the end of that piece (fits says whether len bytes are).
	uint8_t *at(uint64_t offset)
	{
		uint8_t *p = pieces_[offset >> pieceShift_];
		if (p == nullptr)
			p = reserve(offset >> pieceShift_);
		return p + (offset & pieceMask());
	}
	bool fits(uint64_t offset, uint64_t len) const { return (offset & pieceMask()) + len <= pieceMask() + 1; }
	// The byte at offset as a debugger sees it: no access counted, no
	// host memory reserved (an untouched piece reads 0).
	uint8_t peekByte(uint64_t offset) const
	{
		const uint8_t *p = pieces_[offset >> pieceShift_];
		return p != nullptr ? p[offset & pieceMask()] : 0;
	}
	bool peek32(uint64_t offset, uint32_t &value) override;
	uint64_t size() const { return size_; }
	// Host address space reserved so far.
	uint64_t reserved() const;

	// Lets the bus reach the page at offset (page-aligned) itself, when
	// every access there is a plain load or store whose only other effect
	// is a count in the page's tally: fills page (base relative to the RAM)
	// and says yes. A model that says yes drops the bus's direct pages
	// (Bus::forgetDirectPage) as soon as that no longer holds. Plain RAM
	// says no: few accesses reach it.
	virtual bool directPage(uint64_t offset, DirectPage &page);

	// The core's data cache reaches RAM a line at a time (a fill, a
	// write-back), and tells it of each access of the core's the cache
	// took instead (models that count what the core issued count those).
	virtual void readLine(uint64_t offset, uint8_t *out, unsigned bytes);
	virtual void writeLine(uint64_t offset, const uint8_t *in, unsigned bytes);
	// cachedAccess counts one (as the first after a change of what it
	// counts in); cachedTally is where the cache counts the next ones
	// itself until it is told again (DataCache::forgetFast).
	virtual void cachedAccess(bool /*write*/) {}
	virtual AccessTally *cachedTally() { return nullptr; }

protected:
	// The bytes at offset as a little-endian value of T's width.
	template <typename T> T load(uint64_t offset)
	{
		T v;
		if (fits(offset, sizeof v)) {
			std::memcpy(&v, at(offset), sizeof v);
		} else {
			uint8_t b[sizeof v];
			for (size_t i = 0; i < sizeof v; i++)
				b[i] = *at(offset + i);
			std::memcpy(&v, b, sizeof v);
		}
		return v;
	}
	template <typename T> void store(uint64_t offset, T value)
	{
		if (fits(offset, sizeof value)) {
			std::memcpy(at(offset), &value, sizeof value);
			return;
		}
		uint8_t b[sizeof value];
		std::memcpy(b, &value, sizeof value);
		for (size_t i = 0; i < sizeof value; i++)
			*at(offset + i) = b[i];
	}

private:
	uint64_t pieceMask() const { return (1ULL << pieceShift_) - 1; }
	uint64_t pieceBytes(size_t i) const;
	uint8_t *reserve(size_t i);

	std::string name_;
	uint64_t size_;
	unsigned pieceShift_;
	std::vector<uint8_t *> pieces_;
};

// A page of memory the bus reaches without asking its model: its bytes and
// the tally its accesses count in.
struct DirectPage {
	static constexpr uint64_t kSize = 4096;
	uint64_t base;   // page-aligned
	uint8_t *bytes;
	AccessTally *tally;
};

// An access of one width: its name in bus faults and the model's operation.
template <typename T> struct AccessWidth;
template <> struct AccessWidth<uint8_t> {
	static constexpr const char *kRead = "8-bit read", *kWrite = "8-bit write";
	static uint8_t read(Device &d, uint64_t o) { return d.read8(o); }
	static void write(Device &d, uint64_t o, uint8_t v) { d.write8(o, v); }
};
template <> struct AccessWidth<uint16_t> {
	static constexpr const char *kRead = "16-bit read", *kWrite = "16-bit write";
	static uint16_t read(Device &d, uint64_t o) { return d.read16(o); }
	static void write(Device &d, uint64_t o, uint16_t v) { d.write16(o, v); }
};
template <> struct AccessWidth<uint32_t> {
	static constexpr const char *kRead = "32-bit read", *kWrite = "32-bit write";
	static uint32_t read(Device &d, uint64_t o) { return d.read32(o); }
	static void write(Device &d, uint64_t o, uint32_t v) { d.write32(o, v); }
};
template <> struct AccessWidth<uint64_t> {
	static constexpr const char *kRead = "64-bit read", *kWrite = "64-bit write";
	static uint64_t read(Device &d, uint64_t o) { return d.read64(o); }
	static void write(Device &d, uint64_t o, uint64_t v) { d.write64(o, v); }
};

struct BusAccess {
	uint64_t tick;
	uint64_t addr;
	uint64_t value;
	int bits;      // 8, 16, 32 or 64
	bool write;
};

class Bus {
public:
	explicit Bus(Clock &clock) : clock_(clock) {}

	// Maps a model at [base, base + size). Regions must not overlap.
	void map(uint64_t base, uint64_t size, Device *dev);
	void mapRam(uint64_t base, std::unique_ptr<Ram> ram);

	// The firmware's port in the sandbox build: an access as below, after
	// the instructions the board's core runs before it in a wait
	// (core/poll_cost.h). No listed access is to RAM, so the way to a page
	// charges nothing; nor does the way to a register block that holds no
	// listed access. A block that holds one has its costs as a table by
	// offset and kind of access, for the way to the device model used
	// last; an access that has an event fall due goes the long way.
	template <typename T> T portRead(uint64_t addr, CoreAccess access)
	{
		if ((addr & (sizeof(T) - 1)) == 0) {
			if (atDirect(addr)) {
				if (clock_.spendQuietly(Clock::kBusAccessTicks))
					return readDirect<T>(addr);
			} else if (atDevice(addr) && spendAtDevice(addr, access)) {
				return AccessWidth<T>::read(*device_.dev, addr - device_.base);
			}
		}
		return portReadLong<T>(addr, access);
	}
	template <typename T> void portWrite(uint64_t addr, T value, CoreAccess access)
	{
		if ((addr & (sizeof(T) - 1)) == 0) {
			if (atDirect(addr)) {
				if (clock_.spendQuietly(Clock::kBusAccessTicks))
					return writeDirect(addr, value);
			} else if (atDevice(addr) && spendAtDevice(addr, access)) {
				return AccessWidth<T>::write(*device_.dev, addr - device_.base, value);
			}
		}
		portWriteLong(addr, value, access);
	}
	// Whether addr is in the device model the bus reached last: never a
	// RAM.
	bool atLastDevice(uint64_t addr) const { return atDevice(addr); }
	// The charge on or off. Off only in bench_sim, which times the full
	// pass with it and without it side by side; no run of the program
	// turns it off.
	void setWaitCharge(bool on)
	{
		charging_ = on;
		forgetShortcuts();
	}
	bool waitCharge() const { return charging_; }

	// Every access costs the same board time. One to the page the bus last
	// reached without its model is a load or store and a count, and so, a
	// little slower, is one to the page reached before it (memory tests
	// alternate between two); one to the device model used last goes to it
	// without the map; anything else goes through the address map.
	uint32_t read32(uint64_t addr) { return read<uint32_t>(addr); }
	void write32(uint64_t addr, uint32_t value) { write(addr, value); }
	uint64_t read64(uint64_t addr) { return read<uint64_t>(addr); }
	void write64(uint64_t addr, uint64_t value) { write(addr, value); }
	uint8_t read8(uint64_t addr) { return read<uint8_t>(addr); }
	void write8(uint64_t addr, uint8_t value) { write(addr, value); }
	uint16_t read16(uint64_t addr) { return read<uint16_t>(addr); }
	void write16(uint64_t addr, uint16_t value) { write(addr, value); }

	// Drops the pages reached directly: their model's faults, or what its
	// tally counts, changed.
	void forgetDirectPage() { direct_.base = before_.base = kNoPage; }

	// Host pointer to len bytes of RAM at addr (for code that dereferences
	// physical addresses); a bus fault when addr..addr+len is not one RAM.
	uint8_t *ramPointer(uint64_t addr, uint64_t len);

	// Firmware memory (host memory of the firmware's globals or stack) that
	// the port has been shown as a DMA destination. A range shown again
	// replaces any shown range it overlaps.
	void showFirmwareMemory(uint64_t addr, uint64_t len);
	// Where a DMA engine writes len bytes at addr: emulated RAM, or firmware
	// memory shown to the bus; anything else is a bus fault naming engine.
	uint8_t *dmaPointer(const char *engine, uint64_t addr, uint64_t len);

	// A line of RAM for the data cache: a fill, a write-back (the RAM's
	// model acts on them); a bus fault where no RAM covers it.
	void readLine(uint64_t addr, uint8_t *out, unsigned bytes = 64);
	void writeLine(uint64_t addr, const uint8_t *in, unsigned bytes = 64);
	// The RAM at addr, or nullptr, and addr's offset in its region.
	Ram *ramAt(uint64_t addr)
	{
		Region *r = find(addr);
		return r != nullptr ? r->ram : nullptr;
	}
	uint64_t ramOffset(uint64_t addr)
	{
		Region *r = find(addr);
		return r != nullptr ? addr - r->base : 0;
	}
	// Told of every range a DMA engine is about to write (the data cache).
	void watchDma(std::function<void(uint64_t, uint64_t)> onWrite) { dmaWatch_ = std::move(onWrite); }

	// Records accesses to [lo, hi] from now on; tests read the log.
	void trace(uint64_t lo, uint64_t hi);
	const std::vector<BusAccess> &traceLog() const { return log_; }
	// The data cache took the core's access: recorded all the same.
	bool tracing() const { return tracing_; }
	void recordCore(uint64_t addr, uint64_t value, int bits, bool write) { record(addr, value, bits, write); }
	void clearTrace() { log_.clear(); }

	[[noreturn]] static void fault(const char *access, uint64_t addr, const std::string &why);

	Device *deviceAt(uint64_t addr);
	// A debugger's read of len bytes at addr, changing nothing (RAM's bytes,
	// a device's registers by Device::peek32): false, with bytes as far as
	// they were read, where nothing answers or a model cannot say.
	bool peek(uint64_t addr, uint64_t len, std::string &bytes);

	// Device::steadyUntil for the register at addr (RAM says 0), 0 for a
	// vacant or unaligned address and for one the bus traces (each of its
	// reads is recorded); countSteadyReads: those reads counted by the model.
	uint64_t steadyUntil(uint64_t addr, unsigned bits);
	void countSteadyReads(uint64_t addr, unsigned bits, uint64_t reads);
	// Base and size of every region that is a device model, not RAM; and of
	// every region, RAM too.
	std::vector<std::pair<uint64_t, uint64_t>> deviceRanges() const;
	std::vector<std::pair<uint64_t, uint64_t>> regionRanges() const;

private:
	struct Region {
		uint64_t base;
		uint64_t size;
		Device *dev;
		Ram *ram;
		// The wait costs of the listed accesses in the block, by
		// (address - costFrom) * 8 + kind, over costSpan bytes; empty for
		// a block that holds none.
		uint64_t costFrom, costSpan;
		std::vector<uint32_t> costs;
	};
	static constexpr uint64_t kNoPage = 1;   // no page-aligned address matches it

	bool atDirect(uint64_t addr) const { return (addr & ~(DirectPage::kSize - 1)) == direct_.base; }
	// The same, or in the page reached before, which then changes places
	// with the direct page.
	bool atDirectOrBefore(uint64_t addr);
	bool atDevice(uint64_t addr) const { return addr - device_.base < device_.size; }
	// The access time of a port access at the device model used last, and
	// the wait's instructions when its block holds a listed access; false
	// when an event falls due in them (nothing spent).
	bool spendAtDevice(uint64_t addr, CoreAccess access)
	{
		if (device_.costs == nullptr)
			return clock_.spendQuietly(Clock::kBusAccessTicks);
		const uint64_t at = addr - device_.costFrom;
		const uint32_t insns = at < device_.costSpan ? device_.costs[at * 8 + static_cast<unsigned>(access)] : 0;
		return clock_.spendQuietlyAfter(insns, Clock::kBusAccessTicks);
	}
	// The wait's instructions charged with their events run, then the
	// access the long way.
	template <typename T> [[gnu::noinline]] T portReadLong(uint64_t addr, CoreAccess access);
	template <typename T> [[gnu::noinline]] void portWriteLong(uint64_t addr, T value, CoreAccess access);
	void charge(uint64_t addr, CoreAccess access);

	// The two short ways, inline: each is taken only when the access's
	// board time runs no event (which might change what the access meets).
	template <typename T> T read(uint64_t addr)
	{
		if ((addr & (sizeof(T) - 1)) == 0) {
			if (atDirect(addr)) {
				if (clock_.spendQuietly(Clock::kBusAccessTicks))
					return readDirect<T>(addr);
			} else if (atDevice(addr) && clock_.spendQuietly(Clock::kBusAccessTicks)) {
				return AccessWidth<T>::read(*device_.dev, addr - device_.base);
			}
		}
		return readSpending<T>(addr);
	}
	template <typename T> void write(uint64_t addr, T value)
	{
		if ((addr & (sizeof(T) - 1)) == 0) {
			if (atDirect(addr)) {
				if (clock_.spendQuietly(Clock::kBusAccessTicks))
					return writeDirect(addr, value);
			} else if (atDevice(addr) && clock_.spendQuietly(Clock::kBusAccessTicks)) {
				return AccessWidth<T>::write(*device_.dev, addr - device_.base, value);
			}
		}
		writeSpending(addr, value);
	}
	// An access to the direct page, its time spent.
	template <typename T> T readDirect(uint64_t addr)
	{
		AccessTally &t = *direct_.tally;
		t.lastFine = clock_.fine();
		t.reads++;
		T v;
		std::memcpy(&v, direct_.bytes + (addr & (DirectPage::kSize - 1)), sizeof v);
		return v;
	}
	template <typename T> void writeDirect(uint64_t addr, T value)
	{
		AccessTally &t = *direct_.tally;
		t.lastFine = clock_.fine();
		t.writes++;
		std::memcpy(direct_.bytes + (addr & (DirectPage::kSize - 1)), &value, sizeof value);
	}
	// The same with the access's board time spent first, events and all.
	template <typename T> T readSpending(uint64_t addr);
	template <typename T> void writeSpending(uint64_t addr, T value);
	template <typename T> T readMapped(uint64_t addr);
	template <typename T> void writeMapped(uint64_t addr, T value);

	Region *find(uint64_t addr);
	// The region holding [addr, addr + bytes), naturally aligned, or a
	// bus fault naming the access.
	Region *claim(const char *access, uint64_t addr, uint64_t bytes);
	// After an access through the map, what the next one may skip it for:
	// the page, when its RAM lets the bus reach it directly, or the device
	// model's region.
	void remember(Region *r, uint64_t addr);
	void reachDirect(Region *r, uint64_t addr);
	void forgetShortcuts();
	void record(uint64_t addr, uint64_t value, int bits, bool write);

	Clock &clock_;
	std::vector<Region> regions_;
	std::vector<std::unique_ptr<Ram>> rams_;
	std::vector<std::pair<uint64_t, uint64_t>> shown_;   // base, length
	Region *last_ = nullptr;
	DirectPage direct_{kNoPage, nullptr, nullptr};
	DirectPage before_{kNoPage, nullptr, nullptr};
	// The device model used last (never RAM): an aligned access inside
	// [base, base + size) goes straight to it. Size 0: none.
	// costs: with the charge on, the table of its region (nullptr: the
	// block holds no listed access).
	struct {
		uint64_t base, size;
		Device *dev;
		const uint32_t *costs;
		uint64_t costFrom, costSpan;
	} device_{0, 0, nullptr, nullptr, 0, 0};
	bool charging_ = true;
	std::function<void(uint64_t, uint64_t)> dmaWatch_;
	bool tracing_ = false;
	uint64_t traceLo_ = 0, traceHi_ = 0;
	std::vector<BusAccess> log_;
};

} // namespace sim
