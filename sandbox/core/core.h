// The emulated Cortex-A72 core at EL3 as the firmware sees it after start-up:
// its system registers, the generic-timer counter, the debug channel, the
// cache geometry and a log of barriers and maintenance operations.
#pragma once

#include <array>
#include <functional>
#include <cstdint>
#include <string>
#include <vector>

#include "core/clock.h"
#include "console/dcc.h"
#include "kov_sysreg.h"

namespace sim {

class SystemCounter;

// One entry of the core's ordered log: a system-register write, a barrier
// or a cache or TLB maintenance operation, with the board time it was made.
struct CoreOp {
	enum Kind { SysRegWrite, Barrier, Maintenance };
	uint64_t tick;
	Kind kind;
	int what;          // KovSysReg, KovBarrier or KovCacheOp
	uint64_t value;    // the value written, or the operation's operand

	bool operator==(const CoreOp &o) const
	{
		return kind == o.kind && what == o.what && value == o.value;   // tick not compared
	}
};

class Core {
public:
	Core(Clock &clock, DebugChannel &dcc);

	void attachCounter(SystemCounter *counter) { counter_ = counter; }

	uint64_t read(KovSysReg reg);
	void write(KovSysReg reg, uint64_t value);
	void barrier(KovBarrier kind);
	void cacheOp(KovCacheOp op, uint64_t operand);

	// A board part that models a system register (the interrupt
	// controller's CPU interface, say) takes its reads and writes; the
	// writes it takes are still logged. Either function may be empty; one
	// may stop the run (throw RunStop) for an access the core would not
	// execute.
	struct SysRegHandler {
		std::function<uint64_t()> read;
		std::function<void(uint64_t)> write;
	};
	void handle(KovSysReg reg, SysRegHandler handler) { handlers_[reg] = std::move(handler); }
	// A board part that depends on a register's value is told after each
	// write of it that reaches the register, by the firmware or by poke().
	void watch(KovSysReg reg, std::function<void()> onWrite) { watchers_.emplace_back(reg, std::move(onWrite)); }

	// The data caches carry out the data cache maintenance (DC ...).
	void onCacheOp(std::function<void(KovCacheOp, uint64_t)> carry) { cacheOps_ = std::move(carry); }

	// Direct access for tests and scenario set-up, without time cost.
	uint64_t peek(KovSysReg reg) const { return regs_[reg]; }
	void poke(KovSysReg reg, uint64_t value)
	{
		regs_[reg] = value;
		written(reg);
	}

	// Every system-register write (but the debug channel's data register,
	// which carries console text), barrier and maintenance operation, in
	// program order.
	const std::vector<CoreOp> &log() const { return log_; }
	void clearLog() { log_.clear(); }
	uint64_t counterReads() const { return counterReads_; }
	// Tests: the first CNTPCT_EL0 value returned after markCounter(), and
	// the last two values returned, older first.
	void markCounter() { marked_ = true; }
	uint64_t firstCountAfterMark() const { return firstAfterMark_; }
	uint64_t previousCount() const { return prevCount_; }
	uint64_t lastCount() const { return lastCount_; }

	static const char *regName(KovSysReg reg);

private:
	void written(KovSysReg reg)
	{
		for (const auto &w : watchers_)
			if (w.first == reg)
				w.second();
	}

	Clock &clock_;
	DebugChannel &dcc_;
	SystemCounter *counter_ = nullptr;
	std::array<uint64_t, KOV_SYSREG_COUNT> regs_{};
	std::array<SysRegHandler, KOV_SYSREG_COUNT> handlers_{};
	std::vector<std::pair<KovSysReg, std::function<void()>>> watchers_;
	std::vector<CoreOp> log_;
	std::function<void(KovCacheOp, uint64_t)> cacheOps_;
	uint64_t counterReads_ = 0;
	uint64_t prevCount_ = 0, lastCount_ = 0;
	bool marked_ = false;
	uint64_t firstAfterMark_ = 0;
};

} // namespace sim
