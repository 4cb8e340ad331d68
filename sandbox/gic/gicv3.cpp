/*
 * Models a GICv3 as register state evaluated on demand, with no events of its own. attach() maps
 * one port for the distributor and one for each redistributor frame, and installs handlers for the
 * CPU interface's system registers; the ports check the access width and pass accesses on to the
 * register functions. Accesses go into one shared log, where equal consecutive reads are merged.
 * IDs 0 to 31 live in the frames and the rest in the distributor's arrays, and only the frames'
 * interrupts are signalled or acknowledged. Delays are deadlines compared with the clock when
 * state is looked at.
 */
#include "gic/gicv3.h"

#include "core/sim_types.h"

namespace sim {

namespace {

// Distributor register blocks (offsets from its base).
constexpr uint64_t kCtlr = 0x000, kTyper = 0x004, kIidr = 0x008;
constexpr uint64_t kIgroupr = 0x080, kIsenabler = 0x100, kIcenabler = 0x180;
constexpr uint64_t kIpriorityr = 0x400, kItargetsr = 0x800, kIcfgr = 0xC00;
// One 8-byte route per ID, counted from ID 0: 192 IDs end at 0x6600.
constexpr uint64_t kIrouter = 0x6000, kIrouterEnd = 0x6000 + 8 * Gicv3::kIds;
constexpr uint64_t kPidr2 = 0xFFE8;
constexpr uint32_t kArchRev3 = 0x30;
// ITLinesNumber 5 (192 IDs), CPUNumber 1 (two cores), SecurityExtn, IDbits 9.
constexpr uint32_t kTyperValue = 5U | (1U << 5) | (1U << 10) | (9U << 19);
constexpr uint32_t kEdgeBits = 0xAAAAAAAAU;   // the trigger bit of each ID's pair

// Redistributor RD frame and SGI/PPI frame registers.
constexpr uint64_t kGicrCtlr = 0x0000, kGicrIidr = 0x0004, kGicrTyper = 0x0008, kGicrWaker = 0x0014;
constexpr uint64_t kSgiIgroupr0 = 0x080, kSgiIsenabler0 = 0x100, kSgiIcenabler0 = 0x180, kSgiIspendr0 = 0x200,
		   kSgiIcpendr0 = 0x280, kSgiIsactiver0 = 0x300, kSgiIpriorityr = 0x400, kSgiIcfgr0 = 0xC00,
		   kSgiIcfgr1 = 0xC04;

bool in(uint64_t off, uint64_t base, uint64_t bytes)
{
	return off >= base && off < base + bytes;
}

std::string indexed(const char *name, uint64_t index)
{
	return std::string(name) + std::to_string(index);
}

// Ends the run by throwing. Because it cannot return, handlers that must yield a value can consist
// of this call alone.
[[noreturn]] void undefined(KovSysReg reg, bool write, const char *why)
{
	throw RunStop{StopReason::Undefined, std::string("undefined instruction: ") + (write ? "MSR " : "MRS ") +
						     Core::regName(reg) + " " + why};
}

} // namespace

// Reads are logged here once the value is known, since the entry holds it. Word and 64-bit writes
// are logged inside distWrite() and routeWrite(), so logging them here as well would count them
// twice.
class Gicv3::DistPort : public Device {
public:
	explicit DistPort(Gicv3 &g) : g_(g) {}
	std::string name() const override { return "GIC distributor"; }
	uint32_t read32(uint64_t off) override
	{
		const uint32_t v = g_.distRead(off);
		g_.record(kDistBase + off, v, 32, false);
		return v;
	}
	void write32(uint64_t off, uint32_t v) override { g_.distWrite(off, v, 32); }
	uint64_t read64(uint64_t off) override
	{
		if (!in(off, kIrouter, kIrouterEnd - kIrouter))
			refuse(off, "64-bit access outside GICD_IROUTER");
		// Offset 0x6100 gives 0x100 / 8 = 32, the first shared interrupt.
		const uint64_t v = g_.routeRead(static_cast<unsigned>((off - kIrouter) / 8));
		g_.record(kDistBase + off, v, 64, false);
		return v;
	}
	void write64(uint64_t off, uint64_t v) override
	{
		if (!in(off, kIrouter, kIrouterEnd - kIrouter))
			refuse(off, "64-bit access outside GICD_IROUTER");
		g_.routeWrite(off, v, 64);
	}
	uint8_t read8(uint64_t off) override
	{
		if (!in(off, kIpriorityr, Gicv3::kIds) && !in(off, kItargetsr, Gicv3::kIds))
			refuse(off, "byte access outside GICD_IPRIORITYR and GICD_ITARGETSR");
		const uint8_t v = g_.distRead8(off);
		g_.record(kDistBase + off, v, 8, false);
		return v;
	}
	void write8(uint64_t off, uint8_t v) override
	{
		if (!in(off, kIpriorityr, Gicv3::kIds) && !in(off, kItargetsr, Gicv3::kIds))
			refuse(off, "byte access outside GICD_IPRIORITYR and GICD_ITARGETSR");
		// The log keeps the value as written, while the register keeps only bits 7:3: 0xA5 is
		// logged as 0xA5 and stored as 0xA0.
		g_.record(kDistBase + off, v, 8, true);
		g_.distWrite8(off, v);
	}

private:
	Gicv3 &g_;
};

// One port per frame, so a bus offset always counts from the start of that frame; base() turns it
// back into the absolute address the log needs.
class Gicv3::FramePort : public Device {
public:
	FramePort(Gicv3 &g, unsigned frame) : g_(g), frame_(frame) {}
	std::string name() const override { return "GIC redistributor " + std::to_string(frame_); }
	uint32_t read32(uint64_t off) override
	{
		const uint32_t v = g_.frameRead(frame_, off);
		g_.record(base() + off, v, 32, false);
		return v;
	}
	void write32(uint64_t off, uint32_t v) override { g_.frameWrite(frame_, off, v, 32); }
	uint64_t read64(uint64_t off) override
	{
		if (off != kGicrTyper)
			refuse(off, "64-bit access other than GICR_TYPER");
		// Calls frameRead() directly so that the two halves make one 64-bit log entry. Frame 1 of
		// two, with its initial affinity, reads 0x100000110: affinity 1 in the high word, number 1
		// and the Last bit in the low word.
		const uint64_t v =
			g_.frameRead(frame_, off) | static_cast<uint64_t>(g_.frameRead(frame_, off + 4)) << 32;
		g_.record(base() + off, v, 64, false);
		return v;
	}
	uint8_t read8(uint64_t off) override
	{
		if (!in(off, kSgiFrame + kSgiIpriorityr, 32))
			refuse(off, "byte access outside GICR_IPRIORITYR");
		// Within the checked range the index is the private ID itself, 0 to 31.
		const uint8_t v = g_.frames_[frame_].prio[off - kSgiFrame - kSgiIpriorityr];
		g_.record(base() + off, v, 8, false);
		return v;
	}
	void write8(uint64_t off, uint8_t v) override
	{
		if (!in(off, kSgiFrame + kSgiIpriorityr, 32))
			refuse(off, "byte access outside GICR_IPRIORITYR");
		g_.record(base() + off, v, 8, true);
		g_.frames_[frame_].prio[off - kSgiFrame - kSgiIpriorityr] = v & 0xF8;
	}

private:
	uint64_t base() const { return kRedistBase + frame_ * kFrameSize; }

	Gicv3 &g_;
	unsigned frame_;
};

Gicv3::Gicv3(Clock &clock, Core &core) : clock_(clock), core_(core)
{
	for (unsigned f = 0; f < kFrames; f++)
		frames_[f].affinity = f;   // core f of cluster 0
}

// ports_ owns the devices and the bus gets plain pointers. The ports and the handlers refer back
// to this object, so it must stay at its address and outlive their use.
void Gicv3::attach(Bus &bus)
{
	ports_.push_back(std::make_unique<DistPort>(*this));
	bus.map(kDistBase, kDistSize, ports_.back().get());
	for (unsigned f = 0; f < kFrames; f++) {
		ports_.push_back(std::make_unique<FramePort>(*this, f));
		bus.map(kRedistBase + f * kFrameSize, kFrameSize, ports_.back().get());
	}

	// The CPU interface's system registers.
	struct Reg {
		KovSysReg reg;
		uint64_t *value;
		uint64_t writable;
	};
	const Reg regs[] = {
		{KOV_SYSREG_ICC_SRE_EL3, &sreEl3_, 0xF},     {KOV_SYSREG_ICC_SRE_EL1, &sreEl1_, 0x7},
		{KOV_SYSREG_ICC_IGRPEN1_EL3, &igrpen1El3_, 0x3}, {KOV_SYSREG_ICC_IGRPEN0_EL1, &igrpen0El1_, 0x1},
		{KOV_SYSREG_ICC_PMR_EL1, &pmr_, 0xF8},
	};
	for (const Reg &r : regs) {
		// r is captured by copy because the table is gone once attach() returns; the value
		// pointers in it lead to members and stay good. The check comes before the logging, so an
		// undefined access stops the run without a log entry. Writes are logged unmasked: 0xFF to
		// ICC_PMR_EL1 is logged as 0xFF and stored as 0xF8.
		core_.handle(r.reg, {[this, r] {
					     cpuCheck(r.reg, false);
					     cpuAccess(r.reg, false, *r.value);
					     return *r.value;
				     },
				     [this, r](uint64_t v) {
					     cpuCheck(r.reg, true);
					     cpuAccess(r.reg, true, v);
					     *r.value = v & r.writable;
				     }});
	}
	core_.handle(KOV_SYSREG_ICC_IAR0_EL1, {[this] {
						       cpuCheck(KOV_SYSREG_ICC_IAR0_EL1, false);
						       // Reading this register changes state, so acknowledge() runs once,
						       // and before the logging, which needs the ID it returned.
						       const uint64_t id = acknowledge();
						       cpuAccess(KOV_SYSREG_ICC_IAR0_EL1, false, id);
						       return id;
					       },
					       [](uint64_t) { undefined(KOV_SYSREG_ICC_IAR0_EL1, true, "(a read-only register)"); }});
	core_.handle(KOV_SYSREG_ICC_EOIR0_EL1,
		     {[]() -> uint64_t { undefined(KOV_SYSREG_ICC_EOIR0_EL1, false, "(a write-only register)"); },
		      [this](uint64_t v) {
			      cpuCheck(KOV_SYSREG_ICC_EOIR0_EL1, true);
			      cpuAccess(KOV_SYSREG_ICC_EOIR0_EL1, true, v);
			      const int f = coreFrame();
			      const uint64_t id = v & 0xFFFFFF;
			      // IDs from 32 up, among them the spurious 1023, have no active bit in a frame.
			      // The test also keeps the shift within 32 bits.
			      if (f >= 0 && id < 32)
				      frames_[f].active &= ~(1U << id);
		      }});
	core_.handle(KOV_SYSREG_ICC_SGI0R_EL1,
		     {[]() -> uint64_t { undefined(KOV_SYSREG_ICC_SGI0R_EL1, false, "(a write-only register)"); },
		      [this](uint64_t v) {
			      cpuCheck(KOV_SYSREG_ICC_SGI0R_EL1, true);
			      cpuAccess(KOV_SYSREG_ICC_SGI0R_EL1, true, v);
			      generateSgi(v);
		      }});
}

// Touches the distributor only; the frames and the CPU interface keep their state. The
// configuration loop starts at word 2 because a word holds 16 IDs, so words 0 and 1 belong to the
// private ones.
void Gicv3::leaveAsPreviousRun()
{
	ctlr_ = 0x33;
	for (unsigned id = 32; id < kIds; id++) {
		prio_[id] = 0xA0;
		route_[id] = 0;
	}
	group_.fill(0);
	enable_.fill(0);
	for (unsigned w = 2; w < cfg_.size(); w++)
		cfg_[w] = 0;
}

// Nothing clears the bit: it drops out by itself when the clock reaches rwpUntil_. A write at tick
// 1000 keeps it set up to tick 999 + kRwpTicks, and the stuck flag keeps it set regardless of
// time.
bool Gicv3::rwp() const
{
	return rwpStuckSet_ || clock_.now() < rwpUntil_;
}

bool Gicv3::childrenAsleep(const Frame &fr) const
{
	if (staysAsleep_)
		return true;
	// Until kWakeTicks have passed since the last change, the state saved at that change is still
	// reported; from then on it follows ProcessorSleep. The delay is the same for waking and for
	// going to sleep.
	return clock_.now() >= fr.changeTick + kWakeTicks ? fr.processorSleep : fr.childrenAsleep;
}

uint32_t Gicv3::waker(unsigned frame) const
{
	const Frame &fr = frames_[frame];
	return (fr.processorSleep ? kWakerProcessorSleep : 0U) | (childrenAsleep(fr) ? kWakerChildrenAsleep : 0U);
}

int Gicv3::coreFrame() const
{
	const uint64_t mpidr = core_.peek(KOV_SYSREG_MPIDR_EL1);
	// Packs Aff3 (bits 39:32) above Aff2 to Aff0 (bits 23:0), the layout of Frame::affinity, and
	// drops the flag bits between them: an MPIDR of 0x80000001 becomes 1. The result is worked out
	// on each call, and callers must test for -1 before using it as an index.
	const uint32_t aff = static_cast<uint32_t>(((mpidr >> 32) & 0xFF) << 24 | (mpidr & 0xFFFFFF));
	for (unsigned f = 0; f < kFrames; f++)
		if (frames_[f].affinity == aff)
			return static_cast<int>(f);
	return -1;
}

// Gives the stored value without a log entry or an access check, so reporting does not alter what
// it reports. Registers not listed give 0.
uint64_t Gicv3::icc(KovSysReg reg) const
{
	switch (reg) {
	case KOV_SYSREG_ICC_SRE_EL3: return sreEl3_;
	case KOV_SYSREG_ICC_SRE_EL1: return sreEl1_;
	case KOV_SYSREG_ICC_IGRPEN1_EL3: return igrpen1El3_;
	case KOV_SYSREG_ICC_IGRPEN0_EL1: return igrpen0El1_;
	case KOV_SYSREG_ICC_PMR_EL1: return pmr_;
	default: return 0;
	}
}

// Writes are never merged, so the size of the result is the true number of writes. The list is
// copied on each call.
std::vector<Gicv3::Access> Gicv3::writes() const
{
	std::vector<Access> out;
	for (const Access &a : log_)
		if (a.write)
			out.push_back(a);
	return out;
}

// A merged entry stands for several reads, so the repeat counts are added up, not the entries.
uint64_t Gicv3::reads() const
{
	uint64_t n = 0;
	for (const Access &a : log_)
		n += a.write ? 0 : a.repeat;
	return n;
}

// Keeps polling loops from flooding the log: a hundred equal reads and then one with a new value
// make two entries, the first with repeat 100. System registers all have address 0, so they are
// told apart by name; bus accesses pass a null name and rely on the address.
bool Gicv3::repeatsLast(uint64_t addr, const char *sysReg, uint64_t value, int bits, bool write)
{
	if (write || log_.empty())
		return false;
	Access &last = log_.back();
	if (last.write || last.addr != addr || last.bits != bits || last.value != value ||
	    (sysReg != nullptr && last.reg != sysReg))
		return false;
	last.repeat++;
	last.lastTick = clock_.now();
	return true;
}

void Gicv3::record(uint64_t addr, uint64_t value, int bits, bool write)
{
	accessed_ = true;
	if (!repeatsLast(addr, nullptr, value, bits, write))
		log_.push_back({clock_.now(), regName(addr, bits), addr, value, bits, write, 1, clock_.now()});
}

// ICC_SRE_EL3 and ICC_SRE_EL1 are always accessible at EL3: they are how
// the interface is turned on.
void Gicv3::cpuCheck(KovSysReg reg, bool write) const
{
	if (reg != KOV_SYSREG_ICC_SRE_EL3 && reg != KOV_SYSREG_ICC_SRE_EL1 && (sreEl3_ & 1) == 0)
		undefined(reg, write, "at EL3 with ICC_SRE_EL3.SRE clear");
}

void Gicv3::cpuAccess(KovSysReg reg, bool write, uint64_t value)
{
	accessed_ = true;
	const char *name = Core::regName(reg);
	if (!repeatsLast(0, name, value, 64, write))
		log_.push_back({clock_.now(), name, 0, value, 64, write, 1, clock_.now()});
	// Tested for every access, even one merged into the previous log entry, so this list can be
	// longer than the log. A core without a matching frame counts as asleep.
	const int f = coreFrame();
	if (f < 0 || childrenAsleep(frames_[f]))
		asleep_.push_back({clock_.now(), name, write});
}

// The register at an absolute address; a byte is named by its word.
std::string Gicv3::regName(uint64_t addr, int bits)
{
	// A byte at distributor offset 0x421 is looked up as 0x420 and named GICD_IPRIORITYR8.
	const uint64_t a = bits == 8 ? addr & ~3ULL : addr;
	if (in(a, kDistBase, kDistSize))
		return distRegName(a - kDistBase);
	const uint64_t r = a - kRedistBase;
	return frameRegName(static_cast<unsigned>(r / kFrameSize), r % kFrameSize);
}

// The blocks named here are wider than those that hold state: offset 0x7000 is called
// GICD_IROUTER512 although the routes end at ID 191. A name in the log therefore does not mean
// that the access had an effect.
std::string Gicv3::distRegName(uint64_t off)
{
	if (off == kCtlr) return "GICD_CTLR";
	if (off == kTyper) return "GICD_TYPER";
	if (off == kIidr) return "GICD_IIDR";
	if (off == kPidr2) return "GICD_PIDR2";
	if (in(off, kIgroupr, 0x80)) return indexed("GICD_IGROUPR", (off - kIgroupr) / 4);
	if (in(off, kIsenabler, 0x80)) return indexed("GICD_ISENABLER", (off - kIsenabler) / 4);
	if (in(off, kIcenabler, 0x80)) return indexed("GICD_ICENABLER", (off - kIcenabler) / 4);
	if (in(off, kIpriorityr, 0x400)) return indexed("GICD_IPRIORITYR", (off - kIpriorityr) / 4);
	if (in(off, kItargetsr, 0x400)) return indexed("GICD_ITARGETSR", (off - kItargetsr) / 4);
	if (in(off, kIcfgr, 0x100)) return indexed("GICD_ICFGR", (off - kIcfgr) / 4);
	// Offset 0x6104 is index 0x104 / 8 = 32 with remainder 4, hence GICD_IROUTER32_HI.
	if (in(off, kIrouter, 0x2000))
		return indexed("GICD_IROUTER", (off - kIrouter) / 8) + (off % 8 == 4 ? "_HI" : "");
	return "GICD+" + hex(off, 4);
}

std::string Gicv3::frameRegName(unsigned f, uint64_t off)
{
	const std::string p = "GICR" + std::to_string(f) + "_";
	if (off == kGicrCtlr) return p + "CTLR";
	if (off == kGicrIidr) return p + "IIDR";
	if (off == kGicrTyper) return p + "TYPER";
	if (off == kGicrTyper + 4) return p + "TYPER_HI";
	if (off == kGicrWaker) return p + "WAKER";
	if (off == kPidr2) return p + "PIDR2";
	if (off < kSgiFrame) return p + hex(off, 4);
	const uint64_t s = off - kSgiFrame;
	if (s == kSgiIgroupr0) return p + "IGROUPR0";
	if (s == kSgiIsenabler0) return p + "ISENABLER0";
	if (s == kSgiIcenabler0) return p + "ICENABLER0";
	if (s == kSgiIspendr0) return p + "ISPENDR0";
	if (s == kSgiIcpendr0) return p + "ICPENDR0";
	if (s == kSgiIsactiver0) return p + "ISACTIVER0";
	if (in(s, kSgiIpriorityr, 0x20)) return p + indexed("IPRIORITYR", (s - kSgiIpriorityr) / 4);
	if (s == kSgiIcfgr0 || s == kSgiIcfgr1) return p + indexed("ICFGR", (s - kSgiIcfgr0) / 4);
	return p + "SGI+" + hex(s, 4);
}

uint32_t Gicv3::distRead(uint64_t off)
{
	accessed_ = true;
	// RWP is added at read time and never stored in ctlr_.
	if (off == kCtlr)
		return ctlr_ | (rwp() ? kCtlrRwp : 0U);
	if (off == kTyper)
		return kTyperValue;
	if (off == kIidr)
		return 0;
	if (off == kPidr2)
		return kArchRev3;
	// Word 0 of each bitmap is the private IDs': the redistributor's.
	if (in(off, kIgroupr, 4 * group_.size()))
		return group_[(off - kIgroupr) / 4];
	// The set and clear registers show the same enable bits. The mask removes the distance between
	// the two blocks: 0x104 and 0x184 both give word 1.
	if (in(off, kIsenabler, 4 * enable_.size()) || in(off, kIcenabler, 4 * enable_.size()))
		return enable_[(off & 0x7F) / 4];
	if (in(off, kIpriorityr, kIds) || in(off, kItargetsr, kIds)) {
		uint32_t v = 0;
		for (unsigned b = 0; b < 4; b++)
			v |= static_cast<uint32_t>(distRead8(off + b)) << (8 * b);
		return v;
	}
	if (in(off, kIcfgr, 4 * cfg_.size()))
		return cfg_[(off - kIcfgr) / 4];   // words 0 and 1 stay zero
	if (in(off, kIrouter, kIrouterEnd - kIrouter)) {
		const uint64_t r = routeRead(static_cast<unsigned>((off - kIrouter) / 8));
		return static_cast<uint32_t>(off % 8 == 0 ? r : r >> 32);
	}
	return 0;   // reserved and unmodelled registers read as zero
}

void Gicv3::distWrite(uint64_t off, uint32_t v, int bits)
{
	// Must come before the logging below, because routeWrite() logs the access itself.
	if (in(off, kIrouter, kIrouterEnd - kIrouter)) {
		routeWrite(off, v, bits);
		return;
	}
	record(kDistBase + off, v, bits, true);
	if (off == kCtlr) {
		// The affinity routing bits are forced on, so writing 0 leaves 0x30.
		ctlr_ = (v & kCtlrEnables) | kCtlrAre;
		rwpUntil_ = clock_.now() + kRwpTicks;
		rwpStuckSet_ = rwpStuck_;
		return;
	}
	if (in(off, kIgroupr, 4 * group_.size())) {
		const size_t w = (off - kIgroupr) / 4;
		if (w != 0)
			group_[w] = v;
		return;
	}
	if (in(off, kIsenabler, 4 * enable_.size())) {
		const size_t w = (off - kIsenabler) / 4;
		if (w != 0)
			enable_[w] |= v;
		return;
	}
	if (in(off, kIcenabler, 4 * enable_.size())) {
		const size_t w = (off - kIcenabler) / 4;
		// A one disables its interrupt and a zero leaves it alone. The change holds at once; RWP
		// is raised only for the software that waits on it, and also for a write to word 0, which
		// changes nothing else.
		if (w != 0)
			enable_[w] &= ~v;
		rwpUntil_ = clock_.now() + kRwpTicks;
		rwpStuckSet_ = rwpStuckSet_ || rwpStuck_;
		return;
	}
	if (in(off, kIpriorityr, kIds) || in(off, kItargetsr, kIds)) {
		// Lowest byte first, so byte b belongs to ID offset + b. Each byte then follows the rules
		// of distWrite8(), which drops private priorities and all targets.
		for (unsigned b = 0; b < 4; b++)
			distWrite8(off + b, static_cast<uint8_t>(v >> (8 * b)));
		return;
	}
	if (in(off, kIcfgr, 4 * cfg_.size())) {
		const size_t w = (off - kIcfgr) / 4;
		// Words 0 and 1 cover IDs 0 to 31 and stay zero. Elsewhere only the upper bit of each pair
		// is kept: 0xFFFFFFFF is stored as 0xAAAAAAAA.
		if (w >= 2)
			cfg_[w] = v & kEdgeBits;
		return;
	}
	// Reserved and unmodelled registers ignore writes.
}

// Priorities of the private IDs and GICD_ITARGETSR read as zero: with
// affinity routing the redistributor and GICD_IROUTER hold them.
uint8_t Gicv3::distRead8(uint64_t off)
{
	accessed_ = true;
	if (in(off, kIpriorityr, kIds)) {
		const uint64_t id = off - kIpriorityr;
		return id < 32 ? 0 : prio_[id];
	}
	return 0;
}

// Byte writes come from the bus (logged by the port) or from a word write
// (logged as the word).
void Gicv3::distWrite8(uint64_t off, uint8_t v)
{
	if (in(off, kIpriorityr, kIds)) {
		const uint64_t id = off - kIpriorityr;
		if (id >= 32)
			prio_[id] = v & 0xF8;
	}
}

uint64_t Gicv3::routeRead(unsigned id) const
{
	return id >= 32 ? route_[id] : 0;
}

// Logs first, so a write to a private ID's route is visible in the log although it is then
// dropped.
void Gicv3::routeWrite(uint64_t off, uint64_t v, int bits)
{
	record(kDistBase + off, v, bits, true);
	const unsigned id = static_cast<unsigned>((off - kIrouter) / 8);
	if (id < 32)
		return;
	uint64_t r = route_[id];
	// A 32-bit write replaces one half and keeps the other: with route 1 in place, writing 1 at
	// 0x6104 gives 0x100000001 before the mask is applied.
	if (bits == 64)
		r = v;
	else if (off % 8 == 0)
		r = (r & ~0xFFFFFFFFULL) | (v & 0xFFFFFFFFULL);
	else
		r = (r & 0xFFFFFFFFULL) | (v << 32);
	route_[id] = r & kRouteWritable;
}

uint32_t Gicv3::frameRead(unsigned f, uint64_t off)
{
	accessed_ = true;
	Frame &fr = frames_[f];
	// Software that walks the frames stops at the one with Last set, so only the highest frame may
	// have it.
	if (off == kGicrTyper)
		return (f << 8) | (f + 1 == kFrames ? 0x10U : 0U);   // Processor_Number, Last
	if (off == kGicrTyper + 4)
		return fr.affinity;
	if (off == kGicrWaker)
		return waker(f);
	if (off == kPidr2)
		return kArchRev3;
	if (off < kSgiFrame)
		return 0;
	const uint64_t s = off - kSgiFrame;
	switch (s) {
	case kSgiIgroupr0: return fr.group;
	case kSgiIsenabler0:
	case kSgiIcenabler0: return fr.enable;
	case kSgiIspendr0:
	case kSgiIcpendr0: return fr.pending;
	case kSgiIsactiver0: return fr.active;
	case kSgiIcfgr0: return kEdgeBits;   // SGIs: edge-triggered, read-only
	case kSgiIcfgr1: return fr.cfg1;
	default: break;
	}
	if (in(s, kSgiIpriorityr, 32)) {
		uint32_t v = 0;
		for (unsigned b = 0; b < 4; b++)
			v |= static_cast<uint32_t>(fr.prio[s - kSgiIpriorityr + b]) << (8 * b);
		return v;
	}
	return 0;
}

void Gicv3::frameWrite(unsigned f, uint64_t off, uint32_t v, int bits)
{
	record(kRedistBase + f * kFrameSize + off, v, bits, true);
	Frame &fr = frames_[f];
	if (off == kGicrWaker) {
		const bool sleep = (v & kWakerProcessorSleep) != 0;
		// Only a real change restarts the delay; writing the same value again while the frame is
		// waking does not prolong it.
		if (sleep != fr.processorSleep) {
			// Must be taken before the two fields below change, since childrenAsleep() works from
			// them. If sleep is requested again halfway through waking, the state saved is still
			// asleep.
			fr.childrenAsleep = childrenAsleep(fr);
			fr.processorSleep = sleep;
			fr.changeTick = clock_.now();
		}
		return;
	}
	if (off < kSgiFrame)
		return;
	const uint64_t s = off - kSgiFrame;
	switch (s) {
	// In the set and clear pairs a zero bit leaves its interrupt unchanged, so software can alter
	// one ID without reading the register first.
	case kSgiIgroupr0: fr.group = v; return;
	case kSgiIsenabler0: fr.enable |= v; return;
	case kSgiIcenabler0: fr.enable &= ~v; return;
	case kSgiIspendr0: fr.pending |= v; return;
	case kSgiIcpendr0: fr.pending &= ~v; return;
	case kSgiIcfgr1: fr.cfg1 = v & kEdgeBits; return;
	default: break;
	}
	if (in(s, kSgiIpriorityr, 32))
		for (unsigned b = 0; b < 4; b++)
			fr.prio[s - kSgiIpriorityr + b] = static_cast<uint8_t>(v >> (8 * b)) & 0xF8;
}

// ICC_SGI0R_EL1: TargetList 15:0, Aff1 23:16, INTID 27:24, Aff2 39:32,
// IRM 40, RS 47:44, Aff3 55:48.
void Gicv3::generateSgi(uint64_t v)
{
	const uint32_t intid = (v >> 24) & 0xF;
	const bool irm = ((v >> 40) & 1) != 0;
	const uint32_t list = v & 0xFFFF;
	// Built in the layout of Frame::affinity with Aff0 left zero, so one comparison covers Aff3 to
	// Aff1.
	const uint32_t upper = static_cast<uint32_t>(((v >> 48) & 0xFF) << 24 | ((v >> 32) & 0xFF) << 16 |
						     ((v >> 16) & 0xFF) << 8);
	const uint32_t rs = (v >> 44) & 0xF;
	const int self = coreFrame();
	for (unsigned f = 0; f < kFrames; f++) {
		const uint32_t aff = frames_[f].affinity;
		bool hit;
		if (irm) {
			// If no frame matches the core, self is -1 and every frame is hit.
			hit = static_cast<int>(f) != self;
		} else {
			const uint32_t aff0 = aff & 0xFF;
			// RS selects a block of 16 Aff0 values and the list a bit within it. The value
			// 0x08000002 has INTID 8 and list bit 1, so it makes interrupt 8 pending in the frame
			// with affinity 1. Sending it again before it is acknowledged adds nothing, as there
			// is one pending bit per ID.
			hit = (aff & ~0xFFU) == upper && aff0 / 16 == rs && ((list >> (aff0 % 16)) & 1) != 0;
		}
		if (hit)
			frames_[f].pending |= 1U << intid;
	}
}

// Changes nothing, so it can be asked at any time. It considers both groups while acknowledge()
// takes group 0 only, so a true result does not promise that ICC_IAR0_EL1 returns an interrupt.
bool Gicv3::signalsCore() const
{
	const int f = coreFrame();
	if (f < 0)
		return false;
	const Frame &fr = frames_[f];
	if (fr.processorSleep)
		return false;   // the redistributor forwards nothing to a sleeping core's interface
	uint32_t groups = 0;   // the private IDs whose group is enabled both ways
	// A clear group bit means group 0, hence the inversion. Each group needs its enable in the
	// distributor and in the CPU interface.
	if ((ctlr_ & 1) != 0 && (igrpen0El1_ & 1) != 0)
		groups |= ~fr.group;
	if ((ctlr_ & 2) != 0 && (igrpen1El3_ & 1) != 0)
		groups |= fr.group;
	const uint32_t ready = fr.pending & fr.enable & ~fr.active & groups;
	// Lower numbers are more urgent, and a priority equal to the mask is held back: with a mask of
	// 0xF0, 0xE8 passes and 0xF0 does not. A mask of 0 blocks everything.
	for (unsigned id = 0; id < 32; id++)
		if ((ready >> id & 1) != 0 && fr.prio[id] < (pmr_ & 0xF8))
			return true;
	return false;
}

uint64_t Gicv3::acknowledge()
{
	constexpr uint64_t kSpurious = 1023;
	const int f = coreFrame();
	if (f < 0 || (ctlr_ & 1) == 0 || (igrpen0El1_ & 1) == 0)
		return kSpurious;
	Frame &fr = frames_[f];
	const uint32_t ready = fr.pending & fr.enable & ~fr.group & ~fr.active;
	int best = -1;
	for (unsigned id = 0; id < 32; id++) {
		if ((ready >> id & 1) == 0 || fr.prio[id] >= (pmr_ & 0xF8))
			continue;
		// The strict comparison leaves ties to the lowest ID: 3 and 8 both at 0xA0 give 3.
		if (best < 0 || fr.prio[id] < fr.prio[best])
			best = static_cast<int>(id);
	}
	if (best < 0)
		return kSpurious;
	// Moving the interrupt from pending to active keeps it from being offered again until a write
	// to ICC_EOIR0_EL1 clears the active bit. It can become pending again in the meantime.
	fr.pending &= ~(1U << best);
	fr.active |= 1U << best;
	return static_cast<uint64_t>(best);
}

} // namespace sim
