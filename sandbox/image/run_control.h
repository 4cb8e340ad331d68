// Run control: a debugger's stops, steps, breakpoints and watchpoints on
// the image's core (--gdb), and what it reads and writes there. Board time
// stands still while the core is stopped: nothing runs but the debugger's
// packets, which read without touching any model.
//
//  - Breakpoints patch no byte of the image: they are the engine's exits,
//    addresses its translation ends a block before, so the core stops
//    there having counted exactly the instructions it ran, and nothing
//    costs anything elsewhere. A step is an exit at each instruction that
//    may come next (past it, its branch's target), or the vector of an
//    exception it takes.
//  - Watchpoints are checked by the memory room on the accesses that fall
//    in the span they cover. A hit stops the core before the access, as
//    the architecture's watchpoints do: the access and the block's later
//    ones reach nothing, the registers go back to what they held before
//    the instruction, and its block's instructions not run are given back
//    to the clock.
//  - With `monitor catch exceptions`, an exception the core takes stops it
//    at its vector, before the handler runs.
//  - While the core runs, the socket's watcher stops the engine on the
//    debugger's interrupt byte (SIGINT) or a dropped connection (which
//    detaches).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/board.h"
#include "image/gdb_server.h"
#include "image/memory.h"
#include "image/run_state.h"
#include "image/tlb.h"

namespace sim {

class RunControl : public gdb::Target {
public:
	RunControl(Board &board, RunState &run, Memory &memory, Tlb &tlb, uint8_t *ocm, gdb::Server &server);
	~RunControl() override;
	RunControl(const RunControl &) = delete;
	RunControl &operator=(const RunControl &) = delete;

	// Before each run of the engine from pc: the stop due there, if any,
	// served until the debugger resumes; the exits for what it asked. The
	// pc to run from (the debugger may have moved it).
	uint64_t beforeRun(uint64_t pc);
	// The instruction count for the engine's next run (0: no limit): 1 to
	// step an instruction that may branch to itself.
	uint64_t count() const { return count_; }

	// The core has just entered a vector for e.
	void exceptionTaken(const Exception &e)
	{
		if (catch_)
			caught(e);
	}
	// A data access of [va, va + size) in the watchpoints' span: true when
	// one of them stops the core before it.
	bool watchHit(uint64_t va, unsigned size, bool write);

	// gdb::Target
	bool readRegister(unsigned n, std::string &bytes) override;
	bool writeRegister(unsigned n, const std::string &bytes) override;
	bool readMemory(uint64_t addr, size_t len, std::string &bytes) override;
	bool writeMemory(uint64_t addr, const std::string &bytes) override;
	bool point(unsigned type, uint64_t addr, uint64_t len, bool insert) override;
	bool monitor(const std::string &command, std::string &out) override;

private:
	std::optional<gdb::Stop> due(uint64_t &pc);
	void caught(const Exception &e);
	// The instructions that may run after the one at pc.
	std::vector<uint64_t> successors(uint64_t pc);
	void setExits(std::vector<uint64_t> exits);
	void resume(gdb::Resume how, uint64_t pc);
	void detach();
	// The physical address of a debugger access to va, as the translation
	// the core holds gives it; false where the tables refuse it.
	bool physical(uint64_t va, uint64_t &pa);

	Board &board_;
	RunState &run_;
	Memory &memory_;
	Tlb &tlb_;
	uint8_t *ocm_;
	gdb::Server &server_;
	uc_context *context_ = nullptr;

	bool started_ = false;
	bool detached_ = false;
	bool watching_ = false;   // the socket's watcher runs
	bool catch_ = false;
	std::map<uint64_t, unsigned> breaks_;    // address, Z type (0 or 1)
	struct Watchpoint {
		uint64_t addr, len;
		unsigned type;   // 2 write, 3 read, 4 access
	};
	std::vector<Watchpoint> watches_;
	// A stop inside a block, which takes the core back to an instruction
	// as it was before it ran: a watchpoint's hit (the access's
	// instruction, the watched address it touched), the debugger's
	// interrupt or dropped connection (the block's start), whose block's
	// instructions from there on are given back; or an exception caught
	// (its vector, as entry left the core: what ran after it is undone and
	// given back).
	enum class Rewind { None, Watch, Interrupt, Dropped, Caught };
	struct {
		Rewind why = Rewind::None;
		uint64_t pc = 0, blockEnd = 0, addr = 0, va = 0;
		uint64_t insns = 0;   // Caught: the instructions counted at entry
		unsigned type = 0;
		int signal = 0;
	} rewind_;
	// Every board millisecond while the core runs: the debugger's interrupt
	// or dropped connection is looked at, and acted on at the next block
	// start.
	void arm(uint64_t at);
	void onTick();
	void rewindHere(Rewind why, uint64_t pc);
	std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
	bool armed_ = false;
	// The access a watchpoint stopped the core before (its instruction and
	// address): it goes through once when the core goes on.
	static constexpr uint64_t kNoPc = ~0ULL;
	uint64_t skipPc_ = kNoPc, skipVa_ = 0;
	// A step under way: from where, at which instruction count, and
	// whether it only steps off a breakpoint before a continue.
	bool stepping_ = false;
	bool stepOver_ = false;
	uint64_t stepPc_ = 0, stepInsns_ = 0;
	uint64_t count_ = 0;
	std::vector<uint64_t> exits_;
};

} // namespace sim
