// An address range where nothing answers, for a device that a fault takes
// off the board: every access is the bus fault of an address no device
// claims, word for word, and the range remembers that one was tried, so
// the fault can tell whether the run ever came to it.
#pragma once

#include <string>

#include "core/bus.h"

namespace sim {

class Vacant : public Device {
public:
	// what: the device that is missing; base: where this range is mapped.
	Vacant(std::string what, uint64_t base) : what_(std::move(what)), base_(base) {}

	std::string name() const override { return what_ + " (absent)"; }
	uint32_t read32(uint64_t offset) override { nothing("32-bit read", offset); }
	void write32(uint64_t offset, uint32_t) override { nothing("32-bit write", offset); }
	uint64_t read64(uint64_t offset) override { nothing("64-bit read", offset); }
	void write64(uint64_t offset, uint64_t) override { nothing("64-bit write", offset); }
	uint8_t read8(uint64_t offset) override { nothing("8-bit read", offset); }
	void write8(uint64_t offset, uint8_t) override { nothing("8-bit write", offset); }
	uint16_t read16(uint64_t offset) override { nothing("16-bit read", offset); }
	void write16(uint64_t offset, uint16_t) override { nothing("16-bit write", offset); }

	bool tried() const { return tried_; }

private:
	[[noreturn]] void nothing(const char *access, uint64_t offset);

	std::string what_;
	uint64_t base_;
	bool tried_ = false;
};

} // namespace sim
