#include "core/bus.h"

#include <sys/mman.h>

#include <algorithm>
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

void Device::refuse(uint64_t offset, const std::string &why) const
{
	throw RunStop{StopReason::BusFault, "bus fault: " + name() + " offset " + hex(offset, 4) + ": " + why};
}

Ram::Ram(std::string name, uint64_t size) : name_(std::move(name)), size_(size)
{
	void *p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
	if (p == MAP_FAILED)
		throw ConfigError("cannot reserve " + std::to_string(size) + " bytes for " + name_);
	data_ = static_cast<uint8_t *>(p);
}

Ram::~Ram()
{
	munmap(data_, size_);
}

uint8_t Ram::read8(uint64_t offset) { return load<uint8_t>(offset); }
uint16_t Ram::read16(uint64_t offset) { return load<uint16_t>(offset); }
uint32_t Ram::read32(uint64_t offset) { return load<uint32_t>(offset); }
uint64_t Ram::read64(uint64_t offset) { return load<uint64_t>(offset); }
void Ram::write8(uint64_t offset, uint8_t value) { store(offset, value); }
void Ram::write16(uint64_t offset, uint16_t value) { store(offset, value); }
void Ram::write32(uint64_t offset, uint32_t value) { store(offset, value); }
void Ram::write64(uint64_t offset, uint64_t value) { store(offset, value); }

void Bus::map(uint64_t base, uint64_t size, Device *dev)
{
	for (const Region &r : regions_) {
		if (base < r.base + r.size && r.base < base + size)
			throw ConfigError("address map: " + dev->name() + " at " + hex(base) + " overlaps " + r.dev->name());
	}
	regions_.push_back({base, size, dev, nullptr});
	std::sort(regions_.begin(), regions_.end(), [](const Region &a, const Region &b) { return a.base < b.base; });
	last_ = nullptr;
}

void Bus::mapRam(uint64_t base, std::unique_ptr<Ram> ram)
{
	Ram *r = ram.get();
	map(base, r->size(), r);
	rams_.push_back(std::move(ram));
	for (Region &reg : regions_)
		if (reg.dev == r)
			reg.ram = r;
}

Bus::Region *Bus::find(uint64_t addr)
{
	if (last_ != nullptr && addr - last_->base < last_->size)
		return last_;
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
	tracing_ = true;
	traceLo_ = lo;
	traceHi_ = hi;
}

// Inlined into every access: it is the hot path of memory tests.
[[gnu::always_inline]] inline Bus::Region *Bus::claim(const char *access, uint64_t addr, uint64_t bytes)
{
	clock_.spend(Clock::kBusAccessTicks);
	if (addr & (bytes - 1))
		fault(access, addr, "unaligned");
	Region *r = find(addr);
	if (r == nullptr || addr + bytes > r->base + r->size)
		fault(access, addr, "no device");
	return r;
}

template <typename T> T Bus::readAs(const char *access, uint64_t addr, T (Device::*read)(uint64_t))
{
	Region *r = claim(access, addr, sizeof(T));
	const T v = (r->dev->*read)(addr - r->base);
	record(addr, v, 8 * sizeof(T), false);
	return v;
}

template <typename T> void Bus::writeAs(const char *access, uint64_t addr, T value, void (Device::*write)(uint64_t, T))
{
	Region *r = claim(access, addr, sizeof(T));
	record(addr, value, 8 * sizeof(T), true);
	(r->dev->*write)(addr - r->base, value);
}

uint8_t Bus::read8(uint64_t addr) { return readAs("8-bit read", addr, &Device::read8); }
uint16_t Bus::read16(uint64_t addr) { return readAs("16-bit read", addr, &Device::read16); }
uint32_t Bus::read32(uint64_t addr) { return readAs("32-bit read", addr, &Device::read32); }
uint64_t Bus::read64(uint64_t addr) { return readAs("64-bit read", addr, &Device::read64); }
void Bus::write8(uint64_t addr, uint8_t value) { writeAs("8-bit write", addr, value, &Device::write8); }
void Bus::write16(uint64_t addr, uint16_t value) { writeAs("16-bit write", addr, value, &Device::write16); }
void Bus::write32(uint64_t addr, uint32_t value) { writeAs("32-bit write", addr, value, &Device::write32); }
void Bus::write64(uint64_t addr, uint64_t value) { writeAs("64-bit write", addr, value, &Device::write64); }

uint8_t *Bus::ramPointer(uint64_t addr, uint64_t len)
{
	Region *r = find(addr);
	if (r == nullptr || r->ram == nullptr || len > r->size - (addr - r->base))
		fault("memory access", addr, "no RAM covers " + std::to_string(len) + " bytes");
	return r->ram->data() + (addr - r->base);
}

void Bus::showFirmwareMemory(uint64_t addr, uint64_t len)
{
	shown_.erase(std::remove_if(shown_.begin(), shown_.end(),
				    [&](const std::pair<uint64_t, uint64_t> &r) {
					    return addr < r.first + r.second && r.first < addr + len;
				    }),
		     shown_.end());
	shown_.emplace_back(addr, len);
}

uint8_t *Bus::dmaPointer(const char *engine, uint64_t addr, uint64_t len)
{
	for (const auto &r : shown_)
		if (addr >= r.first && len <= r.second && addr - r.first <= r.second - len)
			return reinterpret_cast<uint8_t *>(addr);
	Region *r = find(addr);
	if (r == nullptr || r->ram == nullptr || len > r->size - (addr - r->base))
		fault(engine, addr, std::to_string(len) + " bytes neither in emulated RAM nor in memory shown to the bus");
	return r->ram->data() + (addr - r->base);
}

} // namespace sim
