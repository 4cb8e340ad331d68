#include "image/waits.h"

#include <algorithm>
#include <cstring>

#include "gic/gic_part.h"
#include "image/memory.h"

namespace sim {

// Whether the core, asleep in a wfi or wfe, is woken by an interrupt: the
// CPU interface signals one now (PSTATE's masks do not hold a wait).
bool Waits::canWake() const
{
	auto *part = board_.part<GicPart>();
	return part != nullptr && part->gic().signalsCore();
}

void Waits::hint(uint64_t addr, Mark m)
{
	switch (m) {
	case kSev: case kSevl: case kEret:
		event_ = true;
		return;
	case kWfe:
		if (event_) {
			event_ = false;   // the wait ends at once and uses the event up
			return;
		}
		[[fallthrough]];
	default:
		if (!canWake())
			run_.end({StopReason::Halted, std::string("core parked: ") + (m == kWfe ? "wfe" : "wfi") + " at " +
							      memory_.where(addr) + ", and no interrupt is pending" +
							      (m == kWfe ? " and no event can come" : "") + " that could wake it"});
	}
}

template <typename Loop, unsigned N, typename Decode>
const Loop &Waits::decodedAt(std::vector<std::pair<uint64_t, Loop>> &cache, uint64_t pc, uint64_t first, Decode decode)
{
	for (const auto &[at, loop] : cache)
		if (at == pc)
			return loop;
	Loop l;
	uint32_t words[N];
	bool code = true;
	for (unsigned i = 0; i < N; i++)
		code = code && memory_.codeWord(first + 4 * i, words[i]);
	l.ok = code && decode(words, l);
	cache.push_back({pc, l});
	return cache.back().second;
}

// The MRS of a poll loop has just read the status: the turns that would
// read the same value (before the status can change, an event or the limit
// falls due, or the count runs out) are made at once. Each costs the read's
// board time and the loop's instructions, and counts as a status read; the
// counter steps down by them; the rest of the loop runs for real.
void Waits::skipPoll(uint64_t pc, const SysInstruction &ins)
{
	const PollLoop &loop = decodedAt<PollLoop, kCountedPollInsns>(
		pollLoops_, pc, pc - 8,
		[](const uint32_t(&w)[kCountedPollInsns], PollLoop &l) { return decodeCountedPoll(w, l.poll); });
	const CountedPoll &l = loop.poll;
	if (!loop.ok || ins.rt != l.rt)
		return;
	Engine &en = run_.engine();
	const uint64_t value = en.reg(xreg(l.rt));
	if ((((value >> l.bit) & 1U) != 0) != l.whileSet)
		return;   // the loop ends here
	Clock &clock = board_.clock;
	const uint64_t steady = std::min(board_.dcc.statusSteadyUntil(), clock.quietUntil());
	uint64_t count = en.reg(xreg(l.counter));
	if (l.bits == 32)
		count &= 0xFFFFFFFFULL;
	if (steady <= clock.now() + 1 || count < 2)
		return;
	// Turns of (read, instructions) that end before steady.
	const uint64_t span = steady - clock.now() - 1;
	const uint64_t perTurn = Clock::kSysRegTicks * kInstructionsPerTick + kCountedPollInsns;   // in 1/24 ticks
	uint64_t turns = std::min<uint64_t>(count - 1, span * kInstructionsPerTick / perTurn);
	while (turns > 0 &&
	       turns * Clock::kSysRegTicks + (clock.instructionRest() + turns * kCountedPollInsns) / kInstructionsPerTick > span)
		turns--;
	if (turns == 0)
		return;
	en.setReg(xreg(l.counter), count - turns);
	board_.dcc.countStatusReads(turns);
	stats_.pollTurnsSkipped += turns;
	run_.insns += turns * kCountedPollInsns;
	const bool whole = clock.takeInstructions(turns * kCountedPollInsns);
	clock.spend(turns * Clock::kSysRegTicks);
	if (whole)
		run_.tick(clock);
}

// The MRS of a delay's counter loop has read the counter: while the
// deadline is above the value, the loop's next turns are made here, each
// its three instructions' time and a counter read as the core model makes
// it, and the MRS returns the last value read. Only turns that end before
// the clock's next event or limit are made here, so that anything falling
// due (a model's event, the limit, a signal) does so on a turn the engine
// runs; the compare and the branch then run on, for real.
uint64_t Waits::runDelay(uint64_t pc, uc_arm64_reg rt, uint64_t value)
{
	const DelayLoop &l = decodedAt<DelayLoop, kDeadlineLoopInsns>(
		delayLoops_, pc, pc,
		[](const uint32_t(&w)[kDeadlineLoopInsns], DelayLoop &d) { return decodeDeadlineLoop(w, d.loop); });
	if (!l.ok || xreg(l.loop.value) != rt)
		return value;
	const uint64_t deadline = run_.engine().reg(xreg(l.loop.deadline));
	Clock &clock = board_.clock;
	while (deadline > value) {
		const uint64_t insnTicks = (clock.instructionRest() + kDeadlineLoopInsns) / kInstructionsPerTick;
		if (clock.now() + insnTicks + clock.nextPollStep() >= clock.quietUntil())
			break;
		run_.insns += kDeadlineLoopInsns;
		if (clock.takeInstructions(kDeadlineLoopInsns))
			run_.tick(clock);
		value = board_.core.read(KOV_SYSREG_CNTPCT_EL0);
		stats_.pollTurnsSkipped++;
	}
	return value;
}

int Waits::pollOfBlock()
{
	const uint64_t off = run_.block - Board::kOcmBase;
	if (off >= Board::kOcmSize)
		return -1;
	int32_t &entry = blockPoll_[off / 4];
	if (entry != 0)
		return entry < 0 ? -1 : entry - 1;
	// The block's last access: a block is straight-line code, so an access
	// after the load would be on the loop's path (which then is none), and
	// one before it arms nothing the load's own read does not arm again.
	entry = -1;
	uint64_t loadPc = 0;
	for (uint64_t i = 0; i < run_.blockInsns; i++) {
		uint32_t word;
		MemAccess m;
		if (memory_.codeWord(run_.block + 4 * i, word) && decodeMemAccess(word, m))
			loadPc = run_.block + 4 * i;
	}
	if (loadPc == 0)
		return -1;
	size_t i = 0;
	while (i < devicePolls_.size() && devicePolls_[i].loadPc != loadPc)
		i++;
	if (i == devicePolls_.size())
		devicePolls_.push_back(findPollLoop(loadPc, [this](uint64_t pc, uint32_t &w) { return memory_.codeWord(pc, w); }));
	if (devicePolls_[i].ok)
		entry = static_cast<int32_t>(i) + 1;
	return entry < 0 ? -1 : entry - 1;
}

// While the register and the board stay as they are, the loop's next turns
// are skipped at the next block start.
void Waits::arm(uint64_t va, uint64_t pa, unsigned bits, uint64_t value)
{
	const int poll = pollOfBlock();
	if (poll < 0)
		return;
	armed_.poll = poll;
	armed_.va = va;
	armed_.pa = pa;
	armed_.value = value;
	armed_.steady = board_.bus.steadyUntil(pa, bits);
	armed_.bits = bits;
}

// The block at start is on the armed loop's path: the turns from start back
// to it that end before the steady bound are made here, each a read of the
// same value, its board time and its instructions, as the core would have
// made them (runPollTurns); the turn that would leave the loop, and the
// rest, run on the engine.
void Waits::skipDevicePoll(uint64_t start)
{
	const int poll = armed_.poll;
	armed_.poll = -1;
	// The register, and everything else of the board, stay as they are up
	// to the first tick the model or the clock names.
	Clock &clock = board_.clock;
	const uint64_t steady = std::min(armed_.steady, clock.quietUntil());
	const PollLoopCode &code = devicePolls_[static_cast<size_t>(poll)];
	if (steady <= clock.now() + 1)
		return;
	uc_engine *uc = run_.engine().uc();
	int ids[31];
	uint64_t before[31];
	void *ptrs[31];
	for (int i = 0; i < 31; i++) {
		ids[i] = xreg(static_cast<unsigned>(i));
		before[i] = 0;
		ptrs[i] = &before[i];
	}
	uc_reg_read_batch(uc, ids, ptrs, 31);
	LoopRegs r;
	std::memcpy(r.x, before, sizeof before);
	const uint32_t nzcv = static_cast<uint32_t>(run_.engine().reg(UC_ARM64_REG_NZCV));
	r.nzcv = nzcv;
	// A turn at most every 10 ticks: a board millisecond or so of them at
	// a time keeps the work of one skip small.
	const PollBudget budget{steady - clock.now() - 1, Clock::kBusAccessTicks, clock.instructionRest(), kInstructionsPerTick, 1U << 20};
	const PollTurns t = runPollTurns(code, start, armed_.va, armed_.bits / 8, armed_.value, budget, r);
	if (t.turns == 0)
		return;
	for (unsigned i = 0; i < 31; i++)
		if (r.x[i] != before[i])
			run_.engine().setReg(xreg(i), r.x[i]);
	if (r.nzcv != nzcv)
		run_.engine().setReg(UC_ARM64_REG_NZCV, r.nzcv);
	board_.bus.countSteadyReads(armed_.pa, armed_.bits, t.turns);
	stats_.deviceAccesses += t.turns;
	stats_.pollTurnsSkipped += t.turns;
	run_.insns += t.insns;
	const bool whole = clock.takeInstructions(t.insns);
	clock.spend(t.turns * Clock::kBusAccessTicks);
	if (whole)
		run_.tick(clock);
}

} // namespace sim
