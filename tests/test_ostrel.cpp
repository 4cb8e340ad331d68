// The device self test: alone against the emulated controller, and through
// main with each of the controller's faults and with a distributor left
// running by an earlier run.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common.h"
#include "core/board.h"
#include "gic/gic_part.h"
#include "kov_status.h"
#include "kscugic.h"
#include "ostrel.h"
#include "scenario.h"

namespace {

constexpr uint32_t kOstrel = 0x4;   // bit 2 of the test table
const std::string kStart = "\r\nStarting Ostrel device Self Test\r\n";
const std::string kInitFailed = "Ostrel Self Test Initialize failed\r\n!";

class Ostrel : public ::testing::Test {
protected:
	sim::Board board;
	sim::Gicv3 &gic = board.part<sim::GicPart>()->gic();

	int run(std::string &console)
	{
		const size_t before = board.uart.sent().size();
		const int r = ostrel_test();
		console = board.uart.sent().substr(before);
		return r;
	}
};

// Every run starts from a fresh instance, so the second run stops the
// distributor the first one set up (every route is this core's) and sets
// it up again.
TEST_F(Ostrel, EachRunCarriesOutTheWholeInitialisation)
{
	std::string console;
	ASSERT_EQ(run(console), TEST_PASSED);
	EXPECT_EQ(console, kStart);
	const size_t first = gic.writes().size();
	EXPECT_EQ(gic.ctlr(), 0x33U);

	gic.clearLog();
	ASSERT_EQ(run(console), TEST_PASSED);
	EXPECT_EQ(console, kStart);
	// One more route word per SPI, six disables and the switch-off.
	EXPECT_EQ(gic.writes().size(), first + 160 + 6 + 1);
	ASSERT_GT(gic.writes().size(), 3 + 166U);
	EXPECT_EQ(gic.writes()[3 + 166].reg, "GICD_CTLR");
	EXPECT_EQ(gic.writes()[3 + 166].value, 0U);
	EXPECT_EQ(gic.ctlr(), 0x33U);
}

// Fills a stretch of stack below the caller with a pattern, as any later
// call would: a record left there by a returned function is overwritten.
__attribute__((noinline)) void clobberStack()
{
	volatile unsigned char scratch[16384];
	for (unsigned char &b : const_cast<unsigned char(&)[16384]>(scratch))
		b = 0xA5;
}

// The handler table outlives the self test, so the instance its entries
// name must too: after the test returned and the stack was reused, every
// entry still refers to the initialised instance, and an interrupt taken
// then reaches it. A second run behaves as the first.
TEST_F(Ostrel, TheHandlerTableRefersToALiveInstanceAfterTheTest)
{
	KScuGic_Config &cfg = KScuGic_ConfigTable[0];
	for (int pass = 0; pass < 2; pass++) {
		SCOPED_TRACE(pass);
		std::string console;
		ASSERT_EQ(run(console), TEST_PASSED);
		EXPECT_EQ(console, kStart);
		clobberStack();

		void *ref = cfg.HandlerTable[0].CallBackRef;
		ASSERT_NE(ref, nullptr);
		for (const KScuGic_VectorTableEntry &e : cfg.HandlerTable) {
			ASSERT_EQ(e.CallBackRef, ref);
			ASSERT_NE(e.Handler, nullptr);
		}
		KScuGic *inst = static_cast<KScuGic *>(ref);
		EXPECT_EQ(inst->IsReady, KOV_COMPONENT_IS_READY);
		EXPECT_EQ(inst->Config, &cfg);
		EXPECT_EQ(inst->UnhandledInterrupts, 0U);
		// An SGI taken now, with nothing connected to it: the default
		// handler counts it on the instance.
		KScuGic_Enable(inst, 5);
		ASSERT_EQ(KScuGic_SoftwareIntr(inst, 5, 0x1), KST_SUCCESS);
		KScuGic_DeviceInterruptHandler(nullptr);
		EXPECT_EQ(inst->UnhandledInterrupts, 1U);
	}
}

TEST_F(Ostrel, AMissingTableEntryFailsTheLookup)
{
	KScuGic_ConfigTable[0].DeviceId = 1;
	std::string console;
	const int r = run(console);
	KScuGic_ConfigTable[0].DeviceId = 0;
	EXPECT_EQ(r, TEST_FAILED);
	EXPECT_EQ(console, kStart + "Ostrel Self Test Lookup config failed\r\n!");
	EXPECT_FALSE(gic.accessed());
}

struct Case {
	const char *what;
	std::vector<std::string> faults;
	std::vector<std::pair<std::string, std::string>> options;
	bool passes;
	size_t writes;   // register writes the controller saw: which path was taken
};

// Through main: the console text, the result word, and never an access in
// the first 64 KiB (DDR), whatever the controller does.
TEST(OstrelScenario, EachControllerConditionThroughMain)
{
	const Case cases[] = {
		// wake, SRE x2, distributor set-up (1 + 10 + 40 + 8 + 6 + 1 + 5 + 1), CPU interface x3
		{"healthy", {}, {}, true, 78},
		// plus 160 routes, 6 disables and the switch-off
		{"left running, every route this core's", {}, {{"gic-previous-run", "1"}}, true, 78 + 167},
		// wake, SRE x2, 160 routes, CPU interface x3
		{"left running, SPI 40 routed to core 1", {}, {{"gic-previous-run", "1"}, {"gic-route", "40=1"}}, true, 166},
		{"no redistributor for the core", {"gic-no-redistributor"}, {}, false, 0},
		{"redistributor stays asleep", {"gic-stays-asleep"}, {}, false, 1},
		{"RWP stuck", {"gic-rwp-stuck"}, {}, false, 4},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		sim::Config config;
		for (const std::string &f : c.faults)
			config.addFault(f);
		for (const auto &o : c.options)
			config.set(o.first, o.second);
		simtest::Scenario s(config);
		s.board().bus.trace(0, 0xFFFF);
		const sim::RunOutcome out = s.runRequest(kOstrel);
		ASSERT_EQ(out.reason, sim::StopReason::Completed) << out.message;
		const sim::Completion *done = s.board().controller.finalCompletion();
		ASSERT_NE(done, nullptr);
		EXPECT_EQ(done->word, c.passes ? 0x80000000U : 0x80000010U);
		const std::string name = BoardName;
		EXPECT_EQ(s.console(), simtest::banner(name) + simtest::testBlock(name, "Ostrel",
										     kStart + (c.passes ? "" : kInitFailed),
										     c.passes));
		EXPECT_TRUE(s.board().bus.traceLog().empty());
		const sim::Gicv3 &gic = s.board().part<sim::GicPart>()->gic();
		EXPECT_TRUE(gic.asleepAccesses().empty());
		EXPECT_EQ(gic.writes().size(), c.writes);
		// Affinity routing reads as one whether or not GICD_CTLR was written.
		EXPECT_EQ(gic.ctlr(), c.passes ? 0x33U : 0x30U);
	}
}

// No controller at its address: the first access, the redistributor look-up,
// is a bus fault and no pass completes.
TEST(OstrelScenario, AnAbsentControllerIsABusFault)
{
	sim::Config config;
	config.addFault("gic-absent");
	simtest::Scenario s(config);
	s.board().bus.trace(0, 0xFFFF);
	const sim::RunOutcome out = s.runRequest(kOstrel);
	EXPECT_EQ(out.reason, sim::StopReason::BusFault);
	EXPECT_NE(out.message.find("0xF9080008"), std::string::npos) << out.message;
	EXPECT_EQ(s.board().controller.finalCompletion(), nullptr);
	const std::string console = s.console();
	ASSERT_GE(console.size(), kStart.size());
	EXPECT_EQ(console.substr(console.size() - kStart.size()), kStart);
	EXPECT_TRUE(s.board().bus.traceLog().empty());
}

} // namespace
