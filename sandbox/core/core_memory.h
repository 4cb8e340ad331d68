// The core's way to the bus: every data access the core makes, with the
// memory type its translation gives, goes through here. Normal write-back
// memory goes through the data cache while SCTLR_EL3.C is set; anything
// else (Device and Non-cacheable memory, and every access while C is
// clear, which then looks nothing up in the caches) reaches the bus itself.
// Write-through memory is Non-cacheable on this core.
//
// The sandbox build has no translation tables: its accesses take the type
// start-up's tables give them (mapType: write-back for the ranges the board
// marks so, the on-chip memory and the DDR; Device elsewhere, and
// everywhere while SCTLR_EL3.M is clear). The image's core gives the type
// its own translation found.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "core/bus.h"
#include "core/cache.h"
#include "core/cache_hazards.h"
#include "core/clock.h"
#include "core/core.h"

namespace sim {

enum class MemType : uint8_t { Device, NonCacheable, WriteBack };

class CoreMemory {
public:
	CoreMemory(Clock &clock, Bus &bus, Core &core);
	CoreMemory(const CoreMemory &) = delete;
	CoreMemory &operator=(const CoreMemory &) = delete;

	// Start-up's tables map [base, base + size) as Normal write-back memory.
	void markWriteBack(uint64_t base, uint64_t size)
	{
		writeBack_.emplace_back(base, size);
		lastDevice_ = {1, 0};
	}
	MemType mapType(uint64_t addr)
	{
		if (!mmuOn_)
			return MemType::Device;
		if (addr - lastWb_.first < lastWb_.second)
			return MemType::WriteBack;
		if (addr - lastDevice_.first < lastDevice_.second)
			return MemType::Device;
		return mapTypeLong(addr);
	}

	template <typename T> T read(uint64_t pa, MemType type)
	{
		if (type == MemType::WriteBack && cacheOn_ && (pa & (sizeof(T) - 1)) == 0)
			return cachedRead<T>(pa);
		uncached();
		return busRead<T>(pa);
	}
	template <typename T> void write(uint64_t pa, T value, MemType type)
	{
		if (type == MemType::WriteBack && cacheOn_ && (pa & (sizeof(T) - 1)) == 0)
			return cachedWrite<T>(pa, value);
		uncached();
		busWrite<T>(pa, value);
	}
	// The sandbox build's accesses, typed by mapType; one that misses the
	// cache goes through the bus's port, which charges the instructions the
	// board's core runs before it in a wait (core/poll_cost.h).
	template <typename T> T portRead(uint64_t pa, CoreAccess access)
	{
		// The line the cache used last: a load and a count, as the bus's
		// direct page is (the cache holds lines only while C is set, of
		// write-back memory).
		if (cache_.inLastLine(pa) && (pa & (sizeof(T) - 1)) == 0 && !bus_.tracing() &&
		    clock_.spendQuietly(Clock::kBusAccessTicks))
			return cache_.fastRead<T>(pa, clock_.fine());
		return portReadRest<T>(pa, access);
	}
	template <typename T> void portWrite(uint64_t pa, T value, CoreAccess access)
	{
		if (cache_.inLastDirtyLine(pa) && (pa & (sizeof(T) - 1)) == 0 && !bus_.tracing() &&
		    clock_.spendQuietly(Clock::kBusAccessTicks))
			return cache_.fastWrite<T>(pa, value, clock_.fine());
		portWriteRest<T>(pa, value, access);
	}
	// Whether the port's accesses go to the bus as they are: C clear, the
	// lines it left dirty named.
	bool toBus() const { return bypass_; }

	// For a way in that reaches a memory itself (the image's on-chip
	// memory, which costs no bus time): whether the access goes to the
	// cache, and for one that does not, uncached() before it.
	bool cached(MemType type) const { return type == MemType::WriteBack && cacheOn_; }
	// While C is clear no line becomes dirty: the first access past the
	// ones left names them, and the others need not look.
	bool offUnchecked() const { return !cacheOn_ && !offChecked_; }
	void uncached()
	{
		if (offUnchecked()) {
			offChecked_ = bypass_ = true;
			if (cache_.anyDirty())
				offWithDirty();
		}
	}

	// Data cache maintenance by address (DC IVAC, CVAC, CIVAC) and by set
	// and way (DC ISW, CISW), as the core model hands it on.
	void maintain(KovCacheOp op, uint64_t operand);

	DataCache &cache() { return cache_; }
	const DataCache &cache() const { return cache_; }
	CacheHazards &hazards() { return hazards_; }
	const CacheHazards &hazards() const { return hazards_; }

private:
	void sctlrWritten();
	template <typename T> [[gnu::noinline]] T portReadRest(uint64_t pa, CoreAccess access)
	{
		if (cacheOn_ && mapType(pa) == MemType::WriteBack && (pa & (sizeof(T) - 1)) == 0)
			return cachedRead<T>(pa);
		uncached();
		return bus_.portRead<T>(pa, access);
	}
	template <typename T> [[gnu::noinline]] void portWriteRest(uint64_t pa, T value, CoreAccess access)
	{
		if (cacheOn_ && mapType(pa) == MemType::WriteBack && (pa & (sizeof(T) - 1)) == 0)
			return cachedWrite<T>(pa, value);
		uncached();
		bus_.portWrite<T>(pa, value, access);
	}
	MemType mapTypeLong(uint64_t addr);
	// SCTLR_EL3.C is clear and lines are dirty: the first access the core
	// makes past them (the disable's walk itself makes none) names each.
	void offWithDirty();
	// The access costs the bus's time, as one that reaches the DDR does.
	template <typename T> T cachedRead(uint64_t pa)
	{
		if (!clock_.spendQuietly(Clock::kBusAccessTicks))
			clock_.spend(Clock::kBusAccessTicks);
		const T v = cache_.read<T>(pa, clock_.fine());
		if (bus_.tracing())
			bus_.recordCore(pa, v, 8 * sizeof(T), false);
		return v;
	}
	template <typename T> void cachedWrite(uint64_t pa, T value)
	{
		if (!clock_.spendQuietly(Clock::kBusAccessTicks))
			clock_.spend(Clock::kBusAccessTicks);
		if (bus_.tracing())
			bus_.recordCore(pa, value, 8 * sizeof(T), true);
		cache_.write<T>(pa, value, clock_.fine());
	}
	template <typename T> T busRead(uint64_t pa)
	{
		if constexpr (sizeof(T) == 1)
			return bus_.read8(pa);
		else if constexpr (sizeof(T) == 2)
			return bus_.read16(pa);
		else if constexpr (sizeof(T) == 4)
			return bus_.read32(pa);
		else
			return bus_.read64(pa);
	}
	template <typename T> void busWrite(uint64_t pa, T value)
	{
		if constexpr (sizeof(T) == 1)
			bus_.write8(pa, value);
		else if constexpr (sizeof(T) == 2)
			bus_.write16(pa, value);
		else if constexpr (sizeof(T) == 4)
			bus_.write32(pa, value);
		else
			bus_.write64(pa, value);
	}

	Clock &clock_;
	Bus &bus_;
	Core &core_;
	CacheHazards hazards_;
	DataCache cache_;
	std::vector<std::pair<uint64_t, uint64_t>> writeBack_;
	std::pair<uint64_t, uint64_t> lastWb_{1, 0};       // the range mapType found last,
	std::pair<uint64_t, uint64_t> lastDevice_{1, 0};   // and the gap between ranges
	bool mmuOn_ = false, cacheOn_ = false;
	bool offChecked_ = false;   // since C was last cleared
	bool bypass_ = false;       // C clear and checked: the port goes to the bus
};

} // namespace sim
