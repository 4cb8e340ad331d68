// The emulated GICv3 as the hardware behaves, driven through the bus and
// the core without the driver: register timing in board time, affinity
// routing (always on) and its effect on the distributor, access widths, the
// unmapped CPU interface, the undefined system-register accesses, the
// ordered log of reads and writes, and the CPU interface's record of
// accesses made too early.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/board.h"
#include "gic/gic_part.h"

namespace {

constexpr uint64_t kDist = 0xF9000000, kFrame0 = 0xF9080000, kFrame1 = 0xF90A0000, kSgi = 0x10000;

class GicModel : public ::testing::Test {
protected:
	sim::Board board;
	sim::Gicv3 &gic = board.part<sim::GicPart>()->gic();
	sim::Bus &bus = board.bus;

	static bool faults(const std::function<void()> &access)
	{
		try {
			access();
		} catch (const sim::RunStop &stop) {
			return stop.reason == sim::StopReason::BusFault;
		}
		return false;
	}
	// The message of the undefined-instruction stop the access ends in, or
	// "" when the core takes it.
	static std::string undefinedBy(const std::function<void()> &access)
	{
		try {
			access();
		} catch (const sim::RunStop &stop) {
			EXPECT_EQ(stop.reason, sim::StopReason::Undefined) << stop.message;
			return stop.message;
		}
		return "";
	}
	void turnOnCpuInterface() { board.core.write(KOV_SYSREG_ICC_SRE_EL3, 0xF); }
};

TEST_F(GicModel, RwpIsSetWhileAWriteTakesEffect)
{
	EXPECT_EQ(bus.read32(kDist), 0x30U) << "off, affinity routing on";
	bus.write32(kDist, 0x30);
	EXPECT_EQ(bus.read32(kDist), 0x80000030U);
	board.clock.advance(sim::Gicv3::kRwpTicks);
	EXPECT_EQ(bus.read32(kDist), 0x30U);
	bus.write32(kDist + 0x184, 0xFFFFFFFF);   // a disable is tracked too
	EXPECT_EQ(bus.read32(kDist) & 0x80000000U, 0x80000000U);

	gic.setRwpStuck(true);
	bus.write32(kDist, 0x33);
	board.clock.advance(sim::secondsToTicks(1.0));
	EXPECT_EQ(bus.read32(kDist), 0x80000033U);
}

TEST_F(GicModel, ChildrenAsleepFollowsProcessorSleepAfterADelay)
{
	EXPECT_EQ(bus.read32(kFrame0 + 0x14), 0x6U) << "asleep from reset";
	bus.write32(kFrame0 + 0x14, 0);
	EXPECT_EQ(bus.read32(kFrame0 + 0x14), 0x4U);
	board.clock.advance(sim::Gicv3::kWakeTicks);
	EXPECT_EQ(bus.read32(kFrame0 + 0x14), 0x0U);
	EXPECT_EQ(bus.read32(kFrame1 + 0x14), 0x6U) << "the other core's redistributor sleeps on";
	bus.write32(kFrame0 + 0x14, 0x2);
	EXPECT_EQ(bus.read32(kFrame0 + 0x14), 0x2U);
	board.clock.advance(sim::Gicv3::kWakeTicks);
	EXPECT_EQ(bus.read32(kFrame0 + 0x14), 0x6U);

	gic.setStaysAsleep(true);
	bus.write32(kFrame0 + 0x14, 0);
	board.clock.advance(sim::secondsToTicks(1.0));
	EXPECT_EQ(bus.read32(kFrame0 + 0x14), 0x4U);
}

TEST_F(GicModel, RedistributorTypeNamesEachFramesCore)
{
	EXPECT_EQ(bus.read64(kFrame0 + 0x8), 0x0000000000000000ULL);
	EXPECT_EQ(bus.read64(kFrame1 + 0x8), 0x0000000100000110ULL) << "core 1, processor 1, Last";
	gic.setFrameAffinity(1, 0x01020304);
	EXPECT_EQ(bus.read32(kFrame1 + 0xC), 0x01020304U);
}

// The distributor supports affinity routing only: ARE_S and ARE_NS read as
// one whatever is written, so a driver that clears them to use the legacy
// targets still finds them set.
TEST_F(GicModel, AffinityRoutingEnablesReadAsOneAndIgnoreWrites)
{
	EXPECT_EQ(gic.ctlr(), 0x30U) << "from power-up";
	const struct {
		uint32_t written, read;
	} cases[] = {{0x0, 0x30}, {0x1, 0x31}, {0x7, 0x37}, {0x10, 0x30}, {0x20, 0x30}, {0x37, 0x37}, {0xFFFFFFFF, 0x37}};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.written);
		bus.write32(kDist, c.written);
		board.clock.advance(sim::Gicv3::kRwpTicks);
		EXPECT_EQ(bus.read32(kDist), c.read);
	}

	// Written with ARE "off", the distributor still routes by affinity: the
	// legacy targets and the private IDs' words stay zero, the route holds.
	bus.write32(kDist, 0x1);
	bus.write8(kDist + 0x800 + 40, 0x2);
	EXPECT_EQ(bus.read8(kDist + 0x800 + 40), 0);
	bus.write32(kDist + 0x400, 0xFFFFFFFF);
	EXPECT_EQ(bus.read32(kDist + 0x400), 0U);
	bus.write64(kDist + 0x6000 + 8 * 40, 1);
	EXPECT_EQ(bus.read64(kDist + 0x6000 + 8 * 40), 1U);
	EXPECT_EQ(gic.route(40), 1U);
}

// Affinity routing is on from power-up (the hardware behaviour changed from
// a distributor that started with it off: targets and the private IDs'
// words are never held by the distributor now).
TEST_F(GicModel, AffinityRoutingMovesThePrivateWordsToTheRedistributor)
{
	bus.write32(kDist + 0x420, 0xFFFFFFFF);
	EXPECT_EQ(bus.read32(kDist + 0x420), 0xF8F8F8F8U) << "five priority bits";
	bus.write8(kDist + 0x800 + 40, 0x2);
	EXPECT_EQ(bus.read8(kDist + 0x800 + 40), 0);
	bus.write32(kDist + 0x400, 0xFFFFFFFF);
	EXPECT_EQ(bus.read32(kDist + 0x400), 0U);
	bus.write32(kDist + 0x80, 0xFFFFFFFF);
	EXPECT_EQ(bus.read32(kDist + 0x80), 0U);
	bus.write32(kDist + 0xC04, 0xFFFFFFFF);
	EXPECT_EQ(bus.read32(kDist + 0xC04), 0U) << "PPI trigger bits live in the redistributor";
	bus.write32(kDist + 0x100, 0xFFFFFFFF);
	EXPECT_EQ(bus.read32(kDist + 0x100), 0U);
	bus.write32(kDist + 0x104, 0x5);
	EXPECT_EQ(bus.read32(kDist + 0x184), 0x5U) << "set and clear enables share one bitmap";
	bus.write32(kDist + 0x184, 0x1);
	EXPECT_EQ(bus.read32(kDist + 0x104), 0x4U);

	bus.write64(kDist + 0x6000 + 8 * 40, 0xFFFFFFFFFFFFFFFFULL);
	EXPECT_EQ(bus.read64(kDist + 0x6000 + 8 * 40), 0xFF80FFFFFFULL) << "Aff3, IRM, Aff2..Aff0";
	bus.write32(kDist + 0x6000 + 8 * 40, 0x3);
	EXPECT_EQ(bus.read64(kDist + 0x6000 + 8 * 40), 0xFF00000003ULL) << "the low word alone";
	EXPECT_EQ(bus.read64(kDist + 0x6000 + 8 * 20), 0U) << "no route for a private ID";

	bus.write32(kDist + 0xC08, 0xFFFFFFFF);
	EXPECT_EQ(bus.read32(kDist + 0xC08), 0xAAAAAAAAU);
	EXPECT_EQ(bus.read32(kFrame0 + kSgi + 0xC00), 0xAAAAAAAAU) << "SGIs edge-triggered";
	bus.write32(kFrame0 + kSgi + 0xC00, 0);
	EXPECT_EQ(bus.read32(kFrame0 + kSgi + 0xC00), 0xAAAAAAAAU);
}

TEST_F(GicModel, AccessesTheHardwareDoesNotTakeAreBusFaults)
{
	EXPECT_TRUE(faults([&] { bus.read32(sim::Gicv3::kCpuIfBase); })) << "the memory-mapped CPU interface";
	EXPECT_TRUE(faults([&] { bus.write32(sim::Gicv3::kCpuIfBase + 0x4, 0xFF); }));
	EXPECT_TRUE(faults([&] { bus.read64(kDist); }));
	EXPECT_TRUE(faults([&] { bus.read8(kDist + 0x100); }));
	EXPECT_TRUE(faults([&] { bus.read64(kFrame0 + 0x14); }));
	EXPECT_FALSE(faults([&] { bus.read8(kFrame0 + kSgi + 0x41F); }));
	EXPECT_FALSE(faults([&] { bus.read32(kDist + 0xFFE8); }));
	EXPECT_EQ(bus.read32(kDist + 0xFFE8) & 0xF0, 0x30U) << "architecture version 3";
}

TEST_F(GicModel, CpuInterfaceRecordsAccessesWhileTheRedistributorSleeps)
{
	turnOnCpuInterface();
	(void)board.core.read(KOV_SYSREG_ICC_PMR_EL1);
	ASSERT_EQ(gic.asleepAccesses().size(), 2U);
	EXPECT_EQ(gic.asleepAccesses()[0].reg, "ICC_SRE_EL3");
	EXPECT_TRUE(gic.asleepAccesses()[0].write);
	EXPECT_FALSE(gic.asleepAccesses()[1].write);

	bus.write32(kFrame0 + 0x14, 0);
	board.core.write(KOV_SYSREG_ICC_SRE_EL1, 0xF);
	EXPECT_EQ(gic.asleepAccesses().size(), 3U) << "woken, but ChildrenAsleep not yet clear";
	board.clock.advance(sim::Gicv3::kWakeTicks);
	board.core.write(KOV_SYSREG_ICC_PMR_EL1, 0xFF);
	EXPECT_EQ(gic.asleepAccesses().size(), 3U);
	EXPECT_EQ(board.core.read(KOV_SYSREG_ICC_PMR_EL1), 0xF8U);
	EXPECT_EQ(board.core.read(KOV_SYSREG_ICC_SRE_EL1), 0x7U) << "bit 3 of the EL1 register is reserved";
}

// Only a pending, enabled group 0 interrupt above the priority mask is
// acknowledged, and only with group 0 on in the distributor and the CPU
// interface.
TEST_F(GicModel, AcknowledgeTakesTheHighestPriorityInterruptAboveTheMask)
{
	turnOnCpuInterface();   // the ICC registers are undefined before it
	bus.write32(kFrame0 + 0x14, 0);
	board.clock.advance(sim::Gicv3::kWakeTicks);
	bus.write32(kFrame0 + kSgi + 0x100, (1U << 5) | (1U << 6) | (1U << 20) | (1U << 21));
	bus.write32(kFrame0 + kSgi + 0x080, 1U << 21);                 // 21 in group 1
	bus.write32(kFrame0 + kSgi + 0x404, 0x00800000);               // 5: 0x00, 6: 0x80
	bus.write32(kFrame0 + kSgi + 0x414, 0x00000040);               // 20: 0x40, 21: 0x00
	board.core.write(KOV_SYSREG_ICC_PMR_EL1, 0x80);
	for (unsigned id : {5U, 6U, 20U, 21U, 22U})
		gic.raisePrivate(0, id);
	const auto iar = [&] { return board.core.read(KOV_SYSREG_ICC_IAR0_EL1); };

	EXPECT_EQ(iar(), 1023U) << "group 0 off in the CPU interface";
	board.core.write(KOV_SYSREG_ICC_IGRPEN0_EL1, 1);
	EXPECT_EQ(iar(), 1023U) << "group 0 off in the distributor";
	bus.write32(kDist, 0x31);
	EXPECT_EQ(iar(), 5U);
	EXPECT_EQ(iar(), 20U);
	EXPECT_EQ(iar(), 1023U) << "6 is masked, 21 is group 1, 22 is disabled";
	board.core.write(KOV_SYSREG_ICC_EOIR0_EL1, 5);
	gic.raisePrivate(0, 5);
	EXPECT_EQ(iar(), 5U) << "ended, so taken again";
	EXPECT_EQ(bus.read32(kFrame0 + kSgi + 0x300), (1U << 5) | (1U << 20)) << "active";
}

// With ICC_SRE_EL3.SRE clear every ICC register but the two SRE registers is
// an undefined instruction at EL3: the access has no effect, is in neither
// log, and the run stops with a line naming the register and the
// instruction. Reading a write-only register or writing a read-only one is
// undefined whatever SRE says.
TEST_F(GicModel, SystemRegisterAccessesTheCoreDoesNotExecuteStopTheRun)
{
	struct Case {
		KovSysReg reg;
		bool write;
		bool undefinedWithSre;   // the direction does not exist
	};
	const Case cases[] = {
		{KOV_SYSREG_ICC_PMR_EL1, false, false},     {KOV_SYSREG_ICC_PMR_EL1, true, false},
		{KOV_SYSREG_ICC_IGRPEN0_EL1, false, false}, {KOV_SYSREG_ICC_IGRPEN0_EL1, true, false},
		{KOV_SYSREG_ICC_IGRPEN1_EL3, false, false}, {KOV_SYSREG_ICC_IGRPEN1_EL3, true, false},
		{KOV_SYSREG_ICC_IAR0_EL1, false, false},    {KOV_SYSREG_ICC_IAR0_EL1, true, true},
		{KOV_SYSREG_ICC_EOIR0_EL1, true, false},    {KOV_SYSREG_ICC_EOIR0_EL1, false, true},
		{KOV_SYSREG_ICC_SGI0R_EL1, true, false},    {KOV_SYSREG_ICC_SGI0R_EL1, false, true},
	};
	const auto access = [&](const Case &c) {
		return [&] {
			if (c.write)
				board.core.write(c.reg, 0x1);   // SGI0R: SGI 0 to core 0
			else
				(void)board.core.read(c.reg);
		};
	};
	for (const bool sre : {false, true}) {
		board.core.write(KOV_SYSREG_ICC_SRE_EL3, sre ? 0xF : 0xE);   // DFB, DIB, Enable kept either way
		for (const Case &c : cases) {
			const std::string name = sim::Core::regName(c.reg);
			SCOPED_TRACE(name + (c.write ? " write" : " read") + (sre ? ", SRE set" : ", SRE clear"));
			gic.clearLog();
			board.core.clearLog();
			const std::string message = undefinedBy(access(c));
			if (sre && !c.undefinedWithSre) {
				EXPECT_EQ(message, "");
				EXPECT_EQ(gic.log().size(), 1U);
				continue;
			}
			const std::string expected = std::string("undefined instruction: ") + (c.write ? "MSR " : "MRS ") +
						     name +
						     (c.undefinedWithSre ? (c.write ? " (a read-only register)"
										    : " (a write-only register)")
									 : " at EL3 with ICC_SRE_EL3.SRE clear");
			EXPECT_EQ(message, expected);
			EXPECT_TRUE(gic.log().empty()) << "an undefined access reached the controller";
			EXPECT_TRUE(board.core.log().empty()) << "an undefined write was executed";
		}
	}
	EXPECT_EQ(gic.privatePending(0), 1U) << "only the executed SGI write raised SGI 0";

	// The SRE registers themselves are accessible with SRE clear.
	board.core.write(KOV_SYSREG_ICC_SRE_EL3, 0);
	EXPECT_EQ(undefinedBy([&] { board.core.write(KOV_SYSREG_ICC_SRE_EL1, 0x7); }), "");
	EXPECT_EQ(undefinedBy([&] { EXPECT_EQ(board.core.read(KOV_SYSREG_ICC_SRE_EL1), 0x7U); }), "");
	EXPECT_EQ(undefinedBy([&] { EXPECT_EQ(board.core.read(KOV_SYSREG_ICC_SRE_EL3), 0U); }), "");
	const uint64_t pmr = gic.icc(KOV_SYSREG_ICC_PMR_EL1);
	EXPECT_NE(undefinedBy([&] { board.core.write(KOV_SYSREG_ICC_PMR_EL1, 0x10); }), "");
	EXPECT_EQ(gic.icc(KOV_SYSREG_ICC_PMR_EL1), pmr) << "the refused write changed the mask";
}

// One ordered log of reads and writes, bus and system registers alike,
// each with its board time, register, address, value and width. A poll is
// one entry per value seen.
TEST_F(GicModel, ReadsAndWritesAreLoggedInOrderWithTheirWidths)
{
	struct Entry {
		std::string reg;
		uint64_t addr, value;
		int bits;
		bool write;
		uint64_t repeat;
	};
	bus.write32(kFrame0 + 0x14, 0);
	(void)bus.read32(kFrame0 + 0x14);
	(void)bus.read32(kFrame0 + 0x14);
	board.clock.advance(sim::Gicv3::kWakeTicks);
	(void)bus.read32(kFrame0 + 0x14);
	(void)bus.read64(kFrame1 + 0x8);
	turnOnCpuInterface();
	(void)board.core.read(KOV_SYSREG_ICC_PMR_EL1);
	bus.write8(kDist + 0x400 + 42, 0x90);
	(void)bus.read8(kDist + 0x400 + 42);
	(void)bus.read32(kDist + 0x400 + 40);
	bus.write8(kFrame0 + kSgi + 0x405, 0x48);
	(void)bus.read8(kFrame0 + kSgi + 0x405);
	(void)bus.read32(kDist + 0x6000 + 8 * 33 + 4);
	(void)bus.read32(kDist + 0x6000 + 8 * 33 + 4);

	const Entry expected[] = {
		{"GICR0_WAKER", kFrame0 + 0x14, 0x0, 32, true, 1},
		{"GICR0_WAKER", kFrame0 + 0x14, 0x4, 32, false, 2},
		{"GICR0_WAKER", kFrame0 + 0x14, 0x0, 32, false, 1},
		{"GICR1_TYPER", kFrame1 + 0x8, 0x0000000100000110ULL, 64, false, 1},
		{"ICC_SRE_EL3", 0, 0xF, 64, true, 1},
		{"ICC_PMR_EL1", 0, 0x0, 64, false, 1},
		{"GICD_IPRIORITYR10", kDist + 0x42A, 0x90, 8, true, 1},
		{"GICD_IPRIORITYR10", kDist + 0x42A, 0x90, 8, false, 1},
		{"GICD_IPRIORITYR10", kDist + 0x428, 0x900000, 32, false, 1},
		{"GICR0_IPRIORITYR1", kFrame0 + kSgi + 0x405, 0x48, 8, true, 1},
		{"GICR0_IPRIORITYR1", kFrame0 + kSgi + 0x405, 0x48, 8, false, 1},
		{"GICD_IROUTER33_HI", kDist + 0x610C, 0x0, 32, false, 2},
	};
	const std::vector<sim::Gicv3::Access> &log = gic.log();
	ASSERT_EQ(log.size(), std::size(expected));
	for (size_t i = 0; i < log.size(); i++) {
		SCOPED_TRACE(i);
		EXPECT_EQ(log[i].reg, expected[i].reg);
		EXPECT_EQ(log[i].addr, expected[i].addr);
		EXPECT_EQ(log[i].value, expected[i].value);
		EXPECT_EQ(log[i].bits, expected[i].bits);
		EXPECT_EQ(log[i].write, expected[i].write);
		EXPECT_EQ(log[i].repeat, expected[i].repeat);
		if (i > 0) {
			EXPECT_GE(log[i].tick, log[i - 1].lastTick);
		}
		EXPECT_GE(log[i].lastTick, log[i].tick);
	}
	EXPECT_GE(log[2].tick, log[1].tick + sim::Gicv3::kWakeTicks) << "board time of each entry";
	EXPECT_GT(log[1].lastTick, log[1].tick) << "a repeated read keeps its last time";
	EXPECT_EQ(gic.reads(), 10U);

	// The writes alone, in their order.
	const std::vector<sim::Gicv3::Access> writes = gic.writes();
	ASSERT_EQ(writes.size(), 4U);
	EXPECT_EQ(writes[0].reg, "GICR0_WAKER");
	EXPECT_EQ(writes[1].reg, "ICC_SRE_EL3");
	EXPECT_EQ(writes[2].addr, kDist + 0x42A);
	EXPECT_EQ(writes[3].addr, kFrame0 + kSgi + 0x405);
}

} // namespace
