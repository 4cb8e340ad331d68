#include "image/poll_counter.h"

#include <algorithm>

namespace sim {

namespace {

uint64_t mask(unsigned width)
{
	return width >= 64 ? ~0ULL : (1ULL << width) - 1;
}

constexpr uint64_t kNever = ~0ULL;

// What a value is across the turns: at turn j, (v + j * step) mod 2^width,
// v its value at turn 0 (the turn analysed). Step 0: the same every turn.
struct Affine {
	uint64_t step = 0;
	unsigned width = 64;
	bool varies() const { return step != 0; }
	bool operator==(const Affine &o) const { return step == o.step && (step == 0 || width == o.width); }
};

Affine affine(uint64_t step, unsigned width)
{
	step &= mask(width);
	return step == 0 ? Affine{} : Affine{step, width};
}

// The inverse of an odd number modulo 2^64 (Newton's iteration: each
// step doubles the bits that are right, from 3).
uint64_t inverse(uint64_t odd)
{
	uint64_t x = odd;
	for (int i = 0; i < 5; i++)
		x *= 2 - odd * x;
	return x;
}

// The first turn j >= 1 at which whether (v0 + j * step) mod 2^width is
// zero differs from turn 0's, or kNever: from a value not zero, the
// solution of step * j = -v0 (mod 2^width), where 2^ctz(step) divides -v0.
uint64_t firstZero(uint64_t v0, uint64_t step, unsigned width)
{
	const uint64_t m = mask(width);
	v0 &= m;
	step &= m;
	if (step == 0)
		return kNever;   // the same every turn
	if (v0 == 0)
		return 1;   // zero now, and not at the next turn
	const unsigned t = static_cast<unsigned>(__builtin_ctzll(step));
	const uint64_t need = (0 - v0) & m;
	if ((need & mask(t)) != 0)
		return kNever;
	return ((need >> t) * inverse(step >> t)) & mask(width - t);
}

// A branch whose way depends on the turn.
struct Exit {
	enum Kind : uint8_t { Zero, Flags } kind;
	// Zero: CBZ/CBNZ's operand, or B.EQ/NE's result, at turn 0 and its step.
	uint64_t v0 = 0, step = 0;
	unsigned width = 64;
	// Flags: B.cond on an ADD/SUB whose operands are a and b at turn 0, one
	// of them stepping by ±1.
	unsigned cond = 0;
	bool sub = false;
	uint64_t a0 = 0, b0 = 0, stepA = 0, stepB = 0;

	bool condAt(uint64_t j) const
	{
		uint32_t nzcv;
		addSub(a0 + j * stepA, b0 + j * stepB, sub, width == 64, nzcv);
		return conditionHolds(cond, nzcv);
	}

	// The first turn j >= 1 whose way differs from turn 0's.
	uint64_t first() const
	{
		if (kind == Zero)
			return firstZero(v0, step, width);
		// The flags of a + b or a - b, one of them stepping by ±1, change
		// between turns j - 1 and j only where the result or the
		// stepping operand crosses 0 or 2^(width-1) (a carry or borrow,
		// a sign, an overflow) or the result enters or leaves zero. So
		// the first turn whose condition differs is one of the turns at
		// which the result is 0, ±1, 2^(width-1) - 1 or 2^(width-1), or
		// the operand 0, -1, 2^(width-1) - 1 or 2^(width-1).
		const uint64_t m = mask(width), half = 1ULL << (width - 1);
		const bool stepsA = stepA != 0;
		const uint64_t s = stepsA ? stepA : stepB;   // ±1
		const uint64_t x0 = stepsA ? a0 : b0;
		uint32_t nzcv;
		const uint64_t r0 = addSub(a0, b0, sub, width == 64, nzcv);
		const uint64_t sr = (stepsA || !sub ? s : 0 - s) & m;
		const bool now = conditionHolds(cond, nzcv);
		uint64_t best = kNever;
		auto crossing = [&](uint64_t value0, uint64_t stepValue, uint64_t target) {
			const uint64_t j = (stepValue == 1 ? target - value0 : value0 - target) & m;
			// j = 0: there now, and next a whole period on, where every
			// value is again as at turn 0.
			if (j != 0 && j < best && condAt(j) != now)
				best = j;
		};
		for (const uint64_t target : {uint64_t{0}, uint64_t{1}, m, half - 1, half})
			crossing(r0, sr, target);
		for (const uint64_t target : {uint64_t{0}, m, half - 1, half})
			crossing(x0, s, target);
		return best;
	}
};

unsigned widthOf(const LoopInsn &ins)
{
	return ins.op == LoopInsn::Load ? ins.bytes * 8 : ins.sf ? 64 : 32;
}

bool writesRd(const LoopInsn &ins)
{
	switch (ins.op) {
	case LoopInsn::Load: case LoopInsn::AddSub: case LoopInsn::Logic: case LoopInsn::MoveWide:
		return ins.rd != 31;
	default:
		return false;
	}
}

// The data flow of a turn, from the hypothesis of how each register steps
// across turns: every value the turn computes, as an Affine, the branches
// that depend on the turn as Exits. False where a value would not be
// affine in the turn or a branch's way not solved for: a logical op, a
// shift or a MOVK on a counter, a 32-bit counter read as 64 bits, a
// counter in an address or tested by TBZ/TBNZ, a B.cond other than EQ/NE
// on two counters or on one stepping by other than one, a B.cond on the
// turn before's flags where they change.
struct Flow {
	Affine reg[31];
	bool flagsSet = false;      // by this turn, so far
	bool flagsVary = false;     // the flags last set depend on the turn
	bool readLastTurns = false; // a B.cond read flags set by the turn before
	Exit flagsExit{};           // how they depend on it
	Exit exits[kMaxPollLoopInsns];
	unsigned nExits = 0;

	bool read(unsigned n, unsigned width, Affine &out) const
	{
		if (n == 31) {
			out = {};
			return true;
		}
		const Affine &a = reg[n];
		if (a.varies() && width > a.width)
			return false;   // its zero-extension wraps at 32 bits, not 64
		out = a.varies() ? affine(a.step, width) : Affine{};
		return true;
	}

	bool step(const LoopInsn &ins, const LoopRegs &u)
	{
		const unsigned width = ins.sf ? 64 : 32;
		switch (ins.op) {
		case LoopInsn::Load: {
			Affine base, index;
			if (!read(ins.rn, 64, base) || base.varies() || (ins.useRm && (!read(ins.rm, 64, index) || index.varies())))
				return false;
			if (ins.rd != 31)
				reg[ins.rd] = {};
			return true;
		}
		case LoopInsn::AddSub: {
			Affine a, b;
			if (!read(ins.rn, width, a))
				return false;
			if (ins.useRm && (!read(ins.rm, width, b) || (b.varies() && ins.shift != 0)))
				return false;
			const Affine result = affine(ins.sub ? a.step - b.step : a.step + b.step, width);
			if (ins.setFlags) {
				flagsSet = true;
				// Two counters whose difference is constant still carry and
				// overflow where either wraps.
				flagsVary = a.varies() || b.varies();
				if (flagsVary) {
					flagsExit = {};
					flagsExit.kind = Exit::Flags;
					flagsExit.width = width;
					flagsExit.sub = ins.sub;
					flagsExit.a0 = (ins.rn == 31 ? 0 : u.x[ins.rn]) & mask(width);
					flagsExit.b0 = secondOperand(ins, u) & mask(width);
					flagsExit.stepA = a.step;
					flagsExit.stepB = b.step;
				}
			}
			if (ins.rd != 31)
				reg[ins.rd] = result;
			return true;
		}
		case LoopInsn::Logic: {
			Affine a, b;
			if (!read(ins.rn, width, a) || a.varies() || (ins.useRm && (!read(ins.rm, width, b) || b.varies())))
				return false;
			if (ins.setFlags) {
				flagsSet = true;
				flagsVary = false;
			}
			if (ins.rd != 31)
				reg[ins.rd] = {};
			return true;
		}
		case LoopInsn::MoveWide: {
			Affine old;
			if (ins.move == LoopInsn::Movk && (!read(ins.rd, width, old) || old.varies()))
				return false;
			if (ins.rd != 31)
				reg[ins.rd] = {};
			return true;
		}
		case LoopInsn::Branch:
			return true;
		case LoopInsn::BranchCond:
			if (ins.cond >= 0xE)
				return true;
			if (!flagsSet) {
				readLastTurns = true;   // checked once the turn's own are known
				return true;
			}
			if (flagsVary) {
				Exit e = flagsExit;
				e.cond = ins.cond;
				if ((ins.cond >> 1) == 0) {
					// EQ, NE: whether the result is zero.
					uint32_t nzcv;
					e.kind = Exit::Zero;
					e.v0 = addSub(e.a0, e.b0, e.sub, e.width == 64, nzcv);
					e.step = (e.sub ? e.stepA - e.stepB : e.stepA + e.stepB) & mask(e.width);
				} else {
					// The crossings are found for one operand stepping by one.
					const uint64_t s = e.stepA != 0 ? e.stepA : e.stepB;
					if ((e.stepA != 0 && e.stepB != 0) || (s != 1 && s != mask(e.width)))
						return false;
				}
				exits[nExits++] = e;
			}
			return true;
		case LoopInsn::CompareBranch: {
			Affine a;
			if (!read(ins.rd, width, a))
				return false;
			if (a.varies()) {
				Exit e{};
				e.kind = Exit::Zero;
				e.v0 = (ins.rd == 31 ? 0 : u.x[ins.rd]) & mask(width);
				e.step = a.step;
				e.width = width;
				exits[nExits++] = e;
			}
			return true;
		}
		case LoopInsn::TestBranch:
			return ins.rd == 31 || !reg[ins.rd].varies();
		default:
			return false;
		}
	}
};

// The registers at the start of turn j, from those at turn 0's.
LoopRegs at(const LoopRegs &s0, const Affine (&hyp)[31], uint64_t j)
{
	LoopRegs r = s0;
	for (unsigned i = 0; i < 31; i++)
		if (hyp[i].varies())
			r.x[i] = (s0.x[i] + j * hyp[i].step) & mask(hyp[i].width);
	return r;
}

} // namespace

// The turn r starts is turn 0. It is made on the interpreter (s1 after it);
// how each register changed, with the width of its last write on the path,
// is the hypothesis: turn j starts with x = x0 + j * step (mod 2^width).
// The turn's data flow under the hypothesis must give back each register
// stepped exactly so, which proves it for every turn by induction; the
// branches that depend on the turn are then solved for the first turn
// whose way differs. The answer is checked on the interpreter: the last
// turn made takes the path and ends where the counters say, the next (if
// the budget allowed it) leaves.
CounterTurns counterTurns(const PollPathStep *path, unsigned length, uint64_t loadAddr, uint64_t value, uint64_t most,
			  LoopRegs &r, uint64_t &more)
{
	const LoopRegs s0 = r;
	LoopRegs s1 = r;
	if (most == 0 || !stepPollTurn(path, length, loadAddr, value, s1))
		return CounterTurns::Refused;
	Affine hyp[31];
	for (unsigned i = 0; i < 31; i++) {
		const uint64_t d = s1.x[i] - s0.x[i];
		if (d == 0)
			continue;
		unsigned width = 0;
		for (unsigned k = 0; k < length; k++)
			if (writesRd(*path[k].ins) && path[k].ins->rd == i)
				width = widthOf(*path[k].ins);
		if (width == 0)
			return CounterTurns::Refused;   // none: it would have kept its value
		hyp[i] = affine(d, width);
	}
	Flow flow;
	std::copy(std::begin(hyp), std::end(hyp), flow.reg);
	LoopRegs u = s0;
	for (unsigned k = 0; k < length; k++) {
		const PollPathStep &s = path[k];
		if (!flow.step(*s.ins, u))
			return CounterTurns::Refused;
		uint64_t next, addr = 0;
		if (stepLoopInsn(*s.ins, s.pc, u, next, addr) == Step::Load)
			loaded(*s.ins, u, value);
	}
	for (unsigned i = 0; i < 31; i++)
		if (!(flow.reg[i] == hyp[i]))
			return CounterTurns::Refused;
	// Flags read before the turn sets its own: the same every turn only if
	// no turn changes them.
	if (flow.readLastTurns && ((flow.flagsSet && flow.flagsVary) || s1.nzcv != s0.nzcv))
		return CounterTurns::Refused;
	uint64_t leaves = kNever;
	for (unsigned e = 0; e < flow.nExits; e++)
		leaves = std::min(leaves, flow.exits[e].first());
	// Turns 0 .. leaves - 1 take the path.
	const uint64_t n = std::min(leaves, most);
	LoopRegs last = at(s0, hyp, n - 1);
	if (!stepPollTurn(path, length, loadAddr, value, last))
		return CounterTurns::CheckFailed;
	const LoopRegs counted = at(s0, hyp, n);
	for (unsigned i = 0; i < 31; i++)
		if (last.x[i] != counted.x[i])
			return CounterTurns::CheckFailed;
	if (n < most) {
		LoopRegs next = last;
		if (stepPollTurn(path, length, loadAddr, value, next))
			return CounterTurns::CheckFailed;
	}
	r = last;
	more = n;
	return CounterTurns::Solved;
}

} // namespace sim
