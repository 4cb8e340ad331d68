// What the image core's rooms share while a run goes on: the engine, the
// instruction count and the translation block being executed, the
// exception an access raised, the stop of the run, and the EL3 registers
// the board's core model does not keep.
//
// The engine stops at the end of a translation block: once an access of
// the block has faulted or the run has ended, the block's later
// instructions reach nothing of the board (over()).
#pragma once

#include <cstdint>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "core/clock.h"
#include "core/runner.h"
#include "image/a64_system.h"
#include "image/engine.h"
#include "image/poll_meter.h"

namespace sim {

class RunControl;

// An exception the core takes: its class and syndrome, FAR (aborts), the
// return address, and what it was for the run's messages.
struct Exception {
	unsigned ec;
	uint32_t iss;
	uint64_t far;
	uint64_t elr;
	std::string what;
};

class RunState {
public:
	explicit RunState(Engine &engine) : engine_(engine)
	{
	}

	Engine &engine() const { return engine_; }

	bool over() const { return pending_.has_value() || stop_.has_value() || held_; }
	// The run ends with stop once the current block is done.
	void end(const RunStop &stop)
	{
		if (!stop_)
			stop_ = stop;
		engine_.stop();
	}
	// An access of the current block faulted: its other accesses do
	// nothing, and the exception is taken once the engine stops.
	void abortAccess(const Exception &e)
	{
		if (!pending_)
			pending_ = e;
		engine_.stop();
	}
	// A debugger's watchpoint stopped the core before an access of the
	// current block: its later accesses do nothing until run control has
	// taken the core back to that instruction (release).
	void hold()
	{
		held_ = true;
		engine_.stop();
	}
	void release() { held_ = false; }
	// A failure of the simulator itself inside a hook: thrown again once
	// the engine has returned.
	void keepError()
	{
		if (!error_)
			error_ = std::current_exception();
		engine_.stop();
	}
	// A hook's work with the board: nothing may be thrown through the
	// engine, so a stop ends the run and anything else is kept.
	template <typename F> void guarded(F &&work)
	{
		try {
			work();
		} catch (const RunStop &stop) {
			end(stop);
		} catch (...) {
			keepError();
		}
	}
	// The counter ticks the instructions make up: a model's event or the
	// board-time limit may fall due there. Out of line, so that the block
	// hook stays a leaf without a stack frame.
	__attribute__((noinline, cold)) void tick(Clock &clock)
	{
		inBlockTick = true;
		guarded([&] { clock.spendInstructionTicks(); });
		inBlockTick = false;
	}
	// The events falling due now run from the block hook, before any
	// instruction of the block (where a debugger may stop the core).
	bool inBlockTick = false;
	const std::optional<RunStop> &stopped() const { return stop_; }
	std::optional<Exception> takePending()
	{
		std::optional<Exception> e;
		e.swap(pending_);
		return e;
	}
	void rethrowError() const
	{
		if (error_)
			std::rethrow_exception(error_);
	}

	// The translation block being executed, as the block hook saw it start,
	// and the instructions run up to its end.
	uint64_t block = 0;
	uint64_t blockInsns = 0;
	uint64_t insns = 0;

	// SCTLR_EL3, CPTR_EL3 or the TLB changed: the engine's protections and
	// hooks are made again before the next instruction (from resume on,
	// when set); refill: the TLB is emptied and walked again first.
	bool sync = true;
	bool refill = true;
	std::optional<uint64_t> resume;

	// The EL3 registers of the image that the core model has no place for.
	uint64_t own(ImageReg r) const { return own_[static_cast<int>(r)]; }
	void setOwn(ImageReg r, uint64_t v) { own_[static_cast<int>(r)] = v; }

	// The debugger's room, while one is attached (--gdb): told of every
	// exception taken.
	RunControl *control = nullptr;

	// The instructions before each board access, measured when asked for
	// (with every turn of every wait made: the skips are off).
	std::unique_ptr<PollMeter> meter = PollMeter::fromEnvironment();
	bool skipWaits = std::getenv("BOARDTEST_IMAGE_NO_SKIP") == nullptr && !meter;
	// An access by the instruction at pc of the current block.
	void meterAt(CoreAccess access, uint64_t where, uint64_t pc)
	{
		meter->access(access, where, insns - blockInsns + (pc - block) / 4 + 1);
	}

private:
	Engine &engine_;
	std::optional<Exception> pending_;
	std::optional<RunStop> stop_;
	std::exception_ptr error_;
	bool held_ = false;
	uint64_t own_[5] = {};
};

} // namespace sim
