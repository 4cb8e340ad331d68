// The poll loops the image's core makes at once: the A64 instructions such
// a loop is made of, carried out as the architecture defines them; which
// loops qualify; the turns made within a board-time budget; and what the
// device models say about how long a read stays the same. Words from the
// cross assembler; expected values worked out by hand from the Arm ARM.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <string>

#include <map>
#include <memory>
#include <vector>

#include "console/pl011.h"
#include "core/bus.h"
#include "core/clock.h"
#include "gpio/gpio.h"
#include "image/poll_loop.h"
#include "image/poll_meter.h"

namespace {

using sim::LoopInsn;
using sim::LoopRegs;
using sim::Step;

constexpr uint64_t kPc = 0x1000;
constexpr uint32_t N = 1U << 31, Z = 1U << 30, C = 1U << 29, V = 1U << 28;

TEST(PollLoopInsn, EachInstructionAsTheArchitectureDefinesIt)
{
	const struct {
		uint32_t word;
		const char *text;
		std::map<unsigned, uint64_t> in;
		uint32_t nzcvIn;
		std::map<unsigned, uint64_t> out;   // the registers that change
		uint32_t nzcvOut;
		int64_t next;                       // from the instruction
	} cases[] = {
		{0x11004020, "add w0, w1, #0x10", {{1, 0xFFFFFFFFFFFFFFF8}}, N | Z | C | V, {{0, 0x8}}, N | Z | C | V, 4},
		{0x91400420, "add x0, x1, #1, lsl #12", {{1, 5}}, 0, {{0, 0x1005}}, 0, 4},
		{0x71000442, "subs w2, w2, #1 (to zero)", {{2, 0xFFFFFFFF00000001}}, N, {{2, 0}}, Z | C, 4},
		{0x71000442, "subs w2, w2, #1 (through zero)", {{2, 0xFFFFFFFF00000000}}, 0, {{2, 0xFFFFFFFF}}, N, 4},
		{0xf1000442, "subs x2, x2, #1 (signed overflow)", {{2, 0x8000000000000000}}, 0, {{2, 0x7FFFFFFFFFFFFFFF}}, C | V,
		 4},
		{0x7100143f, "cmp w1, #5", {{1, 3}}, 0, {}, N, 4},
		{0xb100043f, "cmn x1, #1", {{1, ~0ULL}}, 0, {}, Z | C, 4},
		{0x0b021020, "add w0, w1, w2, lsl #4", {{1, 1}, {2, 0x10000001}}, 0, {{0, 0x11}}, 0, 4},
		{0xcb820420, "sub x0, x1, x2, asr #1", {{1, 0}, {2, 0x8000000000000000}}, 0, {{0, 0x4000000000000000}}, 0, 4},
		{0x6b427c20, "subs w0, w1, w2, lsr #31", {{1, 1}, {2, 0x80000000}}, 0, {{0, 0}}, Z | C, 4},
		{0x0a010001, "and w1, w0, w1", {{0, 3}, {1, 0xFFFFFFFE}}, 0, {{1, 2}}, 0, 4},
		{0x12000400, "and w0, w0, #3", {{0, 0xFFFFFFFFFFFFFFF6}}, 0, {{0, 2}}, 0, 4},
		{0xf2781c20, "ands x0, x1, #0xff00", {{0, 7}, {1, 0xFF}}, N | C | V, {{0, 0}}, Z, 4},
		{0x721b001f, "tst w0, #0x20", {{0, 0x20}}, Z | C | V, {}, 0, 4},
		{0x320107e0, "mov w0, #0x80000001", {}, 0, {{0, 0x80000001}}, 0, 4},
		{0xd200f020, "eor x0, x1, #0x5555555555555555", {{1, ~0ULL}}, 0, {{0, 0xAAAAAAAAAAAAAAAA}}, 0, 4},
		{0x0a220020, "bic w0, w1, w2", {{1, 0xFF}, {2, 0x0F}}, 0, {{0, 0xF0}}, 0, 4},
		{0xaae22020, "orn x0, x1, x2, ror #8", {{1, 0}, {2, 0xFF}}, 0, {{0, 0x00FFFFFFFFFFFFFF}}, 0, 4},
		{0x4a220020, "eon w0, w1, w2", {{1, 0xF0F0F0F0}, {2, 0}}, 0, {{0, 0x0F0F0F0F}}, 0, 4},
		{0x2a0103e0, "mov w0, w1", {{1, 0x123456789}}, 0, {{0, 0x23456789}}, 0, 4},
		{0x529e1022, "movz w2, #0xf081", {{2, ~0ULL}}, 0, {{2, 0xF081}}, 0, 4},
		{0x72a05f42, "movk w2, #0x2fa, lsl #16", {{2, 0xFFFFFFFF0000F081}}, 0, {{2, 0x02FAF081}}, 0, 4},
		{0x92800000, "movn x0, #0", {}, 0, {{0, ~0ULL}}, 0, 4},
		{0x12a00020, "movn w0, #1, lsl #16", {}, 0, {{0, 0xFFFEFFFF}}, 0, 4},
		{0xd2b481c3, "mov x3, #0xa40e0000", {}, 0, {{3, 0xA40E0000}}, 0, 4},
		{0x14000002, "b .+8", {}, 0, {}, 0, 8},
		{0x54ffff81, "b.ne .-16 (Z clear)", {}, C, {}, C, -16},
		{0x54ffff81, "b.ne .-16 (Z set)", {}, Z, {}, Z, 4},
		{0x54000200, "b.eq .+0x40", {}, Z, {}, Z, 0x40},
		{0x34fffec1, "cbz w1, .-40 (the upper half set)", {{1, 0x100000000}}, 0, {}, 0, -40},
		{0x34fffec1, "cbz w1, .-40 (w1 not zero)", {{1, 1}}, 0, {}, 0, 4},
		{0xb5000041, "cbnz x1, .+8", {{1, 0x100000000}}, 0, {}, 0, 8},
		{0x362fffe2, "tbz w2, #5, .-4 (bit set)", {{2, 0x20}}, 0, {}, 0, 4},
		{0x362fffe2, "tbz w2, #5, .-4 (bit clear)", {{2, 0xDF}}, 0, {}, 0, -4},
		{0xb7400062, "tbnz x2, #40, .+12", {{2, 1ULL << 40}}, 0, {}, 0, 12},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.text);
		LoopRegs r;
		for (unsigned i = 0; i < 31; i++)
			r.x[i] = 0x1111111111111111ULL * (i % 15 + 1);   // every register something
		for (const auto &[n, v] : c.in)
			r.x[n] = v;
		r.nzcv = c.nzcvIn;
		LoopRegs want = r;
		for (const auto &[n, v] : c.out)
			want.x[n] = v;
		uint64_t next = 0, addr = 0;
		ASSERT_EQ(sim::stepLoopInsn(sim::decodeLoopInsn(c.word), kPc, r, next, addr), Step::Done);
		for (unsigned i = 0; i < 31; i++)
			EXPECT_EQ(r.x[i], want.x[i]) << "x" << i;
		EXPECT_EQ(r.nzcv, c.nzcvOut);
		EXPECT_EQ(next, kPc + static_cast<uint64_t>(c.next));
	}
}

TEST(PollLoopInsn, LoadsFormTheirAddressAndWidth)
{
	const struct {
		uint32_t word;
		const char *text;
		std::map<unsigned, uint64_t> in;
		uint64_t addr;
		unsigned bytes, rt;
		uint64_t value, result;   // the value read, what rt holds then
	} cases[] = {
		{0xb9400061, "ldr w1, [x3]", {{3, 0xA40E0000}}, 0xA40E0000, 4, 1, 0xFFFFFFFF, 0xFFFFFFFF},
		{0xf9400c02, "ldr x2, [x0, #24]", {{0, 0xFF000000}}, 0xFF000018, 8, 2, 0x8000000000000001, 0x8000000000000001},
		{0xb8636802, "ldr w2, [x0, x3]", {{0, 0x1000}, {3, 0x14}}, 0x1014, 4, 2, 0x20, 0x20},
		{0xf863d802, "ldr x2, [x0, w3, sxtw #3]", {{0, 0x1000}, {3, 0xFFFFFFFF}}, 0xFF8, 8, 2, 7, 7},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.text);
		LoopRegs r;
		r.x[c.rt] = 0x5A5A5A5A5A5A5A5AULL;
		for (const auto &[n, v] : c.in)
			r.x[n] = v;
		const LoopInsn ins = sim::decodeLoopInsn(c.word);
		uint64_t next = 0, addr = 0;
		ASSERT_EQ(sim::stepLoopInsn(ins, kPc, r, next, addr), Step::Load);
		EXPECT_EQ(addr, c.addr);
		EXPECT_EQ(ins.bytes, c.bytes);
		EXPECT_EQ(next, kPc + 4);
		sim::loaded(ins, r, c.value);
		EXPECT_EQ(r.x[c.rt], c.result);
	}
}

TEST(PollLoopInsn, WhatNoPollLoopHasIsRefused)
{
	const struct {
		uint32_t word;
		const char *text;
	} cases[] = {
		{0xb9000001, "str w1, [x0]"},          {0x94000019, "bl .+100"},
		{0xd5330100, "mrs x0, mdccsr_el0"},    {0x910043ff, "add sp, sp, #16"},
		{0x910043e0, "add x0, sp, #16"},       {0x1e270020, "fmov s0, w1"},
		{0x39400020, "ldrb w0, [x1]"},         {0xa9400440, "ldp x0, x1, [x2]"},
		{0xb9400be1, "ldr w1, [sp, #8]"},      {0xd65f03c0, "ret"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.text);
		const LoopInsn ins = sim::decodeLoopInsn(c.word);
		EXPECT_EQ(ins.op, LoopInsn::Unsupported);
		LoopRegs r;
		uint64_t next = 0, addr = 0;
		EXPECT_EQ(sim::stepLoopInsn(ins, kPc, r, next, addr), Step::Refused);
	}
}

TEST(PollLoopInsn, ConditionsAndLogicalImmediates)
{
	const struct {
		unsigned cond;
		uint32_t nzcv;
		bool holds;
	} conds[] = {
		{0x0, Z, true},      {0x1, Z, false},     {0x2, C, true},      {0x3, C, false},
		{0x4, N, true},      {0x5, N, false},     {0x6, V, true},      {0x7, 0, true},
		{0x8, C, true},      {0x8, C | Z, false}, {0x9, C | Z, true},  {0xA, N | V, true},
		{0xB, N, true},      {0xC, 0, true},      {0xC, Z, false},     {0xD, Z, true},
		{0xE, 0, true},      {0xF, 0, true},
	};
	for (const auto &c : conds)
		EXPECT_EQ(sim::conditionHolds(c.cond, c.nzcv), c.holds) << "cond " << c.cond << " nzcv " << c.nzcv;
	const struct {
		bool sf;
		unsigned n, immr, imms;
		bool ok;
		uint64_t value;
	} imms[] = {
		{false, 0, 0, 1, true, 0x3},                   // and w0, w0, #3
		{true, 1, 56, 7, true, 0xFF00},                // 0xff00
		{true, 0, 0, 0x3C, true, 0x5555555555555555},  // alternate bits
		{false, 0, 1, 1, true, 0x80000001},
		{false, 1, 0, 0, false, 0},                    // N set in a 32-bit form
		{true, 1, 0, 0x3F, false, 0},                  // all ones: reserved
		{true, 0, 0, 0x3E, false, 0},
	};
	for (const auto &c : imms) {
		uint64_t v = 0;
		EXPECT_EQ(sim::decodeLogicalImmediate(c.sf, c.n, c.immr, c.imms, v), c.ok) << c.immr << " " << c.imms;
		if (c.ok) {
			EXPECT_EQ(v, c.value);
		}
	}
}

// The firmware's push-button wait (two loops: press, then release), as the
// compiler made it, at its address in the image.
constexpr uint64_t kButtonCode = 0xFFFC0E40;
const std::vector<uint32_t> kButtonWords = {
	0x529e1022, 0x72a05f42, 0xa9bf7bfd, 0xd2b481c3, 0x910003fd, 0x71000442, 0xb9400061, 0x0a010001,
	0x540000e1, 0xd0000020, 0x9137e000, 0x94001539, 0x52800020, 0xa8c17bfd, 0xd65f03c0, 0x34fffec1,
	0x529e1021, 0x72a05f41, 0xd2b481c2, 0xb9400040, 0x71000421, 0x12000400, 0x54fffe60, 0x35ffff80,
	0xd0000020, 0x91383800, 0x9400152a, 0x52800000, 0x17fffff1,
};

struct Code {
	uint64_t base;
	std::vector<uint32_t> words;
	bool operator()(uint64_t pc, uint32_t &w) const
	{
		if (pc < base || pc - base >= 4 * words.size() || pc % 4 != 0)
			return false;
		w = words[(pc - base) / 4];
		return true;
	}
};

// ldr w1, [x3]; n times add w4, w4, #1; b back to the ldr.
Code straightLoop(unsigned adds)
{
	Code c{kPc, {0xb9400061}};
	for (unsigned i = 0; i < adds; i++)
		c.words.push_back(0x11000484);
	c.words.push_back(0x14000000U | ((0x4000000U - (adds + 1)) & 0x3FFFFFFU));
	return c;
}

TEST(PollLoop, WhichLoopsAreOne)
{
	const struct {
		const char *shape;
		Code code;
		uint64_t load;
		bool ok;
		size_t insns;
	} cases[] = {
		{"the button press wait", {kButtonCode, kButtonWords}, 0xFFFC0E58, true, 5},
		{"the button release wait", {kButtonCode, kButtonWords}, 0xFFFC0E8C, true, 5},
		{"the UART flag wait: ldr, tbnz back", {kPc, {0xb9401802, 0x372fffe2}}, kPc, true, 2},
		{"an NS16550 status wait: ldr by register, tbz back", {kPc, {0xb8636802, 0x362fffe2}}, kPc, true, 2},
		{"a store in the body", {kPc, {0x71000442, 0xb9400061, 0x540000a0, 0xb9000081, 0x34ffff81}}, kPc + 4, false,
		 0},
		{"a call in the body", {kPc, {0xb9400061, 0x94000019, 0x17fffffe}}, kPc, false, 0},
		{"another load in the body", {kPc, {0xb9400061, 0xb9400082, 0x17fffffe}}, kPc, false, 0},
		{"a system register read in the body", {kPc, {0xb9400061, 0xd5330100, 0x17fffffe}}, kPc, false, 0},
		{"a byte load", {kPc, {0x39400020, 0x17ffffff}}, kPc, false, 0},
		{"no way back", {kPc, {0xb9400061, 0x0a010001, 0xd65f03c0}}, kPc, false, 0},
		{"32 instructions a turn", straightLoop(30), kPc, true, 32},
		{"33 instructions a turn", straightLoop(31), kPc, false, 0},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.shape);
		const sim::PollLoopCode loop = sim::findPollLoop(c.load, c.code);
		EXPECT_EQ(loop.ok, c.ok);
		EXPECT_EQ(loop.insns.size(), c.insns);
		if (c.ok) {
			EXPECT_NE(loop.at(c.load), nullptr);
		}
	}
}

TEST(PollLoop, TurnsWithinTheBudgetAndTheLoop)
{
	// The press wait, from the block after its load (cbz w1 at 0xE7C), as
	// the image's core starts it: w2 the count left, w0 the buttons asked
	// for, x3 the data register, w1 what the last read gave (and w0).
	const Code button{kButtonCode, kButtonWords};
	const sim::PollLoopCode loop = sim::findPollLoop(0xFFFC0E58, button);
	ASSERT_TRUE(loop.ok);
	constexpr uint64_t kData = 0xA40E0000, kStart = 0xFFFC0E7C;
	const sim::PollBudget roomy{1ULL << 40, 10, 0, 24, 1000000};
	const struct {
		const char *what;
		uint64_t start, addr;
		unsigned bytes;
		uint64_t value, count, w1;
		sim::PollBudget budget;
		uint64_t turns;
	} cases[] = {
		{"up to the most turns asked for", kStart, kData, 4, 0, 50000000, 0, {1ULL << 40, 10, 0, 24, 1000}, 1000},
		{"up to the turn before the count runs out", kStart, kData, 4, 0, 10, 0, roomy, 9},
		{"past a kept copy to the turn before the count runs out", kStart, kData, 4, 0, 5000, 0, roomy, 4999},
		{"not a turn once a button reads pressed", kStart, kData, 4, 1, 1000, 1, roomy, 0},
		{"another address", kStart, kData + 4, 4, 0, 1000, 0, roomy, 0},
		{"another width", kStart, kData, 8, 0, 1000, 0, roomy, 0},
		{"from an address off the loop", 0xFFFC0E80, kData, 4, 0, 1000, 0, roomy, 0},
		// 10 ticks a read, 5 instructions a turn, 20 carried: 9 turns end
		// 90 + (20 + 45) / 24 = 92 ticks on, the 10th at 100 + 70 / 24 = 102.
		{"9 turns in 101 ticks", kStart, kData, 4, 0, 1000, 0, {101, 10, 20, 24, 1000}, 9},
		{"10 turns in 102 ticks", kStart, kData, 4, 0, 1000, 0, {102, 10, 20, 24, 1000}, 10},
		{"no turn in 9 ticks: one takes 10", kStart, kData, 4, 0, 1000, 0, {9, 10, 0, 24, 1000}, 0},
		{"one turn in 10 ticks", kStart, kData, 4, 0, 1000, 0, {10, 10, 0, 24, 1000}, 1},
		// The carry decides: 20 carried and a turn's 5 make a tick more,
		// so the one turn takes 11 ticks; with 23 carried the 10th turn
		// ends at 100 + 73 / 24 = 103, a tick later than with none.
		{"no turn in 10 ticks with 20 carried", kStart, kData, 4, 0, 1000, 0, {10, 10, 20, 24, 1000}, 0},
		{"one turn in 11 ticks with 20 carried", kStart, kData, 4, 0, 1000, 0, {11, 10, 20, 24, 1000}, 1},
		{"9 turns in 102 ticks with 23 carried", kStart, kData, 4, 0, 1000, 0, {102, 10, 23, 24, 1000}, 9},
		{"10 turns in 103 ticks with 23 carried", kStart, kData, 4, 0, 1000, 0, {103, 10, 23, 24, 1000}, 10},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		LoopRegs r;
		r.x[0] = 1;
		r.x[1] = c.w1;
		r.x[2] = c.count;
		r.x[3] = kData;
		r.nzcv = C;   // from the last subs, not zero
		const LoopRegs before = r;
		const sim::PollTurns t = sim::runPollTurns(loop, c.start, c.addr, c.bytes, c.value, c.budget, r);
		EXPECT_EQ(t.turns, c.turns);
		EXPECT_EQ(t.insns, 5 * c.turns);
		// Each turn: one step of the count, the read's value masked.
		EXPECT_EQ(r.x[2], c.count - c.turns);
		EXPECT_EQ(r.x[1], c.turns != 0 ? (c.value & 1) : c.w1);
		EXPECT_EQ(r.nzcv, C);
		for (unsigned i = 4; i < 31; i++)
			EXPECT_EQ(r.x[i], before.x[i]);
	}
}

// ldr w1, [x3]; X: subs w4, w4, #1; b.ne X; b back to the ldr: a loop
// inside the poll loop, without the load.
const Code kInnerLoop{kPc, {0xb9400061, 0x71000484, 0x54ffffe1, 0x17fffffd}};

TEST(PollLoop, TurnsAreWholeShortAndReadOnce)
{
	const struct {
		const char *what;
		Code code;
		uint64_t start, w4;
		uint64_t turns;
	} cases[] = {
		// add x3, x3, #4 after the load: the next turn reads elsewhere.
		{"the load's address moves", {kPc, {0xb9400061, 0x91001063, 0x17fffffe}}, kPc, 0, 1},
		{"an inner loop of a few turns", kInnerLoop, kPc, 3, 1},
		{"an inner loop longer than a turn may be", kInnerLoop, kPc, 40, 0},
		{"from the inner loop, round it without the load", kInnerLoop, kPc + 4, 40, 0},
		// L: ldr; eor w4, w4, #1; cbz w4, L; b L, from the b: round by
		// the cbz, a turn reads twice.
		{"two reads in a turn", {kPc, {0xb9400061, 0x52000084, 0x34ffffc4, 0x17fffffd}}, kPc + 12, 1, 0},
		{"one read in a turn, the next turn two", {kPc, {0xb9400061, 0x52000084, 0x34ffffc4, 0x17fffffd}}, kPc + 12,
		 0, 1},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		const sim::PollLoopCode loop = sim::findPollLoop(kPc, c.code);
		ASSERT_TRUE(loop.ok);
		LoopRegs r;
		r.x[3] = 0xA40E0000;
		r.x[4] = c.w4;
		EXPECT_EQ(sim::runPollTurns(loop, c.start, 0xA40E0000, 4, 0, {1ULL << 40, 10, 0, 24, 100}, r).turns, c.turns);
	}
}

TEST(PollLoop, TheSearchOfItsPathsIsBounded)
{
	// Thirty b.eq .+4, each a fork whose two ways meet again, then b back:
	// 2^30 paths, every one of them back at the load.
	Code forks{kPc, {0xb9400061}};
	for (int i = 0; i < 30; i++)
		forks.words.push_back(0x54000020);
	forks.words.push_back(0x17ffffe1);
	const sim::PollLoopCode loop = sim::findPollLoop(kPc, forks);
	EXPECT_TRUE(loop.ok);
	EXPECT_EQ(loop.insns.size(), 32U);
}

TEST(PollLoop, AnInstructionNoLoopHasEndsTheTurns)
{
	// The UART flag wait with a store slipped into its path: the loop's
	// code as found, and a turn that meets the store is not made.
	const Code flags{kPc, {0xb9401802, 0x372fffe2}};
	sim::PollLoopCode loop = sim::findPollLoop(kPc, flags);
	ASSERT_TRUE(loop.ok);
	LoopRegs r;
	r.x[0] = 0xFF000000;
	const sim::PollBudget budget{1ULL << 40, 10, 0, 24, 100};
	LoopRegs copy = r;
	EXPECT_EQ(sim::runPollTurns(loop, kPc, 0xFF000018, 4, 0x20, budget, copy).turns, 100U);
	loop.insns.push_back({kPc + 4, sim::decodeLoopInsn(0xb9000001)});   // str w1, [x0]
	loop.insns.erase(loop.insns.begin());                               // the tbnz
	copy = r;
	EXPECT_EQ(sim::runPollTurns(loop, kPc, 0xFF000018, 4, 0x20, budget, copy).turns, 0U);
}

// A loop whose turns differ only by counters is made in one step: the same
// turns, registers and flags as one turn at a time, and where the counters
// do not stay affine, or a branch's way is not solved for, one turn at a
// time instead. Loops by the cross assembler, the load first; turns worked
// out by hand.
struct CounterLoop {
	const char *what;
	Code code;
	uint64_t load, start, addr;   // the load's, where turns start, what it reads
	std::map<unsigned, uint64_t> in;
	uint32_t nzcv;
	uint64_t value, most;
	uint64_t turns;
	sim::PollWay way;
};

void expectOneStepAsOneAtATime(const CounterLoop &c)
{
	const sim::PollLoopCode loop = sim::findPollLoop(c.load, c.code);
	ASSERT_TRUE(loop.ok);
	LoopRegs r;
	for (unsigned i = 0; i < 31; i++)
		r.x[i] = 0x0101010101010101ULL * i;   // every register something
	for (const auto &[n, v] : c.in)
		r.x[n] = v;
	r.nzcv = c.nzcv;
	const sim::PollBudget budget{1ULL << 40, 10, 0, 24, c.most};
	LoopRegs ref = r, one = r;
	const sim::PollTurns a = sim::runPollTurns(loop, c.start, c.addr, 4, c.value, budget, ref, false);
	const sim::PollTurns b = sim::runPollTurns(loop, c.start, c.addr, 4, c.value, budget, one);
	EXPECT_EQ(a.way, sim::PollWay::OneAtATime);
	EXPECT_EQ(b.way, c.way);
	EXPECT_EQ(a.turns, c.turns);
	EXPECT_EQ(b.turns, a.turns);
	EXPECT_EQ(b.insns, a.insns);
	for (unsigned i = 0; i < 31; i++)
		EXPECT_EQ(one.x[i], ref.x[i]) << "x" << i;
	EXPECT_EQ(one.nzcv, ref.nzcv);
}

TEST(PollLoop, CounterLoopsInOneStepAsOneAtATime)
{
	using W = sim::PollWay;
	constexpr uint64_t kData = 0xA40E0000, kMost = 100000;
	constexpr W kOne = W::InOneStep, kEach = W::OneAtATime;
	const Code button{kButtonCode, kButtonWords}, uart{kPc, {0xb9401802, 0x372fffe2}};
	constexpr uint64_t kPress = 0xFFFC0E58, kPressStart = 0xFFFC0E7C, kRelease = 0xFFFC0E8C, kReleaseStart = 0xFFFC0E9C;
	// The press wait: w2 the count left, w0 the buttons asked for, x3 the
	// data register; the release wait: w1 the count, w0 what was read.
	auto press = [&](const char *what, uint64_t count, uint64_t most, uint64_t turns, W way) {
		return CounterLoop{what, button, kPress, kPressStart, kData, {{0, 1}, {1, 0}, {2, count}, {3, kData}}, C, 0, most, turns, way};
	};
	auto at = [](const char *what, std::vector<uint32_t> words, std::map<unsigned, uint64_t> in, uint64_t turns, W way,
		     uint32_t nzcv = 0) {
		in[3] = kData;
		return CounterLoop{what, {kPc, std::move(words)}, kPc, kPc, kData, std::move(in), nzcv, 0, kMost, turns, way};
	};
	const std::vector<CounterLoop> cases{
		press("the press wait: to the turn before the count runs out", 5000, kMost, 4999, kOne),
		press("the press wait's own count: the most turns come first", 50000000, kMost, kMost, kOne),
		press("the exit exactly at the most turns", 1001, 1000, 1000, kOne),
		press("the exit one turn past the most turns", 1002, 1000, 1000, kOne),
		press("the exit one turn before the most turns", 1000, 1000, 999, kOne),
		press("the second turn leaves: nothing to solve", 2, kMost, 1, kEach),
		{"the release wait, a button held", button, kRelease, kReleaseStart, kData, {{0, 1}, {1, 3000}, {2, kData}}, C, 1, kMost,
		 2999, kOne},
		at("ldr; add w4, #1; cmp w4, #200; b.lo: a count up to a bound", {0xb9400061, 0x11000484, 0x7103209f, 0x54ffffa3},
		   {{4, 0}}, 199, kOne),
		at("ldr; add w4, #1; cmp w4, w5; b.lt: signed, from -256 to 10", {0xb9400061, 0x11000484, 0x6b05009f, 0x54ffffab},
		   {{4, 0xFFFFFF00}, {5, 10}}, 265, kOne),
		at("ldr; subs x4, #1; b.hi: a count down", {0xb9400061, 0xf1000484, 0x54ffffc8}, {{4, 100}}, 99, kOne),
		at("ldr; add w4, #1; cbnz w4: a 32-bit counter that wraps", {0xb9400061, 0x11000484, 0x35ffffc4},
		   {{4, 0xFFFFFF00}}, 255, kOne),
		at("ldr; add x4, #1; cbnz x4: the same at 64 bits, no wrap", {0xb9400061, 0x91000484, 0xb5ffffc4},
		   {{4, 0xFFFFFF00}}, kMost, kOne),
		at("ldr; add w4, #0x100; cbnz w4: a step of 256 through the wrap", {0xb9400061, 0x11040084, 0x35ffffc4},
		   {{4, 0xFFFF0000}}, 255, kOne),
		// The flags of the last turn (N and V of 0x8000000F - 0x80000010)
		// are not those of the first (0x7FFFFFF1 - 0x80000010 overflows).
		at("ldr; add w4, #1; cmp w4, w5; b.ne: through the sign to a bound", {0xb9400061, 0x11000484, 0x6b05009f, 0x54ffffa1},
		   {{4, 0x7FFFFFF0}, {5, 0x80000010}}, 31, kOne),
		at("ldr; sub x4, #3; cbnz x4: from 300", {0xb9400061, 0xd1000c84, 0xb5ffffc4}, {{4, 300}}, 99, kOne),
		at("ldr; sub x4, #3; cbnz x4: from 301, zero only past 2^64 / 3", {0xb9400061, 0xd1000c84, 0xb5ffffc4}, {{4, 301}},
		   kMost, kOne),
		at("ldr; sub w4, #4; cbnz w4: from 30, never zero", {0xb9400061, 0x51001084, 0x35ffffc4}, {{4, 30}}, kMost, kOne),
		at("ldr; sub w4, #4; cbnz w4: from 32", {0xb9400061, 0x51001084, 0x35ffffc4}, {{4, 32}}, 7, kOne),
		at("ldr; add w4, #1; add w5, #1; cmp w4, w5; b.ne: two counters that never meet",
		   {0xb9400061, 0x11000484, 0x110004a5, 0x6b05009f, 0x54ffff81}, {{4, 0xFFFFFFF0}, {5, 0xFFFFFFF8}}, kMost, kOne),
		at("ldr; add w4, #1; add w5, #1; cmp w4, w5; b.eq: two counters equal every turn",
		   {0xb9400061, 0x11000484, 0x110004a5, 0x6b05009f, 0x54ffff80}, {{4, 7}, {5, 7}}, kMost, kOne),
		{"ldr; tbnz: the UART flag wait, no counter", uart, kPc, kPc, 0xFF000018, {{0, 0xFF000000}}, 0, 0x20,
		 kMost, kMost, kOne},
		// Made one at a time.
		at("ldr; add w4, #1; tbz w4, #4: a counter's bit", {0xb9400061, 0x11000484, 0x3627ffc4}, {{4, 0}}, 15, kEach),
		at("ldr; add w4, #1; and w5, w4, #7; cbnz w5: a logical op on the counter",
		   {0xb9400061, 0x11000484, 0x12000885, 0x35ffffa5}, {{4, 0}}, 7, kEach),
		at("ldr; add w4, #1; tst w4, #8; b.eq: the counter tested", {0xb9400061, 0x11000484, 0x721d009f, 0x54ffffa0},
		   {{4, 0}}, 7, kEach),
		at("ldr; add w4, w4, w4; cbnz w4: doubled, not stepped", {0xb9400061, 0x0b040084, 0x35ffffc4}, {{4, 1}}, 31, kEach),
		at("ldr; add w4, #1; cmp w6, w4, lsr #1; b.ne: the counter shifted",
		   {0xb9400061, 0x11000484, 0x6b4404df, 0x54ffffa1}, {{4, 0}, {6, 50}}, 99, kEach),
		at("ldr; add w4, #1; cmp x4, x5; b.ne: a 32-bit counter compared at 64 bits",
		   {0xb9400061, 0x11000484, 0xeb05009f, 0x54ffffa1}, {{4, 0xFFFFFFF0}, {5, 5}}, 20, kEach),
		at("ldr; b.eq out; subs w4, #1; b: the flags of the turn before", {0xb9400061, 0x54000060, 0x71000484, 0x17fffffd},
		   {{4, 5}}, 5, kEach),
		at("ldr w1, [x3, w4, uxtw]; add x4, x4, x6; cbnz x4: a counter in the load's index",
		   {0xb8644861, 0x8b060084, 0xb5ffffc4}, {{4, 0xFFFFFFF000000000}, {6, 1ULL << 32}}, 15, kEach),
		at("ldr; add w4, #1; add w5, w4, #0; movk w5, #0, lsl #16; cbz w5 out; add w5, w4, #0; b: a MOVK on a counter",
		   {0xb9400061, 0x11000484, 0x11000085, 0x72a00005, 0x34000065, 0x11000085, 0x17fffffa}, {{4, 0xFFF0}}, 15, kEach),
		at("ldr; add w4, #1; add w5, #1; cmp w4, w5; b.lo: two counters, one wraps first",
		   {0xb9400061, 0x11000484, 0x110004a5, 0x6b05009f, 0x54ffff83}, {{4, 0xFFFFFFF0}, {5, 0xFFFFFFF8}}, 7, kEach),
		at("ldr; add w4, #2; cmp w4, #200; b.lo: a bound stepped to by two", {0xb9400061, 0x11000884, 0x7103209f, 0x54ffffa3},
		   {{4, 0}}, 99, kEach),
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		expectOneStepAsOneAtATime(c);
	}
}

// Every condition on a compare of a counter stepping by one with a fixed
// value, at both widths, the counter either operand of CMP or CMN, from
// values about the crossings (zero, the sign, the bound) that the one step
// solves for: in one step wherever a second turn takes the path, and the
// same as one turn at a time.
TEST(PollLoop, EveryConditionOnAStepOfOneAsOneAtATime)
{
	struct Form {
		const char *text;
		uint32_t compare;
	} forms[] = {{"cmp w4, w5", 0x6b05009f}, {"cmp w5, w4", 0x6b0400bf}, {"cmn w4, w5", 0x2b05009f}};
	for (const bool x : {false, true})
		for (const bool down : {false, true})
			for (const Form &f : forms)
				for (unsigned cond = 0; cond < 14; cond++) {
					const uint32_t sf = x ? 0x80000000U : 0;
					const Code code{kPc, {0xb9400061, (down ? 0x51000484U : 0x11000484U) | sf, f.compare | sf,
							      0x54ffffa0U | cond}};
					const sim::PollLoopCode loop = sim::findPollLoop(kPc, code);
					ASSERT_TRUE(loop.ok);
					const uint64_t m = x ? ~0ULL : 0xFFFFFFFFULL, half = (m >> 1) + 1;
					for (const uint64_t bound : {uint64_t{0}, uint64_t{5}, half - 1, half, m})
						for (const uint64_t near : {uint64_t{0}, half, bound})
							for (const int64_t off : {-35, -2, -1, 0, 1, 2}) {
								LoopRegs r;
								r.x[3] = 0xA40E0000;
								r.x[4] = (near + static_cast<uint64_t>(off)) & m;
								r.x[5] = bound;
								LoopRegs ref = r, one = r;
								const sim::PollBudget budget{1ULL << 40, 10, 0, 24, 40};
								const sim::PollTurns a =
									sim::runPollTurns(loop, kPc, 0xA40E0000, 4, 0, budget, ref, false);
								const sim::PollTurns b = sim::runPollTurns(loop, kPc, 0xA40E0000, 4, 0, budget, one);
								SCOPED_TRACE(testing::Message() << (x ? "64" : "32") << (down ? " down " : " up ")
												<< f.text << " cond " << cond << " from " << r.x[4]
												<< " bound " << bound);
								ASSERT_EQ(b.turns, a.turns);
								ASSERT_EQ(b.way, a.turns >= 2 ? sim::PollWay::InOneStep : sim::PollWay::OneAtATime);
								ASSERT_EQ(one.x[4], ref.x[4]);
								ASSERT_EQ(one.nzcv, ref.nzcv);
							}
				}
}

// A count to zero (CBNZ) by steps odd and even, up and down, at both
// widths, from values a few turns either side of reaching zero within the
// most turns or just past them: the turn solved for is the one the
// interpreter reaches, and a count that skips zero never leaves.
TEST(PollLoop, EveryStepOfACountToZeroAsOneAtATime)
{
	for (const bool x : {false, true})
		for (const bool down : {false, true})
			for (const uint32_t step : {1U, 2U, 3U, 4U, 256U}) {
				const uint32_t sf = x ? 0x80000000U : 0;
				const Code code{kPc, {0xb9400061, ((down ? 0x51000084U : 0x11000084U) | step << 10) | sf,
						      0x35ffffc4U | sf}};
				const sim::PollLoopCode loop = sim::findPollLoop(kPc, code);
				ASSERT_TRUE(loop.ok);
				const uint64_t m = x ? ~0ULL : 0xFFFFFFFFULL;
				for (const uint64_t turns : {0, 5, 38, 39, 40, 41})
					for (const int64_t off : {-1, 0, 1}) {
						// Zero after `turns` steps, off by a little.
						const uint64_t dist = turns * step + static_cast<uint64_t>(off);
						LoopRegs r;
						r.x[3] = 0xA40E0000;
						r.x[4] = (down ? dist : 0 - dist) & m;
						LoopRegs ref = r, one = r;
						const sim::PollBudget budget{1ULL << 40, 10, 0, 24, 40};
						const sim::PollTurns a = sim::runPollTurns(loop, kPc, 0xA40E0000, 4, 0, budget, ref, false);
						const sim::PollTurns b = sim::runPollTurns(loop, kPc, 0xA40E0000, 4, 0, budget, one);
						SCOPED_TRACE(testing::Message() << (x ? "64" : "32") << (down ? " down " : " up ") << step
										<< " from " << r.x[4]);
						ASSERT_EQ(b.turns, a.turns);
						ASSERT_EQ(b.way, a.turns >= 2 ? sim::PollWay::InOneStep : sim::PollWay::OneAtATime);
						ASSERT_EQ(one.x[4], ref.x[4]);
					}
			}
}

// How long a read stays the same, as the bus and its models tell it.
struct Board {
	sim::Clock clock;
	sim::Bus bus{clock};
	sim::GpioBlock gpio{"buttons", {}};
	sim::Pl011 uart{clock};
	Board()
	{
		bus.map(0xA40E0000, sim::GpioBlock::kWindow, &gpio);
		bus.map(sim::Pl011::kBase, sim::Pl011::kSize, &uart);
		bus.mapRam(0x0, std::make_unique<sim::Ram>("DDR", 0x100000));
	}
};

TEST(SteadyReads, WhatTheBusAndItsModelsPromise)
{
	const struct {
		const char *what;
		uint64_t addr;
		unsigned bits;
		bool steady;
	} cases[] = {
		{"GPIO data", 0xA40E0000, 32, true},
		{"GPIO direction", 0xA40E0004, 32, true},
		{"GPIO data, 16 bits", 0xA40E0000, 16, false},
		{"GPIO data, unaligned", 0xA40E0002, 32, false},
		{"UART settings", sim::Pl011::kBase + 0x2C, 32, true},
		{"UART data (a receive FIFO pop)", sim::Pl011::kBase, 32, false},
		{"RAM", 0x1000, 32, false},
		{"nothing there", 0x80000000, 32, false},
	};
	Board b;
	for (const auto &c : cases)
		EXPECT_EQ(b.bus.steadyUntil(c.addr, c.bits) != 0, c.steady) << c.what;
}

TEST(SteadyReads, GpioCountsTheReadsItWasSparedAndRefusesWhileHooked)
{
	Board b;
	EXPECT_EQ(b.bus.steadyUntil(0xA40E0000, 32), UINT64_MAX);
	b.bus.read32(0xA40E0000);
	b.bus.countSteadyReads(0xA40E0000, 32, 41);
	EXPECT_EQ(b.gpio.dataReads(), 42U);
	b.bus.countSteadyReads(0xA40E0004, 32, 5);   // the direction register counts nothing
	EXPECT_EQ(b.gpio.dataReads(), 42U);
	// A hook called with each read's number needs every read made.
	b.gpio.beforeDataRead = [](unsigned, uint64_t) {};
	EXPECT_EQ(b.bus.steadyUntil(0xA40E0000, 32), 0U);
	EXPECT_NE(b.bus.steadyUntil(0xA40E0004, 32), 0U);
	b.gpio.beforeDataRead = nullptr;
	// An address the bus traces: every read of it is recorded.
	b.bus.trace(0xA40E0000, 0xA40E0003);
	EXPECT_EQ(b.bus.steadyUntil(0xA40E0000, 32), 0U);
	EXPECT_NE(b.bus.steadyUntil(0xA40E0004, 32), 0U);
}

TEST(SteadyReads, UartFlagsStayUntilTheOldestCharacterLeaves)
{
	Board b;
	constexpr uint64_t kFr = sim::Pl011::kBase + 0x18;
	EXPECT_EQ(b.bus.steadyUntil(kFr, 32), UINT64_MAX);   // empty: nothing drains
	b.bus.write32(sim::Pl011::kBase, 'A');
	const uint64_t until = b.bus.steadyUntil(kFr, 32);
	ASSERT_GT(until, b.clock.now());
	ASSERT_LT(until, UINT64_MAX);
	EXPECT_EQ(b.bus.steadyUntil(sim::Pl011::kBase + 0x3C, 32), until);
	// Reads that end before it read the same; the first at it another value.
	const uint32_t busy = b.bus.read32(kFr);
	b.clock.advance(until - b.clock.now() - sim::Clock::kBusAccessTicks - 1);
	EXPECT_EQ(b.bus.read32(kFr), busy);
	EXPECT_NE(b.bus.read32(kFr), busy);
	EXPECT_GT(b.bus.steadyUntil(kFr, 32), until);
}

// The measure behind the sandbox build's wait costs: each access's
// instructions since the board access before it, the most frequent count
// first; an access the engine reports out of its block's order (a retired
// count below the last one) cannot be placed and is left out.
TEST(PollMeter, CountsTheInstructionsSinceTheAccessBefore)
{
	char path[] = "/tmp/poll_meter_XXXXXX";
	const int fd = mkstemp(path);
	ASSERT_GE(fd, 0);
	close(fd);
	sim::PollMeter m(path);
	uint64_t retired = 100;
	for (int i = 0; i < 3; i++) {
		retired += 5;
		m.access(sim::CoreAccess::Read32, 0xA40E0000, retired);
	}
	retired += 7;
	m.access(sim::CoreAccess::Read32, 0xA40E0000, retired);
	m.access(sim::CoreAccess::SysRead, KOV_SYSREG_MDCCSR_EL0, retired - 2);   // out of order
	m.access(sim::CoreAccess::SysRead, KOV_SYSREG_MDCCSR_EL0, retired + 2);
	m.write();
	FILE *f = std::fopen(path, "r");
	ASSERT_NE(f, nullptr);
	char text[512] = {};
	const size_t n = std::fread(text, 1, sizeof text - 1, f);
	std::fclose(f);
	std::remove(path);
	// The first access counts from 0; the MDCCSR read out of order is left
	// out, and the one after it counts from it.
	EXPECT_EQ(std::string(text, n), "sysread MDCCSR_EL0 1 4:1\nread32 0xA40E0000 4 5:2 7:1 105:1\n");
}

} // namespace
