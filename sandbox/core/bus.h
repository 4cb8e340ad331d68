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
#include "core/sim_types.h"

namespace sim {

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

protected:
	[[noreturn]] void refuse(uint64_t offset, const std::string &why) const;
};

// Zero-filled memory whose pages appear when touched (large regions are
// reserved address space, not allocated memory).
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
	uint8_t *data() { return data_; }
	uint64_t size() const { return size_; }

protected:
	// The bytes at offset as a little-endian value of T's width.
	template <typename T> T load(uint64_t offset) const
	{
		T v;
		std::memcpy(&v, data_ + offset, sizeof v);
		return v;
	}
	template <typename T> void store(uint64_t offset, T value) { std::memcpy(data_ + offset, &value, sizeof value); }

private:
	std::string name_;
	uint64_t size_;
	uint8_t *data_;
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

	uint32_t read32(uint64_t addr);
	void write32(uint64_t addr, uint32_t value);
	uint64_t read64(uint64_t addr);
	void write64(uint64_t addr, uint64_t value);
	uint8_t read8(uint64_t addr);
	void write8(uint64_t addr, uint8_t value);
	uint16_t read16(uint64_t addr);
	void write16(uint64_t addr, uint16_t value);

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

	// Records accesses to [lo, hi] from now on; tests read the log.
	void trace(uint64_t lo, uint64_t hi);
	const std::vector<BusAccess> &traceLog() const { return log_; }
	void clearTrace() { log_.clear(); }

	[[noreturn]] static void fault(const char *access, uint64_t addr, const std::string &why);

	Device *deviceAt(uint64_t addr);

private:
	struct Region {
		uint64_t base;
		uint64_t size;
		Device *dev;
		Ram *ram;
	};
	Region *find(uint64_t addr);
	// The region holding [addr, addr + bytes), naturally aligned, or a
	// bus fault naming the access.
	Region *claim(const char *access, uint64_t addr, uint64_t bytes);
	template <typename T> T readAs(const char *access, uint64_t addr, T (Device::*read)(uint64_t));
	template <typename T>
	void writeAs(const char *access, uint64_t addr, T value, void (Device::*write)(uint64_t, T));
	void record(uint64_t addr, uint64_t value, int bits, bool write);

	Clock &clock_;
	std::vector<Region> regions_;
	std::vector<std::unique_ptr<Ram>> rams_;
	std::vector<std::pair<uint64_t, uint64_t>> shown_;   // base, length
	Region *last_ = nullptr;
	bool tracing_ = false;
	uint64_t traceLo_ = 0, traceHi_ = 0;
	std::vector<BusAccess> log_;
};

} // namespace sim
