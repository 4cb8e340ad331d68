/*
 * Runs the debugger's side between the engine's runs: beforeRun serves a stop that is due, turns
 * the answer into engine exits or a one-instruction count, and returns the pc to go on from. Stops
 * that arise inside a block take a longer path: the registers are saved and the block's later
 * accesses held off, and the next beforeRun restores the core and gives instructions back to the
 * count and the clock. While the core runs, a board clock event polls the socket. Requests for
 * registers and memory are answered from the engine, the core model, the run state, the TLB and
 * the bus.
 */
#include "image/run_control.h"

#include <algorithm>
#include <cstdio>

#include "image/exceptions.h"

namespace sim {

namespace {

using gdb::El3Reg;

constexpr uint64_t kOcmBase = Board::kOcmBase;
constexpr uint64_t kOcmSize = Board::kOcmSize;
constexpr uint64_t kPage = 0x1000;
// The widest watchpoint taken: a page.
constexpr uint64_t kMaxWatch = 0x1000;

// The low len bytes of v, least significant first: le(0x1234, 2) gives 0x34, 0x12. len may be 8 at
// most, as a larger one would shift v by its whole width.
std::string le(uint64_t v, unsigned len)
{
	std::string s;
	for (unsigned i = 0; i < len; i++)
		s.push_back(static_cast<char>(v >> (8 * i)));
	return s;
}

// Missing bytes count as zero and those past the eighth are ignored, so a 16-byte vector register
// does not fit; writeRegister passes its raw bytes on instead.
uint64_t fromLe(const std::string &bytes)
{
	uint64_t v = 0;
	for (size_t i = 0; i < bytes.size() && i < 8; i++)
		v |= uint64_t{static_cast<uint8_t>(bytes[i])} << (8 * i);
	return v;
}

// PSTATE's mode field as the image sees it: the engine's EL1 is its EL3.
uint64_t imageMode(uint64_t pstate)
{
	const uint64_t mode = pstate & kSpsrModeMask;
	const uint64_t el3 = mode == kModeEl1h ? kModeEl3h : mode == kModeEl1t ? kModeEl3t : mode;
	return (pstate & ~kSpsrModeMask) | el3;
}
// The way back, for a PSTATE the debugger writes: EL3h and EL3t become EL1h and EL1t, and other
// modes pass unchanged.
uint64_t engineMode(uint64_t pstate)
{
	const uint64_t mode = pstate & kSpsrModeMask;
	const uint64_t el1 = mode == kModeEl3h ? kModeEl1h : mode == kModeEl3t ? kModeEl1t : mode;
	return (pstate & ~kSpsrModeMask) | el1;
}

// Shifts the field's top bit up to bit 63, so that the arithmetic shift back copies it down:
// 0x3FFFFFF in 26 bits becomes -1. Bits above the field fall out.
int64_t signExtend(uint64_t v, unsigned bits)
{
	return static_cast<int64_t>(v << (64 - bits)) >> (64 - bits);
}

// The signal a debugger shows for an exception of class ec.
int exceptionSignal(unsigned ec)
{
	if (ec == kEcDataAbort || ec == kEcInstructionAbort)
		return gdb::kSigSegv;
	return ec == kEcUnknown ? gdb::kSigIll : gdb::kSigTrap;
}

const char kHelp[] = "monitor commands of boardtest-sim's image core:\n"
		     "  time              the board time where the core stands, and the instructions it has run\n"
		     "  board             the summary of the run so far, as boardtest-sim would print it now\n"
		     "  catch exceptions  stop at the vector of every exception the core takes, before its handler\n"
		     "  catch none        take exceptions without stopping (the default)\n"
		     "  help              this list\n";

} // namespace

RunControl::RunControl(Board &board, RunState &run, Memory &memory, Tlb &tlb, uint8_t *ocm, gdb::Server &server)
	: board_(board), run_(run), memory_(memory), tlb_(tlb), ocm_(ocm), server_(server)
{
	uc_engine *uc = run_.engine().uc();
	run_.engine().check(uc_ctl_exits_enable(uc), "exits for breakpoints");
	run_.engine().check(uc_context_alloc(uc, &context_), "a context for watchpoints");
	run_.control = this;
}

// A clock event from arm() can outlive this object. It holds its own reference to the alive flag,
// cleared first here, and looks at it before it calls onTick.
RunControl::~RunControl()
{
	*alive_ = false;
	if (watching_)
		server_.socket().unwatch();
	memory_.watch = nullptr;
	run_.control = nullptr;
	uc_context_free(context_);
}

uint64_t RunControl::beforeRun(uint64_t pc)
{
	if (detached_)
		return pc;
	const std::optional<gdb::Stop> stop = due(pc);
	if (!stop)
		return pc;
	// The watcher belongs to the running core: resume starts it, and it ends here before the
	// server serves the stop.
	if (watching_) {
		server_.socket().unwatch();
		watching_ = false;
	}
	Engine &en = run_.engine();
	// The debugger sees and moves the pc through the engine's register, so it is set to where the
	// core stands beforehand and read back afterwards.
	en.setReg(UC_ARM64_REG_PC, pc);
	const gdb::Resume how = server_.stopped(*stop, *this);
	pc = en.pc();
	resume(how, pc);
	return pc;
}

// Looks in order for the first stop of the run, a rewind asked for inside the last block, a
// finished step, and a breakpoint at pc. Only a rewind changes pc. An empty result lets the engine
// run on.
std::optional<gdb::Stop> RunControl::due(uint64_t &pc)
{
	if (!started_) {
		// The first call stops before any instruction has run, so that breakpoints can be in place
		// from the start.
		started_ = true;
		return gdb::Stop{};
	}
	if (rewind_.why != Rewind::None) {
		// Back to the instruction as it was before it ran; its block's
		// instructions from it on run again, and count then.
		const Rewind why = rewind_.why;
		rewind_.why = Rewind::None;
		Engine &en = run_.engine();
		en.check(uc_context_restore(en.uc(), context_), "restore the core where the debugger stopped it");
		en.setReg(UC_ARM64_REG_PC, rewind_.pc);
		// The count takes in a block whole, so what did not run is taken off again. A watchpoint
		// hit at the third instruction of a block of six has pc = block + 8 and gives back (24 -
		// 8) / 4 = 4, that instruction included. For a caught exception it is everything counted
		// since entry. The clock gets the same number back, which keeps time and count in step.
		const uint64_t notRun =
			why == Rewind::Caught ? run_.insns - rewind_.insns : (rewind_.blockEnd - rewind_.pc) / 4;
		run_.insns -= notRun;
		board_.clock.returnInstructions(notRun);
		// Until now over() was true and kept the held block's accesses from doing anything. This
		// has to come before the core runs again.
		run_.release();
		pc = rewind_.pc;
		gdb::Stop s;
		// With the debugger gone there is nobody to serve: the core goes on from the rewound pc,
		// and nothing run is lost.
		if (why == Rewind::Dropped) {
			server_.socket().unwatch();
			watching_ = false;
			detach();
			return std::nullopt;
		}
		if (why == Rewind::Interrupt || why == Rewind::Caught) {
			s.signal = why == Rewind::Caught ? rewind_.signal : gdb::kSigInt;
			return s;
		}
		// The core will make this same access again when it goes on. Noting its instruction and
		// address lets watchHit pass it once; otherwise each resume would stop here again.
		skipPc_ = rewind_.pc;
		skipVa_ = rewind_.va;
		s.kind = rewind_.type == 2 ? gdb::Stop::Watch : rewind_.type == 3 ? gdb::Stop::ReadWatch : gdb::Stop::AccessWatch;
		s.address = rewind_.addr;
		return s;
	}
	// Both tests are needed: an instruction that branches to itself leaves pc as it was, and only
	// the count shows that it ran.
	if (stepping_ && (run_.insns != stepInsns_ || pc != stepPc_)) {
		stepping_ = false;
		count_ = 0;
		if (!stepOver_)
			return gdb::Stop{};
		// Off the breakpoint: the continue it was for.
		stepOver_ = false;
		std::vector<uint64_t> exits;
		for (const auto &b : breaks_)
			exits.push_back(b.first);
		setExits(exits);
	}
	// A step off a breakpoint falls through to here once done, so a second breakpoint on the next
	// instruction still stops the core. A step that has not moved yet skips the check, or the
	// breakpoint it is leaving would stop it again.
	if (!stepping_) {
		const auto b = breaks_.find(pc);
		if (b != breaks_.end()) {
			gdb::Stop s;
			s.kind = b->second == 1 ? gdb::Stop::HardwareBreak : gdb::Stop::SoftwareBreak;
			return s;
		}
	}
	return std::nullopt;
}

// Sets up the engine's next run as the debugger asked. Detach, Kill and Signal return early, with
// no watcher started; the last two also end the run.
void RunControl::resume(gdb::Resume how, uint64_t pc)
{
	switch (how) {
	case gdb::Resume::Continue:
		// The breakpoint's own address is an exit, which would end the run before the instruction
		// is made. The core first steps off it with other exits, and due() puts the breakpoints
		// back afterwards.
		if (breaks_.count(pc) != 0) {
			stepping_ = stepOver_ = true;
		} else {
			std::vector<uint64_t> exits;
			for (const auto &b : breaks_)
				exits.push_back(b.first);
			setExits(exits);
			count_ = 0;
		}
		break;
	case gdb::Resume::Step:
		stepping_ = true;
		stepOver_ = false;
		break;
	case gdb::Resume::Detach:
		detach();
		return;
	case gdb::Resume::Kill:
		detach();
		run_.end({StopReason::Interrupted, "killed by the debugger"});
		return;
	case gdb::Resume::Signal:
		detach();
		run_.end({StopReason::Interrupted, "interrupted by a signal while the core was stopped for the debugger"});
		return;
	}
	if (stepping_) {
		stepPc_ = pc;
		stepInsns_ = run_.insns;
		std::vector<uint64_t> next = successors(pc);
		// An instruction that may branch to itself: run once by count,
		// for an exit at the run's start would end it at once.
		const auto self = std::find(next.begin(), next.end(), pc);
		// For a CBNZ to itself, next holds pc + 4 and pc: pc + 4 stays an exit, and the count of 1
		// stands in for pc.
		count_ = self != next.end() ? 1 : 0;
		if (self != next.end())
			next.erase(self);
		setExits(next);
	}
	server_.socket().watch();
	watching_ = true;
	// One event at most is pending: one still armed from before the stop goes on serving.
	if (!armed_)
		arm(board_.clock.now() + kTicksPerSecond / 1000);
}

void RunControl::arm(uint64_t at)
{
	armed_ = true;
	board_.clock.at(at, [this, alive = alive_] {
		if (*alive)
			onTick();
	});
}

void RunControl::onTick()
{
	armed_ = false;
	// Without a watcher the event lapses; resume arms a new one when it is needed.
	if (!watching_)
		return;
	const bool dropped = server_.socket().dropped();
	if (!dropped && !server_.socket().interruptSeen()) {
		arm(board_.clock.now() + kTicksPerSecond / 1000);
		return;
	}
	// The core stops at a block's start, before the block's instructions:
	// elsewhere (in an access, a skipped wait) it is looked at again a
	// tick later.
	if (!run_.inBlockTick || run_.over()) {
		arm(board_.clock.now() + 1);
		return;
	}
	// The block has not begun, so all of it is given back: with five instructions, blockEnd - pc
	// is 20 bytes.
	rewindHere(dropped ? Rewind::Dropped : Rewind::Interrupt, run_.block);
}

// Only notes the place and saves the registers as they are now, since the engine may still be
// inside a hook and finishes its block. Going back is left to due(), once the engine has returned.
void RunControl::rewindHere(Rewind why, uint64_t pc)
{
	rewind_.why = why;
	rewind_.pc = pc;
	rewind_.blockEnd = run_.block + 4 * run_.blockInsns;
	Engine &en = run_.engine();
	en.check(uc_context_save(en.uc(), context_), "save the core where the debugger stops it");
	run_.hold();
}

// After this beforeRun returns at once for the rest of the run and cannot undo anything, so
// whatever could still stop the core is cleared here.
void RunControl::detach()
{
	breaks_.clear();
	watches_.clear();
	memory_.watch = nullptr;
	catch_ = false;
	stepping_ = stepOver_ = false;
	count_ = 0;
	setExits({});
	detached_ = true;
	server_.socket().close();
}

void RunControl::setExits(std::vector<uint64_t> exits)
{
	std::sort(exits.begin(), exits.end());
	// An unchanged set returns early and keeps the translated code. Sorting first makes the order
	// in which callers list the addresses irrelevant.
	if (exits == exits_)
		return;
	exits_ = exits;
	Engine &en = run_.engine();
	en.check(uc_ctl_set_exits(en.uc(), exits_.data(), exits_.size()), "set the breakpoints");
	// The exits are compiled into the translated code.
	en.dropCode(kOcmBase, memory_.dataBase());
}

// Decodes the instruction at pc without running it. A conditional branch gives both ways, as its
// condition is not evaluated; an address with no code word gives none.
std::vector<uint64_t> RunControl::successors(uint64_t pc)
{
	Engine &en = run_.engine();
	uint32_t w = 0;
	if (!memory_.codeWord(pc, w))
		return {};
	const uint64_t next = pc + 4;
	// The offset counts instructions from the branch itself: 0x14000002 at 0x1000 goes to 0x1008.
	// A step over BL therefore stops inside the called function.
	if ((w & 0x7C000000U) == 0x14000000U)   // B, BL
		return {pc + static_cast<uint64_t>(signExtend(w & 0x03FFFFFFU, 26) * 4)};
	if ((w & 0xFF000010U) == 0x54000000U || (w & 0x7E000000U) == 0x34000000U)   // B.cond, CBZ, CBNZ
		return {next, pc + static_cast<uint64_t>(signExtend((w >> 5) & 0x7FFFFU, 19) * 4)};
	if ((w & 0x7E000000U) == 0x36000000U)   // TBZ, TBNZ
		return {next, pc + static_cast<uint64_t>(signExtend((w >> 5) & 0x3FFFU, 14) * 4)};
	// The register is read before the instruction runs, so BLR x30 gives the old x30, where it
	// really goes.
	if ((w & 0xFF9FFC1FU) == 0xD61F0000U)   // BR, BLR, RET
		return {en.reg(xreg((w >> 5) & 31))};
	if (w == 0xD69F03E0U)   // ERET: to ELR_EL3, which the engine's ELR_EL1 mirrors
		return {en.reg(UC_ARM64_REG_ELR_EL1)};
	return {next};
}

// Entry may be made inside a hook, with the engine going on into the
// vector until the block ends: the core is taken back to the vector.
void RunControl::caught(const Exception &e)
{
	// rewind_ has room for one stop, so a fault, an end of the run or a hold already under way
	// keeps precedence.
	if (run_.over())
		return;
	rewind_.signal = exceptionSignal(e.ec);
	// The count may still grow before the engine halts; due() gives back whatever came after this
	// value.
	rewind_.insns = run_.insns;
	rewindHere(Rewind::Caught, run_.engine().pc());
}

bool RunControl::watchHit(uint64_t va, unsigned size, bool write)
{
	for (const Watchpoint &w : watches_) {
		// Both spans are half open: an 8-byte access at 0x1000 misses a watchpoint at 0x1008 and
		// hits one at 0x1004.
		if (va >= w.addr + w.len || va + size <= w.addr)
			continue;
		if ((w.type == 2 && !write) || (w.type == 3 && write))
			continue;
		const uint64_t pc = memory_.accessPc(va);
		if (pc == skipPc_ && va == skipVa_) {
			// The access the debugger stopped before, now made.
			skipPc_ = kNoPc;
			return false;
		}
		// A hit by another access cancels the pass, so that it cannot let a later one through.
		skipPc_ = kNoPc;
		// The first watched byte touched is what the debugger is told: 0x1004 for an 8-byte access
		// at 0x1000 on a watchpoint at 0x1004. The access's own start is kept apart, for the pass
		// to compare with.
		rewind_.addr = std::max(va, w.addr);
		rewind_.va = va;
		rewind_.type = w.type;
		rewindHere(Rewind::Watch, pc);
		return true;
	}
	return false;
}

bool RunControl::readRegister(unsigned n, std::string &bytes)
{
	Engine &en = run_.engine();
	Core &c = board_.core;
	uint64_t v = 0;
	if (n < 31) {
		v = en.reg(xreg(n));
	} else if (n == gdb::kRegSp) {
		v = en.reg(UC_ARM64_REG_SP);
	} else if (n == gdb::kRegPc) {
		v = en.pc();
	} else if (n == gdb::kRegCpsr) {
		v = imageMode(en.reg(UC_ARM64_REG_PSTATE));
	} else if (n >= gdb::kRegV0 && n < gdb::kRegV0 + 32) {
		// Sixteen bytes do not fit v, so vector registers return here without going through le().
		uint8_t q[16] = {};
		uc_reg_read(en.uc(), UC_ARM64_REG_V0 + static_cast<int>(n - gdb::kRegV0), q);
		bytes.assign(reinterpret_cast<const char *>(q), sizeof q);
		return true;
	} else if (n == gdb::kRegFpsr || n == gdb::kRegFpcr) {
		v = en.reg(n == gdb::kRegFpsr ? UC_ARM64_REG_FPSR : UC_ARM64_REG_FPCR);
	} else if (n >= gdb::kRegEl3 && n < gdb::kRegCount) {
		// The image's EL3 state is not read from the engine, which runs it at EL1: it comes from
		// the core model or, for registers that has no place for, from RunState. CurrentEl is made
		// up, with level 3 in bits 3:2.
		switch (static_cast<El3Reg>(n - gdb::kRegEl3)) {
		case El3Reg::Esr: v = c.peek(KOV_SYSREG_ESR_EL3); break;
		case El3Reg::Elr: v = c.peek(KOV_SYSREG_ELR_EL3); break;
		case El3Reg::Far: v = run_.own(ImageReg::FarEl3); break;
		case El3Reg::Spsr: v = c.peek(KOV_SYSREG_SPSR_EL3); break;
		case El3Reg::Sctlr: v = c.peek(KOV_SYSREG_SCTLR_EL3); break;
		case El3Reg::Vbar: v = c.peek(KOV_SYSREG_VBAR_EL3); break;
		case El3Reg::Cptr: v = c.peek(KOV_SYSREG_CPTR_EL3); break;
		case El3Reg::Tcr: v = run_.own(ImageReg::TcrEl3); break;
		case El3Reg::Mair: v = run_.own(ImageReg::MairEl3); break;
		case El3Reg::Ttbr0: v = run_.own(ImageReg::Ttbr0El3); break;
		case El3Reg::CurrentEl: v = 3 << 2; break;
		case El3Reg::Count: return false;
		}
	} else {
		return false;
	}
	bytes = le(v, gdb::registerBytes(n));
	return true;
}

bool RunControl::writeRegister(unsigned n, const std::string &bytes)
{
	Engine &en = run_.engine();
	Core &c = board_.core;
	// An exact length is required, which also makes sure the vector write below has all the bytes
	// it reads.
	if (bytes.size() != gdb::registerBytes(n))
		return false;
	const uint64_t v = fromLe(bytes);
	if (n < 31) {
		en.setReg(xreg(n), v);
	} else if (n == gdb::kRegSp) {
		en.setReg(UC_ARM64_REG_SP, v);
	} else if (n == gdb::kRegPc) {
		en.setReg(UC_ARM64_REG_PC, v);
	} else if (n == gdb::kRegCpsr) {
		en.setReg(UC_ARM64_REG_PSTATE, engineMode(v));
	} else if (n >= gdb::kRegV0 && n < gdb::kRegV0 + 32) {
		uc_reg_write(en.uc(), UC_ARM64_REG_V0 + static_cast<int>(n - gdb::kRegV0), bytes.data());
	} else if (n == gdb::kRegFpsr || n == gdb::kRegFpcr) {
		en.setReg(n == gdb::kRegFpsr ? UC_ARM64_REG_FPSR : UC_ARM64_REG_FPCR, v);
	} else if (n >= gdb::kRegEl3 && n < gdb::kRegCount) {
		switch (static_cast<El3Reg>(n - gdb::kRegEl3)) {
		case El3Reg::Esr: c.poke(KOV_SYSREG_ESR_EL3, v); break;
		case El3Reg::Elr:
			c.poke(KOV_SYSREG_ELR_EL3, v);
			// The engine returns through its own ELR_EL1, and successors() reads it too, so the
			// model's register and this mirror must change together.
			en.setReg(UC_ARM64_REG_ELR_EL1, v);
			break;
		case El3Reg::Far: run_.setOwn(ImageReg::FarEl3, v); break;
		case El3Reg::Spsr:
			c.poke(KOV_SYSREG_SPSR_EL3, v);
			en.mirrorSpsr(v);
			break;
		case El3Reg::Vbar: c.poke(KOV_SYSREG_VBAR_EL3, v); break;
		case El3Reg::Mair: run_.setOwn(ImageReg::MairEl3, v); break;
		case El3Reg::Tcr: run_.setOwn(ImageReg::TcrEl3, v); break;
		case El3Reg::Ttbr0: run_.setOwn(ImageReg::Ttbr0El3, v); break;
		case El3Reg::Sctlr:
		case El3Reg::Cptr:
			// As the image's own MSR: the core model's watchers see it, and
			// the regime and the FP trap follow before the next instruction.
			c.write(n - gdb::kRegEl3 == static_cast<unsigned>(El3Reg::Sctlr) ? KOV_SYSREG_SCTLR_EL3 : KOV_SYSREG_CPTR_EL3, v);
			run_.sync = run_.refill = true;
			break;
		case El3Reg::CurrentEl:
		case El3Reg::Count: return false;
		}
	} else {
		return false;
	}
	return true;
}

bool RunControl::physical(uint64_t va, uint64_t &pa)
{
	pa = va;
	if (!memory_.mmuOn())
		return true;
	// What the TLB holds, never a walk: a read changes nothing.
	const Translation *t = tlb_.held(va);
	// An address with no held translation is refused even where the tables would map it.
	if (t == nullptr || t->kind != Translation::Valid)
		return false;
	pa = t->pa + (va - t->va);
	return true;
}

bool RunControl::readMemory(uint64_t addr, size_t len, std::string &bytes)
{
	bytes.clear();
	while (bytes.size() < len) {
		const uint64_t va = addr + bytes.size();
		uint64_t pa;
		if (!physical(va, pa))
			break;
		// Stops at the page's end, as the next page may lie elsewhere: 0x40 bytes from 0x1FF0 are
		// read as 0x10, then 0x30.
		uint64_t n = std::min<uint64_t>(len - bytes.size(), kPage - (va & (kPage - 1)));
		const size_t from = bytes.size();
		// One unsigned comparison checks both ends: an address below the base wraps to a huge
		// value.
		if (pa - kOcmBase < kOcmSize) {
			n = std::min(n, kOcmBase + kOcmSize - pa);
			bytes.append(reinterpret_cast<const char *>(ocm_ + (pa - kOcmBase)), n);
		} else {
			std::string got;
			if (!board_.bus.peek(pa, n, got))
				break;
			bytes += got;
		}
		// What the data caches hold there is the core's view: a dirty
		// line is newer than memory.
		for (uint64_t k = 0; k < n; k++) {
			// The cache is asked for the aligned 8-byte word, and the byte is shifted down from
			// it: the one at offset 5 is v >> 40.
			uint64_t v;
			if (board_.memory.cache().peek((pa + k) & ~7ULL, v))
				bytes[from + k] = static_cast<char>(v >> (8 * ((pa + k) & 7)));
		}
	}
	// A read cut short answers what it read; one that read nothing, an
	// error.
	return !bytes.empty() || len == 0;
}

// Each step translates its address anew, so a write may cross pages. When it returns false, the
// bytes before the refused one have already been written.
bool RunControl::writeMemory(uint64_t addr, const std::string &bytes)
{
	for (size_t i = 0; i < bytes.size();) {
		const uint64_t va = addr + i;
		uint64_t pa;
		if (!physical(va, pa))
			return false;
		if (pa - kOcmBase < kOcmSize) {
			ocm_[pa - kOcmBase] = static_cast<uint8_t>(bytes[i]);
			// readMemory lets the cache win over memory, so the cache is given the new byte too.
			board_.memory.cache().poke(pa, static_cast<uint8_t>(bytes[i]));
			// Below dataBase lies code the engine may have translated already; without this it
			// could go on running the old instruction.
			if (pa < memory_.dataBase())
				run_.engine().dropCode(pa, pa + 1);
			if (tlb_.onTables(pa))
				tlb_.tableWrite(pa);
			i++;
			continue;
		}
		// Anything else as the core would write it: whole aligned words,
		// else bytes.
		try {
			// Six bytes at an aligned address go as one word and then two single bytes, since
			// fewer than four are left.
			if ((pa & 3) == 0 && i + 4 <= bytes.size()) {
				board_.bus.write32(pa, static_cast<uint32_t>(fromLe(bytes.substr(i, 4))));
				for (unsigned k = 0; k < 4; k++)
					board_.memory.cache().poke(pa + k, static_cast<uint8_t>(bytes[i + k]));
				i += 4;
			} else {
				board_.bus.write8(pa, static_cast<uint8_t>(bytes[i]));
				board_.memory.cache().poke(pa, static_cast<uint8_t>(bytes[i]));
				i++;
			}
		} catch (const RunStop &stop) {
			// A bus fault only refuses the debugger's write. Any other stop comes from the board
			// and ends the run.
			if (stop.reason != StopReason::BusFault)
				run_.end(stop);
			return false;
		}
	}
	return true;
}

// Types 0 and 1 are breakpoints, kept one to an address; they reach the engine when resume next
// sets the exits. The others are watchpoints, kept in a list where each insertion needs its own
// removal.
bool RunControl::point(unsigned type, uint64_t addr, uint64_t len, bool insert)
{
	if (type <= 1) {
		uint32_t word;
		if (insert && !memory_.codeWord(addr, word))
			return false;   // not an instruction of the image's code
		if (insert)
			breaks_[addr] = type;
		else
			breaks_.erase(addr);
		return true;
	}
	if (insert) {
		// The code's pages are the engine's memory, reached by no callback:
		// a watchpoint there would never be seen.
		if (len == 0 || len > kMaxWatch || (addr < memory_.dataBase() && addr + len > kOcmBase))
			return false;
		watches_.push_back({addr, len, type});
	} else {
		const auto w = std::find_if(watches_.begin(), watches_.end(), [&](const Watchpoint &x) {
			return x.addr == addr && x.len == len && x.type == type;
		});
		if (w == watches_.end())
			return false;
		watches_.erase(w);
	}
	// The span the memory room checks.
	memory_.watch = watches_.empty() ? nullptr : this;
	// Worked out afresh after each change: watchpoints at 0x100 to 0x108 and 0x200 to 0x204 give
	// one span from 0x100 to 0x204, and watchHit sorts out the accesses between them.
	memory_.watchLo = ~0ULL;
	memory_.watchHi = 0;
	for (const Watchpoint &w : watches_) {
		memory_.watchLo = std::min(memory_.watchLo, w.addr);
		memory_.watchHi = std::max(memory_.watchHi, w.addr + w.len);
	}
	return true;
}

// Commands must match in full; an unknown one returns false with out untouched.
bool RunControl::monitor(const std::string &command, std::string &out)
{
	if (command == "help") {
		out = kHelp;
	} else if (command == "time") {
		char line[160];
		const uint64_t now = board_.clock.now();
		std::snprintf(line, sizeof line, "board time %.9f s (%llu ticks of the system counter); %llu instructions run\n",
			      ticksToSeconds(now), static_cast<unsigned long long>(now),
			      static_cast<unsigned long long>(run_.insns));
		out = line;
	} else if (command == "board") {
		out = server_.summary ? server_.summary() : "no summary of the run\n";
	} else if (command == "catch exceptions") {
		catch_ = true;
		out = "every exception the core takes stops it at its vector, before the handler runs\n";
	} else if (command == "catch none") {
		catch_ = false;
		out = "exceptions are taken without stopping\n";
	} else {
		return false;
	}
	return true;
}

} // namespace sim
