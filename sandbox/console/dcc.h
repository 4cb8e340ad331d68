// The core's debug communications channel and the host that drains it over
// JTAG (the system controller). A character written to DBGDTRTX_EL0 sits in
// the transmit register, with TX full set in MDCCSR_EL0, until the host takes
// it; with no host the first character stays there for good.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "core/clock.h"

namespace sim {

class DebugChannel {
public:
	static constexpr uint32_t kTxFull = 1U << 29;
	static constexpr uint32_t kRxFull = 1U << 30;
	// Time the host needs to fetch one character over JTAG.
	static constexpr uint64_t kHostFetchTicks = 2000;  // ~20 us

	explicit DebugChannel(Clock &clock) : clock_(clock) {}

	void setHost(bool present) { host_ = present; }
	bool host() const { return host_; }

	uint32_t status();
	void writeTx(uint32_t value);
	uint32_t readRx();
	// The host sends a character to the core.
	void hostSend(uint8_t ch);

	const std::string &transcript() const { return transcript_; }
	uint64_t statusReads() const { return statusReads_; }
	// The first tick at which a status read could differ from the last one
	// (the host takes the character; nothing else changes it but the
	// host's sending, which is a clock event), and reads counted that a
	// poll made while nothing could change.
	uint64_t statusSteadyUntil() const
	{
		return txFull_ && host_ ? txAt_ + kHostFetchTicks : txFull_ ? UINT64_MAX : clock_.now();
	}
	void countStatusReads(uint64_t n) { statusReads_ += n; }
	uint64_t txWrites() const { return txWrites_; }
	uint64_t overruns() const { return overruns_; }
	// Called with every character the host takes.
	void onChar(std::function<void(char)> fn) { onChar_ = std::move(fn); }

private:
	void drain();

	Clock &clock_;
	bool host_ = true;
	bool txFull_ = false;
	uint8_t tx_ = 0;
	uint64_t txAt_ = 0;
	bool rxFull_ = false;
	uint8_t rx_ = 0;
	std::string transcript_;
	uint64_t statusReads_ = 0;
	uint64_t txWrites_ = 0;
	uint64_t overruns_ = 0;
	std::function<void(char)> onChar_;
};

} // namespace sim
