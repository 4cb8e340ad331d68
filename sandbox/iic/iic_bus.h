// An I2C bus with its targets, as the controller's shift logic meets it:
// a start (or repeated start) with an address that a target acknowledges
// or not, data bytes each acknowledged by the receiver, and a stop. Every
// transaction is logged for tests and the run's report.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/clock.h"

namespace sim {

// A device on the bus. The bus calls it only while it is addressed.
class IicTarget {
public:
	virtual ~IicTarget() = default;
	virtual std::string name() const = 0;
	// Addressed after a start; true = acknowledge.
	virtual bool addressed(bool read) = 0;
	// A byte from the master; true = acknowledge.
	virtual bool write(uint8_t byte) = 0;
	// The next byte for the master.
	virtual uint8_t read() = 0;
	// Stop condition, or a repeated start that addresses someone else.
	virtual void stop() {}
};

struct IicTransaction {
	uint64_t tick = 0;          // board time of the start condition
	uint16_t address = 0;
	bool tenBit = false;
	bool read = false;
	bool acked = false;         // the address was acknowledged
	bool dataNacked = false;    // a written byte was not acknowledged
	std::vector<uint8_t> bytes; // data bytes moved
};

class IicBus {
public:
	explicit IicBus(Clock &clock) : clock_(clock) {}

	// reachable (e.g. a multiplexer channel) decides whether the target is
	// connected at the moment it is addressed.
	void attach(uint16_t address, IicTarget *target, std::function<bool()> reachable = nullptr);

	// Master side.
	bool start(uint16_t address, bool tenBit, bool read);
	bool write(uint8_t byte);
	uint8_t read();
	void stop();

	// Fault: a device holds SDA low from the end of the first transaction on,
	// so the bus never becomes free again.
	void stickAfterFirstTransaction(bool on) { stickAfterFirst_ = on; }
	bool heldLow() const { return stuck_; }

	const std::vector<IicTransaction> &log() const { return log_; }
	void clearLog() { log_.clear(); }

private:
	struct Attached {
		uint16_t address;
		IicTarget *target;
		std::function<bool()> reachable;
	};

	Clock &clock_;
	std::vector<Attached> targets_;
	IicTarget *current_ = nullptr;
	bool open_ = false;
	bool stickAfterFirst_ = false;
	bool stuck_ = false;
	std::vector<IicTransaction> log_;
};

} // namespace sim
