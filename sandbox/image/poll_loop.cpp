#include "image/poll_loop.h"

#include "image/poll_counter.h"

#include <algorithm>

namespace sim {

namespace {

uint64_t bits(uint32_t w, unsigned hi, unsigned lo)
{
	return (w >> lo) & ((1ULL << (hi - lo + 1)) - 1);
}

int64_t signedField(uint32_t w, unsigned hi, unsigned lo)
{
	const unsigned width = hi - lo + 1;
	const uint64_t v = bits(w, hi, lo);
	return static_cast<int64_t>(v << (64 - width)) >> (64 - width);
}

uint64_t ones(unsigned n)
{
	return n >= 64 ? ~0ULL : (1ULL << n) - 1;
}

uint64_t rotateRight(uint64_t v, unsigned r, unsigned width)
{
	r %= width;
	if (r == 0)
		return v & ones(width);
	return ((v >> r) | (v << (width - r))) & ones(width);
}

uint64_t shifted(uint64_t v, unsigned type, unsigned amount, bool sf)
{
	const unsigned width = sf ? 64 : 32;
	v &= ones(width);
	switch (type) {
	case 0: return (v << amount) & ones(width);
	case 1: return v >> amount;
	case 2: {
		const int64_t s = sf ? static_cast<int64_t>(v) : static_cast<int64_t>(static_cast<int32_t>(v));
		return static_cast<uint64_t>(s >> amount) & ones(width);
	}
	default: return rotateRight(v, amount, width);
	}
}

uint64_t readX(const LoopRegs &r, unsigned n)
{
	return n == 31 ? 0 : r.x[n];
}

void writeX(LoopRegs &r, unsigned n, uint64_t v, bool sf)
{
	if (n != 31)
		r.x[n] = sf ? v : static_cast<uint32_t>(v);
}

constexpr uint32_t kN = 1U << 31, kZ = 1U << 30, kC = 1U << 29, kV = 1U << 28;

uint32_t nz(uint64_t result, bool sf)
{
	const uint64_t msb = sf ? result >> 63 : (result >> 31) & 1;
	return (msb != 0 ? kN : 0) | (result == 0 ? kZ : 0);
}

} // namespace

bool decodeLogicalImmediate(bool sf, unsigned n, unsigned immr, unsigned imms, uint64_t &out)
{
	if (!sf && n != 0)
		return false;
	const unsigned combined = (n << 6) | (~imms & 0x3F);
	if (combined == 0)
		return false;
	const unsigned len = 31 - static_cast<unsigned>(__builtin_clz(combined));
	if (len < 1)
		return false;
	const unsigned levels = static_cast<unsigned>(ones(len));
	if ((imms & levels) == levels)
		return false;
	const unsigned s = imms & levels, r = immr & levels;
	const unsigned esize = 1U << len;
	uint64_t elem = rotateRight(ones(s + 1), r, esize);
	const unsigned width = sf ? 64 : 32;
	uint64_t v = 0;
	for (unsigned i = 0; i < width; i += esize)
		v |= elem << i;
	out = v & ones(width);
	return true;
}

LoopInsn decodeLoopInsn(uint32_t w)
{
	LoopInsn i;
	const bool sf = (w >> 31) != 0;
	i.sf = sf;
	i.rd = static_cast<uint8_t>(bits(w, 4, 0));
	i.rn = static_cast<uint8_t>(bits(w, 9, 5));
	i.rm = static_cast<uint8_t>(bits(w, 20, 16));
	if ((w & 0xBFC00000U) == 0xB9400000U) {
		// LDR Wt/Xt, [Xn, #imm12 << size]. Through SP: a stack access.
		i.bytes = (w >> 30) == 3 ? 8 : 4;
		i.imm = bits(w, 21, 10) * i.bytes;
		if (i.rn != 31)
			i.op = LoopInsn::Load;
	} else if ((w & 0xBFE00C00U) == 0xB8600800U) {
		// LDR Wt/Xt, [Xn, Rm{, extend {#size}}]
		i.bytes = (w >> 30) == 3 ? 8 : 4;
		i.option = static_cast<uint8_t>(bits(w, 15, 13));
		i.shift = bits(w, 12, 12) != 0 ? (i.bytes == 8 ? 3 : 2) : 0;
		i.useRm = true;
		if (i.rn != 31 && (i.option & 2) != 0)
			i.op = LoopInsn::Load;
	} else if ((w & 0x1F800000U) == 0x11000000U) {
		// ADD/SUB(S) immediate: Rn is SP at 31, and so is Rd but for the
		// flag-setting forms.
		i.sub = bits(w, 30, 30) != 0;
		i.setFlags = bits(w, 29, 29) != 0;
		i.imm = bits(w, 21, 10) << (bits(w, 22, 22) != 0 ? 12 : 0);
		if (i.rn != 31 && (i.setFlags || i.rd != 31))
			i.op = LoopInsn::AddSub;
	} else if ((w & 0x1F200000U) == 0x0B000000U) {
		// ADD/SUB(S) shifted register.
		i.sub = bits(w, 30, 30) != 0;
		i.setFlags = bits(w, 29, 29) != 0;
		i.useRm = true;
		i.shiftType = static_cast<uint8_t>(bits(w, 23, 22));
		i.shift = static_cast<uint8_t>(bits(w, 15, 10));
		if (i.shiftType != 3 && (sf || i.shift < 32))
			i.op = LoopInsn::AddSub;
	} else if ((w & 0x1F800000U) == 0x12000000U) {
		// Logical immediate: Rd is SP at 31 but for ANDS.
		const unsigned opc = static_cast<unsigned>(bits(w, 30, 29));
		i.logic = opc == 1 ? LoopInsn::Orr : opc == 2 ? LoopInsn::Eor : LoopInsn::And;
		i.setFlags = opc == 3;
		if (decodeLogicalImmediate(sf, static_cast<unsigned>(bits(w, 22, 22)), static_cast<unsigned>(bits(w, 21, 16)),
					   static_cast<unsigned>(bits(w, 15, 10)), i.imm) &&
		    (i.setFlags || i.rd != 31))
			i.op = LoopInsn::Logic;
	} else if ((w & 0x1F000000U) == 0x0A000000U) {
		// Logical shifted register.
		const unsigned opc = static_cast<unsigned>(bits(w, 30, 29));
		i.logic = opc == 1 ? LoopInsn::Orr : opc == 2 ? LoopInsn::Eor : LoopInsn::And;
		i.setFlags = opc == 3;
		i.invert = bits(w, 21, 21) != 0;
		i.useRm = true;
		i.shiftType = static_cast<uint8_t>(bits(w, 23, 22));
		i.shift = static_cast<uint8_t>(bits(w, 15, 10));
		if (sf || i.shift < 32)
			i.op = LoopInsn::Logic;
	} else if ((w & 0x1F800000U) == 0x12800000U) {
		// MOVN/MOVZ/MOVK.
		const unsigned opc = static_cast<unsigned>(bits(w, 30, 29));
		const unsigned hw = static_cast<unsigned>(bits(w, 22, 21));
		i.move = opc == 0 ? LoopInsn::Movn : opc == 2 ? LoopInsn::Movz : LoopInsn::Movk;
		i.shift = static_cast<uint8_t>(hw * 16);
		i.imm = bits(w, 20, 5);
		if (opc != 1 && (sf || hw < 2))
			i.op = LoopInsn::MoveWide;
	} else if ((w & 0xFC000000U) == 0x14000000U) {
		i.op = LoopInsn::Branch;
		i.offset = signedField(w, 25, 0) * 4;
	} else if ((w & 0xFF000010U) == 0x54000000U) {
		i.op = LoopInsn::BranchCond;
		i.cond = static_cast<uint8_t>(bits(w, 3, 0));
		i.offset = signedField(w, 23, 5) * 4;
	} else if ((w & 0x7E000000U) == 0x34000000U) {
		i.op = LoopInsn::CompareBranch;
		i.nonZero = bits(w, 24, 24) != 0;
		i.offset = signedField(w, 23, 5) * 4;
	} else if ((w & 0x7E000000U) == 0x36000000U) {
		i.op = LoopInsn::TestBranch;
		i.nonZero = bits(w, 24, 24) != 0;
		i.bit = static_cast<uint8_t>((bits(w, 31, 31) << 5) | bits(w, 23, 19));
		i.offset = signedField(w, 18, 5) * 4;
	}
	return i;
}

bool conditionHolds(unsigned cond, uint32_t nzcv)
{
	const bool n = (nzcv & kN) != 0, z = (nzcv & kZ) != 0, c = (nzcv & kC) != 0, v = (nzcv & kV) != 0;
	bool r;
	switch (cond >> 1) {
	case 0: r = z; break;             // EQ
	case 1: r = c; break;             // CS
	case 2: r = n; break;             // MI
	case 3: r = v; break;             // VS
	case 4: r = c && !z; break;       // HI
	case 5: r = n == v; break;        // GE
	case 6: r = n == v && !z; break;  // GT
	default: r = true; break;         // AL
	}
	// The odd conditions are the even ones' inverse, but 0b1111 (also always).
	return (cond & 1) != 0 && cond != 0xF ? !r : r;
}

uint64_t addSub(uint64_t a, uint64_t b, bool sub, bool sf, uint32_t &nzcv)
{
	const unsigned width = sf ? 64 : 32;
	a &= ones(width);
	b &= ones(width);
	uint64_t carry = 0;
	if (sub) {
		b = ~b & ones(width);
		carry = 1;
	}
	uint64_t result;
	if (sf) {
		const unsigned __int128 sum = static_cast<unsigned __int128>(a) + b + carry;
		result = static_cast<uint64_t>(sum);
		nzcv = nz(result, true) | ((sum >> 64) != 0 ? kC : 0) | ((((a ^ result) & (b ^ result)) >> 63) != 0 ? kV : 0);
	} else {
		const uint64_t sum = a + b + carry;
		result = sum & 0xFFFFFFFFULL;
		nzcv = nz(result, false) | ((sum >> 32) != 0 ? kC : 0) | ((((a ^ result) & (b ^ result)) >> 31) & 1 ? kV : 0);
	}
	return result;
}

uint64_t secondOperand(const LoopInsn &ins, const LoopRegs &r)
{
	return ins.useRm ? shifted(readX(r, ins.rm), ins.shiftType, ins.shift, ins.sf) : ins.imm;
}

Step stepLoopInsn(const LoopInsn &ins, uint64_t pc, LoopRegs &r, uint64_t &next, uint64_t &addr)
{
	next = pc + 4;
	const bool sf = ins.sf;
	const unsigned width = sf ? 64 : 32;
	switch (ins.op) {
	case LoopInsn::Load: {
		uint64_t offset = ins.imm;
		if (ins.useRm) {
			uint64_t idx = readX(r, ins.rm);
			switch (ins.option) {
			case 2: idx = static_cast<uint32_t>(idx); break;
			case 6: idx = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(idx))); break;
			default: break;   // LSL (UXTX), SXTX
			}
			offset = idx << ins.shift;
		}
		addr = r.x[ins.rn] + offset;
		return Step::Load;
	}
	case LoopInsn::AddSub: {
		uint32_t flags;
		const uint64_t result = addSub(readX(r, ins.rn), secondOperand(ins, r), ins.sub, sf, flags);
		if (ins.setFlags)
			r.nzcv = flags;
		writeX(r, ins.rd, result, sf);
		return Step::Done;
	}
	case LoopInsn::Logic: {
		const uint64_t a = readX(r, ins.rn) & ones(width);
		uint64_t b = secondOperand(ins, r);
		if (ins.invert)
			b = ~b & ones(width);
		const uint64_t result = ins.logic == LoopInsn::Orr ? a | b : ins.logic == LoopInsn::Eor ? a ^ b : a & b;
		if (ins.setFlags)
			r.nzcv = nz(result, sf);
		writeX(r, ins.rd, result, sf);
		return Step::Done;
	}
	case LoopInsn::MoveWide: {
		const uint64_t part = ins.imm << ins.shift;
		uint64_t v;
		if (ins.move == LoopInsn::Movz)
			v = part;
		else if (ins.move == LoopInsn::Movn)
			v = ~part;
		else
			v = (readX(r, ins.rd) & ~(0xFFFFULL << ins.shift)) | part;
		writeX(r, ins.rd, v, sf);
		return Step::Done;
	}
	case LoopInsn::Branch:
		next = pc + static_cast<uint64_t>(ins.offset);
		return Step::Done;
	case LoopInsn::BranchCond:
		if (conditionHolds(ins.cond, r.nzcv))
			next = pc + static_cast<uint64_t>(ins.offset);
		return Step::Done;
	case LoopInsn::CompareBranch: {
		const bool zero = (readX(r, ins.rd) & ones(width)) == 0;
		if (zero != ins.nonZero)
			next = pc + static_cast<uint64_t>(ins.offset);
		return Step::Done;
	}
	case LoopInsn::TestBranch: {
		const bool set = ((readX(r, ins.rd) >> ins.bit) & 1) != 0;
		if (set == ins.nonZero)
			next = pc + static_cast<uint64_t>(ins.offset);
		return Step::Done;
	}
	default:
		return Step::Refused;
	}
}

void loaded(const LoopInsn &ins, LoopRegs &r, uint64_t value)
{
	writeX(r, ins.rd, value, ins.bytes == 8);
}

namespace {

struct LoopSearch {
	const std::function<bool(uint64_t, uint32_t &)> &word;
	PollLoopCode &code;
	std::vector<std::pair<uint64_t, LoopInsn>> path;
	unsigned visits = 0;

	// Every path on from pc, depth instructions made so far.
	void from(uint64_t pc, unsigned depth)
	{
		if (pc == code.loadPc) {
			code.ok = true;
			for (const auto &step : path)
				if (code.at(step.first) == nullptr)
					code.insns.push_back(step);
			return;
		}
		// Bounded in length and in the work of following every branch.
		if (depth >= kMaxPollLoopInsns || ++visits > 4096)
			return;
		for (const auto &step : path)
			if (step.first == pc)
				return;   // an inner loop without the load: not a turn
		uint32_t w;
		if (!word(pc, w))
			return;
		const LoopInsn ins = decodeLoopInsn(w);
		if (ins.op == LoopInsn::Unsupported || ins.op == LoopInsn::Load)
			return;
		path.push_back({pc, ins});
		const uint64_t target = pc + static_cast<uint64_t>(ins.offset);
		switch (ins.op) {
		case LoopInsn::Branch:
			from(target, depth + 1);
			break;
		case LoopInsn::BranchCond:
			from(target, depth + 1);
			if (ins.cond < 0xE)
				from(pc + 4, depth + 1);
			break;
		case LoopInsn::CompareBranch: case LoopInsn::TestBranch:
			from(target, depth + 1);
			from(pc + 4, depth + 1);
			break;
		default:
			from(pc + 4, depth + 1);
			break;
		}
		path.pop_back();
	}
};

} // namespace

PollLoopCode findPollLoop(uint64_t loadPc, const std::function<bool(uint64_t pc, uint32_t &word)> &word)
{
	PollLoopCode code;
	code.loadPc = loadPc;
	uint32_t w;
	if (!word(loadPc, w))
		return code;
	const LoopInsn load = decodeLoopInsn(w);
	if (load.op != LoopInsn::Load)
		return code;
	LoopSearch search{word, code, {}, 0};
	search.from(loadPc + 4, 1);
	if (code.ok)
		code.insns.push_back({loadPc, load});
	return code;
}

bool stepPollTurn(const PollPathStep *path, unsigned length, uint64_t loadAddr, uint64_t value, LoopRegs &r)
{
	for (unsigned k = 0; k < length; k++) {
		const PollPathStep &s = path[k];
		uint64_t next, addr = 0;
		if (stepLoopInsn(*s.ins, s.pc, r, next, addr) == Step::Load) {
			if (addr != loadAddr)
				return false;
			loaded(*s.ins, r, value);
		}
		if (next != s.next)
			return false;
	}
	return true;
}

PollTurns runPollTurns(const PollLoopCode &code, uint64_t start, uint64_t loadAddr, unsigned loadBytes,
		       uint64_t value, const PollBudget &budget, LoopRegs &r, bool oneStep)
{
	PollTurns out;
	if (!code.ok)
		return out;
	PollPathStep path[kMaxPollLoopInsns];
	unsigned length = 0;
	// The first turn, found by following the loop's code; the others must
	// take the same path.
	LoopRegs t = r;
	uint64_t pc = start;
	bool loadSeen = false;
	do {
		const LoopInsn *ins = code.at(pc);
		if (ins == nullptr || length == kMaxPollLoopInsns)
			return out;
		uint64_t next, addr = 0;
		const Step s = stepLoopInsn(*ins, pc, t, next, addr);
		if (s == Step::Refused)
			return out;
		if (s == Step::Load) {
			if (loadSeen || pc != code.loadPc || addr != loadAddr || ins->bytes != loadBytes)
				return out;
			loadSeen = true;
			loaded(*ins, t, value);
		}
		path[length++] = {ins, pc, next};
		pc = next;
	} while (pc != start);
	if (!loadSeen)
		return out;
	// The most turns that end within the span: each costs its read's ticks
	// and its instructions, the remainder carried.
	auto fits = [&](uint64_t turns) {
		return turns * budget.busTicks + (budget.tickInsns + turns * length) / budget.insnsPerTick <= budget.span;
	};
	const uint64_t perTurn = budget.busTicks * budget.insnsPerTick + length;   // in instructions' time
	const uint64_t span = std::min<uint64_t>(budget.span, 1ULL << 48);
	uint64_t most = std::min<uint64_t>(budget.maxTurns, span * budget.insnsPerTick / perTurn + 1);
	while (most > 0 && !fits(most))
		most--;
	if (most == 0)
		return out;
	uint64_t made = 1;
	// A loop whose turns differ only by counters: the rest in one step.
	if (oneStep && most > made) {
		uint64_t more = 0;
		const CounterTurns c = counterTurns(path, length, loadAddr, value, most - made, t, more);
		if (c == CounterTurns::Solved) {
			r = t;
			out.turns = made + more;
			out.insns = out.turns * length;
			out.way = PollWay::InOneStep;
			return out;
		}
		if (c == CounterTurns::CheckFailed)
			out.way = PollWay::CheckFailed;
	}
	// The others on a copy, kept every so many turns: a turn that leaves
	// the path is made again from the last copy to the turn before it.
	LoopRegs kept = t;
	uint64_t keptAt = 1;
	while (made < most) {
		if (!stepPollTurn(path, length, loadAddr, value, t)) {
			// Turns keptAt + 1 .. made took the path: made again from the copy.
			t = kept;
			for (uint64_t n = keptAt; n < made; n++)
				stepPollTurn(path, length, loadAddr, value, t);
			break;
		}
		if (++made - keptAt == 4096) {
			kept = t;
			keptAt = made;
		}
	}
	r = t;
	out.turns = made;
	out.insns = made * length;
	return out;
}

} // namespace sim
