// The GPIO driver against the emulated GPIO blocks: the instance table, look-up
// and initialisation, the exact register accesses of the channel operations,
// and argument checks that stop before any register is touched.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/board.h"
#include "gpio/gpio_part.h"
#include "kgpio.h"
#include "kov_assert.h"
#include "kov_status.h"

namespace {

// Identifier 31 must resolve to this base. InitializeByIdentifier compares the record with it, and
// the channel cases build their expected register addresses from it.
constexpr uint64_t kLedBase = 0xA40D0000;
// A free spot in the logic's address window for a dual-channel block.
constexpr uint64_t kDualBase = 0xA7F00000;

// gtest constructs a new fixture for every test, so register contents and the access trace start
// afresh with each board. The Kov_Assert settings are globals that outlive the fixture, which is
// why TearDown has to put them back.
class Gpio : public ::testing::Test {
protected:
	sim::Board board;
	// Declared after board because members are initialised in declaration order and this reference
	// is obtained from the board.
	sim::GpioPart &part = *board.part<sim::GpioPart>();

	void TearDown() override
	{
		// FailedChecksTouchNoRegister clears the wait flag and installs a callback. Left that way,
		// a later failed check would return to its caller instead of halting, and
		// AFailedCheckStopsTheCore would reach its FAIL line.
		Kov_AssertWait = 1;
		Kov_AssertSetCallback(nullptr);
		Kov_AssertStatus = KOV_ASSERT_NONE;
	}

	// Accesses to [lo, hi] made by fn.
	template <typename F> std::vector<sim::BusAccess> accesses(uint64_t lo, uint64_t hi, F fn)
	{
		// The old log is dropped first, so the returned list holds accesses made by fn alone and a
		// test can compare its size with an exact count. The log is returned by value and stays
		// usable after the next call.
		board.bus.clearTrace();
		board.bus.trace(lo, hi);
		fn();
		return board.bus.traceLog();
	}
};

TEST_F(Gpio, TableMatchesTheBoardsBlocks)
{
	// Fatal on purpose: the loop below indexes up to entry 33, and a shorter table would be read
	// past its end.
	ASSERT_EQ(sizeof KGpio_ConfigTable / sizeof KGpio_ConfigTable[0], 34U);
	for (unsigned id = 0; id < 34; id++) {
		const KGpio_Config &c = KGpio_ConfigTable[id];
		EXPECT_EQ(c.DeviceId, id);
		// The emulator keeps its own list of bases. Both lists are indexed by identifier, so an
		// entry added or moved in one needs the same change in the other.
		EXPECT_EQ(c.BaseAddress, sim::GpioPart::kMap[id].base) << sim::GpioPart::kMap[id].name;
		EXPECT_EQ(c.InterruptPresent, 0) << id;
		EXPECT_EQ(c.IsDual, 0) << id;
	}
	// The user-facing blocks, by their hardware parameters.
	EXPECT_EQ(KGpio_ConfigTable[KPAR_GPIO_DP_DEVICE_ID].BaseAddress, 0xA40C0000U);
	EXPECT_EQ(KGpio_ConfigTable[KPAR_GPIO_LED_DEVICE_ID].BaseAddress, 0xA40D0000U);
	EXPECT_EQ(KGpio_ConfigTable[KPAR_GPIO_PB_DEVICE_ID].BaseAddress, 0xA40E0000U);
}

TEST_F(Gpio, LookupGoesByIdentifier)
{
	for (unsigned id = 0; id < 34; id++)
		EXPECT_EQ(KGpio_LookupConfig(static_cast<u16>(id)), &KGpio_ConfigTable[id]) << id;
	// Entries 16 to 19 lie below 11 to 15 in the address map, not in the table.
	EXPECT_EQ(KGpio_LookupConfig(16)->BaseAddress, 0x800A0000U);
	EXPECT_EQ(KGpio_LookupConfig(11)->BaseAddress, 0x800E0000U);
	// 34 is the first identifier past the table. 0x100 has a low byte of 0, so a look-up that
	// compared eight bits only would wrongly return entry 0 for it.
	for (u16 id : {u16{34}, u16{0x100}, u16{0xFFFF}})
		EXPECT_EQ(KGpio_LookupConfig(id), nullptr) << id;
}

TEST_F(Gpio, InitializeByIdentifier)
{
	KGpio led = {};
	// The range spans the whole address space, so an access to any device would show up, not just
	// one to the LED block.
	const auto seen = accesses(0, ~0ULL, [&] { EXPECT_EQ(KGpio_Initialize(&led, 31), KST_SUCCESS); });
	EXPECT_TRUE(seen.empty()) << "initialisation touches no register";
	EXPECT_EQ(led.BaseAddress, kLedBase);
	EXPECT_EQ(led.IsReady, KOV_COMPONENT_IS_READY);
	EXPECT_EQ(led.IsDual, 0);
	EXPECT_EQ(led.InterruptPresent, 0);

	// An unknown identifier leaves the record not ready and the rest as it was.
	for (u16 id : {u16{34}, u16{0xFFFF}}) {
		// A copy of a ready record makes both effects visible: IsReady has to drop from ready to
		// 0, while the base address has to survive the failed call.
		KGpio rec = led;
		EXPECT_EQ(KGpio_Initialize(&rec, id), KST_DEVICE_NOT_FOUND) << id;
		EXPECT_EQ(rec.IsReady, 0U);
		EXPECT_EQ(rec.BaseAddress, kLedBase);
	}
}

TEST_F(Gpio, CfgInitializeUsesTheEffectiveAddress)
{
	// The configuration's base differs from the address passed in, so the record shows which of
	// the two was taken. Identifier 99 is not in the table, and this call does not need it to be.
	const KGpio_Config dual = {99, 0xDEAD0000, 1, 1};
	KGpio rec = {};
	EXPECT_EQ(KGpio_CfgInitialize(&rec, &dual, kDualBase), KST_SUCCESS);
	EXPECT_EQ(rec.BaseAddress, kDualBase);
	EXPECT_EQ(rec.IsDual, 1);
	EXPECT_EQ(rec.InterruptPresent, 1);
	EXPECT_EQ(rec.IsReady, KOV_COMPONENT_IS_READY);
}

TEST_F(Gpio, ChannelOperationsAccessOneWholeRegister)
{
	// The table's blocks are all single-channel, so the channel 2 cases need a dual block of their
	// own, mapped where no board block lies.
	sim::GpioBlock dualBlock("dual test block", {32, sim::GpioBlock::Lines::Bidirectional, true});
	board.bus.map(kDualBase, sim::GpioBlock::kWindow, &dualBlock);
	const KGpio_Config dualCfg = {99, kDualBase, 0, 1};
	KGpio led = {}, dual = {};
	ASSERT_EQ(KGpio_Initialize(&led, 31), KST_SUCCESS);
	ASSERT_EQ(KGpio_CfgInitialize(&dual, &dualCfg, kDualBase), KST_SUCCESS);

	// Order matters, because the read cases expect what earlier cases wrote. Reading channel 1
	// gives 0xF only after direction 0 and the write of 0xF. On channel 2, direction 0xFFFFFF00
	// turns the low eight lines into outputs, so the 0xA5 written there reads back. Data and
	// direction sit at 0x0 and 0x4 for channel 1, and at 0x8 and 0xC for channel 2.
	const struct {
		const char *what;
		KGpio *rec;
		// A plain function pointer suffices because the lambdas capture nothing; the record comes
		// in as the argument.
		void (*op)(KGpio *);
		uint64_t addr;
		bool write;
		uint32_t value;
	} cases[] = {
		{"direction 0 on channel 1", &led, [](KGpio *g) { KGpio_SetDataDirection(g, 1, 0); }, kLedBase + 0x4, true, 0},
		{"write 0xF to channel 1", &led, [](KGpio *g) { KGpio_DiscreteWrite(g, 1, 0xF); }, kLedBase + 0x0, true, 0xF},
		{"read channel 1", &led, [](KGpio *g) { (void)KGpio_DiscreteRead(g, 1); }, kLedBase + 0x0, false, 0xF},
		{"direction of channel 1", &led, [](KGpio *g) { (void)KGpio_GetDataDirection(g, 1); }, kLedBase + 0x4, false, 0},
		{"no masking of lines the block lacks", &led,
		 [](KGpio *g) { KGpio_DiscreteWrite(g, 1, 0xFFFFFFF0); }, kLedBase + 0x0, true, 0xFFFFFFF0},
		{"direction on channel 2", &dual, [](KGpio *g) { KGpio_SetDataDirection(g, 2, 0xFFFFFF00); }, kDualBase + 0xC, true,
		 0xFFFFFF00},
		{"write to channel 2", &dual, [](KGpio *g) { KGpio_DiscreteWrite(g, 2, 0xA5); }, kDualBase + 0x8, true, 0xA5},
		{"read channel 2", &dual, [](KGpio *g) { (void)KGpio_DiscreteRead(g, 2); }, kDualBase + 0x8, false, 0xA5},
		{"direction of channel 2", &dual, [](KGpio *g) { (void)KGpio_GetDataDirection(g, 2); }, kDualBase + 0xC, false,
		 0xFFFFFF00},
	};
	for (const auto &c : cases) {
		// The traced range takes in the LED block and the dual block together, so a stray access
		// to the other block would raise the count above one.
		const auto seen = accesses(0xA4000000, 0xA7FFFFFF, [&] { c.op(c.rec); });
		ASSERT_EQ(seen.size(), 1U) << c.what;
		EXPECT_EQ(seen[0].addr, c.addr) << c.what;
		EXPECT_EQ(seen[0].write, c.write) << c.what;
		EXPECT_EQ(seen[0].bits, 32) << c.what;
		EXPECT_EQ(seen[0].value, c.value) << c.what;
	}
	// What the reads returned reached the caller.
	EXPECT_EQ(KGpio_DiscreteRead(&dual, 2), 0xA5U);
	EXPECT_EQ(KGpio_GetDataDirection(&dual, 1), 0xFFFFFFFFU) << "channel 1 untouched, all inputs";
}

// The assertion callback is a bare function pointer with no context argument, so the recorded
// names have to live in static storage. Each name is copied into a string, and the line number is
// dropped.
struct Recorded {
	static std::vector<std::string> files;
	static void note(const char8 *file, s32) { files.emplace_back(file); }
};
std::vector<std::string> Recorded::files;

TEST_F(Gpio, FailedChecksTouchNoRegister)
{
	// With the wait flag clear Kov_Assert returns, and the operation gives up.
	Kov_AssertWait = 0;
	Kov_AssertSetCallback(Recorded::note);
	KGpio ready = {};
	ASSERT_EQ(KGpio_Initialize(&ready, 31), KST_SUCCESS);
	KGpio never = {};
	KGpio failed = {};
	(void)KGpio_Initialize(&failed, 34);

	// The rows cover both reasons to refuse: a channel the block does not have, and a record that
	// is null or not ready. Channel 2 is refused here although it is valid on a dual block, since
	// the check depends on the record's IsDual.
	const struct {
		const char *what;
		KGpio *rec;
		unsigned channel;
	} cases[] = {
		{"channel 0", &ready, 0}, {"channel 2 of a single block", &ready, 2}, {"channel 3", &ready, 3},
		{"record never initialised", &never, 1}, {"initialisation failed", &failed, 1}, {"null record", nullptr, 1},
	};
	for (const auto &c : cases) {
		Recorded::files.clear();
		// Starting from 1 proves that the zeros checked below were returned by the refused reads
		// and are not left-over initial values.
		u32 read = 1, dir = 1;
		const auto seen = accesses(0, ~0ULL, [&] {
			KGpio_SetDataDirection(c.rec, c.channel, 0);
			KGpio_DiscreteWrite(c.rec, c.channel, 0xF);
			read = KGpio_DiscreteRead(c.rec, c.channel);
			dir = KGpio_GetDataDirection(c.rec, c.channel);
		});
		EXPECT_TRUE(seen.empty()) << c.what;
		EXPECT_EQ(read, 0U) << c.what;
		EXPECT_EQ(dir, 0U) << c.what;
		EXPECT_EQ(Kov_AssertStatus, KOV_ASSERT_OCCURRED) << c.what;
		// Four operations ran, and each must fail exactly one check, giving four recorded file
		// names per case.
		ASSERT_EQ(Recorded::files.size(), 4U) << c.what;
		for (const std::string &f : Recorded::files)
			EXPECT_NE(f.find("kgpio.cpp"), std::string::npos) << c.what << ": " << f;
	}

	Recorded::files.clear();
	// A refused call returns 0, so the return value alone does not show that a record is usable.
	// For the missing configuration the test therefore also looks at IsReady and BaseAddress.
	EXPECT_EQ(KGpio_Initialize(nullptr, 31), 0);
	EXPECT_EQ(KGpio_CfgInitialize(nullptr, &KGpio_ConfigTable[31], kLedBase), 0);
	// A missing configuration is refused too, rather than read through.
	KGpio untouched = {};
	EXPECT_EQ(KGpio_CfgInitialize(&untouched, nullptr, kLedBase), 0);
	EXPECT_EQ(untouched.IsReady, 0U);
	EXPECT_EQ(untouched.BaseAddress, 0U);
	ASSERT_EQ(Recorded::files.size(), 3U);
	// Index 0 belongs to the first refused call, the initialisation by identifier, whose check
	// sits in a different source file from that of the channel operations.
	EXPECT_NE(Recorded::files[0].find("kgpio_sinit.cpp"), std::string::npos);
}

TEST_F(Gpio, AFailedCheckStopsTheCore)
{
	KGpio ready = {};
	ASSERT_EQ(KGpio_Initialize(&ready, 31), KST_SUCCESS);
	// With the wait flag set, a failed check does not return. The emulator ends such a halt by
	// throwing sim::RunStop, so reaching the line after the call means the check let the write
	// through.
	try {
		KGpio_DiscreteWrite(&ready, 2, 0xF);
		FAIL() << "the core went on";
	} catch (const sim::RunStop &stop) {
		EXPECT_EQ(stop.reason, sim::StopReason::Halted);
	}
	// Zero data writes shows that the check ran before the register access, not after it.
	EXPECT_EQ(part.leds().dataWrites(), 0U);
}

// The block model as the driver meets it.
class GpioBlockModel : public Gpio {
protected:
	KGpio rec = {};
	void use(unsigned id)
	{
		// A fatal gtest assertion inside a helper leaves only the helper. The test body goes on,
		// with rec not ready.
		ASSERT_EQ(KGpio_Initialize(&rec, static_cast<u16>(id)), KST_SUCCESS);
	}
};

TEST_F(GpioBlockModel, LinesFollowTheirDirection)
{
	use(0);   // a 32-line bidirectional block
	sim::GpioBlock &b = *part.block(0);
	EXPECT_EQ(KGpio_GetDataDirection(&rec, 1), 0xFFFFFFFFU) << "all inputs after reset";
	b.drive(0x12345678);
	EXPECT_EQ(KGpio_DiscreteRead(&rec, 1), 0x12345678U);
	KGpio_DiscreteWrite(&rec, 1, 0xFFFF0000);
	EXPECT_EQ(b.outputs(), 0U) << "inputs drive nothing";
	// A 1 in the direction register means input. 0x0000FFFF makes the upper 16 lines outputs, and
	// they at once drive the 0xFFFF0000 written while they were still inputs. The read that
	// follows combines 0xFFFF from those outputs with 0x5678 from the driven pins.
	KGpio_SetDataDirection(&rec, 1, 0x0000FFFF);
	EXPECT_EQ(b.outputs(), 0xFFFF0000U);
	// Output lines read back what they drive, input lines the pins.
	EXPECT_EQ(KGpio_DiscreteRead(&rec, 1), 0xFFFF5678U);
}

TEST_F(GpioBlockModel, SingleChannelBlockIgnoresChannelTwoRegisters)
{
	// Raw register access is used because the driver refuses channel 2 on a single-channel block
	// and would never reach these offsets.
	const uint64_t base = KGpio_ConfigTable[0].BaseAddress;
	Kov_Out32(base + KGPIO_DATA2_OFFSET, 0xFFFFFFFF);
	Kov_Out32(base + KGPIO_TRI2_OFFSET, 0);
	EXPECT_EQ(Kov_In32(base + KGPIO_DATA2_OFFSET), 0U);
	EXPECT_EQ(Kov_In32(base + KGPIO_TRI2_OFFSET), 0U);
	EXPECT_EQ(Kov_In32(base + KGPIO_TRI_OFFSET), 0xFFFFFFFFU) << "channel 1 untouched";
	// Built without an interrupt output: those registers read 0.
	Kov_Out32(base + KGPIO_GIE_OFFSET, KGPIO_GIE_GINTR_ENABLE_MASK);
	Kov_Out32(base + KGPIO_IER_OFFSET, KGPIO_IR_MASK);
	EXPECT_EQ(Kov_In32(base + KGPIO_GIE_OFFSET), 0U);
	EXPECT_EQ(Kov_In32(base + KGPIO_IER_OFFSET), 0U);
	// Nine address bits decoded: the registers repeat through the window.
	Kov_Out32(base + 0x200 + KGPIO_TRI_OFFSET, 0x5);
	// Nine address bits span 0x200 bytes, so offset 0x204 lands on 0x004, the direction register
	// of channel 1.
	EXPECT_EQ(Kov_In32(base + KGPIO_TRI_OFFSET), 0x5U);
}

TEST_F(GpioBlockModel, NarrowBlocksHaveOnlyTheirLines)
{
	use(31);   // four LEDs
	KGpio_SetDataDirection(&rec, 1, 0);
	// All 32 bits are written, but the block keeps four: 0xFFFFFFFF comes back as 0xF.
	KGpio_DiscreteWrite(&rec, 1, 0xFFFFFFFF);
	EXPECT_EQ(KGpio_DiscreteRead(&rec, 1), 0xFU);
	EXPECT_EQ(KGpio_GetDataDirection(&rec, 1), 0U);
	EXPECT_EQ(part.leds().outputs(), 0xFU);
}

TEST_F(GpioBlockModel, InputOnlyBlockReadsThePinsWhateverTheDirection)
{
	use(30);   // DIP switches
	part.person().setSwitches(0x9);
	KGpio_SetDataDirection(&rec, 1, 0);
	// 0x6 is the four-bit complement of the switch setting 0x9, so any written bit leaking into
	// the read would change the result.
	KGpio_DiscreteWrite(&rec, 1, 0x6);
	EXPECT_EQ(KGpio_DiscreteRead(&rec, 1), 0x9U);
	EXPECT_EQ(part.dipSwitches().outputs(), 0U);
}

TEST_F(Gpio, EveryTableBaseHasABlockFromTheFirstTick)
{
	board.clock.spend(1);
	for (unsigned id = 0; id < 34; id++) {
		const uint64_t base = KGpio_ConfigTable[id].BaseAddress;
		EXPECT_NE(board.bus.deviceAt(base), nullptr) << id;
		// 0xFFFC is the last 32-bit word of a 64 KiB window, so this checks that the mapping
		// reaches its far end.
		EXPECT_NE(board.bus.deviceAt(base + 0xFFFC), nullptr) << id;
		// A counter window may belong to another part's counter model.
		if (part.block(id) != nullptr) {
			EXPECT_EQ(board.bus.deviceAt(base), part.block(id)) << id;
		}
	}
}

TEST(GpioFaults, FaultOptionsReachTheBlocks)
{
	const struct {
		const char *fault;
		// Each probe runs on a board built with one fault and returns the value that reveals it.
		// For the open LED line, direction 0 has to come first, or the lines would drive nothing;
		// 0xF is then written and bit 3 is missing, leaving 0x7.
		uint32_t (*probe)(sim::GpioPart &);
		uint32_t expected;
	} cases[] = {
		{"gpio-dip-lines-high", [](sim::GpioPart &) { return Kov_In32(0xA40C0000); }, 0xF0},
		{"gpio-sw4-stuck", [](sim::GpioPart &) { return Kov_In32(0xA40E0000); }, 0x1},
		{"gpio-led3-open",
		 [](sim::GpioPart &p) {
			 Kov_Out32(0xA40D0004, 0);
			 Kov_Out32(0xA40D0000, 0xF);
			 return p.leds().outputs();
		 },
		 0x7},
	};
	for (const auto &c : cases) {
		sim::Config config;
		// The fault goes into the configuration before the board is constructed from it.
		config.addFault(c.fault);
		sim::Board board(config);
		EXPECT_EQ(c.probe(*board.part<sim::GpioPart>()), c.expected) << c.fault;
	}
}

TEST(GpioCounterWindows, FrequencyCountersKeepTheirWindowsGpioTakesTheRest)
{
	sim::Board board;
	const sim::GpioPart &gpio = *board.part<sim::GpioPart>();
	// A34001_Q6_OUT's counter block (identifier 2) is the frequency counter
	// model's; FMCP1_CLK0_M2C's (identifier 6) counts no clock of the test.
	EXPECT_EQ(gpio.block(2), nullptr);
	// Fatal, because the next line calls name() through this pointer.
	ASSERT_NE(board.bus.deviceAt(0x80010000), nullptr);
	EXPECT_EQ(board.bus.deviceAt(0x80010000)->name().find("GPIO"), std::string::npos);
	ASSERT_NE(gpio.block(6), nullptr);
	EXPECT_EQ(board.bus.deviceAt(0x80050000), gpio.block(6));
}

} // namespace
