// The interrupt controller driver against the emulated GICv3: the write
// sequence of an initialisation from reset and of a second one with the
// distributor left running, the reads among the writes, the waits on RWP
// and ChildrenAsleep, a core no redistributor serves, the CPU interface
// used before it is turned on, and the operations on handlers, enables,
// priorities, routes and software-generated interrupts.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/board.h"
#include "gic/gic_part.h"
#include "kov_assert.h"
#include "kov_status.h"
#include "kov_sysreg.h"
#include "kscugic.h"

namespace {

constexpr uint64_t kDist = 0xF9000000, kFrame0 = 0xF9080000, kFrame1 = 0xF90A0000, kSgi = 0x10000;

std::string w(uint64_t addr, uint64_t value)
{
	return sim::hex(addr) + "=" + sim::hex(value, 1);
}
std::string w(const char *reg, uint64_t value)
{
	return std::string(reg) + "=" + sim::hex(value, 1);
}

// The writes of an initialisation, step by step.
std::vector<std::string> wakeAndSre(uint64_t frame = kFrame0)
{
	return {w(frame + 0x14, 0), w("ICC_SRE_EL3", 0xF), w("ICC_SRE_EL1", 0xF)};
}
std::vector<std::string> stopAll()
{
	std::vector<std::string> s;
	for (uint64_t id = 32; id < 192; id++)
		s.push_back(w(kDist + 0x6000 + 8 * id, 0));
	for (uint64_t off = 0x180; off <= 0x194; off += 4)
		s.push_back(w(kDist + off, 0xFFFFFFFF));
	s.push_back(w(kDist, 0));
	return s;
}
std::vector<std::string> distributorInit(uint64_t frame = kFrame0)
{
	std::vector<std::string> s = {w(kDist, 0x30)};
	for (uint64_t off = 0xC08; off <= 0xC2C; off += 4)
		s.push_back(w(kDist + off, 0));
	for (uint64_t off = 0x420; off <= 0x4BC; off += 4)
		s.push_back(w(kDist + off, 0xA0A0A0A0));
	for (uint64_t off = 0x400; off <= 0x41C; off += 4)
		s.push_back(w(frame + kSgi + off, 0xA0A0A0A0));
	for (uint64_t off = 0x80; off <= 0x94; off += 4)
		s.push_back(w(kDist + off, 0));
	s.push_back(w(frame + kSgi + 0x80, 0));
	for (uint64_t off = 0x184; off <= 0x194; off += 4)
		s.push_back(w(kDist + off, 0xFFFFFFFF));
	s.push_back(w(kDist, 0x33));
	return s;
}
std::vector<std::string> cpuInterface()
{
	return {w("ICC_IGRPEN1_EL3", 1), w("ICC_IGRPEN0_EL1", 1), w("ICC_PMR_EL1", 0xFF)};
}
std::vector<std::string> cat(std::initializer_list<std::vector<std::string>> parts)
{
	std::vector<std::string> out;
	for (const auto &p : parts)
		out.insert(out.end(), p.begin(), p.end());
	return out;
}

struct Refusals {
	static std::vector<std::string> files;
	static void note(const char8 *file, s32) { files.emplace_back(file); }
};
std::vector<std::string> Refusals::files;

struct Called {
	static std::vector<void *> refs;
	static void handler(void *ref) { refs.push_back(ref); }
};
std::vector<void *> Called::refs;

class ScuGic : public ::testing::Test {
protected:
	sim::Board board;
	sim::Gicv3 &gic = board.part<sim::GicPart>()->gic();
	KScuGic_Config *cfg = &KScuGic_ConfigTable[0];
	KScuGic inst = {};

	void SetUp() override
	{
		for (KScuGic_VectorTableEntry &e : cfg->HandlerTable)
			e = {};
		Called::refs.clear();
	}
	void TearDown() override
	{
		Kov_AssertWait = 1;
		Kov_AssertSetCallback(nullptr);
		Kov_AssertStatus = KOV_ASSERT_NONE;
	}

	s32 init(KScuGic &i) { return KScuGic_CfgInitialize(&i, cfg, cfg->CpuBaseAddress); }
	// The register writes the controller saw, distributor, redistributors
	// and system registers in one order.
	std::vector<std::string> writes() const
	{
		std::vector<std::string> out;
		for (const sim::Gicv3::Access &x : gic.writes())
			out.push_back(x.addr != 0 ? w(x.addr, x.value) : w(x.reg.c_str(), x.value));
		return out;
	}
	// Every access, reads too, as "R32 GICR0_WAKER=0x6"; a poll that read
	// one value more than once ends in " polled".
	std::vector<std::string> accesses(size_t from = 0) const
	{
		std::vector<std::string> out;
		for (size_t i = from; i < gic.log().size(); i++) {
			const sim::Gicv3::Access &a = gic.log()[i];
			out.push_back(std::string(a.write ? "W" : "R") + std::to_string(a.bits) + " " + w(a.reg.c_str(), a.value) +
				      (a.repeat > 1 ? " polled" : ""));
		}
		return out;
	}
	// The message of the undefined-instruction stop a call ends in, or "".
	static std::string undefinedBy(const std::function<void()> &call)
	{
		try {
			call();
		} catch (const sim::RunStop &stop) {
			EXPECT_EQ(stop.reason, sim::StopReason::Undefined) << stop.message;
			return stop.message;
		}
		return "";
	}
	void refusing()
	{
		Kov_AssertWait = 0;
		Kov_AssertSetCallback(Refusals::note);
		Refusals::files.clear();
	}
	size_t sysRegWrites() const
	{
		size_t n = 0;
		for (const sim::CoreOp &op : board.core.log())
			n += op.kind == sim::CoreOp::SysRegWrite;
		return n;
	}
};

TEST_F(ScuGic, LookupGoesByIdentifierOrDistributorAddress)
{
	EXPECT_EQ(KScuGic_LookupConfig(0), cfg);
	EXPECT_EQ(KScuGic_LookupConfig(1), nullptr);
	EXPECT_EQ(KScuGic_LookupConfigBaseAddr(0xF9000000), cfg);
	EXPECT_EQ(KScuGic_LookupConfigBaseAddr(0xF9040000), nullptr);
	EXPECT_EQ(cfg->DistBaseAddress, 0xF9000000U);
	EXPECT_EQ(cfg->CpuBaseAddress, 0xF9040000U);
}

TEST_F(ScuGic, InitialisationFromResetWritesTheWholeSequenceOnce)
{
	const uint64_t before = board.core.log().size();
	ASSERT_EQ(init(inst), KST_SUCCESS);
	EXPECT_EQ(writes(), cat({wakeAndSre(), distributorInit(), cpuInterface()}));

	EXPECT_EQ(inst.IsReady, KOV_COMPONENT_IS_READY);
	EXPECT_EQ(inst.Config, cfg);
	EXPECT_EQ(inst.RedistBaseAddr, kFrame0);
	EXPECT_EQ(gic.ctlr(), 0x33U);
	EXPECT_EQ(gic.waker(0), 0U) << "redistributor awake";
	EXPECT_TRUE(gic.asleepAccesses().empty()) << "CPU interface used before the redistributor woke";
	EXPECT_EQ(gic.icc(KOV_SYSREG_ICC_SRE_EL3), 0xFU);
	EXPECT_EQ(gic.icc(KOV_SYSREG_ICC_PMR_EL1), 0xF8U) << "five priority bits";
	EXPECT_EQ(gic.priority(191), 0xA0);
	EXPECT_EQ(gic.privatePriority(0, 5), 0xA0);

	// The barrier follows the two SRE writes, in the core's own log.
	const std::vector<sim::CoreOp> &log = board.core.log();
	ASSERT_GE(log.size(), before + 3);
	const sim::CoreOp sre[] = {{0, sim::CoreOp::SysRegWrite, KOV_SYSREG_ICC_SRE_EL3, 0xF},
				   {0, sim::CoreOp::SysRegWrite, KOV_SYSREG_ICC_SRE_EL1, 0xF},
				   {0, sim::CoreOp::Barrier, KOV_BARRIER_ISB, 0}};
	for (size_t i = 0; i < 3; i++)
		EXPECT_EQ(log[before + i], sre[i]) << "core op " << i;

	// Every handler is the default one, with the instance.
	for (const KScuGic_VectorTableEntry &e : cfg->HandlerTable) {
		ASSERT_NE(e.Handler, nullptr);
		ASSERT_EQ(e.CallBackRef, &inst);
	}
	cfg->HandlerTable[77].Handler(cfg->HandlerTable[77].CallBackRef);
	EXPECT_EQ(inst.UnhandledInterrupts, 1U);

	// The same record again: not one access.
	gic.clearLog();
	board.bus.trace(0, ~0ULL);
	const size_t sys = sysRegWrites();
	EXPECT_EQ(init(inst), KST_SUCCESS);
	EXPECT_TRUE(board.bus.traceLog().empty());
	EXPECT_EQ(sysRegWrites(), sys);
}

TEST_F(ScuGic, EachDistributorControlWriteIsWaitedOutBeforeTheNextStep)
{
	board.bus.trace(0xF9000000, 0xF90BFFFF);
	ASSERT_EQ(init(inst), KST_SUCCESS);
	const std::vector<sim::BusAccess> &t = board.bus.traceLog();
	int ctlrWrites = 0;
	for (size_t i = 0; i < t.size(); i++) {
		if (!(t[i].write && t[i].addr == kDist))
			continue;
		ctlrWrites++;
		// Up to the next write (or the end), the last control read shows RWP clear.
		size_t j = i + 1;
		bool sawClear = false;
		for (; j < t.size() && !t[j].write; j++)
			if (t[j].addr == kDist)
				sawClear = (t[j].value & 0x80000000U) == 0;
		EXPECT_TRUE(sawClear) << "write " << i << " of GICD_CTLR not waited out";
		if (j < t.size()) {
			EXPECT_GE(t[j].tick, t[i].tick + sim::Gicv3::kRwpTicks);
		}
	}
	EXPECT_EQ(ctlrWrites, 2);
}

// The reads among the writes, in one order: the redistributor's look-up and
// wake (a read-modify-write of GICR_WAKER, then its poll) come before the
// first system register, and the CPU interface's set-up reads
// ICC_IGRPEN1_EL3 before it writes it back.
TEST_F(ScuGic, ReadsAreLoggedAmongTheWritesInProgramOrder)
{
	ASSERT_EQ(init(inst), KST_SUCCESS);
	const std::vector<std::string> log = accesses();
	const std::vector<std::string> start = {
		"R64 GICR0_TYPER=0x0",      "R32 GICR0_WAKER=0x6",      "W32 GICR0_WAKER=0x0", "R32 GICR0_WAKER=0x4 polled",
		"R32 GICR0_WAKER=0x0",      "W64 ICC_SRE_EL3=0xF",      "W64 ICC_SRE_EL1=0xF",
	};
	const std::vector<std::string> end = {
		"W32 GICD_CTLR=0x33",         "R32 GICD_CTLR=0x80000033",  "R32 GICD_CTLR=0x33",
		"R64 ICC_IGRPEN1_EL3=0x0",    "W64 ICC_IGRPEN1_EL3=0x1",   "W64 ICC_IGRPEN0_EL1=0x1",
		"W64 ICC_PMR_EL1=0xFF",
	};
	ASSERT_GT(log.size(), start.size() + end.size());
	EXPECT_EQ(std::vector<std::string>(log.begin(), log.begin() + start.size()), start);
	EXPECT_EQ(std::vector<std::string>(log.end() - end.size(), log.end()), end);

	// Asleep and awake again: each a read of GICR_WAKER, then the write.
	const size_t before = gic.log().size();
	KScuGic_MarkCoreAsleep(&inst);
	KScuGic_MarkCoreAwake(&inst);
	EXPECT_EQ(accesses(before), (std::vector<std::string>{"R32 GICR0_WAKER=0x0", "W32 GICR0_WAKER=0x7",
							      "R32 GICR0_WAKER=0x2", "W32 GICR0_WAKER=0x0",
							      "R32 GICR0_WAKER=0x0"}));
	EXPECT_LT(gic.log()[before].tick, gic.log()[before + 1].tick);
}

// Before ICC_SRE_EL3.SRE is set, the CPU interface's registers are
// undefined instructions at EL3: a driver step that uses them too early
// stops the run where the board would take the exception, with nothing
// done.
TEST_F(ScuGic, TheCpuInterfaceUsedBeforeItIsTurnedOnStopsTheRun)
{
	const std::string clear = " at EL3 with ICC_SRE_EL3.SRE clear";
	EXPECT_EQ(undefinedBy([] { KScuGic_DeviceInterruptHandler(nullptr); }),
		  "undefined instruction: MRS ICC_IAR0_EL1" + clear);
	EXPECT_EQ(undefinedBy([] { KScuGic_CpuInterfaceInit(); }),
		  "undefined instruction: MRS ICC_IGRPEN1_EL3" + clear);
	EXPECT_TRUE(gic.log().empty()) << "nothing reached the controller (no end of interrupt, no write-back)";

	// Turned off again after initialisation: a software interrupt is not
	// raised.
	ASSERT_EQ(init(inst), KST_SUCCESS);
	KScuGic_Enable(&inst, 4);
	mtsr(ICC_SRE_EL3, 0x0);
	gic.clearLog();
	EXPECT_EQ(undefinedBy([&] { KScuGic_SoftwareIntr(&inst, 4, 0x1); }),
		  "undefined instruction: MSR ICC_SGI0R_EL1" + clear);
	EXPECT_EQ(gic.privatePending(0), 0U);
	EXPECT_TRUE(gic.log().empty());
	mtsr(ICC_SRE_EL3, 0xF);
	ASSERT_EQ(KScuGic_SoftwareIntr(&inst, 4, 0x1), KST_SUCCESS);
	EXPECT_EQ(gic.privatePending(0), 1U << 4) << "on again, the same call raises it";
}

// A distributor that an earlier initialisation left running: with one SPI
// routed to the other core it is left running and only the CPU interface
// is set up; with every route this core's again it is stopped and set up
// anew.
TEST_F(ScuGic, SecondInitialisationWithTheDistributorRunning)
{
	ASSERT_EQ(init(inst), KST_SUCCESS);
	gic.setRoute(120, 0);
	KScuGic_InterruptMaptoCpu(&inst, 1, 100);
	ASSERT_EQ(gic.route(100), 1U);

	std::vector<std::string> routes;
	for (uint64_t id = 32; id < 192; id++)
		routes.push_back(w(kDist + 0x6000 + 8 * id, id == 100 ? 1 : 0));
	KScuGic second = {};
	gic.clearLog();
	ASSERT_EQ(init(second), KST_SUCCESS);
	EXPECT_EQ(writes(), cat({wakeAndSre(), routes, cpuInterface()}));
	EXPECT_EQ(gic.ctlr(), 0x33U) << "left running";
	EXPECT_EQ(gic.route(100), 1U) << "the other core keeps its interrupt";

	KScuGic_InterruptMaptoCpu(&second, 0, 100);
	KScuGic third = {};
	gic.clearLog();
	ASSERT_EQ(init(third), KST_SUCCESS);
	EXPECT_EQ(writes(), cat({wakeAndSre(), stopAll(), distributorInit(), cpuInterface()}));
	EXPECT_EQ(third.IsReady, KOV_COMPONENT_IS_READY);
}

// A core no frame serves: the look-up yields no frame and nothing is ever
// written relative to address 0.
TEST_F(ScuGic, NoRedistributorForTheCoreFailsWithoutTouchingAddressZero)
{
	gic.setFrameAffinity(0, 0x100);
	gic.setFrameAffinity(1, 0x101);
	board.bus.trace(0, ~0ULL);
	const size_t sys = sysRegWrites();
	EXPECT_EQ(KScuGic_GetRedistBaseAddr(), 0U);
	EXPECT_EQ(init(inst), KST_FAILURE);
	EXPECT_NE(inst.IsReady, KOV_COMPONENT_IS_READY);
	EXPECT_EQ(inst.RedistBaseAddr, 0U);
	EXPECT_EQ(KScuGic_DeviceInitialize(0), KST_FAILURE);

	// The operations on IDs below 32 and on the frame give up too.
	u8 prio = 1, trig = 1;
	KScuGic_EnableIntr(kDist, 27);
	KScuGic_DisableIntr(kDist, 27);
	KScuGic_SetPriTrigTypeByDistAddr(kDist, 27, 0x80, 1);
	KScuGic_GetPriTrigTypeByDistAddr(kDist, 27, &prio, &trig);
	KScuGic_MarkCoreAsleep(&inst);
	KScuGic_MarkCoreAwake(&inst);
	EXPECT_EQ(prio, 0);
	EXPECT_EQ(trig, 0);

	for (const sim::BusAccess &a : board.bus.traceLog()) {
		EXPECT_GE(a.addr, 0x10000U) << sim::hex(a.addr);
		EXPECT_FALSE(a.write) << sim::hex(a.addr);
		EXPECT_EQ(a.addr & 0xFFFF, 0x8U) << "only GICR_TYPER is read: " << sim::hex(a.addr);
	}
	EXPECT_TRUE(gic.writes().empty());
	EXPECT_EQ(sysRegWrites(), sys);
}

// A redistributor that never wakes and a distributor whose writes never
// finish: initialisation gives up after the time-out, before the next step.
TEST_F(ScuGic, UnansweredWaitsTimeOutAndFailTheInitialisation)
{
	struct Case {
		const char *what;
		bool asleep;
		std::vector<std::string> written;
	} cases[] = {
		{"ChildrenAsleep stays set", true, {w(kFrame0 + 0x14, 0)}},
		{"RWP stays set", false, cat({wakeAndSre(), {w(kDist, 0x30)}})},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		gic.setStaysAsleep(c.asleep);
		gic.setRwpStuck(!c.asleep);
		gic.clearLog();
		KScuGic rec = {};
		const uint64_t start = board.clock.now();
		EXPECT_EQ(init(rec), KST_FAILURE);
		const double ms = sim::ticksToSeconds(board.clock.now() - start) * 1e3;
		EXPECT_GE(ms, 1.0);
		EXPECT_LT(ms, 1.5);
		EXPECT_EQ(writes(), c.written);
		EXPECT_EQ(rec.IsReady, 0U);
		EXPECT_TRUE(gic.asleepAccesses().empty()) << "the CPU interface was used while asleep";
		gic.setStaysAsleep(false);
		gic.setRwpStuck(false);
	}
}

TEST_F(ScuGic, DeviceInitialisationWithoutAnInstance)
{
	gic.leaveAsPreviousRun();
	ASSERT_EQ(KScuGic_DeviceInitialize(0), KST_SUCCESS);
	std::vector<std::string> expect = wakeAndSre();
	expect.push_back(w(kDist, 0x30));
	for (uint64_t off = 0xC08; off <= 0xC2C; off += 4)
		expect.push_back(w(kDist + off, 0));
	for (uint64_t off = 0x400; off <= 0x4BC; off += 4)
		expect.push_back(w(kDist + off, 0xA0A0A0A0));
	for (uint64_t off = 0x80; off <= 0x94; off += 4)
		expect.push_back(w(kDist + off, 0));
	expect.push_back(w(kFrame0 + kSgi + 0x80, 0));
	for (uint64_t off = 0x180; off <= 0x194; off += 4)
		expect.push_back(w(kDist + off, 0xFFFFFFFF));
	expect.push_back(w(kDist, 0x33));
	const std::vector<std::string> cpu = cpuInterface();
	expect.insert(expect.end(), cpu.begin(), cpu.end());
	EXPECT_EQ(writes(), expect);
	EXPECT_EQ(KScuGic_DeviceInitialize(1), KST_DEVICE_NOT_FOUND);
}

TEST_F(ScuGic, HandlersConnectedBeforeAndAfterInitialisation)
{
	int early = 0;
	cfg->HandlerTable[40] = {Called::handler, &early};
	ASSERT_EQ(init(inst), KST_SUCCESS);
	EXPECT_EQ(cfg->HandlerTable[40].Handler, &Called::handler) << "kept its function";
	EXPECT_EQ(cfg->HandlerTable[40].CallBackRef, &inst) << "and gets the instance";

	int ref = 0;
	EXPECT_EQ(KScuGic_Connect(&inst, 27, Called::handler, &ref), KST_SUCCESS);
	EXPECT_EQ(cfg->HandlerTable[27].CallBackRef, &ref);
	KScuGic_RegisterHandler(0xF9040000, 191, Called::handler, &ref);
	EXPECT_EQ(cfg->HandlerTable[191].Handler, &Called::handler);
	KScuGic_RegisterHandler(0xF9000000, 190, Called::handler, &ref);
	EXPECT_NE(cfg->HandlerTable[190].Handler, &Called::handler) << "not the CPU interface's address";

	// Disconnecting disables the interrupt where it is enabled: a PPI in
	// the core's redistributor, an SPI in the distributor.
	KScuGic_Enable(&inst, 27);
	KScuGic_Enable(&inst, 40);
	ASSERT_TRUE(gic.privateEnabled(0) & (1U << 27));
	ASSERT_TRUE(gic.spiEnabled(40));
	KScuGic_Disconnect(&inst, 27);
	KScuGic_Disconnect(&inst, 40);
	EXPECT_FALSE(gic.privateEnabled(0) & (1U << 27));
	EXPECT_FALSE(gic.spiEnabled(40));
	cfg->HandlerTable[27].Handler(cfg->HandlerTable[27].CallBackRef);
	EXPECT_EQ(inst.UnhandledInterrupts, 1U) << "back to the default handler";
	EXPECT_TRUE(Called::refs.empty());
}

TEST_F(ScuGic, OutOfRangeArgumentsAreRefusedWithoutEffect)
{
	ASSERT_EQ(init(inst), KST_SUCCESS);
	const KScuGic_VectorTableEntry table191 = cfg->HandlerTable[191];
	refusing();
	gic.clearLog();
	board.bus.trace(0, ~0ULL);
	const size_t sys = sysRegWrites();
	int ref = 0;
	u8 t = 0;
	KScuGic unready = {};

	EXPECT_EQ(KScuGic_Connect(&inst, 192, Called::handler, &ref), 0);
	EXPECT_EQ(KScuGic_Connect(&inst, 5, nullptr, &ref), 0);
	EXPECT_EQ(KScuGic_Connect(&unready, 5, Called::handler, &ref), 0);
	KScuGic_RegisterHandler(0xF9040000, 192, Called::handler, &ref);
	KScuGic_RegisterHandler(0xF9040000, -1, Called::handler, &ref);
	KScuGic_Enable(&inst, 192);
	KScuGic_Disable(&unready, 40);
	EXPECT_EQ(KScuGic_SoftwareIntr(&inst, 16, 1), 0);
	EXPECT_EQ(KScuGic_SoftwareIntr(&inst, 1, 256), 0);
	KScuGic_SetPriorityTriggerType(&inst, 40, 0xF9, 1);
	KScuGic_SetPriorityTriggerType(&inst, 40, 0x80, 4);
	KScuGic_GetPriorityTriggerType(&inst, 40, nullptr, &t);
	KScuGic_InterruptMaptoCpu(&inst, 1, 192);
	KScuGic_InterruptMaptoCpu(&inst, 1, 0x80000000U);
	KScuGic_SetCpuID(2);

	EXPECT_EQ(Refusals::files.size(), 15U);
	EXPECT_EQ(KScuGic_GetCpuID(), 0U) << "CpuId unchanged";
	EXPECT_EQ(cfg->HandlerTable[191].Handler, table191.Handler);
	EXPECT_EQ(cfg->HandlerTable[5].Handler, cfg->HandlerTable[6].Handler);
	EXPECT_TRUE(board.bus.traceLog().empty());
	EXPECT_EQ(sysRegWrites(), sys);
}

TEST_F(ScuGic, EnableRoutesAnSpiToThisCoreAndDisableLeavesTheRoute)
{
	ASSERT_EQ(init(inst), KST_SUCCESS);
	gic.setRoute(60, 0x80000000);   // IRM: any core
	KScuGic_Enable(&inst, 60);
	EXPECT_TRUE(gic.spiEnabled(60));
	EXPECT_EQ(gic.route(60), 0U) << "routed to core 0 alone";
	KScuGic_Disable(&inst, 60);
	EXPECT_FALSE(gic.spiEnabled(60));
	EXPECT_EQ(gic.route(60), 0U);

	KScuGic_Enable(&inst, 3);
	KScuGic_Enable(&inst, 30);
	EXPECT_EQ(gic.privateEnabled(0), (1U << 3) | (1U << 30));
	KScuGic_Disable(&inst, 3);
	EXPECT_EQ(gic.privateEnabled(0), 1U << 30);
	EXPECT_EQ(gic.privateEnabled(1), 0U) << "the other core's frame untouched";

	KScuGic_EnableIntr(kDist, 50);
	EXPECT_TRUE(gic.spiEnabled(50));
	KScuGic_DisableIntr(kDist, 30);
	EXPECT_EQ(gic.privateEnabled(0), 0U);
}

TEST_F(ScuGic, PriorityAndTriggerOfEachKindOfInterrupt)
{
	ASSERT_EQ(init(inst), KST_SUCCESS);
	struct Case {
		u32 id;
		u8 priority, trigger;
		u8 readPriority, readTrigger;   // what the hardware keeps
	} cases[] = {
		{45, 0xA8, 2, 0xA8, 2},   // SPI, edge
		{191, 0x17, 3, 0x10, 2},  // SPI: three low priority bits and bit 0 of the pair are not kept
		{30, 0x08, 2, 0x08, 2},   // PPI, in the core's redistributor
		{2, 0x40, 0, 0x40, 2},    // SGI: always edge
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.id);
		KScuGic_SetPriorityTriggerType(&inst, c.id, c.priority, c.trigger);
		u8 p = 0, t = 0;
		KScuGic_GetPriorityTriggerType(&inst, c.id, &p, &t);
		EXPECT_EQ(p, c.readPriority);
		EXPECT_EQ(t, c.readTrigger);
		KScuGic_GetPriTrigTypeByDistAddr(kDist, c.id, &p, &t);
		EXPECT_EQ(p, c.readPriority);
		EXPECT_EQ(t, c.readTrigger);
	}
	EXPECT_EQ(gic.priority(44), 0xA0) << "neighbours in the word keep theirs";
	EXPECT_EQ(gic.priority(46), 0xA0);
	EXPECT_EQ(gic.privatePriority(0, 30), 0x08);
	EXPECT_EQ(gic.privatePriority(1, 30), 0x00);
	KScuGic_SetPriTrigTypeByDistAddr(kDist, 100, 0x50, 2);
	EXPECT_EQ(gic.priority(100), 0x50);
	EXPECT_EQ((gic.icfgr(6) >> 8) & 3, 2U);
}

// A route names one core: mapping writes that core's affinity (of this
// core's cluster) whole, and unmapping disables an SPI routed there.
TEST_F(ScuGic, RoutesNameOneCoreInTheArchitecturesAffinityForm)
{
	board.core.poke(KOV_SYSREG_MPIDR_EL1, 0x80000200ULL);   // core 0 of cluster 2
	gic.setFrameAffinity(0, 0x200);
	gic.setFrameAffinity(1, 0x201);
	ASSERT_EQ(init(inst), KST_SUCCESS);
	EXPECT_EQ(inst.RedistBaseAddr, kFrame0);

	KScuGic_InterruptMaptoCpu(&inst, 1, 70);
	EXPECT_EQ(gic.route(70), 0x201U);
	KScuGic_InterruptMaptoCpu(&inst, 0, 70);
	EXPECT_EQ(gic.route(70), 0x200U) << "replaced, not ORed";
	KScuGic_InterruptMapFromCpuByDistAddr(kDist, 1, 71);
	EXPECT_EQ(gic.route(71), 0x201U);
	KScuGic_InterruptMaptoCpu(&inst, 1, 20);
	EXPECT_EQ(gic.route(20), 0U) << "private IDs have no route";

	KScuGic_Enable(&inst, 70);
	KScuGic_EnableIntr(kDist, 71);
	EXPECT_EQ(gic.route(71), 0x200U) << "enabling routes to the running core";
	KScuGic_InterruptMaptoCpu(&inst, 1, 71);
	KScuGic_InterruptUnmapFromCpu(&inst, 1, 70);
	EXPECT_TRUE(gic.spiEnabled(70)) << "routed to core 0, not 1";
	KScuGic_InterruptUnmapFromCpu(&inst, 0, 70);
	EXPECT_FALSE(gic.spiEnabled(70));
	EXPECT_EQ(gic.route(70), 0x200U);

	KScuGic_Enable(&inst, 72);
	KScuGic_UnmapAllInterruptsFromCpu(&inst, 1);
	EXPECT_TRUE(gic.spiEnabled(72));
	EXPECT_FALSE(gic.spiEnabled(71));
	KScuGic_UnmapAllInterruptsFromCpuByDistAddr(kDist, 0);
	EXPECT_FALSE(gic.spiEnabled(72));
}

// ICC_SGI0R_EL1 carries a target list and the cluster's affinity; the
// interrupt is then taken through the dispatcher.
TEST_F(ScuGic, SoftwareInterruptsReachTheCoresOfTheirTargetList)
{
	board.core.poke(KOV_SYSREG_MPIDR_EL1, 0x80000300ULL);
	gic.setFrameAffinity(0, 0x300);
	gic.setFrameAffinity(1, 0x301);
	ASSERT_EQ(init(inst), KST_SUCCESS);

	struct Case {
		u32 id, targets;
		uint32_t frame0, frame1;
	} cases[] = {{3, 0x1, 1U << 3, 0}, {7, 0x2, 0, 1U << 7}, {15, 0x3, 1U << 15, 1U << 15}, {0, 0x4, 0, 0}};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.id);
		gic.clearLog();
		ASSERT_EQ(KScuGic_SoftwareIntr(&inst, c.id, c.targets), KST_SUCCESS);
		EXPECT_EQ(writes(), std::vector<std::string>{w("ICC_SGI0R_EL1", (uint64_t{c.id} << 24) | (3U << 16) | c.targets)});
		EXPECT_EQ(gic.privatePending(0), c.frame0);
		EXPECT_EQ(gic.privatePending(1), c.frame1);
		board.bus.write32(kFrame0 + kSgi + 0x280, 0xFFFFFFFF);
		board.bus.write32(kFrame1 + kSgi + 0x280, 0xFFFFFFFF);
	}

	// Taken: acknowledged, the handler called with its reference, ended.
	int ref = 0;
	ASSERT_EQ(KScuGic_Connect(&inst, 9, Called::handler, &ref), KST_SUCCESS);
	KScuGic_Enable(&inst, 9);
	KScuGic_SoftwareIntr(&inst, 9, 0x1);
	gic.clearLog();
	KScuGic_DeviceInterruptHandler(nullptr);
	EXPECT_EQ(Called::refs, std::vector<void *>{&ref});
	EXPECT_EQ(writes(), std::vector<std::string>{w("ICC_EOIR0_EL1", 9)});
	EXPECT_EQ(gic.privatePending(0), 0U);

	// Nothing pending: the spurious ID calls no handler and is written back.
	gic.clearLog();
	KScuGic_DeviceInterruptHandler(nullptr);
	EXPECT_EQ(Called::refs.size(), 1U);
	EXPECT_EQ(writes(), std::vector<std::string>{w("ICC_EOIR0_EL1", 1023)});
}

// An entry whose handler was taken away is skipped: the interrupt is still
// acknowledged and ended, and nothing is called.
TEST_F(ScuGic, DispatcherSkipsAnEntryWithoutHandler)
{
	ASSERT_EQ(init(inst), KST_SUCCESS);
	ASSERT_EQ(KScuGic_Connect(&inst, 6, Called::handler, &inst), KST_SUCCESS);
	cfg->HandlerTable[6].Handler = nullptr;
	KScuGic_Enable(&inst, 6);
	ASSERT_EQ(KScuGic_SoftwareIntr(&inst, 6, 0x1), KST_SUCCESS);
	gic.clearLog();
	KScuGic_DeviceInterruptHandler(nullptr);
	EXPECT_TRUE(Called::refs.empty());
	EXPECT_EQ(inst.UnhandledInterrupts, 0U);
	EXPECT_EQ(writes(), std::vector<std::string>{w("ICC_EOIR0_EL1", 6)});
	EXPECT_EQ(gic.privatePending(0), 0U);
}

TEST_F(ScuGic, CoreIdentityStateAndRedistributorPower)
{
	EXPECT_EQ(KScuGic_IsInitialized(0), 0);
	board.core.poke(KOV_SYSREG_MPIDR_EL1, 0x80000001ULL);   // core 1
	ASSERT_EQ(init(inst), KST_SUCCESS);
	EXPECT_EQ(KScuGic_GetCpuID(), 1U);
	EXPECT_EQ(inst.RedistBaseAddr, kFrame1);
	EXPECT_EQ(gic.waker(1), 0U);
	EXPECT_EQ(gic.waker(0), 0x6U) << "core 0's redistributor still asleep";
	EXPECT_EQ(KScuGic_IsInitialized(0), 1);
	EXPECT_EQ(KScuGic_IsInitialized(1), 0);
	KScuGic_SetCpuID(0);
	EXPECT_EQ(KScuGic_GetCpuID(), 0U);

	KScuGic_MarkCoreAsleep(&inst);
	EXPECT_EQ(gic.waker(1) & 0x2, 0x2U);
	board.clock.advance(sim::Gicv3::kWakeTicks);
	EXPECT_EQ(gic.waker(1), 0x6U);
	KScuGic_MarkCoreAwake(&inst);
	EXPECT_EQ(gic.waker(1), 0U) << "awake on return";
}

} // namespace
