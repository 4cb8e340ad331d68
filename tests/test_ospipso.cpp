// The OSPI driver against the emulated controller, its NOR flash on chip
// select 0, the I/O multiplexer and the PMC GPIO bank: initialisation and
// reconfiguration at the register level, the flash reset pulses with their
// timing, each transfer path with what reached the wire and memory, the
// refusals that keep data safe, and every controller fault ending in the
// driver's failure within its poll budget of board time.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/board.h"
#include "kospipso.h"
#include "kov_io.h"
#include "kov_sysreg.h"
#include "ospi/ospi_part.h"

namespace {

constexpr uint64_t kBase = KPAR_KOSPIPSO_0_BASEADDR;
constexpr uint64_t kWindow = KOSPIPSO_LINEAR_ADDR_BASE;

struct Write {
	uint32_t offset;
	uint32_t value;
};

class OspiDriver : public ::testing::Test {
protected:
	sim::Board board;
	sim::OspiPart &part = *board.part<sim::OspiPart>();
	sim::OspiController &ctrl = part.controller();
	sim::NorFlash &flash = part.flash();
	KOspiPso Ospi = {};

	void init()
	{
		ASSERT_EQ(KOspiPso_CfgInitialize(&Ospi, KOspiPso_LookupConfig(0)), KST_SUCCESS);
		ASSERT_EQ(KOspiPso_DeviceReset(KOSPIPSO_HWPIN_RESET), KST_SUCCESS);
	}
	// Initialised, indirect access, flash clock reference / 12 as the flash
	// test sets it up.
	void initIndirect()
	{
		init();
		ASSERT_EQ(KOspiPso_SetOptions(&Ospi, KOSPIPSO_IDAC_EN_OPTION), KST_SUCCESS);
		ASSERT_EQ(KOspiPso_SetClkPrescaler(&Ospi, KOSPIPSO_CLK_PRESCALE_12), KST_SUCCESS);
		ASSERT_EQ(KOspiPso_SelectFlash(&Ospi, KOSPIPSO_SELECT_FLASH_CS0), KST_SUCCESS);
	}

	void traceController()
	{
		board.bus.clearTrace();
		board.bus.trace(kBase, kBase + 0xFFFF);
	}
	std::vector<Write> writes(int64_t offset = -1) const
	{
		std::vector<Write> out;
		for (const sim::BusAccess &a : board.bus.traceLog()) {
			const uint32_t off = static_cast<uint32_t>(a.addr - kBase);
			if (a.write && (offset < 0 || off == offset))
				out.push_back({off, static_cast<uint32_t>(a.value)});
		}
		return out;
	}
	std::vector<uint32_t> valuesWritten(uint32_t offset) const
	{
		std::vector<uint32_t> out;
		for (const Write &w : writes(offset))
			out.push_back(w.value);
		return out;
	}
	size_t reads(uint32_t offset) const
	{
		size_t n = 0;
		for (const sim::BusAccess &a : board.bus.traceLog())
			n += (!a.write && a.addr == kBase + offset) ? 1 : 0;
		return n;
	}
	uint32_t reg(uint32_t offset) const { return ctrl.reg(offset); }
	uint32_t csLines() const { return (reg(KOSPIPSO_CONFIG_REG) >> 10) & 0xF; }
	double boardSeconds() const { return sim::ticksToSeconds(board.clock.now()); }

	// A message as the flash command layer builds one.
	static KOspiPso_Msg read(u8 opcode, u8 *buf, u32 n, bool withAddr = false, u32 addr = 0, u8 addrBytes = 3,
				 u8 dummy = 0, u8 proto = KOSPIPSO_READ_1_1_1)
	{
		KOspiPso_Msg m = {};
		m.Opcode = opcode;
		m.RxBfrPtr = buf;
		m.ByteCount = n;
		m.Flags = KOSPIPSO_MSG_FLAG_RX;
		m.Addrvalid = withAddr ? 1 : 0;
		m.Addr = addr;
		m.Addrsize = withAddr ? addrBytes : 0;
		m.Dummy = dummy;
		m.Proto = proto;
		return m;
	}
	static KOspiPso_Msg write(u8 opcode, u8 *buf, u32 n, bool withAddr = false, u32 addr = 0, u8 addrBytes = 3)
	{
		KOspiPso_Msg m = {};
		m.Opcode = opcode;
		m.TxBfrPtr = buf;
		m.ByteCount = n;
		m.Flags = KOSPIPSO_MSG_FLAG_TX;
		m.Addrvalid = withAddr ? 1 : 0;
		m.Addr = addr;
		m.Addrsize = withAddr ? addrBytes : 0;
		return m;
	}
	void writeEnable()
	{
		KOspiPso_Msg m = write(0x06, nullptr, 0);
		ASSERT_EQ(KOspiPso_PollTransfer(&Ospi, &m), KST_SUCCESS);
	}
	// Polls the flag status until the flash is ready, as the flash command
	// layer does.
	void waitReady()
	{
		for (int i = 0; i < 1000; i++) {
			u8 status = 0;
			KOspiPso_Msg m = read(0x70, &status, 1);
			ASSERT_EQ(KOspiPso_PollTransfer(&Ospi, &m), KST_SUCCESS);
			if (status & 0x80)
				return;
		}
		FAIL() << "flash never ready";
	}
	void fillFlash(uint32_t from, uint32_t n)
	{
		for (uint32_t i = 0; i < n; i++)
			flash.poke(from + i, static_cast<uint8_t>(i * 13 + (i >> 8) + 1));
	}
	std::vector<uint8_t> flashBytes(uint32_t from, uint32_t n)
	{
		flash.settle(board.clock.now());
		std::vector<uint8_t> out;
		for (uint32_t i = 0; i < n; i++)
			out.push_back(flash.peek(from + i));
		return out;
	}
	size_t transactions() const { return ctrl.log().size(); }
};

TEST_F(OspiDriver, LookupYieldsTheSingleEntry)
{
	const KOspiPso_Config *c = KOspiPso_LookupConfig(0);
	ASSERT_NE(c, nullptr);
	EXPECT_EQ(c->BaseAddress, 0xF1010000U);
	EXPECT_EQ(c->InputClockHz, 199998001U);
	EXPECT_EQ(c->IsCacheCoherent, 0);
	EXPECT_EQ(c->ConnectionMode, KOSPIPSO_CONNECTION_MODE_SINGLE);
	EXPECT_EQ(KOspiPso_LookupConfig(1), nullptr);
	EXPECT_EQ(KOspiPso_LookupConfig(0xFFFF), nullptr);
}

TEST_F(OspiDriver, InitialisationRegisterSequence)
{
	Ospi.ChipSelect = 1;   // left as it is
	traceController();
	ASSERT_EQ(KOspiPso_CfgInitialize(&Ospi, KOspiPso_LookupConfig(0)), KST_SUCCESS);

	const std::vector<uint32_t> config = valuesWritten(KOSPIPSO_CONFIG_REG);
	ASSERT_FALSE(config.empty());
	EXPECT_EQ(config.front(), 0x3C00U);
	EXPECT_EQ(config.back(), 0x3C01U);
	EXPECT_EQ(valuesWritten(KOSPIPSO_DEV_DELAY_REG), std::vector<uint32_t>{0x101U});
	EXPECT_EQ(valuesWritten(KOSPIPSO_ECO_REG), std::vector<uint32_t>{1U});
	EXPECT_EQ(valuesWritten(KOSPIPSO_PHY_CONFIGURATION_REG), (std::vector<uint32_t>{0U, 0x80000000U}));
	EXPECT_EQ(valuesWritten(KOSPIPSO_IRQ_MASK_REG), std::vector<uint32_t>{0x74078U});
	EXPECT_EQ(valuesWritten(KOSPIPSO_OSPIDMA_DST_I_EN), std::vector<uint32_t>{2U});
	EXPECT_EQ((reg(KOSPIPSO_RD_DATA_CAPTURE_REG) >> 1) & 0xF, 1U);
	EXPECT_EQ((reg(KOSPIPSO_WRITE_COMPLETION_CTRL_REG) >> 16) & 0xFF, 1U);
	EXPECT_EQ(reg(KOSPIPSO_CONFIG_REG) & 0x7FFFFFFFU, 0x3C01U);

	EXPECT_EQ(Ospi.IsReady, KOV_COMPONENT_IS_READY);
	EXPECT_EQ(Ospi.DllMode, KOSPIPSO_DLL_MASTER_MODE);
	EXPECT_EQ(Ospi.SdrDdrMode, KOSPIPSO_EDGE_MODE_SDR_NON_PHY);
	EXPECT_EQ(Ospi.OpMode, KOSPIPSO_IDAC_MODE);
	EXPECT_EQ(Ospi.ChipSelect, 1);
	EXPECT_EQ(Ospi.StatusHandler, StubStatusHandler);
	EXPECT_EQ(transactions(), 0U) << "initialisation sends nothing to the flash";
	EXPECT_EQ(reinterpret_cast<uintptr_t>(Ospi.UnalignReadBuffer) % 64, 0U);
}

TEST_F(OspiDriver, DllModeAndEcoBySiliconVersionAndClock)
{
	const struct {
		uint32_t version;
		u32 clockHz;
		u8 dllMode;
		bool eco;
	} cases[] = {
		{0x00002000, 199998001, KOSPIPSO_DLL_MASTER_MODE, true},
		{0x00002000, 120000000, KOSPIPSO_DLL_MASTER_MODE, true},
		{0x00002000, 119999999, KOSPIPSO_DLL_MASTER_MODE, false},
		{0x00001000, 199998001, KOSPIPSO_DLL_BYPASS_MODE, false},
	};
	for (const auto &c : cases) {
		board.tap.version = c.version;
		KOspiPso_Config config = *KOspiPso_LookupConfig(0);
		config.InputClockHz = c.clockHz;
		KOspiPso instance = {};
		traceController();
		ASSERT_EQ(KOspiPso_CfgInitialize(&instance, &config), KST_SUCCESS);
		EXPECT_EQ(instance.DllMode, c.dllMode) << c.version << "/" << c.clockHz;
		EXPECT_EQ(writes(KOSPIPSO_ECO_REG).size(), c.eco ? 1U : 0U) << c.version << "/" << c.clockHz;
	}
}

TEST_F(OspiDriver, InitialisationReturnsTheIdleTimeOutOfTheModeSetUp)
{
	ctrl.faults.neverIdle = true;
	traceController();
	const double t0 = boardSeconds();
	EXPECT_EQ(KOspiPso_CfgInitialize(&Ospi, KOspiPso_LookupConfig(0)), KST_FAILURE);
	const double took = boardSeconds() - t0;
	EXPECT_TRUE(writes(KOSPIPSO_PHY_CONFIGURATION_REG).empty()) << "PHY programmed without an idle controller";
	EXPECT_NE(Ospi.IsReady, KOV_COMPONENT_IS_READY);
	EXPECT_GE(reads(KOSPIPSO_CONFIG_REG), 10000U);
	EXPECT_GE(took, 0.010);   // 10,000 polls 1 us apart
	EXPECT_LT(took, 0.050);

	// A record still marked busy is left alone, hardware included.
	KOspiPso busy = {};
	busy.IsBusy = TRUE;
	traceController();
	EXPECT_EQ(KOspiPso_CfgInitialize(&busy, KOspiPso_LookupConfig(0)), KST_DEVICE_IS_STARTED);
	EXPECT_TRUE(board.bus.traceLog().empty());
}

TEST_F(OspiDriver, Options)
{
	init();
	const uint32_t modeBits = 0x2U | 0x4U | 0x80U | 0x10000U | 0x8000U | 0x20000000U | 0x40000000U;
	const struct {
		const char *what;
		u32 options;
		uint32_t set;
		u32 opMode;
		bool mux;
		uint32_t remap;
	} cases[] = {
		{"indirect", KOSPIPSO_IDAC_EN_OPTION, 0x8000U, KOSPIPSO_IDAC_MODE, false, 0},
		{"direct", KOSPIPSO_DAC_EN_OPTION, 0x10080U, KOSPIPSO_DAC_MODE, true, 0x40000000U},
		{"direct, clock polarity and phase", KOSPIPSO_DAC_EN_OPTION | KOSPIPSO_CLK_POL_OPTION | KOSPIPSO_CLK_PHASE_OPTION,
		 0x10086U, KOSPIPSO_DAC_MODE, true, 0x40000000U},
		{"direct then CRC: the later row clears the remap", KOSPIPSO_DAC_EN_OPTION | KOSPIPSO_CRC_EN_OPTION,
		 0x20010080U, KOSPIPSO_DAC_MODE, true, 0},
		{"both access modes end indirect", KOSPIPSO_DAC_EN_OPTION | KOSPIPSO_IDAC_EN_OPTION, 0x18080U,
		 KOSPIPSO_IDAC_MODE, false, 0},
		{"rowless options are ignored", KOSPIPSO_STIG_EN_OPTION | KOSPIPSO_PHY_EN_OPTION | KOSPIPSO_DTR_EN_OPTION,
		 0, KOSPIPSO_IDAC_MODE, false, 0},
	};
	for (const auto &c : cases) {
		ASSERT_EQ(KOspiPso_SetOptions(&Ospi, KOSPIPSO_IDAC_EN_OPTION), KST_SUCCESS);
		ASSERT_EQ(KOspiPso_SetOptions(&Ospi, c.options), KST_SUCCESS) << c.what;
		const uint32_t config = reg(KOSPIPSO_CONFIG_REG);
		EXPECT_EQ(config & modeBits, c.set) << c.what;
		EXPECT_EQ(config & 1U, 1U) << c.what << ": controller left disabled";
		EXPECT_EQ(Ospi.OpMode, c.opMode) << c.what;
		EXPECT_EQ(part.iou().directSelected(), c.mux) << c.what;
		EXPECT_EQ(reg(KOSPIPSO_REMAP_ADDR_REG), c.remap) << c.what;
		EXPECT_EQ(KOspiPso_GetOptions(&Ospi) & ~(u32)KOSPIPSO_IDAC_EN_OPTION,
			  c.options & ~(u32)(KOSPIPSO_STIG_EN_OPTION | KOSPIPSO_PHY_EN_OPTION | KOSPIPSO_DTR_EN_OPTION |
					    KOSPIPSO_IDAC_EN_OPTION))
			<< c.what;
	}

	// Options 0 after direct access: every mask cleared, the multiplexer back
	// to the DMA, access mode and remap untouched.
	ASSERT_EQ(KOspiPso_SetOptions(&Ospi, KOSPIPSO_DAC_EN_OPTION), KST_SUCCESS);
	ASSERT_EQ(KOspiPso_SetOptions(&Ospi, 0), KST_SUCCESS);
	EXPECT_EQ(reg(KOSPIPSO_CONFIG_REG) & modeBits, 0U);
	EXPECT_FALSE(part.iou().directSelected());
	EXPECT_EQ(Ospi.OpMode, KOSPIPSO_DAC_MODE);
	EXPECT_EQ(reg(KOSPIPSO_REMAP_ADDR_REG), 0x40000000U);

	Ospi.IsBusy = TRUE;
	EXPECT_EQ(KOspiPso_SetOptions(&Ospi, KOSPIPSO_IDAC_EN_OPTION), KST_DEVICE_BUSY);
	EXPECT_EQ(KOspiPso_SetClkPrescaler(&Ospi, 5), KST_DEVICE_BUSY);
	EXPECT_EQ(KOspiPso_SetSdrDdrMode(&Ospi, KOSPIPSO_EDGE_MODE_SDR_NON_PHY), KST_DEVICE_BUSY);
}

TEST_F(OspiDriver, PrescalerModesAndRefusedArguments)
{
	init();
	ASSERT_EQ(KOspiPso_SetClkPrescaler(&Ospi, KOSPIPSO_CLK_PRESCALE_12), KST_SUCCESS);
	EXPECT_EQ((reg(KOSPIPSO_CONFIG_REG) >> 19) & 0xF, 5U);
	EXPECT_EQ(ctrl.flashClockHz(), 199998001U / 12);

	// Refusals leave registers and record as they were.
	traceController();
	const KOspiPso before = Ospi;
	EXPECT_EQ(KOspiPso_SetClkPrescaler(&Ospi, KOSPIPSO_CLK_PRESCALE_2), KST_FAILURE);
	EXPECT_EQ(KOspiPso_SetSdrDdrMode(&Ospi, 3), KST_FAILURE);
	EXPECT_EQ(KOspiPso_SelectFlash(&Ospi, 2), KST_FAILURE);
	EXPECT_EQ(KOspiPso_ConfigDualByteOpcode(&Ospi, 3), KST_FAILURE);
	EXPECT_EQ(KOspiPso_DeviceResetViaOspi(&Ospi, KOSPIPSO_INBAND_RESET), KST_FAILURE);
	EXPECT_TRUE(writes().empty());
	EXPECT_EQ(std::memcmp(&before, &Ospi, sizeof Ospi), 0);
	EXPECT_EQ((reg(KOSPIPSO_CONFIG_REG) >> 19) & 0xF, 5U);

	ASSERT_EQ(KOspiPso_SetSdrDdrMode(&Ospi, KOSPIPSO_EDGE_MODE_SDR_NON_PHY), KST_SUCCESS);
	EXPECT_EQ(reg(KOSPIPSO_CONFIG_REG) & 0x01000008U, 0U);
	EXPECT_EQ(valuesWritten(KOSPIPSO_PHY_CONFIGURATION_REG), (std::vector<uint32_t>{0U, 0x80000000U}));

	ASSERT_EQ(KOspiPso_ConfigDualByteOpcode(&Ospi, KOSPIPSO_DUAL_BYTE_OP_ENABLE), KST_SUCCESS);
	EXPECT_NE(reg(KOSPIPSO_CONFIG_REG) & 0x40000000U, 0U);
	ASSERT_EQ(KOspiPso_ConfigDualByteOpcode(&Ospi, KOSPIPSO_DUAL_BYTE_OP_DISABLE), KST_SUCCESS);
	EXPECT_EQ(reg(KOSPIPSO_CONFIG_REG) & 0x40000000U, 0U);

	Ospi.Extra_DummyCycle = 1;
	KOspiPso_ConfigureAutoPolling(&Ospi, KOSPIPSO_EDGE_MODE_DDR_PHY);
	EXPECT_EQ((reg(KOSPIPSO_POLLING_FLASH_STATUS_REG) >> 16) & 0x1F, 9U);
	KOspiPso_ConfigureAutoPolling(&Ospi, KOSPIPSO_EDGE_MODE_SDR_NON_PHY);
	EXPECT_EQ((reg(KOSPIPSO_POLLING_FLASH_STATUS_REG) >> 16) & 0x1F, 1U);
	EXPECT_EQ(reg(KOSPIPSO_CONFIG_REG) & 1U, 1U);
}

TEST_F(OspiDriver, FlashResetPulseThroughTheGpio)
{
	board.bus.clearTrace();
	board.bus.trace(0xF1020000, 0xF106FFFF);
	EXPECT_EQ(KOspiPso_DeviceReset(KOSPIPSO_INBAND_RESET), KST_FAILURE);
	EXPECT_TRUE(board.bus.traceLog().empty());

	const uint64_t t0 = board.clock.now();
	ASSERT_EQ(KOspiPso_DeviceReset(KOSPIPSO_HWPIN_RESET), KST_SUCCESS);
	const uint64_t t1 = board.clock.now();

	// The line goes low once, for at least 150 us, after at least 5 us of
	// the pin driven high, and the call returns no earlier than 1.2 ms
	// after the release.
	const auto &edges = part.resetLine();
	std::vector<sim::OspiPart::ResetEdge> during;
	for (const auto &e : edges)
		if (e.tick >= t0)
			during.push_back(e);
	ASSERT_EQ(during.size(), 2U);
	EXPECT_FALSE(during[0].high);
	EXPECT_TRUE(during[1].high);
	EXPECT_GE(during[1].tick - during[0].tick, 150U * 100U);
	EXPECT_GE(t1 - during[1].tick, 1200U * 100U);
	EXPECT_EQ(part.gpio().dirm(0) & 0x1000U, 0x1000U);
	EXPECT_EQ(part.gpio().oen(0) & 0x1000U, 0x1000U);
	EXPECT_FALSE(part.iou().tristated(12));
	EXPECT_NE(part.iou().reg(sim::IouSlcr::kSchmitt0) & 0x1000U, 0U);

	// Only pin 12 changes: every data write masks the other fifteen pins.
	for (const sim::BusAccess &a : board.bus.traceLog()) {
		if (a.write && a.addr == KPMC_GPIO_DATA) {
			EXPECT_EQ(a.value >> 16, 0xEFFFU);
		}
	}

	// The reset aborts an operation and brings back 3-byte addressing.
	init();
	KOspiPso_Msg enter = write(0xB7, nullptr, 0);
	writeEnable();
	ASSERT_EQ(KOspiPso_PollTransfer(&Ospi, &enter), KST_SUCCESS);
	ASSERT_TRUE(flash.fourByteMode());
	ASSERT_EQ(KOspiPso_DeviceReset(KOSPIPSO_HWPIN_RESET), KST_SUCCESS);
	EXPECT_FALSE(flash.fourByteMode());
}

TEST_F(OspiDriver, FlashResetPulseThroughTheControllersPin)
{
	init();
	const uint64_t t0 = board.clock.now();
	ASSERT_EQ(KOspiPso_DeviceResetViaOspi(&Ospi, KOSPIPSO_HWPIN_RESET), KST_SUCCESS);
	const uint64_t t1 = board.clock.now();
	std::vector<sim::OspiPart::ResetEdge> during;
	for (const auto &e : part.resetLine())
		if (e.tick >= t0)
			during.push_back(e);
	ASSERT_EQ(during.size(), 2U);
	EXPECT_FALSE(during[0].high);
	EXPECT_GE(during[0].tick - t0, 5U * 100U);
	EXPECT_GE(during[1].tick - during[0].tick, 150U * 100U);
	EXPECT_GE(t1 - during[1].tick, 1200U * 100U);
	EXPECT_TRUE(ctrl.resetPinHigh());
}

TEST_F(OspiDriver, StigReadsAndWrites)
{
	initIndirect();
	const std::array<uint8_t, 8> &id = flash.id();

	const struct {
		u32 n;
		uint32_t word;
		size_t upperReads;
	} cases[] = {{8, 0x9FF30000U, 1}, {3, 0x9FA30000U, 0}, {1, 0x9F830000U, 0}};
	for (const auto &c : cases) {
		u8 buf[9];
		std::memset(buf, 0xEE, sizeof buf);
		KOspiPso_Msg m = read(0x9F, buf, c.n);
		traceController();
		ASSERT_EQ(KOspiPso_PollTransfer(&Ospi, &m), KST_SUCCESS) << c.n;
		const std::vector<uint32_t> cmd = valuesWritten(KOSPIPSO_FLASH_CMD_CTRL_REG);
		ASSERT_EQ(cmd.size(), 2U) << c.n;
		EXPECT_EQ(cmd[0], c.word) << c.n;   // with address bytes (0 - 1) & 3 = 3, address off
		EXPECT_EQ(cmd[1], c.word | 1U) << c.n;
		EXPECT_EQ(reads(KOSPIPSO_FLASH_RD_DATA_UPPER_REG), c.upperReads) << c.n;
		EXPECT_EQ(std::vector<uint8_t>(buf, buf + c.n), std::vector<uint8_t>(id.begin(), id.begin() + c.n));
		EXPECT_EQ(buf[c.n], 0xEE) << c.n << ": written past the count";
		EXPECT_EQ(Ospi.RxBytes, 0U);
		EXPECT_EQ(csLines(), 0xFU);
		EXPECT_EQ(Ospi.IsBusy, FALSE);
	}

	// Write enable: no address, no data.
	traceController();
	writeEnable();
	EXPECT_EQ(valuesWritten(KOSPIPSO_FLASH_CMD_CTRL_REG).front(), 0x06030000U);
	EXPECT_TRUE(flash.writeEnabled());

	// Eight data bytes go through one STIG command, both data registers
	// loaded, lower first; what reached the flash is what was sent.
	u8 data[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
	KOspiPso_Msg prog = write(0x02, data, 8, true, 0x1230, 3);
	traceController();
	ASSERT_EQ(KOspiPso_PollTransfer(&Ospi, &prog), KST_SUCCESS);
	const std::vector<Write> w = writes();
	EXPECT_EQ(ctrl.log().back().cmd.addr, 0x1230U);
	EXPECT_EQ(ctrl.log().back().cmd.out, std::vector<uint8_t>(data, data + 8));
	waitReady();
	std::vector<uint32_t> order;
	for (const Write &x : w)
		if (x.offset == KOSPIPSO_FLASH_WR_DATA_LOWER_REG || x.offset == KOSPIPSO_FLASH_WR_DATA_UPPER_REG)
			order.push_back(x.offset);
	EXPECT_EQ(order, (std::vector<uint32_t>{KOSPIPSO_FLASH_WR_DATA_LOWER_REG, KOSPIPSO_FLASH_WR_DATA_UPPER_REG}));
	EXPECT_EQ(valuesWritten(KOSPIPSO_FLASH_WR_DATA_LOWER_REG), std::vector<uint32_t>{0x67452301U});
	EXPECT_EQ(valuesWritten(KOSPIPSO_FLASH_WR_DATA_UPPER_REG), std::vector<uint32_t>{0xEFCDAB89U});
	EXPECT_EQ(valuesWritten(KOSPIPSO_FLASH_CMD_CTRL_REG).front(), 0x020AF000U);
	EXPECT_EQ(valuesWritten(KOSPIPSO_FLASH_CMD_ADDR_REG), std::vector<uint32_t>{0x1230U});
	EXPECT_EQ(flashBytes(0x1230, 8), std::vector<uint8_t>(data, data + 8));
}

TEST_F(OspiDriver, AddressLessReadLongerThanOneCommandIsRefused)
{
	initIndirect();
	for (u32 n : {0U, 9U, 4096U}) {
		u8 buf[16] = {};
		KOspiPso_Msg m = read(0x9F, buf, n);
		const size_t before = transactions();
		traceController();
		EXPECT_EQ(KOspiPso_PollTransfer(&Ospi, &m), KST_FAILURE) << n;
		EXPECT_EQ(transactions(), before) << n << ": a command went out";
		EXPECT_TRUE(writes(KOSPIPSO_FLASH_CMD_CTRL_REG).empty()) << n;
		EXPECT_EQ(csLines(), 0xFU) << n;
		EXPECT_EQ(Ospi.IsBusy, FALSE) << n;
	}
}

TEST_F(OspiDriver, TransferRefusalsAndChipSelect)
{
	initIndirect();
	u8 buf[8];
	KOspiPso_Msg both = read(0x9F, buf, 4);
	both.Flags = 0x6;
	traceController();
	EXPECT_EQ(KOspiPso_PollTransfer(&Ospi, &both), KST_FAILURE);
	EXPECT_TRUE(writes().empty()) << "a refused message selected the chip";

	Ospi.IsBusy = TRUE;
	KOspiPso_Msg m = read(0x9F, buf, 4);
	EXPECT_EQ(KOspiPso_PollTransfer(&Ospi, &m), KST_DEVICE_BUSY);
	Ospi.IsBusy = FALSE;

	// Chip select 1: lines 0xD for the transfer, 0xF afterwards; nothing
	// answers there and the lines read high.
	ASSERT_EQ(KOspiPso_SelectFlash(&Ospi, KOSPIPSO_SELECT_FLASH_CS1), KST_SUCCESS);
	traceController();
	ASSERT_EQ(KOspiPso_PollTransfer(&Ospi, &m), KST_SUCCESS);
	std::vector<uint32_t> lines;
	for (uint32_t v : valuesWritten(KOSPIPSO_CONFIG_REG))
		lines.push_back((v >> 10) & 0xF);
	EXPECT_EQ(lines, (std::vector<uint32_t>{0xD, 0xF}));
	EXPECT_EQ(std::vector<uint8_t>(buf, buf + 4), std::vector<uint8_t>(4, 0xFF));
	EXPECT_EQ(ctrl.log().back().cs, 1);
}

TEST_F(OspiDriver, InstructionRegisters)
{
	initIndirect();
	alignas(64) u8 buf[64];
	// Octal-I/O read, 16 dummy cycles, single-rate instruction.
	KOspiPso_Msg m = read(0xCC, buf, 16, true, 0, 4, 16, KOSPIPSO_READ_1_8_8);
	traceController();
	ASSERT_EQ(KOspiPso_PollTransfer(&Ospi, &m), KST_SUCCESS);
	EXPECT_EQ(valuesWritten(KOSPIPSO_DEV_INSTR_RD_CONFIG_REG), std::vector<uint32_t>{0x100330CCU});
	EXPECT_EQ(reg(KOSPIPSO_RD_DATA_CAPTURE_REG) & 0x100U, 0U);
	EXPECT_EQ(reg(KOSPIPSO_DEV_SIZE_CONFIG_REG) & 0xFU, 3U);

	// Address size 0 programs 0 address bytes.
	KOspiPso_Msg id = read(0x9F, buf, 4);
	ASSERT_EQ(KOspiPso_PollTransfer(&Ospi, &id), KST_SUCCESS);
	EXPECT_EQ(reg(KOSPIPSO_DEV_SIZE_CONFIG_REG) & 0xFU, 0U);

	// A write programs the write register and the read register's
	// instruction lanes only.
	const uint32_t rdBefore = reg(KOSPIPSO_DEV_INSTR_RD_CONFIG_REG);
	KOspiPso_Msg wr = write(0x06, nullptr, 0);
	wr.Proto = KOSPIPSO_WRITE_8_0_0;
	traceController();
	ASSERT_EQ(KOspiPso_PollTransfer(&Ospi, &wr), KST_SUCCESS);
	EXPECT_EQ(valuesWritten(KOSPIPSO_DEV_INSTR_WR_CONFIG_REG), std::vector<uint32_t>{0x06U});
	EXPECT_EQ(reg(KOSPIPSO_DEV_INSTR_RD_CONFIG_REG), (rdBefore & ~0x300U) | 0x300U);
}

TEST_F(OspiDriver, DmaReadWithTail)
{
	initIndirect();
	fillFlash(0x2000, 0x1100);
	// A buffer of 4096 + 3 bytes with guard bytes after it, on its own
	// cache lines.
	struct alignas(64) Buffer {
		u8 data[4099];
		u8 guard[61];
	};
	static Buffer b;
	std::memset(&b, 0xEE, sizeof b);

	KOspiPso_Msg m = read(0x03, b.data, sizeof b.data, true, 0x2000, 3);
	const size_t t0 = transactions();
	const uint64_t arms = ctrl.dmaTransfers();
	board.core.clearLog();
	ASSERT_EQ(KOspiPso_PollTransfer(&Ospi, &m), KST_SUCCESS);

	EXPECT_EQ(std::vector<uint8_t>(b.data, b.data + sizeof b.data), flashBytes(0x2000, sizeof b.data));
	EXPECT_EQ(std::vector<uint8_t>(b.guard, b.guard + sizeof b.guard), std::vector<uint8_t>(sizeof b.guard, 0xEE))
		<< "the tail word's discarded bytes reached the caller's memory";

	// A body of 4096 bytes and one word from flash address + 4096.
	ASSERT_EQ(transactions() - t0, 2U);
	const auto &body = ctrl.log()[t0];
	const auto &tail = ctrl.log()[t0 + 1];
	EXPECT_STREQ(body.path, "indirect read");
	EXPECT_EQ(body.cmd.addr, 0x2000U);
	EXPECT_EQ(body.cmd.inBytes, 4096U);
	EXPECT_EQ(tail.cmd.addr, 0x3000U);
	EXPECT_EQ(tail.cmd.inBytes, 4U);
	EXPECT_EQ(ctrl.dmaTransfers() - arms, 2U);
	EXPECT_EQ(m.RxBfrPtr, Ospi.UnalignReadBuffer);
	EXPECT_EQ(m.ByteCount, 4U);
	EXPECT_EQ(m.Addr, 0x3000U);
	EXPECT_EQ(Ospi.IsUnaligned, 0U);
	EXPECT_EQ(Ospi.RxBytes, 3U);
	EXPECT_EQ(reg(KOSPIPSO_OSPIDMA_DST_I_STS) & 2U, 0U) << "DMA done left pending";
	EXPECT_EQ(reg(KOSPIPSO_INDIRECT_READ_XFER_CTRL_REG) & 0x20U, 0U);

	// The body's lines are cleaned and invalidated before the DMA and
	// again after it.
	const uint64_t first = reinterpret_cast<uintptr_t>(b.data);
	size_t firstLine = 0, lastLine = 0;
	for (const sim::CoreOp &op : board.core.log())
		if (op.kind == sim::CoreOp::Maintenance && op.what == KOV_CACHEOP_DC_CIVAC) {
			firstLine += op.value == first ? 1 : 0;
			lastLine += op.value == first + 4032 ? 1 : 0;
		}
	EXPECT_EQ(firstLine, 2U);
	EXPECT_EQ(lastLine, 2U);

	// Exactly 4096 bytes: one DMA, no tail.
	std::memset(&b, 0xEE, sizeof b);
	m = read(0x03, b.data, 4096, true, 0x2000, 3);
	const size_t t1 = transactions();
	ASSERT_EQ(KOspiPso_PollTransfer(&Ospi, &m), KST_SUCCESS);
	EXPECT_EQ(transactions() - t1, 1U);
	EXPECT_EQ(m.RxBfrPtr, b.data);
	EXPECT_EQ(b.data[4096], 0xEE);

	// One byte: one word into the tail buffer, one byte copied out.
	std::memset(&b, 0xEE, sizeof b);
	m = read(0x03, b.data, 1, true, 0x2005, 3);
	ASSERT_EQ(KOspiPso_PollTransfer(&Ospi, &m), KST_SUCCESS);
	EXPECT_EQ(b.data[0], flashBytes(0x2005, 1)[0]);
	EXPECT_EQ(b.data[1], 0xEE);
	EXPECT_EQ(m.RxBfrPtr, Ospi.UnalignReadBuffer);
	EXPECT_EQ(m.ByteCount, 4U);
}

struct FailedReadCase {
	const char *what;
	uint64_t stuck;   // which DMA of the failing read never finishes
};

void PrintTo(const FailedReadCase &c, std::ostream *os)
{
	*os << c.what;
}

class OspiFailedDmaRead : public OspiDriver, public ::testing::WithParamInterface<FailedReadCase> {};

// A DMA read whose body or tail never arrives fails and leaves no tail owed:
// the next read of whole words is one DMA, whether the interrupt handler
// completes a non-blocking one (where a stale flag would start a tail read
// into the failed read's buffer) or the polled path runs it. (The data is
// not checked: a word the stalled DMA never took still sits in the
// controller's SRAM, as on the hardware, and the program abandons the
// instance after a failure.)
TEST_P(OspiFailedDmaRead, LeavesNothingOwed)
{
	const FailedReadCase &c = GetParam();
	initIndirect();
	fillFlash(0x100, 16);
	int completions = 0;
	KOspiPso_SetStatusHandler(&Ospi, &completions, [](void *ref, u32) { ++*static_cast<int *>(ref); });
	alignas(64) static u8 buf[64];
	ctrl.faults.dmaStuckNth = {ctrl.dmaTransfers() + c.stuck};
	KOspiPso_Msg m = read(0x03, buf, 5, true, 0x100, 3);
	EXPECT_EQ(KOspiPso_PollTransfer(&Ospi, &m), KST_FAILURE);
	EXPECT_EQ(Ospi.IsUnaligned, 0U);
	EXPECT_EQ(Ospi.IsBusy, FALSE);
	ctrl.faults.dmaStuckNth.clear();

	std::memset(buf, 0xEE, sizeof buf);
	size_t t0 = transactions();
	KOspiPso_Msg d = read(0x03, buf, 8, true, 0x100, 3);
	ASSERT_EQ(KOspiPso_StartDmaTransfer(&Ospi, &d), KST_SUCCESS);
	for (int i = 0; i < 100000 && completions == 0; i++) {
		if ((Kov_In32(kBase + KOSPIPSO_OSPIDMA_DST_I_STS) & 2U) != 0) {
			ASSERT_EQ(KOspiPso_IntrHandler(&Ospi), KST_SUCCESS);
		}
	}
	EXPECT_EQ(completions, 1);
	EXPECT_EQ(transactions() - t0, 1U) << "a tail word read after the whole words";
	EXPECT_EQ(std::vector<uint8_t>(buf + 8, buf + sizeof buf), std::vector<uint8_t>(sizeof buf - 8, 0xEE))
		<< "bytes written past the read";
	EXPECT_EQ(Ospi.IsBusy, FALSE);

	t0 = transactions();
	m = read(0x03, buf, 8, true, 0x100, 3);
	ASSERT_EQ(KOspiPso_PollTransfer(&Ospi, &m), KST_SUCCESS);
	EXPECT_EQ(transactions() - t0, 1U);
	EXPECT_EQ(m.RxBfrPtr, buf);
	EXPECT_EQ(m.ByteCount, 8U);
}

INSTANTIATE_TEST_SUITE_P(Stuck, OspiFailedDmaRead,
			 ::testing::Values(FailedReadCase{"Body", 1}, FailedReadCase{"Tail", 2}),
			 [](const ::testing::TestParamInfo<FailedReadCase> &i) { return std::string(i.param.what); });

// Both DMA reads, polled and non-blocking, refuse a destination that is
// not word-aligned before a command goes out (the non-blocking one before
// it touches the controller at all): the DMA ignores the low two address
// bits, so a skewed buffer would be written from the word below it.
TEST_F(OspiDriver, DmaDestinationNotWordAlignedIsRefused)
{
	initIndirect();
	fillFlash(0, 64);
	alignas(64) static u8 buf[80];
	const struct {
		const char *entry;
		s32 (*start)(KOspiPso *, KOspiPso_Msg *);
		bool untouched;   // no controller register written
	} entries[] = {{"PollTransfer", KOspiPso_PollTransfer, false},
		       {"StartDmaTransfer", KOspiPso_StartDmaTransfer, true}};
	for (const auto &e : entries) {
		for (uintptr_t skew : {1U, 2U, 3U}) {
			SCOPED_TRACE(std::string(e.entry) + " skew " + std::to_string(skew));
			std::memset(buf, 0xEE, sizeof buf);
			KOspiPso_Msg m = read(0x03, buf + skew, 16, true, 0, 3);
			const size_t t0 = transactions();
			const uint64_t arms = ctrl.dmaTransfers();
			traceController();
			EXPECT_EQ(e.start(&Ospi, &m), KST_FAILURE);
			if (e.untouched) {
				EXPECT_TRUE(writes().empty()) << "the controller was programmed";
			}
			EXPECT_EQ(transactions(), t0) << "a command reached the flash";
			EXPECT_EQ(ctrl.dmaTransfers(), arms);
			EXPECT_EQ(std::vector<uint8_t>(buf, buf + sizeof buf), std::vector<uint8_t>(sizeof buf, 0xEE));
			EXPECT_EQ(Ospi.IsBusy, FALSE);
			EXPECT_EQ(csLines(), 0xFU);
		}
	}
}

TEST_F(OspiDriver, DirectAccessCopy)
{
	initIndirect();
	ASSERT_EQ(KOspiPso_SetOptions(&Ospi, KOSPIPSO_DAC_EN_OPTION), KST_SUCCESS);
	fillFlash(0x4000, 64);

	u8 buf[40];
	std::memset(buf, 0xEE, sizeof buf);
	KOspiPso_Msg m = read(0x03, buf, 39, true, 0x4000, 3);
	board.bus.clearTrace();
	board.bus.trace(kWindow, kWindow + 0x1FFFFFFF);
	ASSERT_EQ(KOspiPso_PollTransfer(&Ospi, &m), KST_SUCCESS);
	EXPECT_EQ(std::vector<uint8_t>(buf, buf + 39), flashBytes(0x4000, 39));
	EXPECT_EQ(buf[39], 0xEE);
	EXPECT_EQ(Ospi.RxBytes, 0U);
	// Words, then a half-word and a byte, ascending through the window.
	std::vector<int> widths;
	for (const sim::BusAccess &a : board.bus.traceLog()) {
		EXPECT_FALSE(a.write);
		widths.push_back(a.bits);
	}
	std::vector<int> want(9, 32);
	want.push_back(16);
	want.push_back(8);
	EXPECT_EQ(widths, want);
	EXPECT_EQ(board.bus.traceLog().front().addr, kWindow + 0x4000);

	// A copy must lie inside the 512 MiB window as a whole.
	const struct {
		u32 addr, n;
		s32 result;
	} cases[] = {
		{0x1FFFFFF0, 16, KST_SUCCESS}, {0x1FFFFFF0, 17, KST_FAILURE}, {0x1FFFFFFF, 2, KST_FAILURE},
		{0x20000000, 1, KST_FAILURE}, {0xFFFFFFF0, 32, KST_FAILURE},
	};
	for (const auto &c : cases) {
		u8 big[32];
		KOspiPso_Msg r = read(0x03, big, c.n, true, c.addr, 4);
		board.bus.clearTrace();
		EXPECT_EQ(KOspiPso_PollTransfer(&Ospi, &r), c.result) << std::hex << c.addr << "+" << c.n;
		if (c.result != KST_SUCCESS) {
			EXPECT_TRUE(board.bus.traceLog().empty()) << std::hex << c.addr << "+" << c.n;
		}
	}
	EXPECT_EQ(Ospi.IsBusy, FALSE);
}

TEST_F(OspiDriver, IndirectWrite)
{
	initIndirect();
	std::vector<u8> data(300);
	for (size_t i = 0; i < data.size(); i++)
		data[i] = static_cast<u8>(0xF0 ^ (i * 7));
	writeEnable();
	KOspiPso_Msg m = write(0x02, data.data(), static_cast<u32>(data.size()), true, 0x8000, 3);

	bool muxDuring = false;
	part.iou().onChange = [&] { muxDuring = muxDuring || part.iou().directSelected(); };
	board.bus.clearTrace();
	board.bus.trace(kWindow, kWindow + 0x1FFFFFFF);
	ASSERT_EQ(KOspiPso_PollTransfer(&Ospi, &m), KST_SUCCESS);
	part.iou().onChange = nullptr;

	EXPECT_EQ(flashBytes(0x8000, 300), data);
	EXPECT_TRUE(muxDuring) << "the multiplexer was not switched for the write";
	EXPECT_FALSE(part.iou().directSelected()) << "the multiplexer was left on direct access";
	// Every byte went through the 64-byte trigger window.
	size_t bytes = 0;
	for (const sim::BusAccess &a : board.bus.traceLog()) {
		EXPECT_TRUE(a.write);
		EXPECT_GE(a.addr, kWindow);
		EXPECT_LE(a.addr + a.bits / 8, kWindow + 64) << std::hex << a.addr;
		bytes += a.bits / 8;
	}
	EXPECT_EQ(bytes, data.size());
	EXPECT_EQ(reg(KOSPIPSO_INDIRECT_WRITE_XFER_CTRL_REG) & 0x20U, 0U);
	EXPECT_EQ(Ospi.IsBusy, FALSE);
}

// The interrupt-driven forms, completed by calling the handler as an
// interrupt would (the program itself never uses them).
TEST_F(OspiDriver, InterruptDrivenTransfersComplete)
{
	initIndirect();
	fillFlash(0x600, 64);
	struct Seen {
		int calls = 0;
		u32 event = 0;
	} seen;
	KOspiPso_SetStatusHandler(&Ospi, &seen, [](void *ref, u32 event) {
		static_cast<Seen *>(ref)->calls++;
		static_cast<Seen *>(ref)->event = event;
	});
	// The handler runs when the controller raises its interrupt: the STIG
	// request or the DMA's done.
	auto complete = [&] {
		for (int i = 0; i < 100000 && seen.calls == 0; i++) {
			if ((Kov_In32(kBase + KOSPIPSO_IRQ_STATUS_REG) & 0x4000U) != 0 ||
			    (Kov_In32(kBase + KOSPIPSO_OSPIDMA_DST_I_STS) & 2U) != 0) {
				ASSERT_EQ(KOspiPso_IntrHandler(&Ospi), KST_SUCCESS);
			}
		}
	};

	// A DMA read of 10 bytes: a body of 8, then the tail word.
	alignas(64) static u8 buf[64];
	std::memset(buf, 0xEE, sizeof buf);
	KOspiPso_Msg m = read(0x03, buf, 10, true, 0x600, 3);
	ASSERT_EQ(KOspiPso_IntrTransfer(&Ospi, &m), KST_SUCCESS);
	EXPECT_EQ(Ospi.IsBusy, TRUE);
	complete();
	EXPECT_EQ(seen.calls, 1);
	EXPECT_EQ(seen.event, 0x480U);
	EXPECT_EQ(std::vector<uint8_t>(buf, buf + 10), flashBytes(0x600, 10));
	EXPECT_EQ(buf[10], 0xEE);
	EXPECT_EQ(Ospi.IsBusy, FALSE);
	EXPECT_EQ(csLines(), 0xFU);

	// A STIG read of the identification.
	seen = Seen{};
	u8 id[4] = {};
	KOspiPso_Msg r = read(0x9F, id, 4);
	ASSERT_EQ(KOspiPso_IntrTransfer(&Ospi, &r), KST_SUCCESS);
	complete();
	EXPECT_EQ(seen.calls, 1);
	EXPECT_EQ(seen.event & 0x4480U, 0x480U);
	EXPECT_EQ(std::vector<uint8_t>(id, id + 4), std::vector<uint8_t>(flash.id().begin(), flash.id().begin() + 4));
	EXPECT_EQ(Ospi.IsBusy, FALSE);

	// The non-blocking DMA read: whole words into a word-aligned buffer.
	std::memset(buf, 0xEE, sizeof buf);
	KOspiPso_Msg d = read(0x03, buf, 32, true, 0x600, 3);
	ASSERT_EQ(KOspiPso_StartDmaTransfer(&Ospi, &d), KST_SUCCESS);
	s32 done = KST_FAILURE;
	for (int i = 0; i < 100000 && done != KST_SUCCESS; i++)
		done = KOspiPso_CheckDmaDone(&Ospi);
	EXPECT_EQ(done, KST_SUCCESS);
	EXPECT_EQ(std::vector<uint8_t>(buf, buf + 32), flashBytes(0x600, 32));
	EXPECT_EQ(Ospi.IsBusy, FALSE);
	KOspiPso_Msg odd = read(0x03, buf, 30, true, 0x600, 3);
	EXPECT_EQ(KOspiPso_StartDmaTransfer(&Ospi, &odd), KST_FAILURE) << "a length the DMA cannot end on";
	EXPECT_EQ(Ospi.IsBusy, FALSE);
}

// A STIG transfer whose controller never goes idle after the command: the
// handler fails it, reports no completion, and releases the chip and the
// instance, which then takes the next transfer.
TEST_F(OspiDriver, InterruptHandlerReleasesTheChipOnIdleTimeOut)
{
	initIndirect();
	int completions = 0;
	KOspiPso_SetStatusHandler(&Ospi, &completions, [](void *ref, u32) { ++*static_cast<int *>(ref); });
	u8 id[4] = {};
	KOspiPso_Msg r = read(0x9F, id, 4);
	ASSERT_EQ(KOspiPso_IntrTransfer(&Ospi, &r), KST_SUCCESS);
	EXPECT_EQ(csLines(), 0xEU) << "chip select 0 not asserted for the transfer";
	for (int i = 0; i < 100000 && (Kov_In32(kBase + KOSPIPSO_IRQ_STATUS_REG) & 0x4000U) == 0; i++) {
	}
	ASSERT_NE(Kov_In32(kBase + KOSPIPSO_IRQ_STATUS_REG) & 0x4000U, 0U) << "the STIG command never completed";

	ctrl.faults.neverIdle = true;
	const double t0 = boardSeconds();
	EXPECT_EQ(KOspiPso_IntrHandler(&Ospi), KST_FAILURE);
	EXPECT_GE(boardSeconds() - t0, 0.010);   // the idle wait's 10,000 polls 1 us apart
	EXPECT_EQ(completions, 0) << "a failed transfer reported as complete";
	EXPECT_EQ(csLines(), 0xFU) << "chip select left asserted";
	EXPECT_EQ(Ospi.IsBusy, FALSE);

	ctrl.faults.neverIdle = false;
	std::memset(id, 0, sizeof id);
	r = read(0x9F, id, 4);
	ASSERT_EQ(KOspiPso_PollTransfer(&Ospi, &r), KST_SUCCESS);
	EXPECT_EQ(std::vector<uint8_t>(id, id + 4), std::vector<uint8_t>(flash.id().begin(), flash.id().begin() + 4));
}

// Each controller fault ends in the driver's failure once its poll budget
// (reads 1 us apart) is spent, with the chip released and the instance free.
struct FaultCase {
	const char *what;
	bool sim::OspiController::Faults::*fault;
	bool dma;
	double budgetSeconds;
};

void PrintTo(const FaultCase &c, std::ostream *os)
{
	*os << c.what;
}

class OspiFault : public OspiDriver, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(OspiFault, EndsInFailureWithinItsBudget)
{
	const FaultCase &c = GetParam();
	initIndirect();
	ctrl.faults.*c.fault = true;

	alignas(64) static u8 buf[64];
	KOspiPso_Msg m = c.dma ? read(0x03, buf, 64, true, 0, 3) : read(0x9F, buf, 4);
	const double t0 = boardSeconds();
	EXPECT_EQ(KOspiPso_PollTransfer(&Ospi, &m), KST_FAILURE);
	const double took = boardSeconds() - t0;
	EXPECT_GE(took, c.budgetSeconds);
	EXPECT_LT(took, c.budgetSeconds * 1.5 + 0.02);
	EXPECT_EQ(Ospi.IsBusy, FALSE);
	EXPECT_EQ(csLines(), 0xFU);
}

INSTANTIATE_TEST_SUITE_P(Controller, OspiFault,
			 ::testing::Values(FaultCase{"NeverIdle", &sim::OspiController::Faults::neverIdle, false, 0.010},
					   FaultCase{"StigNeverCompletes", &sim::OspiController::Faults::stigStuck, false, 0.050},
					   FaultCase{"DmaNeverFinishes", &sim::OspiController::Faults::dmaStuck, true, 10.0}),
			 [](const ::testing::TestParamInfo<FaultCase> &i) { return std::string(i.param.what); });

} // namespace
