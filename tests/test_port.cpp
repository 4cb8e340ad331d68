// The sandbox's port: exact-width accesses reach the bus as such, each at
// the same board time and traced whichever way the bus takes it, DMA may
// write only into emulated RAM or memory shown to the bus, and a board part
// can take over a system register while the core still logs every write;
// board time's count of the core's instructions.
#include <gtest/gtest.h>

#include <functional>

#include "console/pmc_global.h"
#include "core/board.h"
#include "core/poll_cost.h"
#include "kov_io.h"
#include "kov_physmem.h"
#include "kov_sysreg.h"

namespace {

constexpr UINTPTR kOcm = sim::Board::kOcmBase;

// Works through the bytes in memory: 44 33 22 11 after the word, 44 AA 22 11 after the byte write,
// 44 AA CC BB after the half-word.
TEST(Port, ExactWidthAccessesKeepTheirWidthAndByteOrder)
{
	sim::Board board;
	board.bus.trace(kOcm, kOcm + 0xFF);
	Kov_Out32(kOcm, 0x11223344U);
	Kov_Out8(kOcm + 1, 0xAA);
	Kov_Out16(kOcm + 2, 0xBBCC);
	EXPECT_EQ(Kov_In32(kOcm), 0xBBCCAA44U);   // little-endian: byte 1 and half-word 1 replaced
	EXPECT_EQ(Kov_In8(kOcm + 3), 0xBBU);
	EXPECT_EQ(Kov_In16(kOcm), 0xAA44U);
	Kov_Out64(kOcm + 8, 0x0102030405060708ULL);
	EXPECT_EQ(Kov_In64(kOcm + 8), 0x0102030405060708ULL);

	// The trace window spans 256 bytes from kOcm, so the double word at offset 8 is in the log
	// too. Reads count as well as writes, in call order.
	std::vector<int> widths;
	for (const sim::BusAccess &a : board.bus.traceLog())
		widths.push_back(a.bits);
	EXPECT_EQ(widths, (std::vector<int>{32, 8, 16, 32, 8, 16, 64, 64}));
}

TEST(Port, MisalignedOrUnclaimedAccessesAreBusFaults)
{
	sim::Board board;
	// Each message is matched as a substring of the stop's text, so a case may give just the part
	// that matters to it.
	const struct {
		const char *what;
		std::function<void()> access;
		const char *message;
	} cases[] = {
		{"unaligned half-word", [] { Kov_In16(kOcm + 1); }, "16-bit read at 0xFFFC0001: unaligned"},
		{"byte where nothing is", [] { Kov_Out8(0xA0000000U, 1); }, "8-bit write at 0xA0000000: no device"},
		{"byte access to a register block", [] { Kov_In8(0xF1110054U); }, "8-bit read not supported"},
	};
	// A bus fault surfaces as a thrown RunStop. An access that returns instead reaches
	// ADD_FAILURE, which records the failure and lets the remaining cases run.
	for (const auto &c : cases) {
		try {
			c.access();
			ADD_FAILURE() << c.what << ": no fault";
		} catch (const sim::RunStop &stop) {
			EXPECT_EQ(stop.reason, sim::StopReason::BusFault) << c.what;
			EXPECT_NE(stop.message.find(c.message), std::string::npos) << c.what << ": " << stop.message;
		}
	}
}

// The bus takes a second access to a DDR page or a register block a shorter
// way than the first; nothing the firmware or a test sees may differ.
TEST(Port, EveryAccessCostsItsTimeAndIsTracedWhicheverWayItGoes)
{
	sim::Board board;
	const UINTPTR ggs = sim::PmcGlobal::kBase + 0x30;   // a storage register
	// Seven accesses, with the DDR page and the register block each touched more than once so that
	// both ways through the bus are taken. The 64-bit read joins the two words, the one at the
	// lower address in the low half.
	const auto accesses = [&] {
		Kov_Out32(0x2000, 0x11111111U);
		Kov_Out32(0x2004, 0x22222222U);
		EXPECT_EQ(Kov_In64(0x2000), 0x2222222211111111ULL);
		Kov_Out32(ggs, 0xA5A5A5A5U);
		EXPECT_EQ(Kov_In32(ggs), 0xA5A5A5A5U);
		Kov_Out8(kOcm + 3, 0x5A);
		EXPECT_EQ(Kov_In8(kOcm + 3), 0x5AU);
	};
	// The untraced pass has to come first, because tracing is never switched off again once the
	// second pass has turned it on.
	for (const bool traced : {false, true}) {
		SCOPED_TRACE(traced);
		if (traced)
			board.bus.trace(0, UINT64_MAX);
		const uint64_t t0 = board.clock.now();
		accesses();
		EXPECT_EQ(board.clock.now() - t0, 7 * sim::Clock::kBusAccessTicks);
	}
	const struct {
		uint64_t addr, value;
		int bits;
		bool write;
	} want[] = {
		{0x2000, 0x11111111, 32, true}, {0x2004, 0x22222222, 32, true}, {0x2000, 0x2222222211111111, 64, false},
		{ggs, 0xA5A5A5A5, 32, true},    {ggs, 0xA5A5A5A5, 32, false},   {kOcm + 3, 0x5A, 8, true},
		{kOcm + 3, 0x5A, 8, false},
	};
	// Only the traced pass is in the log, hence seven entries and not fourteen.
	const std::vector<sim::BusAccess> &log = board.bus.traceLog();
	ASSERT_EQ(log.size(), 7U);
	for (size_t i = 0; i < 7; i++) {
		SCOPED_TRACE(i);
		EXPECT_EQ(log[i].addr, want[i].addr);
		EXPECT_EQ(log[i].value, want[i].value);
		EXPECT_EQ(log[i].bits, want[i].bits);
		EXPECT_EQ(log[i].write, want[i].write);
		// The sum checked above could hide one dear and one cheap access; the gap between
		// neighbours cannot. The first entry has no neighbour before it.
		if (i != 0) {
			EXPECT_EQ(log[i].tick - log[i - 1].tick, sim::Clock::kBusAccessTicks);
		}
	}
}

// A register a wait polls also costs the instructions the board's core runs
// between two of its reads, 24 a tick, the rest carried to the next read;
// a register no wait polls costs its access time only.
TEST(Port, AWaitsReadsAlsoCostTheCoresInstructionsBetweenThem)
{
	sim::Board board;
	constexpr UINTPTR buttons = 0xA40E0000;   // the push buttons' data register
	const uint32_t insns = sim::pollInstructions(sim::CoreAccess::Read32, buttons);
	ASSERT_GT(insns, 0U);
	ASSERT_LT(insns, sim::Clock::kInstructionsPerTick);
	constexpr uint64_t k = sim::Clock::kBusAccessTicks;
	const unsigned perTick = sim::Clock::kInstructionsPerTick;
	uint64_t t0 = board.clock.now();
	(void)Kov_In32(buttons);   // less than a tick of instructions: carried
	EXPECT_EQ(board.clock.now() - t0, k);
	for (unsigned i = 1; i < perTick; i++)
		(void)Kov_In32(buttons);
	EXPECT_EQ(board.clock.now() - t0, perTick * k + insns);
	EXPECT_EQ(sim::pollInstructions(sim::CoreAccess::Write32, buttons), 0U);
	t0 = board.clock.now();
	Kov_Out32(buttons, 0);
	EXPECT_EQ(board.clock.now() - t0, k);

	const uint32_t status = sim::pollInstructions(sim::CoreAccess::SysRead, KOV_SYSREG_MDCCSR_EL0);
	ASSERT_GT(status, 0U);
	t0 = board.clock.now();
	for (unsigned i = 0; i < perTick; i++)
		(void)mfsr(MDCCSR_EL0);
	EXPECT_EQ(board.clock.now() - t0, perTick * sim::Clock::kSysRegTicks + status);
	// The memory tests' DRAM accesses are listed nowhere.
	EXPECT_EQ(sim::pollInstructions(sim::CoreAccess::Read32, 0x800000000ULL), 0U);
	EXPECT_EQ(sim::pollInstructions(sim::CoreAccess::Read32, 0x1000), 0U);
}

// Board time counts instructions in 24ths of a tick: a wait's access adds
// its instructions and its ticks at once, carrying into the tick exactly
// as a whole-tick count with a remainder would, and stops short of an
// event falling due in those instructions. Instructions a debugger's stop
// gives back come off the partial tick, the rest are paid back by the next
// ones, and time never goes back.
TEST(BoardTime, InstructionsCarryInAndAreGivenBackWithoutTimeGoingBack)
{
	sim::Clock clock;
	constexpr unsigned k = sim::Clock::kInstructionsPerTick;
	clock.runInstructions(k - 4);
	ASSERT_EQ(clock.now(), 0U);
	EXPECT_TRUE(clock.spendQuietlyAfter(5, 10));   // 20 + 5 instructions: one tick and one over
	EXPECT_EQ(clock.now(), 11U);
	EXPECT_EQ(clock.instructionRest(), 1U);

	bool ran = false;
	clock.at(22, [&] { ran = true; });
	EXPECT_FALSE(clock.spendQuietlyAfter(k - 1, 10));   // ends exactly on the event's tick
	EXPECT_EQ(clock.now(), 11U);
	EXPECT_TRUE(clock.spendQuietlyAfter(k - 2, 10));    // one instruction short of it
	EXPECT_EQ(clock.now(), 21U);
	EXPECT_EQ(clock.instructionRest(), k - 1);
	EXPECT_FALSE(ran);

	clock.returnInstructions(k + 3);   // the partial tick's k - 1 taken back, 4 owed
	EXPECT_EQ(clock.now(), 21U);
	EXPECT_EQ(clock.instructionRest(), 0U);
	EXPECT_FALSE(clock.spendQuietlyAfter(1, 0));   // owed: the general way
	clock.runInstructions(4);
	EXPECT_EQ(clock.instructionRest(), 0U);
	clock.runInstructions(k);
	EXPECT_EQ(clock.now(), 22U);
	EXPECT_TRUE(ran);
}

// Every access of the list costs its instructions through the port, reads
// and writes, the first entry to the last: made once (the bus's long way)
// and again (the way to the register block used last). The same register
// the other way, and a word beside it that is not listed, cost nothing
// more. Each step against the same steps with the charge off (a counter
// read costs its own growing step), in instructions: 24 a tick. No listed
// access is to RAM, whose short way charges nothing.
TEST(Port, EveryListedAccessCostsItsInstructionsWhicheverWayItGoes)
{
	using sim::CoreAccess;
	const auto access = [](CoreAccess a, uint64_t where) {
		switch (a) {
		case CoreAccess::Read8: (void)Kov_In8(where); break;
		case CoreAccess::Read16: (void)Kov_In16(where); break;
		case CoreAccess::Read32: (void)Kov_In32(where); break;
		case CoreAccess::Read64: (void)Kov_In64(where); break;
		case CoreAccess::Write8: Kov_Out8(where, 0); break;
		case CoreAccess::Write16: Kov_Out16(where, 0); break;
		case CoreAccess::Write32: Kov_Out32(where, 0); break;
		case CoreAccess::Write64: Kov_Out64(where, 0); break;
		case CoreAccess::SysRead: (void)Kov_SimReadSysReg(static_cast<KovSysReg>(where)); break;
		case CoreAccess::SysWrite: Kov_SimWriteSysReg(static_cast<KovSysReg>(where), 0); break;
		}
	};
	const auto listed = [](CoreAccess a, uint64_t where) {
		for (const sim::PollCost &c : sim::poll_costs::kBusPollCosts)
			if (c.access == a && c.where == where)
				return true;
		return false;
	};
	std::vector<sim::PollCost> all(std::begin(sim::poll_costs::kBusPollCosts), std::end(sim::poll_costs::kBusPollCosts));
	all.insert(all.end(), std::begin(sim::poll_costs::kSysPollCosts), std::end(sim::poll_costs::kSysPollCosts));
	for (const sim::PollCost &c : all) {
		SCOPED_TRACE(std::string(sim::coreAccessName(c.access)) + " " + sim::hex(c.where));
		const bool sys = c.access == CoreAccess::SysRead || c.access == CoreAccess::SysWrite;
		const auto other = static_cast<CoreAccess>((static_cast<unsigned>(c.access) + 4) % 8);   // read <-> write
		// The steps and what each costs more with the charge.
		std::vector<std::pair<CoreAccess, uint64_t>> steps{{c.access, c.where}, {c.access, c.where}};
		if (!sys && !listed(other, c.where))
			steps.emplace_back(other, c.where);
		if (!sys && !listed(c.access, c.where + 4))
			steps.emplace_back(c.access, c.where + 4);
		std::vector<uint64_t> costs[2];
		for (const bool charge : {false, true}) {
			sim::Board board;
			// The way to a RAM page charges nothing: no listed access is to RAM.
			if (!sys) {
				EXPECT_EQ(dynamic_cast<sim::Ram *>(board.bus.deviceAt(c.where)), nullptr);
			}
			board.bus.setWaitCharge(charge);
			for (const auto &[a, where] : steps) {
				const uint64_t before = board.clock.now() * 24 + board.clock.instructionRest();
				access(a, where);
				costs[charge].push_back(board.clock.now() * 24 + board.clock.instructionRest() - before);
			}
		}
		EXPECT_EQ(costs[1][0] - costs[0][0], c.insns) << "the long way";
		EXPECT_EQ(costs[1][1] - costs[0][1], c.insns) << "the short way";
		for (size_t i = 2; i < steps.size(); i++)
			EXPECT_EQ(costs[1][i], costs[0][i]) << coreAccessName(steps[i].first) << " " << sim::hex(steps[i].second);
	}
}

TEST(Port, AfterAGoodAccessTheBadOnesBesideItStillFault)
{
	const UINTPTR ggs = sim::PmcGlobal::kBase + 0x30;
	const UINTPTR pastPmc = sim::PmcGlobal::kBase + sim::PmcGlobal::kSize;
	// Every case names a good address to use first, then a bad access close to it. 0x3FFC is a
	// multiple of 4 but not of 8, so it is the 64-bit width that makes it unaligned.
	const struct {
		const char *what;
		UINTPTR good;
		std::function<void()> access;
		const char *message;
	} cases[] = {
		{"word just past a register block", ggs, [&] { Kov_In32(pastPmc); }, "at 0xF1120000: no device"},
		{"unaligned word in it", ggs, [&] { Kov_Out32(ggs + 2, 0); }, "32-bit write at 0xF1110032: unaligned"},
		{"byte in it", ggs, [&] { Kov_In8(ggs); }, "8-bit read not supported"},
		{"unaligned word on a DDR page", 0x3000, [] { Kov_In32(0x3002); }, "32-bit read at 0x00003002: unaligned"},
		{"unaligned double word on it", 0x3000, [] { Kov_Out64(0x3FFC, 0); }, "64-bit write at 0x00003FFC: unaligned"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		// A new board for each case, so that the good access below is the first one this board
		// sees at that address.
		sim::Board board;
		// The first case expects "no device", which holds only while no other part claims the
		// address right after the block.
		ASSERT_EQ(board.bus.deviceAt(pastPmc), nullptr);
		Kov_Out32(c.good, 1);
		Kov_In32(c.good);
		try {
			c.access();
			ADD_FAILURE() << "no fault";
		} catch (const sim::RunStop &stop) {
			EXPECT_EQ(stop.reason, sim::StopReason::BusFault);
			EXPECT_NE(stop.message.find(c.message), std::string::npos) << stop.message;
		}
	}
}

TEST(Port, DmaWritesOnlyIntoRamOrShownMemory)
{
	sim::Board board;
	alignas(64) static uint8_t buffer[64];
	EXPECT_EQ(board.bus.dmaPointer("test DMA", kOcm + 0x100, 16), board.bus.ramPointer(kOcm + 0x100, 16));
	// This check must come before Kov_PtrToPhys, which is what shows the buffer to the bus.
	EXPECT_THROW(board.bus.dmaPointer("test DMA", reinterpret_cast<uint64_t>(buffer), 16), sim::RunStop);

	const UINTPTR addr = Kov_PtrToPhys(buffer, sizeof buffer);
	EXPECT_EQ(addr, reinterpret_cast<UINTPTR>(buffer));
	// Offset 16 plus 48 bytes ends exactly at the buffer's 64, the longest range allowed from
	// there.
	EXPECT_EQ(board.bus.dmaPointer("test DMA", addr + 16, 48), buffer + 16);
	try {
		board.bus.dmaPointer("test DMA", addr + 16, 49);   // one byte past what was shown
		ADD_FAILURE() << "DMA past the shown buffer accepted";
	} catch (const sim::RunStop &stop) {
		EXPECT_NE(stop.message.find("test DMA"), std::string::npos) << stop.message;
	}
	// Showing a smaller range over the same memory replaces the larger one.
	Kov_PtrToPhys(buffer, 8);
	EXPECT_THROW(board.bus.dmaPointer("test DMA", addr, 16), sim::RunStop);
	EXPECT_EQ(board.bus.dmaPointer("test DMA", addr, 8), buffer);
}

TEST(Port, PartModelsASystemRegisterAndTheCoreLogsItsWrites)
{
	sim::Board board;
	uint64_t held = 0x7;
	// The handler keeps the low eight bits, so 0x1F0 is held and read back as 0xF0, while the
	// core's log must still show the full 0x1F0.
	board.core.handle(KOV_SYSREG_ICC_PMR_EL1, {[&] { return held; }, [&](uint64_t v) { held = v & 0xFF; }});
	board.core.clearLog();
	mtsr(ICC_PMR_EL1, 0x1F0);
	dsb();
	mtsr(CSSELR_EL1, 2);
	dc(CISW, 0x42);
	EXPECT_EQ(mfsr(ICC_PMR_EL1), 0xF0U);
	EXPECT_EQ(mfsr(CSSELR_EL1), 2U);

	// The two register reads leave no entry. The ticks are written as 0 although the loop below
	// demands rising ones, so the comparison can hold only if it leaves the tick out.
	const std::vector<sim::CoreOp> want = {
		{0, sim::CoreOp::SysRegWrite, KOV_SYSREG_ICC_PMR_EL1, 0x1F0},
		{0, sim::CoreOp::Barrier, KOV_BARRIER_DSB_SY, 0},
		{0, sim::CoreOp::SysRegWrite, KOV_SYSREG_CSSELR_EL1, 2},
		{0, sim::CoreOp::Maintenance, KOV_CACHEOP_DC_CISW, 0x42},
	};
	EXPECT_EQ(board.core.log(), want);
	for (size_t i = 1; i < board.core.log().size(); i++)
		EXPECT_GT(board.core.log()[i].tick, board.core.log()[i - 1].tick);
}

} // namespace
