// A loop that polls one device register: the few A64 integer instructions
// such a loop is made of, decoded and carried out here, so that the turns
// that would read the same value can be made at once, exactly as the core
// would have made them.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace sim {

// One instruction of a poll loop. Anything else (a store, a call, a
// system or FP instruction, an access through SP) is Unsupported: a path
// that meets one is no poll loop.
struct LoopInsn {
	enum Op : uint8_t {
		Unsupported,
		Load,      // LDR Wt/Xt, immediate unsigned offset or register offset
		AddSub,    // ADD/SUB(S), immediate or shifted register; CMP, CMN
		Logic,     // AND/BIC/ORR/ORN/EOR/EON/ANDS/BICS, immediate or shifted register; TST, MOV
		MoveWide,  // MOVZ, MOVN, MOVK
		Branch,    // B
		BranchCond,// B.cond
		CompareBranch,  // CBZ, CBNZ
		TestBranch,     // TBZ, TBNZ
	};
	enum Logical : uint8_t { And, Orr, Eor };
	enum Move : uint8_t { Movn, Movz, Movk };

	Op op = Unsupported;
	bool sf = false;        // 64-bit
	bool setFlags = false;  // ADDS/SUBS/ANDS/BICS
	bool sub = false;       // SUB(S)
	bool invert = false;    // BIC/ORN/EON: the second operand inverted
	bool nonZero = false;   // CBNZ/TBNZ
	bool useRm = false;     // the second operand a shifted (or indexed) register
	uint8_t logic = And;
	uint8_t move = Movz;
	uint8_t rd = 31, rn = 31, rm = 31;   // 31: the zero register
	uint8_t shiftType = 0;  // LSL, LSR, ASR, ROR
	uint8_t shift = 0;      // amount; a load's index: the scale
	uint8_t option = 3;     // a load's index extend: UXTW 2, LSL 3, SXTW 6, SXTX 7
	uint8_t bytes = 0;      // a load's width
	uint8_t cond = 0;       // B.cond
	uint8_t bit = 0;        // TBZ/TBNZ
	uint64_t imm = 0;       // the immediate operand, decoded; a load's offset
	int64_t offset = 0;     // a branch's, from its own address
};

LoopInsn decodeLoopInsn(uint32_t word);

// The general registers X0-X30 and NZCV (in bits 31:28, as the register
// holds them).
struct LoopRegs {
	uint64_t x[31] = {};
	uint32_t nzcv = 0;
};

// Carries out ins at pc on r and says where the core goes next. A load
// only forms its address (addr): the caller reads and puts the value in
// with loaded().
enum class Step { Done, Load, Refused };
Step stepLoopInsn(const LoopInsn &ins, uint64_t pc, LoopRegs &r, uint64_t &next, uint64_t &addr);
void loaded(const LoopInsn &ins, LoopRegs &r, uint64_t value);

// ADD/SUB at 32 (sf false) or 64 bits of a and b (the second operand as
// shifted or the immediate): the result, and NZCV as ADDS/SUBS set them.
uint64_t addSub(uint64_t a, uint64_t b, bool sub, bool sf, uint32_t &nzcv);
// The second operand of an ADD/SUB or a logical instruction: Rm shifted,
// or the immediate (neither inverted nor negated).
uint64_t secondOperand(const LoopInsn &ins, const LoopRegs &r);

// Whether cond (B.cond's encoding) holds for nzcv.
bool conditionHolds(unsigned cond, uint32_t nzcv);

// Decode bitmasks of the logical immediates (Arm ARM, DecodeBitMasks):
// false for a reserved encoding.
bool decodeLogicalImmediate(bool sf, unsigned n, unsigned immr, unsigned imms, uint64_t &out);

// The code of a poll loop around the load at loadPc: every instruction on a
// path from just after the load back to it of at most kMaxPollLoopInsns
// instructions (the load counted) that meets no other load and nothing
// Unsupported. ok: there is such a path. Paths that leave are the loop's
// ways out; which one a turn takes, its registers decide.
constexpr unsigned kMaxPollLoopInsns = 32;
struct PollLoopCode {
	bool ok = false;
	uint64_t loadPc = 0;
	std::vector<std::pair<uint64_t, LoopInsn>> insns;   // by address, the load among them
	const LoopInsn *at(uint64_t pc) const
	{
		for (const auto &[a, i] : insns)
			if (a == pc)
				return &i;
		return nullptr;
	}
};
// word: the instruction word at an address of the image's code; false
// outside it.
PollLoopCode findPollLoop(uint64_t loadPc, const std::function<bool(uint64_t pc, uint32_t &word)> &word);

// The turns of a poll loop from an address start on its path while its
// load reads value at loadAddr: each turn runs from start back to start,
// through the load exactly once, in at most kMaxPollLoopInsns
// instructions. Turns are made while they fit the board time before a
// bound (each costs busTicks for its read and its instructions at
// insnsPerTick a tick, the remainder carried from tickInsns: the
// turns made end at most span ticks from now), up to maxTurns, and stop
// before one that would leave the loop or take another path. r holds the
// state after the turns made.
struct PollBudget {
	uint64_t span;        // ticks the turns may take in all
	uint64_t busTicks;    // of one read
	uint64_t tickInsns;   // instructions not yet a whole tick
	unsigned insnsPerTick;
	uint64_t maxTurns;
};
// How the turns were made: one at a time on the interpreter; in one step,
// as a counter loop (poll_counter.h); or one at a time because the one
// step's answer failed its check on the interpreter (never expected: the
// analysis would have a gap).
enum class PollWay : uint8_t { OneAtATime, InOneStep, CheckFailed };
struct PollTurns {
	uint64_t turns = 0;
	uint64_t insns = 0;   // of them all
	PollWay way = PollWay::OneAtATime;
};
// oneStep false: every turn on the interpreter, the reference the one
// step must equal.
PollTurns runPollTurns(const PollLoopCode &code, uint64_t start, uint64_t loadAddr, unsigned loadBytes,
		       uint64_t value, const PollBudget &budget, LoopRegs &r, bool oneStep = true);

// One instruction of a turn's path and where the turn goes on from it.
struct PollPathStep {
	const LoopInsn *ins;
	uint64_t pc, next;
};
// Makes one turn on r along path: false if it leaves the path (or its load
// reads elsewhere), r then part-way through the turn.
bool stepPollTurn(const PollPathStep *path, unsigned length, uint64_t loadAddr, uint64_t value, LoopRegs &r);

} // namespace sim
