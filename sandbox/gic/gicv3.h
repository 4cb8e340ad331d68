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
//  - With affinity routing on (GICD_CTLR.ARE_S), the distributor's words for
//    IDs 0-31 read as zero and ignore writes (the redistributor holds
//    them), GICD_ITARGETSR reads as zero, GICD_IROUTER holds the routes.
//    With it off, GICD_IROUTER reads as zero and ignores writes.
//  - Five priority bits are implemented (0xF8); SPI trigger bits are the odd
//    bits of GICD_ICFGR; SGIs are edge-triggered, read-only.
//  - ICC_SGI0R_EL1 makes an SGI pending on each core its target list and
//    affinity name; ICC_IAR0_EL1 acknowledges the highest-priority pending,
//    enabled group 0 SGI or PPI of the core when group 0 is enabled in the
//    distributor and the CPU interface and its priority is below
//    ICC_PMR_EL1 (1023 otherwise); ICC_EOIR0_EL1 ends it.
// Every register write is recorded with its board time, and every access
// to the CPU interface made while the core's redistributor is asleep (or
// when no redistributor serves the core).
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
	static constexpr uint32_t kCtlrAreS = 0x10U;
	static constexpr uint32_t kCtlrWritable = 0x37U;     // EnableGrp0/1NS/1S, ARE_S, ARE_NS
	static constexpr uint64_t kRouteWritable = 0xFF80FFFFFFULL;
	static constexpr uint32_t kWakerProcessorSleep = 0x2U;
	static constexpr uint32_t kWakerChildrenAsleep = 0x4U;

	struct Write {
		uint64_t tick;
		std::string reg;    // "GICD_CTLR", "GICR0_WAKER", "ICC_PMR_EL1"
		uint64_t addr;      // 0 for a system register
		uint64_t value;
		int bits;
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
	void setCtlr(uint32_t value) { ctlr_ = value & kCtlrWritable; }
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
	// The frame serving the core (by MPIDR_EL1 affinity), or -1.
	int coreFrame() const;
	bool accessed() const { return accessed_; }

	const std::vector<Write> &writes() const { return writes_; }
	void clearWrites() { writes_.clear(); }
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
	bool are() const { return (ctlr_ & kCtlrAreS) != 0; }
	void record(const std::string &reg, uint64_t addr, uint64_t value, int bits);
	static std::string distRegName(uint64_t off);
	static std::string frameRegName(unsigned f, uint64_t off);
	void cpuAccess(KovSysReg reg, bool write, uint64_t value);
	void generateSgi(uint64_t value);
	uint64_t acknowledge();

	Clock &clock_;
	Core &core_;
	uint32_t ctlr_ = 0;
	uint64_t rwpUntil_ = 0;
	bool rwpStuck_ = false, rwpStuckSet_ = false;
	bool staysAsleep_ = false;
	bool accessed_ = false;
	std::array<uint32_t, 6> group_{}, enable_{};
	std::array<uint8_t, kIds> prio_{}, targets_{};
	std::array<uint32_t, 12> cfg_{};
	std::array<uint64_t, kIds> route_{};
	std::array<Frame, kFrames> frames_{};
	uint64_t sreEl3_ = 0, sreEl1_ = 0, igrpen1El3_ = 0, igrpen0El1_ = 0, pmr_ = 0;
	std::vector<Write> writes_;
	std::vector<AsleepAccess> asleep_;
	std::vector<std::unique_ptr<Device>> ports_;
};

} // namespace sim
