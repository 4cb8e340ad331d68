/*
 * Sorts A64 instruction words by masks and compares, keeping no state between calls. A system
 * instruction goes through two steps: decodeSystem splits the word into its encoding fields, and
 * sysTarget looks that encoding up in the constant tables; sysName repeats the lookup to make a
 * message text. The loop recognisers and isFpSimd build on decodeSystem too, while the remaining
 * decoders test the word's bits themselves. Out parameters may already have been written when a
 * function returns false, so they count only after true.
 */
#include "image/a64_system.h"

#include "core/core.h"

namespace sim {

namespace {

struct Named {
	SysEncoding enc;
	KovSysReg reg;
};

// Every register of the core model by its encoding (Arm ARM, C5.3).
const Named kCoreRegs[] = {
	{{2, 3, 0, 1, 0}, KOV_SYSREG_MDCCSR_EL0},
	{{3, 3, 14, 0, 1}, KOV_SYSREG_CNTPCT_EL0},
	{{3, 3, 14, 0, 0}, KOV_SYSREG_CNTFRQ_EL0},
	{{3, 0, 0, 0, 5}, KOV_SYSREG_MPIDR_EL1},
	{{3, 0, 0, 0, 0}, KOV_SYSREG_MIDR_EL1},
	{{3, 0, 4, 2, 2}, KOV_SYSREG_CURRENTEL},
	{{3, 6, 1, 0, 0}, KOV_SYSREG_SCTLR_EL3},
	{{3, 6, 1, 1, 2}, KOV_SYSREG_CPTR_EL3},
	{{3, 6, 1, 1, 0}, KOV_SYSREG_SCR_EL3},
	{{3, 6, 5, 2, 0}, KOV_SYSREG_ESR_EL3},
	{{3, 6, 4, 0, 1}, KOV_SYSREG_ELR_EL3},
	{{3, 6, 4, 0, 0}, KOV_SYSREG_SPSR_EL3},
	{{3, 6, 12, 0, 0}, KOV_SYSREG_VBAR_EL3},
	{{3, 3, 4, 2, 1}, KOV_SYSREG_DAIF},
	{{3, 1, 0, 0, 1}, KOV_SYSREG_CLIDR_EL1},
	{{3, 2, 0, 0, 0}, KOV_SYSREG_CSSELR_EL1},
	{{3, 1, 0, 0, 0}, KOV_SYSREG_CCSIDR_EL1},
	{{3, 1, 15, 2, 0}, KOV_SYSREG_CPUACTLR_EL1},
	{{3, 1, 15, 2, 1}, KOV_SYSREG_CPUECTLR_EL1},
	{{3, 3, 9, 12, 0}, KOV_SYSREG_PMCR_EL0},
	{{3, 6, 12, 12, 5}, KOV_SYSREG_ICC_SRE_EL3},
	{{3, 0, 12, 12, 5}, KOV_SYSREG_ICC_SRE_EL1},
	{{3, 0, 4, 6, 0}, KOV_SYSREG_ICC_PMR_EL1},
	{{3, 0, 12, 12, 6}, KOV_SYSREG_ICC_IGRPEN0_EL1},
	{{3, 6, 12, 12, 7}, KOV_SYSREG_ICC_IGRPEN1_EL3},
	{{3, 0, 12, 8, 0}, KOV_SYSREG_ICC_IAR0_EL1},
	{{3, 0, 12, 8, 1}, KOV_SYSREG_ICC_EOIR0_EL1},
	{{3, 0, 12, 11, 7}, KOV_SYSREG_ICC_SGI0R_EL1},
};

const SysEncoding kDccData{2, 3, 0, 5, 0};

struct Own {
	SysEncoding enc;
	ImageReg reg;
	const char *name;
};
const Own kOwnRegs[] = {
	{{3, 6, 2, 0, 0}, ImageReg::Ttbr0El3, "TTBR0_EL3"},
	{{3, 6, 2, 0, 2}, ImageReg::TcrEl3, "TCR_EL3"},
	{{3, 6, 10, 2, 0}, ImageReg::MairEl3, "MAIR_EL3"},
	{{3, 6, 6, 0, 0}, ImageReg::FarEl3, "FAR_EL3"},
};

// sysName finds the name by op and not by encoding, so an operation must stand in the table once.
struct Op {
	SysEncoding enc;
	KovCacheOp op;
	const char *name;
};
const Op kOps[] = {
	{{1, 0, 7, 14, 2}, KOV_CACHEOP_DC_CISW, "DC CISW"},
	{{1, 0, 7, 6, 2}, KOV_CACHEOP_DC_ISW, "DC ISW"},
	{{1, 3, 7, 14, 1}, KOV_CACHEOP_DC_CIVAC, "DC CIVAC"},
	{{1, 0, 7, 6, 1}, KOV_CACHEOP_DC_IVAC, "DC IVAC"},
	{{1, 3, 7, 10, 1}, KOV_CACHEOP_DC_CVAC, "DC CVAC"},
	{{1, 3, 7, 5, 1}, KOV_CACHEOP_IC_IVAU, "IC IVAU"},
	{{1, 0, 7, 5, 0}, KOV_CACHEOP_IC_IALLU, "IC IALLU"},
	{{1, 6, 8, 7, 0}, KOV_CACHEOP_TLBI_ALLE3, "TLBI ALLE3"},
};

// The other TLB invalidations valid at EL3 (the outer-shareable forms are
// later than the Cortex-A72's architecture): the image core's TLB alone
// acts on them.
struct TlbOp {
	SysEncoding enc;
	bool all;
	const char *name;
};
const TlbOp kTlbOps[] = {
	{{1, 6, 8, 3, 0}, true, "TLBI ALLE3IS"},
	{{1, 6, 8, 7, 1}, false, "TLBI VAE3"},
	{{1, 6, 8, 3, 1}, false, "TLBI VAE3IS"},
	{{1, 6, 8, 7, 5}, false, "TLBI VALE3"},
	{{1, 6, 8, 3, 5}, false, "TLBI VALE3IS"},
};

} // namespace

// For example 0xD5384240 gives enc {3, 0, 4, 2, 2}, rt 0 and read true, which sysTarget finds as
// CurrentEL.
bool decodeSystem(uint32_t word, SysInstruction &out)
{
	// 1101 0101 00 L op0(2) op1(3) CRn(4) CRm(4) op2(3) Rt(5)
	if ((word & 0xFFC00000U) != 0xD5000000U)
		return false;
	out.enc = {(word >> 19) & 3U, (word >> 16) & 7U, (word >> 12) & 15U, (word >> 8) & 15U, (word >> 5) & 7U};
	out.rt = word & 31U;
	out.read = ((word >> 21) & 1U) != 0;
	// op0 0 is where the architecture puts barriers, hints and MSR (immediate), which name no
	// register; they are refused here, though out is filled by then.
	return out.enc.op0 != 0;
}

SysTarget sysTarget(const SysEncoding &enc, bool read)
{
	SysTarget t;
	// Tested before the tables because the direction picks the register, which a table entry
	// cannot express.
	if (enc == kDccData) {
		t.kind = SysTarget::CoreReg;
		t.reg = read ? KOV_SYSREG_DBGDTRRX_EL0 : KOV_SYSREG_DBGDTRTX_EL0;
		return t;
	}
	for (const Named &n : kCoreRegs)
		if (n.enc == enc) {
			t.kind = SysTarget::CoreReg;
			t.reg = n.reg;
			return t;
		}
	for (const Own &o : kOwnRegs)
		if (o.enc == enc) {
			t.kind = SysTarget::OwnReg;
			t.own = o.reg;
			return t;
		}
	for (const Op &o : kOps)
		if (o.enc == enc) {
			t.kind = SysTarget::CacheOp;
			t.op = o.op;
			return t;
		}
	// Only the write form counts for these, so a SYSL with the same encoding stays Unknown; the
	// cache operations above match in either direction.
	for (const TlbOp &o : kTlbOps)
		if (o.enc == enc && !read) {
			t.kind = SysTarget::Tlbi;
			t.tlbAll = o.all;
			return t;
		}
	return t;
}

std::string sysName(const SysInstruction &ins)
{
	const SysTarget t = sysTarget(ins.enc, ins.read);
	if (t.kind == SysTarget::CacheOp)
		for (const Op &o : kOps)
			if (o.op == t.op)
				return o.name;
	for (const TlbOp &o : kTlbOps)
		if (t.kind == SysTarget::Tlbi && o.enc == ins.enc)
			return o.name;
	std::string reg;
	if (t.kind == SysTarget::CoreReg)
		reg = t.reg == KOV_SYSREG_CURRENTEL ? "CurrentEL" : Core::regName(t.reg);
	for (const Own &o : kOwnRegs)
		if (t.kind == SysTarget::OwnReg && o.reg == t.own)
			reg = o.name;
	// No table knows the encoding, so it is spelt out: {3, 1, 11, 0, 2} becomes S3_1_C11_C0_2, and
	// with op0 1 the S is left off, as in SYS 1_0_C7_C8_0.
	if (reg.empty()) {
		const SysEncoding &e = ins.enc;
		reg = (e.op0 == 1 ? "" : "S") + std::to_string(e.op0) + "_" + std::to_string(e.op1) + "_C" +
		      std::to_string(e.crn) + "_C" + std::to_string(e.crm) + "_" + std::to_string(e.op2);
	}
	return (ins.enc.op0 == 1 ? (ins.read ? "SYSL " : "SYS ") : (ins.read ? "MRS " : "MSR ")) + reg;
}

bool decodeBarrier(uint32_t word, KovBarrier &kind)
{
	// 1101 0101 0000 0011 0011 CRm op2 11111
	if ((word & 0xFFFFF01FU) != 0xD503301FU)
		return false;
	// 0xD5033BBF has CRm 11 and op2 5, a DMB ISH. Narrower options, such as DSB ISHST with CRm 10,
	// return false.
	const unsigned crm = (word >> 8) & 15U, op2 = (word >> 5) & 7U;
	switch (op2) {
	case 4: // DSB
		if (crm == 15)
			kind = KOV_BARRIER_DSB_SY;
		else if (crm == 11)
			kind = KOV_BARRIER_DSB_ISH;
		else
			return false;
		return true;
	case 5: // DMB
		kind = KOV_BARRIER_DMB_ISH;
		return crm == 11;
	case 6: // ISB
		kind = KOV_BARRIER_ISB;
		return true;
	default:
		return false;
	}
}

bool decodeBl(uint32_t word, uint64_t pc, uint64_t &target)
{
	if ((word & 0xFC000000U) != 0x94000000U)
		return false;
	// imm26 counts words and bit 25 is its sign: 0x97FFFFFF holds 0x3FFFFFF, which becomes -1, so
	// the target is pc - 4. The unsigned addition wraps round to the right address for a backward
	// branch.
	int64_t imm = static_cast<int64_t>(word & 0x03FFFFFFU);
	if (imm & 0x02000000)
		imm -= 0x04000000;
	target = pc + static_cast<uint64_t>(imm * 4);
	return true;
}

} // namespace sim

namespace sim {

bool isFpSimd(uint32_t word)
{
	if ((word & 0x0C000000U) == 0x0C000000U)
		return true;
	// MRS and MSR of FPCR (op2 0) and FPSR (op2 1) have bit 27 clear, so the test above misses
	// them.
	SysInstruction ins;
	return decodeSystem(word, ins) && ins.enc.op0 == 3 && ins.enc.op1 == 3 && ins.enc.crn == 4 && ins.enc.crm == 4 &&
	       ins.enc.op2 <= 1;
}

Generate decodeGenerate(uint32_t word, unsigned &imm16)
{
	imm16 = (word >> 5) & 0xFFFF;
	switch (word & 0xFFE0001FU) {
	case 0xD4000001U: return Generate::Svc;
	case 0xD4000002U: return Generate::Hvc;
	case 0xD4000003U: return Generate::Smc;
	case 0xD4200000U: return Generate::Brk;
	case 0xD4400000U: return Generate::Hlt;
	default: return Generate::None;
	}
}

WaitHint decodeWaitHint(uint32_t word)
{
	switch (word) {
	case 0xD503207FU: return WaitHint::Wfi;
	case 0xD503205FU: return WaitHint::Wfe;
	case 0xD503209FU: return WaitHint::Sev;
	case 0xD50320BFU: return WaitHint::Sevl;
	case 0xD69F03E0U: return WaitHint::Eret;
	default: return WaitHint::None;
	}
}

bool decodeCountedPoll(const uint32_t (&words)[kCountedPollInsns], CountedPoll &out)
{
	const uint32_t subs = words[0], beq = words[1], mrs = words[2], back = words[3];
	const unsigned c = subs & 31U;
	SysInstruction ins;
	// The mask lets bit 31 vary, so both wC and xC pass. Source and destination must agree, and 31
	// is out because it would mean SP or the zero register, not a counter.
	const bool subsOne = (subs & 0x7FFFFC00U) == 0x71000400U && ((subs >> 5) & 31U) == c && c != 31;
	// Shifting left by 8 brings the sign of imm19 to bit 31, and the arithmetic shift right by 13
	// extends it. The offset counts from the b.eq and the tb(n)z lies 8 bytes on, so the smallest
	// exit is 12.
	const int64_t exit = static_cast<int64_t>(static_cast<int32_t>(beq << 8) >> 13) * 4;     // imm19
	const bool beqOut = (beq & 0xFF00001FU) == 0x54000000U && exit > 8;                      // past the tb(n)z
	const int64_t imm14 = static_cast<int64_t>(static_cast<int32_t>(back << 13) >> 18) * 4;
	const bool tb = (back & 0x7E000000U) == 0x36000000U && imm14 == -12;                      // back to the subs
	// A value register equal to the counter is refused, since the mrs would overwrite the count.
	if (!subsOne || !beqOut || !tb || !decodeSystem(mrs, ins) || !ins.read || ins.rt != (back & 31U) || ins.rt == c)
		return false;
	// The tested bit's number is split: bit 31 of the word is its top bit and bits 23:19 the rest,
	// so 1 and 1 make bit 33.
	out = {c, (subs >> 31) != 0 ? 64U : 32U, ins.rt, ((back >> 31) << 5) | ((back >> 19) & 31U), ((back >> 24) & 1U) != 0};
	return true;
}

bool decodeDeadlineLoop(const uint32_t (&words)[kDeadlineLoopInsns], DeadlineLoop &out)
{
	const uint32_t mrs = words[0], cmp = words[1], back = words[2];
	SysInstruction ins;
	if (!decodeSystem(mrs, ins) || !ins.read || ins.rt == 31)
		return false;
	// cmp xN, xM: subs xzr, xN, xM, 64-bit, no shift.
	if ((cmp & 0xFFE0FC1FU) != 0xEB00001FU)
		return false;
	const unsigned n = (cmp >> 5) & 31U, m = (cmp >> 16) & 31U;
	// b.cond back to the mrs: imm19 = -2.
	if ((back & 0xFFFFFFE0U) != (0x54000000U | (0x7FFFEU << 5)))
		return false;
	// Both conditions are unsigned and strict, so the loop ends once the value equals the
	// deadline. With the value in x0 and the deadline in x1, cmp x1, x0 with b.hi and cmp x0, x1
	// with b.lo both give {0, 1}. The two registers must differ, or the mrs would overwrite the
	// deadline.
	const unsigned cond = back & 15U;
	if (cond == 8 && m == ins.rt && n != ins.rt && n != 31)   // b.hi: deadline above the value
		out = {ins.rt, n};
	else if (cond == 3 && n == ins.rt && m != ins.rt && m != 31)   // b.lo: value below the deadline
		out = {ins.rt, m};
	else
		return false;
	return true;
}

bool isBranch(uint32_t word)
{
	return (word & 0x7C000000U) == 0x14000000U ||   // B, BL
	       (word & 0xFF000010U) == 0x54000000U ||   // B.cond
	       (word & 0x7E000000U) == 0x34000000U ||   // CBZ, CBNZ
	       (word & 0x7E000000U) == 0x36000000U ||   // TBZ, TBNZ
	       (word & 0xFE000000U) == 0xD6000000U ||   // BR, BLR, RET, ERET
	       (word & 0xFF000000U) == 0xD4000000U;     // SVC, HVC, SMC, BRK, HLT
}

// Errs towards true where the word alone cannot tell the new SP, as when it comes from another
// register.
bool movesSpOffAlignment(uint32_t word)
{
	const unsigned rd = word & 31U, rn = (word >> 5) & 31U;
	// In the flag-setting forms register 31 as destination is the zero register, so a cmp does not
	// write SP.
	const bool setsFlags = ((word >> 29) & 1U) != 0;
	if ((word & 0x1F800000U) == 0x11000000U && rd == 31 && !setsFlags) {   // ADD/SUB (immediate)
		const uint32_t imm = ((word >> 10) & 0xFFFU) << (((word >> 22) & 1U) * 12);
		// sub sp, sp, #32 gives 32 and false; mov sp, x29 is an add of 0 from another register and
		// gives true.
		return rn != 31 || imm % 16 != 0;
	}
	if ((word & 0x1FE00000U) == 0x0B200000U && rd == 31 && !setsFlags)     // ADD/SUB (extended register)
		return true;
	if ((word & 0x1F800000U) == 0x12000000U && ((word >> 29) & 3U) != 3U && rd == 31)   // AND/ORR/EOR (immediate)
		return true;
	if ((word & 0xFFF8F01FU) == 0xD500401FU)   // MSR (immediate): SPSel among them
		return true;
	if (rn != 31)
		return false;
	if ((word & 0x3B200000U) == 0x38000000U && ((word >> 10) & 1U) != 0) {   // pre- or post-index
		int32_t imm9 = static_cast<int32_t>((word >> 12) & 0x1FFU);
		if (imm9 & 0x100)
			imm9 -= 0x200;
		// str x0, [sp, #-8]! has imm9 0x1F8, which becomes -8 and gives true; with #-16 the result
		// is false.
		return imm9 % 16 != 0;
	}
	if ((word & 0x3A000000U) == 0x28000000U && ((word >> 23) & 1U) != 0) {   // pair, pre- or post-index
		const bool vector = ((word >> 26) & 1U) != 0;
		const unsigned opc = word >> 30;
		// log2 of one register's bytes: for vectors opc 0, 1 and 2 mean 4, 8 and 16 bytes, for
		// general registers opc 0 and 1 mean 4 and opc 2 means 8.
		const unsigned scale = vector ? 2U + opc : 2U + (opc >> 1);
		int32_t imm7 = static_cast<int32_t>((word >> 15) & 0x7FU);
		if (imm7 & 0x40)
			imm7 -= 0x80;
		return (imm7 * (1 << scale)) % 16 != 0;
	}
	return false;
}

bool decodeMemAccess(uint32_t word, MemAccess &out)
{
	const unsigned rn = (word >> 5) & 31U;
	const bool vector = ((word >> 26) & 1U) != 0;
	// Load/store register, single: size (31:30), 111 (29:27), V, 0 (25),
	// then 1 (24) for the unsigned immediate.
	if ((word & 0x3A000000U) == 0x38000000U) {
		unsigned size = word >> 30;
		const unsigned opc = (word >> 22) & 3U;
		if (vector && size == 0 && (opc & 2U) != 0)
			size = 4;   // 128-bit Q register
		out = {MemAccess::Immediate, rn, 0, 0, 0, 0, 1U << size, 1U << size, false};
		if ((word & 0x01000000U) != 0) {   // unsigned immediate, scaled
			out.imm = static_cast<int64_t>(((word >> 10) & 0xFFFU) << size);
			return true;
		}
		if ((word & 0x00200000U) == 0) {   // imm9: unscaled, post, unprivileged, pre
			int64_t imm9 = (word >> 12) & 0x1FFU;
			if (imm9 & 0x100)
				imm9 -= 0x200;
			const unsigned mode = (word >> 10) & 3U;
			// Post-index uses the base as it stands and moves it afterwards, so its offset is 0;
			// pre-index reaches base plus imm9 just like the plain form.
			out.offset = mode == 1 ? MemAccess::PostIndex : MemAccess::Immediate;
			out.imm = mode == 1 ? 0 : imm9;
			return true;
		}
		if (((word >> 10) & 3U) == 2U) {   // register offset
			out.offset = MemAccess::Register;
			out.rm = (word >> 16) & 31U;
			out.option = (word >> 13) & 7U;
			out.shift = ((word >> 12) & 1U) != 0 ? size : 0;
			return true;
		}
		return false;   // atomic memory operations
	}
	// Load/store pair: opc (31:30), 101 (29:27), V, 0 (25), mode (24:23), L,
	// imm7.
	if ((word & 0x3A000000U) == 0x28000000U) {
		const unsigned opc = word >> 30;
		const unsigned scale = vector ? 2U + opc : 2U + (opc >> 1);
		int64_t imm7 = (word >> 15) & 0x7FU;
		if (imm7 & 0x40)
			imm7 -= 0x80;
		const unsigned mode = (word >> 23) & 3U;
		// For ldp q0, q1 the scale is 4: 32 bytes reached, with an element of 16.
		out = {mode == 1 ? MemAccess::PostIndex : MemAccess::Immediate, rn,
		       mode == 1 ? 0 : imm7 * (int64_t{1} << scale), 0, 0, 0, 2U << scale, 1U << scale, false};
		return true;
	}
	// Exclusives and acquire/release: size (31:30), 001000 (29:24), base
	// only; the core checks their alignment in any memory.
	if ((word & 0x3F000000U) == 0x08000000U) {
		const unsigned size = word >> 30;
		// Bit 21 marks the pair forms only while bit 23 is clear; with both set it is a
		// compare-and-swap of one register.
		const bool pair = ((word >> 21) & 1U) != 0 && ((word >> 23) & 1U) == 0;
		out = {MemAccess::Immediate, rn, 0, 0, 0, 0, (pair ? 2U : 1U) << size, (pair ? 2U : 1U) << size, true};
		return true;
	}
	return false;
}

} // namespace sim
