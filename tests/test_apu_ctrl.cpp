// The application cores' control block as start-up reaches it: each core's
// reset vector base (64 bits, or two 32-bit halves) up to the last core's,
// the power control register, and nothing past them.
#include <gtest/gtest.h>

#include "core/apu_ctrl.h"
#include "core/sim_types.h"

namespace {

using sim::ApuControl;

TEST(ApuControl, EveryCoresResetVectorUpToTheLast)
{
	ApuControl apu;
	const uint64_t last = ApuControl::kRvbar + 8 * (ApuControl::kCores - 1);
	apu.write64(ApuControl::kRvbar, 0xFFFC0000ULL);
	apu.write32(last, 0x89ABCDEFU);
	apu.write32(last + 4, 0x01234567U);
	EXPECT_EQ(apu.resetVector(0), 0xFFFC0000ULL);
	EXPECT_EQ(apu.resetVector(ApuControl::kCores - 1), 0x0123456789ABCDEFULL);
	EXPECT_EQ(apu.read64(last), 0x0123456789ABCDEFULL);
	EXPECT_EQ(apu.read32(last + 4), 0x01234567U);
	// Past the last core's register there is none.
	EXPECT_THROW(apu.write32(last + 8, 0), sim::RunStop);
	EXPECT_THROW(apu.read64(last + 8), sim::RunStop);
	EXPECT_THROW(apu.read32(ApuControl::kRvbar - 4), sim::RunStop);
}

TEST(ApuControl, PowerControlKeepsOneBitACore)
{
	ApuControl apu;
	EXPECT_EQ(apu.read32(ApuControl::kPwrCtl), 0U) << "0 from a cold reset";
	apu.write32(ApuControl::kPwrCtl, 0xFFFFFFFFU);
	EXPECT_EQ(apu.powerControl(), (1U << ApuControl::kCores) - 1U);
}

} // namespace
