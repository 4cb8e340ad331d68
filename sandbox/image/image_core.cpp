// The run loop of the image's core: the rooms put together, the block hook
// that counts the instructions' time, the hooks at the code's marked words,
// and the changes of the translation regime and the FP trap applied between
// two runs of the engine.
#include "image/image_core.h"

#include <memory>
#include <vector>

#include "image/code_marks.h"
#include "image/engine.h"
#include "image/exceptions.h"
#include "image/image_load.h"
#include "image/memory.h"
#include "image/run_control.h"
#include "image/run_state.h"
#include "image/system_instructions.h"
#include "image/tlb.h"
#include "image/waits.h"

namespace sim {

namespace {

constexpr uint64_t kNever = ~3ULL;   // an address no instruction is fetched from

class ImageCore {
public:
	ImageCore(Board &board, const ElfImage &image, ImageStats &stats, gdb::Server *debugger);
	ImageCore(const ImageCore &) = delete;
	ImageCore &operator=(const ImageCore &) = delete;

	RunOutcome run();
	uint64_t instructions() const { return run_.insns; }
	void writeMeter() const
	{
		if (run_.meter)
			run_.meter->write();
	}
	const Tlb &tlb() const { return tlb_; }

private:
	void resetCore();
	void hook();
	void sync();
	void marked(uint64_t addr, Mark m);

	static void onBlock(uc_engine *, uint64_t addr, uint32_t size, void *self);
	static void onMarked(uc_engine *, uint64_t addr, uint32_t, void *self);
	__attribute__((noinline, cold)) void blockMark(uint64_t addr, Mark m);

	Board &board_;
	const ElfImage &image_;
	uint8_t *ocm_;
	const ImageLayout layout_;
	Engine engine_;
	RunState run_{engine_};
	const CodeMarks marks_;
	Tlb tlb_;
	Memory memory_;
	Waits waits_;
	Exceptions exceptions_;
	SystemInstructions system_;
	std::unique_ptr<RunControl> control_;   // with a debugger only
	std::optional<int> mainResult_;   // main returned this; the exit sequence runs
};

ImageCore::ImageCore(Board &board, const ElfImage &image, ImageStats &stats, gdb::Server *debugger)
	: board_(board), image_(image), ocm_(ocmBytes(board)), layout_(loadImage(ocm_, image)), marks_(image),
	  tlb_(board, ocm_), memory_(board, run_, stats, image, ocm_, layout_, tlb_, waits_),
	  waits_(board, run_, stats, memory_), exceptions_(board, run_, stats, image, memory_),
	  system_(board, run_, memory_, tlb_, exceptions_, waits_, marks_)
{
	stats.stackBase = layout_.stackLo;
	stats.stackSize = layout_.stackHi - layout_.stackLo;
	memory_.map();
	resetCore();
	hook();
	if (debugger != nullptr)
		control_ = std::make_unique<RunControl>(board_, run_, memory_, tlb_, ocm_, *debugger);
}

void ImageCore::resetCore()
{
	// The core model starts as start-up leaves it in the sandbox build; the
	// image starts from reset and sets it up itself.
	Core &c = board_.core;
	c.poke(KOV_SYSREG_SCTLR_EL3, 0x30C50830ULL);   // MMU and caches off, RES1 bits
	for (KovSysReg r : {KOV_SYSREG_SCR_EL3, KOV_SYSREG_CPTR_EL3, KOV_SYSREG_VBAR_EL3, KOV_SYSREG_CPUACTLR_EL1,
			    KOV_SYSREG_CPUECTLR_EL1, KOV_SYSREG_CNTFRQ_EL0, KOV_SYSREG_ESR_EL3, KOV_SYSREG_ELR_EL3,
			    KOV_SYSREG_SPSR_EL3, KOV_SYSREG_PMCR_EL0})
		c.poke(r, 0);
	c.poke(KOV_SYSREG_DAIF, kDaifMask);
	c.clearLog();
}

void ImageCore::hook()
{
	engine_.hook(UC_HOOK_BLOCK, reinterpret_cast<void *>(onBlock), this, 1, 0, "block hook");
	// Barriers, waits, events and ordered accesses are seen by a hook on
	// their own address each, in program order, which costs nothing
	// anywhere else.
	for (uint64_t va = Board::kOcmBase; va < Board::kOcmBase + Board::kOcmSize; va += 4)
		if (CodeMarks::hooked(marks_.at(va)))
			engine_.hook(UC_HOOK_CODE, reinterpret_cast<void *>(onMarked), this, va, va, "barrier hook");
	system_.hook();
}

// The engine's protections, hooks and the FP trap's hook as SCTLR_EL3,
// CPTR_EL3 and the TLB have them now. Translated code is dropped, for the
// hooks are compiled into it.
void ImageCore::sync()
{
	run_.sync = false;
	const uint64_t sctlr = board_.core.peek(KOV_SYSREG_SCTLR_EL3);
	if (run_.refill) {
		run_.refill = false;
		std::string why;
		if ((sctlr & kSctlrM) == 0) {
			tlb_.clear();
		} else if (!tlb_.fill(run_.own(ImageReg::Ttbr0El3), run_.own(ImageReg::TcrEl3), run_.own(ImageReg::MairEl3),
				      why)) {
			run_.end({StopReason::Halted, "core halted: SCTLR_EL3.M set with " + why});
			return;
		}
	}
	if (!memory_.sync(sctlr))
		return;
	system_.syncFpTrap();
	// Only the image's code is ever translated. (A flush of the whole
	// translation buffer would have the engine touch all of it.)
	engine_.dropCode(Board::kOcmBase, memory_.dataBase());
}

RunOutcome ImageCore::run()
{
	uint64_t pc = image_.entry();
	for (;;) {
		if (run_.sync)
			sync();
		if (run_.stopped())
			break;
		if (control_ != nullptr) {
			// Where the debugger stops the core; what it changed there
			// applies before the core goes on.
			pc = control_->beforeRun(pc);
			if (run_.sync || run_.stopped())
				continue;
		}
		memory_.startRun();
		const uc_err err = uc_emu_start(engine_.uc(), pc, kNever, 0, control_ != nullptr ? control_->count() : 0);
		run_.rethrowError();
		if (run_.stopped())
			break;
		if (std::optional<Exception> e = run_.takePending()) {
			exceptions_.take(*e);
		} else if (err != UC_ERR_OK && !run_.resume) {
			return {StopReason::Halted, std::string("the instruction-set emulator stopped: ") + uc_strerror(err) +
							    " in the block at " + exceptions_.where(run_.block),
				0};
		}
		pc = run_.resume.value_or(engine_.pc());
		run_.resume.reset();
	}
	const RunStop &stop = *run_.stopped();
	return {stop.reason, stop.message, stop.reason == StopReason::MainReturned ? mainResult_.value_or(0) : 0};
}

// Every translation block as it starts: its instructions' time, where the
// core parks or main returns (each of them starts a block), whether the
// block reaches memory through SP, and a device poll armed by the block
// before.
void ImageCore::onBlock(uc_engine *, uint64_t addr, uint32_t size, void *self)
{
	auto *s = static_cast<ImageCore *>(self);
	RunState &run = s->run_;
	run.block = addr;
	run.blockInsns = size / 4;
	run.insns += size / 4;
	if (s->board_.clock.takeInstructions(size / 4))
		run.tick(s->board_.clock);
	const CodeMarks::BlockStart b = s->marks_.blockAt(addr);
	if (CodeMarks::startsBlock(b.mark))
		s->blockMark(addr, b.mark);
	s->memory_.blockStarts(b.spAccess, b.spMoves);
	if (s->waits_.armed() && !run.over())
		s->waits_.skipDevicePoll(addr);
}

void ImageCore::blockMark(uint64_t addr, Mark m)
{
	if (m == kMainReturn || m == kMainReturnHalt) {
		// The exit sequence runs on to its final self-branch (which may be
		// the return address itself).
		mainResult_ = static_cast<int>(static_cast<int32_t>(engine_.reg(UC_ARM64_REG_X0)));
		if (m == kMainReturn)
			return;
	}
	if (mainResult_)
		run_.end({StopReason::MainReturned, "main returned " + std::to_string(*mainResult_)});
	else
		run_.end({StopReason::Halted, "core halted in " + image_.functionAt(addr) +
						      (exceptions_.last().empty() ? "" : " after taking a " + exceptions_.last())});
}

void ImageCore::onMarked(uc_engine *, uint64_t addr, uint32_t, void *self)
{
	auto *s = static_cast<ImageCore *>(self);
	if (s->run_.over())
		return;
	const Mark m = s->marks_.at(addr);
	if (m == kOrdered) {
		Exception e;
		if (s->memory_.orderedFault(addr, e))
			s->exceptions_.take(e);
		return;
	}
	if (m >= kWfi) {
		s->waits_.hint(addr, m);
		return;
	}
	s->run_.guarded([&] { s->board_.core.barrier(static_cast<KovBarrier>(m - kBarrierDsbSy)); });
}

} // namespace

RunOutcome runImage(const ElfImage &image, ImageStats &stats, gdb::Server *debugger)
{
	Board &board = Board::current();
	ImageCore core(board, image, stats, debugger);
	RunOutcome out = core.run();
	core.writeMeter();
	stats.instructions = core.instructions();
	stats.dccStatusReads = board.dcc.statusReads();
	stats.tlbHazards = core.tlb().hazards();
	stats.firstTlbHazard = core.tlb().firstHazard();
	ImageLayout layout;
	layout.stackLo = stats.stackBase;
	layout.stackHi = stats.stackBase + stats.stackSize;
	// The stack as the core sees it: lines the data cache holds over it.
	std::vector<uint8_t> ocm(ocmBytes(board), ocmBytes(board) + Board::kOcmSize);
	board.memory.cache().overlay(Board::kOcmBase, ocm.data(), ocm.size());
	stats.deepestStack = deepestStack(ocm.data(), layout);
	return out;
}

} // namespace sim
