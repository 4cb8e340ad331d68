// A64 system instructions as the image's core meets them: MRS, MSR
// (register) and SYS, decoded from the instruction word, and the system
// registers of this firmware by their encoding (op0, op1, CRn, CRm, op2).
#pragma once

#include <cstdint>
#include <string>

#include "kov_sysreg.h"

namespace sim {

struct SysEncoding {
	unsigned op0, op1, crn, crm, op2;
	bool operator==(const SysEncoding &o) const
	{
		return op0 == o.op0 && op1 == o.op1 && crn == o.crn && crm == o.crm && op2 == o.op2;
	}
};

// A decoded MRS, MSR (register) or SYS/SYSL.
struct SysInstruction {
	SysEncoding enc;
	unsigned rt;
	bool read;   // MRS or SYSL
};

// True when word is MRS, MSR (register) or SYS/SYSL (op0 1 to 3).
bool decodeSystem(uint32_t word, SysInstruction &out);

// Registers the image reaches that the core model does not keep in its
// register file: they live with the instruction-level core.
enum class ImageReg { None, Ttbr0El3, TcrEl3, MairEl3, FarEl3 };

// What an encoding names: a register of the core model, one of the image
// core's own, or a maintenance operation (op0 1): a cache's, or a TLB
// invalidation that only the image core's TLB acts on.
struct SysTarget {
	enum Kind { Unknown, CoreReg, OwnReg, CacheOp, Tlbi } kind = Unknown;
	KovSysReg reg = KOV_SYSREG_COUNT;
	ImageReg own = ImageReg::None;
	KovCacheOp op = KOV_CACHEOP_COUNT;
	bool tlbAll = false;   // Tlbi: every entry (ALLE3IS), else one address's (Xt = VA[55:12])
};
// The debug channel's data register is one encoding: DBGDTRRX_EL0 when
// read, DBGDTRTX_EL0 when written.
SysTarget sysTarget(const SysEncoding &enc, bool read);

// "MSR ICC_PMR_EL1" or "MRS S3_1_C15_C2_0" for messages.
std::string sysName(const SysInstruction &ins);

// Branch to itself ("b ."): where this firmware parks the core.
inline bool isBranchToSelf(uint32_t word)
{
	return word == 0x14000000U;
}

// A branch of any kind (B, BL, B.cond, CBZ/CBNZ, TBZ/TBNZ, BR, BLR, RET,
// ERET) or an exception-generating instruction: where a block ends.
bool isBranch(uint32_t word);

// Whether the instruction may leave SP other than it found it modulo 16:
// SP written by ADD/SUB (immediate or extended register) other than by a
// multiple of 16 from itself, by a logical immediate, a writeback of a
// load or store through SP by such an amount, or MSR SPSel.
bool movesSpOffAlignment(uint32_t word);

// DSB, DMB or ISB, as the core model logs them; false for anything else.
bool decodeBarrier(uint32_t word, KovBarrier &kind);

// BL: its target, relative to the instruction at pc.
bool decodeBl(uint32_t word, uint64_t pc, uint64_t &target);

// An instruction of the FP/SIMD unit, which CPTR_EL3.TFP traps: the data
// processing and load/store groups with bits 27:26 set (Arm ARM C4.1), and
// MRS/MSR of FPCR and FPSR.
bool isFpSimd(uint32_t word);

// The exception-generating instructions (SVC, HVC, SMC, BRK, HLT) and
// their 16-bit immediate.
enum class Generate { None, Svc, Hvc, Smc, Brk, Hlt };
Generate decodeGenerate(uint32_t word, unsigned &imm16);

// The instructions that wait for or signal an event, and ERET (which also
// sets the event register).
enum class WaitHint { None, Wfi, Wfe, Sev, Sevl, Eret };
WaitHint decodeWaitHint(uint32_t word);

// A counted poll of one system register, as a compiler makes it:
//   L: subs wC, wC, #1 / b.eq out / mrs xR, REG / tb(n)z wR, #bit, L
// from its four words (the MRS third); false for any other shape.
struct CountedPoll {
	unsigned counter, bits;   // wC (32) or xC (64)
	unsigned rt, bit;
	bool whileSet;            // tbnz: it polls on while the bit is set
};
constexpr unsigned kCountedPollInsns = 4;
bool decodeCountedPoll(const uint32_t (&words)[kCountedPollInsns], CountedPoll &out);

// A delay's counter loop, one block that polls until the counter reaches
// a deadline held in a register:
//   loop: mrs  xV, <system register>
//         cmp  xD, xV     ; b.hi loop     (or cmp xV, xD ; b.lo loop)
// It runs on while the deadline is above the value read.
struct DeadlineLoop {
	unsigned value, deadline;
};
constexpr unsigned kDeadlineLoopInsns = 3;
bool decodeDeadlineLoop(const uint32_t (&words)[kDeadlineLoopInsns], DeadlineLoop &out);

} // namespace sim

namespace sim {

// A load or store of the general registers' or the FP registers' file, as
// far as its address goes: the base register, how the offset is formed and
// how many bytes it reaches from there.
struct MemAccess {
	enum Offset { Immediate, PostIndex, Register } offset;
	unsigned rn;        // 31: SP
	int64_t imm;        // Immediate: added to the base
	unsigned rm;        // Register: the index register
	unsigned option;    // its extend (UXTW 2, LSL 3, SXTW 6, SXTX 7)
	unsigned shift;     // and the shift applied to it
	unsigned bytes;     // bytes reached: both registers' for a pair
	unsigned element;   // the alignment Device memory asks of it: one register's
	                    // bytes, an exclusive's whole access
	bool alwaysAligned; // an exclusive or an acquire/release: element-aligned
	                    // in any memory (the Cortex-A72 has no relaxed rule for them)
};

// True for the load and store forms a firmware's C++ compiles to (unsigned
// and unscaled immediate, pre- and post-index, register offset, pairs,
// exclusives and acquire/release), false for anything else (a literal
// load has a fixed address and is never a device access).
bool decodeMemAccess(uint32_t word, MemAccess &out);

} // namespace sim
