// The LED and DIP-switch tests when a GPIO port cannot be initialised. This
// program carries its own KGpio_Initialize, which the linker takes instead of
// the driver's: it fails for one chosen identifier, as the driver does for
// an identifier its table lacks, and initialises every other one.
#include <gtest/gtest.h>

#include <string>

#include "core/board.h"
#include "dip_switches.h"
#include "kgpio.h"
#include "kov_status.h"
#include "leds.h"

namespace {
int g_failingId = -1;
}

s32 KGpio_Initialize(KGpio *InstancePtr, u16 DeviceId)
{
	if (DeviceId == g_failingId || DeviceId >= KPAR_KGPIO_NUM_INSTANCES) {
		InstancePtr->IsReady = 0;
		return KST_DEVICE_NOT_FOUND;
	}
	const KGpio_Config *cfg = &KGpio_ConfigTable[DeviceId];
	return KGpio_CfgInitialize(InstancePtr, cfg, cfg->BaseAddress);
}

namespace {

class PortFailure : public ::testing::Test {
protected:
	sim::Board board;
	void TearDown() override { g_failingId = -1; }

	// Runs test with identifier id failing; returns what it printed, and
	// checks it touched no GPIO block.
	std::string run(int (*test)(), int id, int &result)
	{
		g_failingId = id;
		board.bus.trace(0xA40C0000, 0xA40FFFFF);
		const size_t before = board.uart.sent().size();
		result = test();
		EXPECT_TRUE(board.bus.traceLog().empty()) << "a GPIO block was touched";
		return board.uart.sent().substr(before);
	}
};

TEST_F(PortFailure, EachTestNamesThePortThatFailed)
{
	const struct {
		const char *what;
		int (*test)();
		int id;
		const char *message;
	} cases[] = {
		{"LED test", leds_test, KPAR_GPIO_LED_DEVICE_ID, "Initialization failed 1 \r\n"},
		{"DIP test, LED port", dip_switches_test, KPAR_GPIO_LED_DEVICE_ID, "LED port Initialization failed\r\n"},
		{"DIP test, switch port", dip_switches_test, KPAR_GPIO_DP_DEVICE_ID,
		 "DIP Switch port Initialization failed\r\n"},
	};
	for (const auto &c : cases) {
		int result = -1;
		EXPECT_EQ(run(c.test, c.id, result), c.message) << c.what;
		EXPECT_EQ(result, 1) << c.what;
	}
}

} // namespace
