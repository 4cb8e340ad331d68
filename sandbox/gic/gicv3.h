// A GICv3 interrupt controller as the application processor sees it: the
// distributor at 0xF9000000, one redistributor per core (RD frame and
// SGI/PPI frame, 128 KiB apart from 0xF9080000), and the CPU interface's
// system registers, which the model takes over in the core. The
// memory-mapped CPU interface at 0xF9040000 is not mapped: an access to it
// is a bus fault.
//
// What the model does, in board time:
//  - GICD_CTLR.RWP reads 1 for kRwpTicks after a write of GICD_CTLR or of a
//    GICD_ICENABLER (or forever, with the stuck-RWP fault).
//  - GICR_WAKER.ChildrenAsleep follows ProcessorSleep kWakeTicks after it
//    changes (or stays 1, with the stays-asleep fault).
//  - The distributor supports affinity routing only: GICD_CTLR.ARE_S and
//    ARE_NS read as one and ignore writes. So the distributor's words for
//    IDs 0-31 (group, enables, priorities, ICFGR0/1) read as zero and ignore
//    writes (the redistributor holds them), GICD_ITARGETSR reads as zero
//    and ignores writes, and GICD_IROUTER holds the routes of IDs 32-191.
//  - Five priority bits are implemented (0xF8); SPI trigger bits are the odd
//    bits of GICD_ICFGR; SGIs are edge-triggered, read-only.
//  - An ICC_* access at EL3 while ICC_SRE_EL3.SRE is clear is an undefined
//    instruction and stops the run, except for ICC_SRE_EL3 and ICC_SRE_EL1,
//    the registers that turn the interface on. An MRS of a write-only
//    register (ICC_EOIR0_EL1, ICC_SGI0R_EL1) or an MSR of a read-only one
//    (ICC_IAR0_EL1) is undefined too.
//  - ICC_SGI0R_EL1 makes an SGI pending on each core its target list and
//    affinity name; ICC_IAR0_EL1 acknowledges the highest-priority pending,
//    enabled group 0 SGI or PPI of the core when group 0 is enabled in the
//    distributor and the CPU interface and its priority is below
//    ICC_PMR_EL1 (1023 otherwise); ICC_EOIR0_EL1 ends it.
// Every register access is recorded in one ordered log with its board time,
// register, value, width and direction (identical reads in a row, a poll,
// are one entry with a repeat count). A second list holds every access to
// the CPU interface made while the core's redistributor is asleep (or when
// no redistributor serves the core).
//
// Where the model is kinder than a GICv3 (a driver that works here may
// still be wrong on the board):
//  - One security view: every access is taken as a Secure one (EL3).
//    GICD_CTLR.DS reads 0; there are no Non-secure copies of GICD_CTLR or
//    ICC_SRE_EL1, and group modifiers (GICD_IGRPMODR, GICR_IGRPMODR0) read
//    as zero, so group 1 is never split into Secure and Non-secure.
//  - Registers it does not model (pending and active bits of SPIs, GICD_NSACR,
//    GICR_CTLR, GICR_ICACTIVER0, the LPI registers, ...) read as zero and
//    ignore writes. In particular GICR_CTLR.RWP never reads 1, so a driver
//    that does not wait for it after clearing a private enable goes unseen.
//  - SPIs never become pending: nothing drives them, so routes (IRM
//    included) are held but never used to deliver.
//  - No running priority, preemption or binary point: ICC_IAR0_EL1 takes any
//    pending interrupt above ICC_PMR_EL1 while another is active, and
//    ICC_EOIR0_EL1 drops and deactivates the ID written whatever was last
//    acknowledged. Pending private interrupts behave as edge-triggered
//    whatever GICR_ICFGR1 says (acknowledging clears them).
//  - System-register writes take effect at once: no ISB is needed after
//    ICC_SRE_EL3 before the next ICC_* access, nor after ICC_PMR_EL1 or
//    ICC_SGI0R_EL1 (an SGI is pending on its targets when the write returns).
//  - Accesses to the CPU interface while the redistributor is asleep act as
//    if it were awake; they are only recorded.
//  - RWP and ChildrenAsleep take fixed times (0.5 us, 2 us).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/bus.h"
#include "core/clock.h"
#include "core/core.h"

namespace sim {

class Gicv3 {
public:
	static constexpr uint64_t kDistBase = 0xF9000000ULL;
	static constexpr uint64_t kDistSize = 0x10000ULL;
	static constexpr uint64_t kCpuIfBase = 0xF9040000ULL;
	static constexpr uint64_t kRedistBase = 0xF9080000ULL;
	static constexpr uint64_t kFrameSize = 0x20000ULL;
	static constexpr uint64_t kSgiFrame = 0x10000ULL;
	static constexpr unsigned kFrames = 2;
	static constexpr unsigned kIds = 192;
	static constexpr uint64_t kRwpTicks = 50;     // 0.5 us
	static constexpr uint64_t kWakeTicks = 200;   // 2 us

	static constexpr uint32_t kCtlrRwp = 0x80000000U;
	static constexpr uint32_t kCtlrAre = 0x30U;       // ARE_S, ARE_NS: read as one, ignore writes
	static constexpr uint32_t kCtlrEnables = 0x07U;   // EnableGrp0, EnableGrp1NS, EnableGrp1S
	static constexpr uint64_t kRouteWritable = 0xFF80FFFFFFULL;
	static constexpr uint32_t kWakerProcessorSleep = 0x2U;
	static constexpr uint32_t kWakerChildrenAsleep = 0x4U;

	// One entry of the access log. A read that repeats the entry before it
	// (same register, width and value: a poll) counts there instead.
	struct Access {
		uint64_t tick;
		std::string reg;    // "GICD_CTLR", "GICR0_WAKER", "ICC_PMR_EL1"
		uint64_t addr;      // 0 for a system register
		uint64_t value;
		int bits;
		bool write;
		uint64_t repeat = 1;     // reads this entry stands for
		uint64_t lastTick = 0;   // board time of the last of them
	};
	struct AsleepAccess {
		uint64_t tick;
		std::string reg;
		bool write;
	};

	Gicv3(Clock &clock, Core &core);
	Gicv3(const Gicv3 &) = delete;
	Gicv3 &operator=(const Gicv3 &) = delete;

	// Maps the distributor and the redistributor frames.
	void attach(Bus &bus);

	// Power-up state and faults.
	void setCtlr(uint32_t value) { ctlr_ = (value & kCtlrEnables) | kCtlrAre; }
	void setRoute(unsigned id, uint64_t value) { route_[id] = value & kRouteWritable; }
	void setFrameAffinity(unsigned frame, uint32_t affinity) { frames_[frame].affinity = affinity; }
	void setRwpStuck(bool stuck) { rwpStuck_ = stuck; }
	void setStaysAsleep(bool asleep) { staysAsleep_ = asleep; }
	// The distributor as a completed self test leaves it: affinity routing
	// and both groups on, every SPI level-sensitive, priority 0xA0, group
	// 0, disabled and routed to core 0.
	void leaveAsPreviousRun();
	// A peripheral raises PPI or SGI id on a frame's core.
	void raisePrivate(unsigned frame, unsigned id) { frames_[frame].pending |= 1U << id; }

	// State for tests and the report.
	uint32_t ctlr() const { return ctlr_; }
	bool rwp() const;
	bool spiEnabled(unsigned id) const { return (enable_[id / 32] >> (id % 32) & 1U) != 0; }
	uint8_t priority(unsigned id) const { return prio_[id]; }
	uint32_t icfgr(unsigned word) const { return cfg_[word]; }
	uint64_t route(unsigned id) const { return route_[id]; }
	uint32_t waker(unsigned frame) const;
	uint32_t privateEnabled(unsigned frame) const { return frames_[frame].enable; }
	uint32_t privatePending(unsigned frame) const { return frames_[frame].pending; }
	uint8_t privatePriority(unsigned frame, unsigned id) const { return frames_[frame].prio[id]; }
	uint64_t icc(KovSysReg reg) const;
	// Whether the CPU interface signals this core an interrupt now, which
	// ends a wfi or wfe whatever PSTATE masks: one pending, enabled and not
	// active, its redistributor awake (GICR_WAKER.ProcessorSleep clear),
	// its group enabled at the distributor and at the CPU interface
	// (group 0 by ICC_IGRPEN0_EL1, group 1 by ICC_IGRPEN1_EL3.EnableGrp1NS),
	// its priority above ICC_PMR_EL1. Only the core itself makes one
	// pending (SPIs never are), so a wait that finds none never ends.
	bool signalsCore() const;
	// The frame serving the core (by MPIDR_EL1 affinity), or -1.
	int coreFrame() const;
	bool accessed() const { return accessed_; }

	// Every register access in order; the writes alone; the number of reads.
	const std::vector<Access> &log() const { return log_; }
	std::vector<Access> writes() const;
	uint64_t reads() const;
	void clearLog() { log_.clear(); }
	const std::vector<AsleepAccess> &asleepAccesses() const { return asleep_; }

	// Bus ports (one per mapped block).
	class DistPort;
	class FramePort;

private:
	struct Frame {
		uint32_t affinity = 0;
		bool processorSleep = true;
		bool childrenAsleep = true;     // settled value before the last change
		uint64_t changeTick = 0;
		uint32_t group = 0, enable = 0, pending = 0, active = 0;
		uint32_t cfg1 = 0;
		std::array<uint8_t, 32> prio{};
	};

	uint32_t distRead(uint64_t off);
	void distWrite(uint64_t off, uint32_t v, int bits);
	uint8_t distRead8(uint64_t off);
	void distWrite8(uint64_t off, uint8_t v);
	uint64_t routeRead(unsigned id) const;
	void routeWrite(uint64_t off, uint64_t v, int bits);
	uint32_t frameRead(unsigned f, uint64_t off);
	void frameWrite(unsigned f, uint64_t off, uint32_t v, int bits);
	bool childrenAsleep(const Frame &fr) const;
	// Logs a bus access of the distributor or a frame (addr absolute).
	void record(uint64_t addr, uint64_t value, int bits, bool write);
	// A read the last entry already shows (same register, width and
	// value) counts there; true when it did.
	bool repeatsLast(uint64_t addr, const char *sysReg, uint64_t value, int bits, bool write);
	static std::string regName(uint64_t addr, int bits);
	static std::string distRegName(uint64_t off);
	static std::string frameRegName(unsigned f, uint64_t off);
	// A CPU interface access: refused (the run stops) when the instruction
	// is undefined, then logged once its value is known.
	void cpuCheck(KovSysReg reg, bool write) const;
	void cpuAccess(KovSysReg reg, bool write, uint64_t value);
	void generateSgi(uint64_t value);
	uint64_t acknowledge();

	Clock &clock_;
	Core &core_;
	uint32_t ctlr_ = kCtlrAre;
	uint64_t rwpUntil_ = 0;
	bool rwpStuck_ = false, rwpStuckSet_ = false;
	bool staysAsleep_ = false;
	bool accessed_ = false;
	std::array<uint32_t, 6> group_{}, enable_{};
	std::array<uint8_t, kIds> prio_{};
	std::array<uint32_t, 12> cfg_{};
	std::array<uint64_t, kIds> route_{};
	std::array<Frame, kFrames> frames_{};
	uint64_t sreEl3_ = 0, sreEl1_ = 0, igrpen1El3_ = 0, igrpen0El1_ = 0, pmr_ = 0;
	std::vector<Access> log_;
	std::vector<AsleepAccess> asleep_;
	std::vector<std::unique_ptr<Device>> ports_;
};

} // namespace sim
