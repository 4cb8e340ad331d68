// The SoC's battery-backed real-time clock: a counter of whole seconds fed
// by a crystal (32768 Hz unless the board says otherwise) through a
// calibrated prescaler.
//
// Counting. While the oscillator runs (CTL's OSC field, bits 24-27,
// non-zero; it is on from reset) the prescaler counts crystal edges in
// CUR_TCK. A second lasts MAX_TCK + 1 edges (CALIB bits 0-15), one edge
// more in FRACTN_DATA + 1 of every 16 seconds when FRACTN_EN (bit 20) is
// set. When a second ends, CUR_TIME advances by one, INT_STS.SECS is set
// (whether masked or not) and, if CUR_TIME now equals ALRM, INT_STS.ALRM.
// A calibration written to CALIB_WR reads back at once from CALIB_RD and
// rules the seconds that begin after the write. With the oscillator
// stopped no edge counts; edges are never made up for.
//
// Setting the time. A write to SET_TIME_WR restarts the prescaler: CUR_TCK
// goes to 0 and a new second begins at the write. CUR_TIME keeps the count
// it had until that second ends (MAX_TCK + 1 crystal edges later, one
// second on a calibrated clock); then CUR_TIME takes the value written,
// without adding one, and SECS is set. The value written is therefore the
// time one second after the write, which is how the firmware uses it: it
// writes the time it sets plus one and reports the set time until it sees
// that seconds event. SET_TIME_RD reads back the last value written; it is
// battery-backed (0 on a clock never set) and the write itself leaves
// INT_STS alone.
//
// Registers: INT_STS and ADD_ERR are write-one-to-clear; INT_EN and INT_DIS
// clear and set bits of INT_MSK (reset 0x3), ADD_ERR_INT_EN and _DIS the
// bit of ADD_ERR_INT_MSK (reset 0x1); SFTY_CHK and ECO are plain scratch
// registers (reset 0); write-only registers read 0 and writes to read-only
// ones are ignored. An access to an offset with no register sets ADD_ERR
// and reads 0; with CTL.SLVERR_EN set the block refuses it (a bus fault).
//
// At board time 0 the clock holds the time and last-set value the board was
// given and a second begins. The model brings itself up to date from board
// time at every access and report.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/bus.h"
#include "core/clock.h"

namespace sim {

struct RtcWrite {
	uint64_t tick;
	bool setTime;    // SET_TIME_WR, else CALIB_WR
	uint32_t value;
	bool lost;       // the clock did not take it (fault)
};

class RealTimeClock : public Device {
public:
	static constexpr uint64_t kBase = 0xF12A0000ULL;
	static constexpr uint64_t kSize = 0x10000ULL;
	static constexpr uint32_t kDefaultCrystalHz = 32768;
	static constexpr uint32_t kDefaultCalibration = 0x7FFF;   // 32768 edges per second

	RealTimeClock(Clock &clock, uint32_t crystalHz, uint32_t time, uint32_t lastSet);

	std::string name() const override { return "real-time clock"; }
	uint32_t read32(uint64_t offset) override;
	void write32(uint64_t offset, uint32_t value) override;

	// State as of now.
	uint32_t currentTime();
	uint32_t lastSet() const { return lastSet_; }
	uint32_t calibration() const { return calib_; }
	uint32_t control() const { return ctl_; }
	uint32_t status() const { return sts_; }
	uint32_t crystalHz() const { return crystalHz_; }
	bool running() const;
	// A value written to SET_TIME_WR that CUR_TIME has not taken yet.
	bool loadPending() const { return pending_; }
	bool accessed() const { return accessed_; }
	const std::vector<RtcWrite> &writes() const { return writes_; }
	// Board times of the seconds events (each second's end that set
	// INT_STS.SECS) up to the last access or report.
	const std::vector<uint64_t> &secondsEvents() const { return secondsEvents_; }

	// Fault hooks.
	void setOscillatorDead(bool dead);       // the crystal never oscillates
	void setNoSecondsEvent(bool none) { noSecondsEvent_ = none; }
	void setIgnoresSet(bool ignores) { ignoresSet_ = ignores; }
	void setScratchStuck(bool stuck) { scratchStuck_ = stuck; }

	static constexpr uint32_t kScratchStuckValue = 0xFFFFFFFFU;

private:
	uint64_t edgesAt(uint64_t tick) const;
	uint64_t tickOfEdge(uint64_t edge) const;
	uint64_t secondLength(uint32_t index) const;
	void sync();
	void endOfSecond();
	void startSecond();
	void undefined(uint64_t offset, const char *access);

	Clock &clock_;
	uint32_t crystalHz_;
	uint64_t syncedTick_ = 0;
	uint64_t syncedEdges_ = 0;

	uint32_t cur_;
	uint32_t lastSet_;
	bool pending_ = false;
	uint32_t calib_ = kDefaultCalibration;
	uint32_t tck_ = 0;          // edges into the current second
	uint64_t secondLen_ = 0;    // edges the current second lasts
	uint32_t secondIndex_ = 0;  // position in the 16-second fraction cycle
	uint32_t alarm_ = 0;
	uint32_t sts_ = 0;
	uint32_t msk_ = 0x3;
	uint32_t addErr_ = 0;
	uint32_t addErrMsk_ = 0x1;
	uint32_t ctl_ = 0x01000000;
	uint32_t scratch_ = 0;
	uint32_t eco_ = 0;

	bool dead_ = false;
	bool noSecondsEvent_ = false;
	bool ignoresSet_ = false;
	bool scratchStuck_ = false;
	bool accessed_ = false;
	std::vector<RtcWrite> writes_;
	std::vector<uint64_t> secondsEvents_;
};

} // namespace sim
