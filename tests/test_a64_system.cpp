// The A64 decoding the image's core relies on: system instructions by
// encoding, and the address of a load or store (from which a faulting
// access is traced back to its instruction). Words from the cross assembler.
#include <gtest/gtest.h>

#include <string>

#include "image/a64_system.h"
#include "image/elf_image.h"

namespace {

using sim::MemAccess;

// Each row is checked only in the fields its addressing form defines, so zeros elsewhere in the
// table are fillers, not expectations.
TEST(A64MemAccess, AddressOfEveryLoadAndStoreForm)
{
	const struct {
		uint32_t word;
		const char *text;
		MemAccess::Offset offset;
		// Number 31 in the base field means SP, not the zero register, as the rows with [sp, ...]
		// expect.
		unsigned rn;
		// In bytes, already scaled by the access width: ldr w0, [x1, #8] encodes 2, times 4 gives
		// 8. A pre-index offset belongs to the address (-4 for the str with writeback). A
		// post-index one does not, since the access is made at the old base and the base moves
		// afterwards, so those rows hold 0.
		int64_t imm;
		// option is the instruction's extend field: 2 for uxtw, 3 for lsl, 6 for sxtw. shift is
		// how far the index moves left, so x16 with lsl #3 adds x16 * 8 to the base. bytes counts
		// the whole access, both registers of a pair: 16 for two x registers, 32 for two q
		// registers.
		unsigned rm, option, shift, bytes;
	} cases[] = {
		{0xb9400820, "ldr w0, [x1, #8]", MemAccess::Immediate, 1, 8, 0, 0, 0, 4},
		{0x3943fc62, "ldrb w2, [x3, #255]", MemAccess::Immediate, 3, 255, 0, 0, 0, 1},
		{0x79400fe4, "ldrh w4, [sp, #6]", MemAccess::Immediate, 31, 6, 0, 0, 0, 2},
		{0xf85f04c5, "ldr x5, [x6], #-16", MemAccess::PostIndex, 6, 0, 0, 0, 0, 8},
		{0xb81fcd07, "str w7, [x8, #-4]!", MemAccess::Immediate, 8, -4, 0, 0, 0, 4},
		{0xf85fd149, "ldur x9, [x10, #-3]", MemAccess::Immediate, 10, -3, 0, 0, 0, 8},
		{0xb86d598b, "ldr w11, [x12, w13, uxtw #2]", MemAccess::Register, 12, 0, 13, 2, 2, 4},
		{0xf87079ee, "ldr x14, [x15, x16, lsl #3]", MemAccess::Register, 15, 0, 16, 3, 3, 8},
		{0x3873ca51, "ldrb w17, [x18, w19, sxtw]", MemAccess::Register, 18, 0, 19, 6, 0, 1},
		{0xa9be7bfd, "stp x29, x30, [sp, #-32]!", MemAccess::Immediate, 31, -32, 0, 0, 0, 16},
		{0xa8c153f3, "ldp x19, x20, [sp], #16", MemAccess::PostIndex, 31, 0, 0, 0, 0, 16},
		{0x29410861, "ldp w1, w2, [x3, #8]", MemAccess::Immediate, 3, 8, 0, 0, 0, 8},
		{0x3dc00820, "ldr q0, [x1, #32]", MemAccess::Immediate, 1, 32, 0, 0, 0, 16},
		{0xad3e0c82, "stp q2, q3, [x4, #-64]", MemAccess::Immediate, 4, -64, 0, 0, 0, 32},
		{0x885f7cc5, "ldxr w5, [x6]", MemAccess::Immediate, 6, 0, 0, 0, 0, 4},
	};
	for (const auto &c : cases) {
		MemAccess m;
		// An ASSERT ends the whole test at the first word not decoded, because the fields compared
		// below would mean nothing.
		ASSERT_TRUE(sim::decodeMemAccess(c.word, m)) << c.text;
		EXPECT_EQ(m.offset, c.offset) << c.text;
		EXPECT_EQ(m.rn, c.rn) << c.text;
		EXPECT_EQ(m.bytes, c.bytes) << c.text;
		// Device memory's alignment: a pair's register, an exclusive whole.
		const bool pair = std::string(c.text).find("p ") != std::string::npos;
		// The mnemonic's "p " tells a pair: stp of x29 and x30 moves 16 bytes in elements of 8. A
		// base written "[sp, #6]" has a comma after sp and does not match; a new row's text must
		// keep to that.
		EXPECT_EQ(m.element, pair ? c.bytes / 2 : c.bytes) << c.text;
		if (c.offset == MemAccess::Immediate) {
			EXPECT_EQ(m.imm, c.imm) << c.text;
		}
		if (c.offset == MemAccess::Register) {
			EXPECT_EQ(m.rm, c.rm) << c.text;
			EXPECT_EQ(m.option, c.option) << c.text;
			EXPECT_EQ(m.shift, c.shift) << c.text;
		}
	}
}

// Exclusives and acquire/release keep their alignment in any memory; the
// other forms only in Device memory.
TEST(A64MemAccess, OrderedAccessesAreAlwaysAligned)
{
	const struct {
		uint32_t word;
		const char *text;
		bool always;
	} cases[] = {
		{0x88dffc20, "ldar w0, [x1]", true},
		{0x889ffc20, "stlr w0, [x1]", true},
		{0xc85fffe2, "ldaxr x2, [sp]", true},
		{0xc8037ca4, "stxr w3, x4, [x5]", true},
		{0xb9400420, "ldr w0, [x1, #4]", false},
		{0xa9be7bfd, "stp x29, x30, [sp, #-32]!", false},
	};
	for (const auto &c : cases) {
		MemAccess m;
		ASSERT_TRUE(sim::decodeMemAccess(c.word, m)) << c.text;
		EXPECT_EQ(m.alwaysAligned, c.always) << c.text;
	}
}

// Where SP may leave its 16-byte alignment: what the SP alignment check
// of a block rests on.
TEST(A64System, InstructionsThatMoveSpOffItsAlignment)
{
	// What counts is whether SP moves by a known multiple of 16: 0x40 is 4 * 16 and 1 shifted by
	// 12 is 4096, but 8 is not. A value from another register counts as a move even where it comes
	// out aligned, as in the and with ~15. Selecting the other stack pointer counts too. With
	// writeback the amount added to SP decides; without it SP stays as it was.
	const struct {
		uint32_t word;
		const char *text;
		bool moves;
	} cases[] = {
		{0xd10103ff, "sub sp, sp, #0x40", false},
		{0xd10023ff, "sub sp, sp, #8", true},
		{0x914007ff, "add sp, sp, #1, lsl #12", false},
		{0x910003bf, "mov sp, x29", true},
		{0xcb2163ff, "sub sp, sp, x1", true},
		{0x927cec1f, "and sp, x0, #~15", true},
		{0xd50040bf, "msr spsel, #0", true},
		{0xa9be7bfd, "stp x29, x30, [sp, #-32]!", false},
		{0xf81f8fe0, "str x0, [sp, #-8]!", true},
		{0xa8c153f3, "ldp x19, x20, [sp], #16", false},
		{0xf84087e1, "ldr x1, [sp], #8", true},
		{0x29bf0be1, "stp w1, w2, [sp, #-8]!", true},
		{0xf90007e0, "str x0, [sp, #8]: no writeback", false},
		{0xf10023ff, "cmp sp, #8: flags only", false},
		{0x910023e0, "add x0, sp, #8: another destination", false},
	};
	for (const auto &c : cases)
		EXPECT_EQ(sim::movesSpOffAlignment(c.word), c.moves) << c.text;
}

// Where a translation block ends for sure: the SP marks of a block reach
// no further.
TEST(A64System, BranchesEndABlock)
{
	// These words carry no text, so a failure prints the word in hex. The last but one is the eret
	// that decodeWaitHint must recognise as well.
	for (uint32_t w : {0x14000000U, 0x94000000U, 0x54000001U, 0xb4000000U, 0x37180001U, 0xd61f0040U, 0xd65f03c0U,
			   0xd69f03e0U, 0xd4000001U})
		EXPECT_TRUE(sim::isBranch(w)) << std::hex << w;
	// A nop, a sub of sp, a load and the msr of spsel. The last one moves SP off its alignment by
	// the table above yet ends no block, so instructions after it in the same block still run on
	// the new stack pointer.
	for (uint32_t w : {0xd503201fU, 0xd10103ffU, 0xb9400420U, 0xd50040bfU})
		EXPECT_FALSE(sim::isBranch(w)) << std::hex << w;
}

// The literal load does access memory, but relative to the PC, so there is no base register to
// report. The fmov only moves a value between register files.
TEST(A64MemAccess, NoAddressForWhatIsNotABaseRegisterAccess)
{
	MemAccess m;
	EXPECT_FALSE(sim::decodeMemAccess(0x18000200, m)) << "ldr w0, literal";
	EXPECT_FALSE(sim::decodeMemAccess(0x8b020020, m)) << "add x0, x1, x2";
	EXPECT_FALSE(sim::decodeMemAccess(0xd5033f9f, m)) << "dsb sy";
	EXPECT_FALSE(sim::decodeMemAccess(0x1e270020, m)) << "fmov s0, w1";
}

// Direction is part of the name: the words for DBGDTRRX_EL0 and DBGDTRTX_EL0 differ, apart from
// the general register field, only in the read/write bit, one encoding being the receive side when
// read and the transmit side when written.
TEST(A64System, RegistersByEncodingAndDirection)
{
	const struct {
		uint32_t word;
		// A register without a name of its own is spelled from its fields, op0, op1, CRn, CRm and
		// op2, as in S3_1_C7_C8_0.
		const char *name;
	} cases[] = {
		{0xd53e1000, "MRS SCTLR_EL3"},        // mrs x0, sctlr_el3
		{0xd51ec001, "MSR VBAR_EL3"},         // msr vbar_el3, x1
		{0xd5330500, "MRS DBGDTRRX_EL0"},     // mrs x0, dbgdtrrx_el0
		{0xd5130500, "MSR DBGDTRTX_EL0"},     // msr dbgdtrtx_el0, x0
		{0xd51e2001, "MSR TTBR0_EL3"},
		{0xd518460f, "MSR ICC_PMR_EL1"},
		{0xd50e871f, "TLBI ALLE3"},
		{0xd50e8720, "TLBI VAE3"},            // tlbi vae3, x0
		{0xd50e87a1, "TLBI VALE3"},
		{0xd50e8322, "TLBI VAE3IS"},
		{0xd50e83a3, "TLBI VALE3IS"},
		{0xd50e831f, "TLBI ALLE3IS"},
		{0xd5397800, "MRS S3_1_C7_C8_0"},     // a register this firmware never names
	};
	for (const auto &c : cases) {
		sim::SysInstruction ins;
		ASSERT_TRUE(sim::decodeSystem(c.word, ins)) << c.name;
		EXPECT_EQ(sim::sysName(ins), c.name);
	}
	// The TLB invalidations only the image core's TLB acts on: one
	// address's, or every entry.
	for (auto [word, all] : {std::pair{0xd50e8720U, false}, {0xd50e87a1U, false}, {0xd50e8322U, false},
				 {0xd50e83a3U, false}, {0xd50e831fU, true}}) {
		sim::SysInstruction ins;
		ASSERT_TRUE(sim::decodeSystem(word, ins));
		// The last-level (VALE3) and inner-shareable (IS) forms must be told apart only by how
		// much they drop: one address for the VAE3 and VALE3 words, everything for ALLE3IS.
		const sim::SysTarget t = sim::sysTarget(ins.enc, false);
		EXPECT_EQ(t.kind, sim::SysTarget::Tlbi) << std::hex << word;
		EXPECT_EQ(t.tlbAll, all) << std::hex << word;
	}
	KovBarrier b;
	EXPECT_TRUE(sim::decodeBarrier(0xd5033f9f, b));
	EXPECT_EQ(b, KOV_BARRIER_DSB_SY);
	EXPECT_TRUE(sim::decodeBarrier(0xd5033fdf, b));
	EXPECT_EQ(b, KOV_BARRIER_ISB);
	EXPECT_FALSE(sim::decodeBarrier(0xd503201f, b)) << "nop";
}

// What CPTR_EL3.TFP traps: every FP/SIMD data-processing and load/store
// form and FPCR/FPSR, nothing of the general registers (not even NZCV).
TEST(A64System, FpSimdInstructionsAreThoseTheTrapTakes)
{
	// Near pairs set the limits. ldr q0 and ldr x0 are told apart by the vector bit (bit 26), and
	// the reads of fpcr and nzcv by CRm alone (4 against 2), so matching the shape of an MRS is
	// not enough. The dup counts although its source is a general register.
	const struct {
		uint32_t word;
		const char *text;
		bool fp;
	} cases[] = {
		{0x1e622820, "fadd d0, d1, d2", true},       {0x3dc00020, "ldr q0, [x1]", true},
		{0xadbf07e0, "stp q0, q1, [sp, #-32]!", true}, {0xfd400443, "ldr d3, [x2, #8]", true},
		{0x4e040c20, "dup v0.4s, w1", true},         {0xd53b4400, "mrs x0, fpcr", true},
		{0xd51b4421, "msr fpsr, x1", true},          {0x8b020020, "add x0, x1, x2", false},
		{0xf9400020, "ldr x0, [x1]", false},         {0xd53b4200, "mrs x0, nzcv", false},
		{0xd503201f, "nop", false},
	};
	for (const auto &c : cases)
		EXPECT_EQ(sim::isFpSimd(c.word), c.fp) << c.text;
}

TEST(A64System, ExceptionGeneratingAndWaitingInstructions)
{
	const struct {
		uint32_t word;
		sim::Generate kind;
		unsigned imm;
	} gen[] = {
		{0xd4000841, sim::Generate::Svc, 0x42}, {0xd4000022, sim::Generate::Hvc, 1}, {0xd4000043, sim::Generate::Smc, 2},
		{0xd42000e0, sim::Generate::Brk, 7},    {0xd4400020, sim::Generate::Hlt, 1}, {0xd503201f, sim::Generate::None, 0},
	};
	for (const auto &c : gen) {
		// Preset to a value no row expects, so a decoder that recognises the instruction but
		// leaves the immediate unset fails the comparison below.
		unsigned imm = 0xFFFF;
		EXPECT_EQ(sim::decodeGenerate(c.word, imm), c.kind) << std::hex << c.word;
		// The nop has no immediate, so what the decoder leaves in imm is not checked for it.
		if (c.kind != sim::Generate::None) {
			EXPECT_EQ(imm, c.imm) << std::hex << c.word;
		}
	}
	EXPECT_EQ(sim::decodeWaitHint(0xd503207f), sim::WaitHint::Wfi);
	EXPECT_EQ(sim::decodeWaitHint(0xd503205f), sim::WaitHint::Wfe);
	EXPECT_EQ(sim::decodeWaitHint(0xd503209f), sim::WaitHint::Sev);
	EXPECT_EQ(sim::decodeWaitHint(0xd50320bf), sim::WaitHint::Sevl);
	// Not a hint encoding, but reported through the same function as the waits and events.
	EXPECT_EQ(sim::decodeWaitHint(0xd69f03e0), sim::WaitHint::Eret);
	EXPECT_EQ(sim::decodeWaitHint(0xd503201f), sim::WaitHint::None) << "nop";
}

// A function's name as messages give it: demangled whole, without its
// parameters, its return type or the compiler's clone suffix.
TEST(ElfImage, FunctionNamesDemangledWhole)
{
	// The rows rule out simple cutting. The demangled ReadVacant has a parenthesis in "(anonymous
	// namespace)" before its parameter list, templates carry a return type in front, S::get ends
	// in const, and operator< holds an angle bracket that never closes. Names that are not mangled
	// pass unchanged.
	const struct {
		const char *symbol, *name;
	} cases[] = {
		{"main", "main"},
		{"_Z20Kov_SyncErrorHandlerPv", "Kov_SyncErrorHandler"},
		{"_ZN12_GLOBAL__N_110ReadVacantIjEET_m", "(anonymous namespace)::ReadVacant<unsigned int>"},
		{"_ZN1S1fILi3EEEvv", "S::f<3>"},
		{"_ZNK1S3getEv", "S::get"},
		{"_ZltRK1SS1_", "operator<"},
		{"_ZL23KScuGic_StopDistributorP7KScuGic.isra.0", "KScuGic_StopDistributor"},
		{"invalidate_dcaches", "invalidate_dcaches"},
	};
	for (const auto &c : cases)
		EXPECT_EQ(sim::plainName(c.symbol), c.name) << c.symbol;
}

// The counted poll the image's core may skip: its shape exactly, and
// nothing that only looks like it (another step, another exit, a test of
// another register).
TEST(A64System, CountedPollOfASystemRegister)
{
	// Branch distances are part of the shape. The b.eq, second of four words, goes 3 words ahead,
	// just past the loop; the last word goes 3 back, to the subs.
	const struct {
		uint32_t words[4];
		const char *text;
		unsigned counter, bits, rt, bit;
		// True for tbnz, which polls on while the bit is set; false for tbz, which polls on while
		// it is clear.
		bool whileSet;
	} polls[] = {
		{{0x71000442, 0x54000060, 0xd5330100, 0x37efffa0},
		 "subs w2, w2, #1; b.eq out; mrs x0, mdccsr_el0; tbnz w0, #29, back", 2, 32, 0, 29, true},
		{{0xf10004a5, 0x54000060, 0xd5330107, 0x361fffa7},
		 "subs x5, x5, #1; b.eq out; mrs x7, mdccsr_el0; tbz w7, #3, back", 5, 64, 7, 3, false},
	};
	sim::CountedPoll p{};
	for (const auto &c : polls) {
		ASSERT_TRUE(sim::decodeCountedPoll(c.words, p)) << c.text;
		EXPECT_EQ(p.counter, c.counter) << c.text;
		EXPECT_EQ(p.bits, c.bits) << c.text;
		EXPECT_EQ(p.rt, c.rt) << c.text;
		EXPECT_EQ(p.bit, c.bit) << c.text;
		EXPECT_EQ(p.whileSet, c.whileSet) << c.text;
	}
	// Each row is the first poll above with one word changed, so a rejection can only come from
	// that word. In the last, the branch goes 4 words back instead of 3 and lands before the subs.
	const struct {
		uint32_t words[4];
		const char *why;
	} not_polls[] = {
		{{0x71000842, 0x54000060, 0xd5330100, 0x37efffa0}, "subs #2"},
		{{0x71000442, 0x54000061, 0xd5330100, 0x37efffa0}, "b.ne"},
		{{0x71000442, 0x54000060, 0xd5330100, 0x37efffa1}, "tbnz of another register than the one read"},
		{{0x71000442, 0x54000060, 0xb9400020, 0x37efffa0}, "a load, not an MRS"},
		{{0x71000442, 0x54000060, 0xd5330100, 0x37efff80}, "a branch back elsewhere"},
	};
	for (const auto &c : not_polls)
		EXPECT_FALSE(sim::decodeCountedPoll(c.words, p)) << c.why;
}

// A delay's counter loop: polls while the deadline is above the value read.
TEST(A64System, DeadlineLoopOfTheCounter)
{
	sim::DeadlineLoop d{};
	const struct {
		// Both forms go round while the deadline is above the value, unsigned: cmp deadline, value
		// with b.hi, or cmp value, deadline with b.lo. The decoder has to sort out which operand
		// is which from the register the MRS wrote.
		uint32_t words[3];
		const char *text;
		unsigned value, deadline;
	} loops[] = {
		{{0xd53be020, 0xeb00027f, 0x54ffffc8}, "mrs x0, cntpct_el0; cmp x19, x0; b.hi loop", 0, 19},
		{{0xd53be023, 0xeb07007f, 0x54ffffc3}, "mrs x3, cntpct_el0; cmp x3, x7; b.lo loop", 3, 7},
	};
	for (const auto &c : loops) {
		ASSERT_TRUE(sim::decodeDeadlineLoop(c.words, d)) << c.text;
		EXPECT_EQ(d.value, c.value) << c.text;
		EXPECT_EQ(d.deadline, c.deadline) << c.text;
	}
	// The first six rows change one word of the first loop; the last joins the second loop's
	// compare to b.hi. With a deadline of 100, b.hi leaves on reading 100, while b.hs would go
	// round once more, so a skip to the deadline would give a different result. A value compared
	// with itself leaves no deadline to skip to.
	const struct {
		uint32_t words[3];
		const char *why;
	} not_loops[] = {
		{{0xd53be020, 0xeb00027f, 0x54ffffc2}, "b.hs: runs on at the deadline too"},
		{{0xd53be020, 0x6b00027f, 0x54ffffc8}, "a 32-bit compare"},
		{{0xd53be020, 0xeb00001f, 0x54ffffc8}, "the value against itself"},
		{{0xd53be020, 0xeb00027f, 0x54000028}, "a branch forward"},
		{{0xd53be020, 0xeb00067f, 0x54ffffc8}, "a shifted deadline"},
		{{0xb9400020, 0xeb00027f, 0x54ffffc8}, "a load, not an MRS"},
		{{0xd53be023, 0xeb07007f, 0x54ffffc8}, "b.hi of a compare the other way round"},
	};
	for (const auto &c : not_loops)
		EXPECT_FALSE(sim::decodeDeadlineLoop(c.words, d)) << c.why;
}

} // namespace
