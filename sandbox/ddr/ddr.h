// The board's DDR memory behind its two windows: sparse RAM (pages appear
// when touched) seen through a 64-bit data bus, with the faults real memory
// shows, each confined to an address range: a data line (DQ) stuck at 0 or
// 1, an address line stuck or shorted to another (aliasing), cells that
// drop writes, and a range where nothing answers (a bus fault).
//
// Every access the core issues is counted by the data cache state the core
// is in at that moment (SCTLR_EL3.C), whether the data cache took it or it
// reached the memory uncached; what reached the memory is counted too: the
// uncached accesses, the cache's line fills and write-backs.
//
// A page that no fault's range touches behaves as plain memory: the bus
// reaches it directly and counts its accesses in the open run's tally. The
// pages a fault touches take every access through the window's own checks.
// A write of SCTLR_EL3 or a fault put in force drops the pages the bus
// reaches directly, so the next access to each is counted by the state of
// that moment and meets the faults then in force.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/bus.h"
#include "core/clock.h"
#include "core/core.h"

namespace sim {

struct DdrFault {
	enum Kind { StuckBit, AddrStuck, AddrShort, DropWrites, Absent };
	Kind kind;
	uint64_t first, last;   // bus addresses, inclusive
	unsigned bit = 0;       // DQ line (StuckBit) or address line
	unsigned arg = 0;       // the stuck value, or the other address line
	std::string text;       // as given on the command line
};

// Accesses with one data cache state, from one board time to another.
struct DdrRun {
	bool cacheOn;
	uint64_t reads = 0, writes = 0;
	uint64_t firstTick = 0, lastTick = 0;
};

struct DdrCounts {
	uint64_t reads = 0, writes = 0;
	uint64_t total() const { return reads + writes; }
};

// Counts of a whole board, shared by its windows. The open run is counted
// in place, in a tally the bus adds to for the pages it reaches directly;
// it is filed when an access finds the data cache state changed.
class DdrAccounting {
public:
	static constexpr size_t kMaxRuns = 4096;   // later runs add to the last one filed

	DdrAccounting(Clock &clock, const Core &core) : clock_(clock), core_(core) {}
	DdrAccounting(const DdrAccounting &) = delete;
	DdrAccounting &operator=(const DdrAccounting &) = delete;

	void count(bool write) { countIn(open_, write); }
	// The open run's tally, for the bus to count direct accesses in.
	AccessTally &tally() { return open_; }

	// The core's accesses the data cache took (the rest reached the
	// memory uncached) are the open run's too, in a tally of their own
	// that the cache counts in itself; what reached the memory besides:
	// the cache's line fills and write-backs.
	void countCached(bool write) { countIn(openCached_, write); }
	AccessTally &cachedTally() { return openCached_; }
	uint64_t fills = 0, writeBacks = 0;
	DdrCounts cached() const
	{
		return {filedCached_.reads + openCached_.reads, filedCached_.writes + openCached_.writes};
	}

	DdrCounts cacheOn() const { return totals(true); }
	DdrCounts cacheOff() const { return totals(false); }
	// Every run so far, the open one last.
	std::vector<DdrRun> runs() const;

private:
	static constexpr uint64_t kSctlrC = 1U << 2;
	// One access in a tally of the open run, a new run begun first when
	// the data cache state changed.
	void countIn(AccessTally &t, bool write)
	{
		const bool on = (core_.peek(KOV_SYSREG_SCTLR_EL3) & kSctlrC) != 0;
		if (on != openOn_ || !started_)
			begin(on);
		(write ? t.writes : t.reads)++;
		t.lastFine = clock_.fine();
	}
	void begin(bool on);
	DdrCounts totals(bool on) const;
	DdrRun open() const;

	Clock &clock_;
	const Core &core_;
	bool started_ = false;
	bool openOn_ = false;
	AccessTally open_;     // reads, writes and last tick of the open run, uncached
	AccessTally openCached_;   // the same, taken by the data cache
	uint64_t openFirst_ = 0;
	DdrCounts filed_[2];   // by cache state: off, on
	DdrCounts filedCached_;
	std::vector<DdrRun> runs_;
};

class DdrWindow : public Ram {
public:
	DdrWindow(std::string name, uint64_t base, uint64_t size, DdrAccounting &accounting, Bus &bus);

	// Faults whose range lies in this window; one added while the bus
	// reaches a page directly takes effect at the next access all the same.
	void addFault(const DdrFault &fault);
	// Pages no fault touches.
	bool directPage(uint64_t offset, DirectPage &page) override;

	uint32_t read32(uint64_t offset) override;
	void write32(uint64_t offset, uint32_t value) override;
	uint64_t read64(uint64_t offset) override;
	void write64(uint64_t offset, uint64_t value) override;
	uint8_t read8(uint64_t offset) override;
	void write8(uint64_t offset, uint8_t value) override;
	uint16_t read16(uint64_t offset) override;
	void write16(uint64_t offset, uint16_t value) override;
	// A line filled or written back: eight beats of the bus, each meeting
	// the faults; not an access the core issued.
	void readLine(uint64_t offset, uint8_t *out, unsigned bytes) override;
	void writeLine(uint64_t offset, const uint8_t *in, unsigned bytes) override;
	void cachedAccess(bool write) override { accounting_.countCached(write); }
	AccessTally *cachedTally() override { return &accounting_.cachedTally(); }

	uint64_t base() const { return base_; }
	// The faults in this window that no access has brought into play.
	std::vector<const DdrFault *> unusedFaults() const;

private:
	// Accesses that a fault may concern: those overlapping any fault's range.
	bool faulty(uint64_t offset, unsigned bytes) const
	{
		return offset + bytes - 1 >= faultLo_ && offset <= faultHi_;
	}
	uint64_t slowRead(uint64_t offset, unsigned bytes);
	void slowWrite(uint64_t offset, unsigned bytes, uint64_t value);
	// The offset the memory devices see once the address faults acted.
	uint64_t decode(uint64_t offset, unsigned bytes, bool write) const;

	template <typename T> T readFast(uint64_t offset);
	template <typename T> void writeFast(uint64_t offset, T value);

	uint64_t base_;
	DdrAccounting &accounting_;
	Bus &bus_;
	std::vector<DdrFault> faults_;   // with offsets into this window
	mutable std::vector<bool> acted_;   // by fault: an access it acts on came
	uint64_t faultLo_ = UINT64_MAX, faultHi_ = 0;   // no fault: an empty range
};

} // namespace sim
