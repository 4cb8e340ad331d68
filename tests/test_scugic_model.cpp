// The emulated GICv3 as the hardware behaves, driven through the bus and
// the core without the driver: register timing in board time, affinity
// routing's effect on the distributor, access widths, the unmapped CPU
// interface, and the CPU interface's record of accesses made too early.
#include <gtest/gtest.h>

#include <functional>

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
};

TEST_F(GicModel, RwpIsSetWhileAWriteTakesEffect)
{
	EXPECT_EQ(bus.read32(kDist), 0U);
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

TEST_F(GicModel, AffinityRoutingMovesThePrivateWordsToTheRedistributor)
{
	// Off: routes read as zero, targets and the first words are held.
	bus.write64(kDist + 0x6000 + 8 * 40, 1);
	EXPECT_EQ(bus.read64(kDist + 0x6000 + 8 * 40), 0U);
	bus.write8(kDist + 0x800 + 40, 0x2);
	EXPECT_EQ(bus.read8(kDist + 0x800 + 40), 0x2);
	bus.write32(kDist + 0x400, 0xFFFFFFFF);
	EXPECT_EQ(bus.read32(kDist + 0x400), 0xF8F8F8F8U) << "five priority bits";

	bus.write32(kDist, 0x30);
	EXPECT_EQ(bus.read8(kDist + 0x800 + 40), 0);
	EXPECT_EQ(bus.read32(kDist + 0x400), 0U);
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
	board.core.write(KOV_SYSREG_ICC_SRE_EL3, 0xF);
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

} // namespace
