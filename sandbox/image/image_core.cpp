#include "image/image_core.h"

#include <unicorn/unicorn.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <vector>

#include "core/bus.h"
#include "image/a64_system.h"

namespace sim {

namespace {

constexpr uint64_t kOcmBase = Board::kOcmBase;
constexpr uint64_t kOcmSize = Board::kOcmSize;
// The translation tables map a 44-bit physical space.
constexpr uint64_t kAddressSpace = 1ULL << 44;
constexpr uint64_t kNever = ~3ULL;   // an address no instruction is fetched from

// Exception classes and fault status codes of ESR_EL3 (Arm ARM D13.2.37).
constexpr unsigned kEcUnknown = 0x00;
constexpr unsigned kEcInstructionAbort = 0x21;
constexpr unsigned kEcDataAbort = 0x25;
constexpr uint32_t kDfscExternal = 0x10;
constexpr uint32_t kDfscAlignment = 0x21;
constexpr uint32_t kIssWnR = 1U << 6;
constexpr uint64_t kEsrIl = 1ULL << 25;                         // 32-bit instruction

constexpr uint64_t kSpsrModeMask = 0xF;
constexpr uint64_t kModeEl3h = 0xD, kModeEl1h = 0x5;
constexpr uint64_t kDaifMask = 0x3C0;
// Bytes the stack holds before the firmware runs, to find its deepest use.
constexpr uint64_t kStackPaint = 0x5AC3A55AC35A3CA5ULL;

// What the code hook does at an instruction of the image, by word.
enum Mark : uint8_t { kPlain = 0, kHalt, kMainReturn, kBarrierDsbSy, kBarrierDsbIsh, kBarrierIsb, kBarrierDmbIsh };

int xreg(unsigned n)
{
	return n < 29 ? UC_ARM64_REG_X0 + static_cast<int>(n) : (n == 29 ? UC_ARM64_REG_X29 : UC_ARM64_REG_X30);
}

std::string hex16(uint64_t v)
{
	return hex(v, v >> 32 != 0 ? 16 : 8);
}

// The on-chip memory's bytes, one block the engine maps as its RAM (and
// where a DMA engine writes through the bus).
uint8_t *ocmBytes(Board &board)
{
	auto *ocm = dynamic_cast<Ram *>(board.bus.deviceAt(kOcmBase));
	if (ocm == nullptr || ocm->size() != kOcmSize || !ocm->fits(0, kOcmSize))
		throw ConfigError("--image: the board's on-chip memory is not one block of 256 KiB");
	return ocm->at(0);
}

// Fixed-width copies between the on-chip memory and a value.
template <typename T> T loadLe(const uint8_t *p)
{
	T v;
	std::memcpy(&v, p, sizeof v);
	return v;
}
template <typename T> void storeLe(uint8_t *p, T v)
{
	std::memcpy(p, &v, sizeof v);
}

class ImageCore;

// One MMIO window of the emulator: the bus from base on.
struct Window {
	ImageCore *core;
	uint64_t base;
};

class ImageCore {
public:
	ImageCore(Board &board, const ElfImage &image, ImageStats &stats);
	~ImageCore()
	{
		if (uc_ != nullptr)
			uc_close(uc_);
	}
	ImageCore(const ImageCore &) = delete;
	ImageCore &operator=(const ImageCore &) = delete;

	RunOutcome run();
	uint64_t instructions() const { return insns_; }

private:
	struct Exception {
		unsigned ec;
		uint32_t iss;
		uint64_t far;
		uint64_t elr;
		std::string what;
	};

	void check(uc_err err, const char *what)
	{
		if (err != UC_ERR_OK)
			throw ConfigError(std::string("--image: the instruction-set emulator: ") + what + ": " + uc_strerror(err));
	}
	void load();
	void resetCore();
	void markCode();
	void hookAll();

	uint64_t reg(int r)
	{
		uint64_t v = 0;
		uc_reg_read(uc_, r, &v);
		return v;
	}
	void setReg(int r, uint64_t v) { uc_reg_write(uc_, r, &v); }
	// SPSR_EL1 as the engine's ERET at EL1 needs it for an SPSR_EL3 value:
	// a return to EL3h is one to EL1h.
	void mirrorSpsr(uint64_t spsrEl3)
	{
		const uint64_t mode = spsrEl3 & kSpsrModeMask;
		const uint64_t v = (spsrEl3 & ~kSpsrModeMask) | (mode == kModeEl3h ? kModeEl1h : mode);
		uc_arm64_cp_reg cp{4, 0, 3, 0, 0, v};   // SPSR_EL1: op0 3, op1 0, CRn 4, CRm 0, op2 0
		uc_reg_write(uc_, UC_ARM64_REG_CP_REG, &cp);
	}
	std::string where(uint64_t pc) const { return hex16(pc) + " in " + image_.functionAt(pc); }

	// The engine stops at the end of a translation block: once an access
	// of the block has faulted or the run has ended, the block's later
	// instructions reach nothing of the board.
	bool over() const { return pending_.has_value() || stop_.has_value(); }

	// The run ends with stop once the current block is done.
	void end(const RunStop &stop)
	{
		if (!stop_)
			stop_ = stop;
		uc_emu_stop(uc_);
	}
	// An access of the current block faulted: its other accesses do
	// nothing, and the exception is taken once the engine stops.
	void abortAccess(const Exception &e)
	{
		if (!pending_)
			pending_ = e;
		uc_emu_stop(uc_);
	}
	// A stop thrown by a board model inside a hook: a bus fault is the
	// external abort the board takes; anything else ends the run.
	void deviceStop(const RunStop &stop, uint64_t addr, bool write)
	{
		if (stop.reason == StopReason::BusFault)
			abortAccess({kEcDataAbort, kDfscExternal | (write ? kIssWnR : 0), addr, accessPc(addr),
				     "synchronous external abort: " + stop.message});
		else
			end(stop);
	}
	void keepError()
	{
		if (!error_)
			error_ = std::current_exception();
		uc_emu_stop(uc_);
	}

	// Enters the image's synchronous vector (current EL, SP_ELx) as the
	// core does at EL3.
	void takeException(const Exception &e);

	// Carries out a trapped MRS/MSR/SYS; false when the core would take it
	// as undefined.
	bool systemInstruction(const SysInstruction &ins);
	uint64_t readOwn(ImageReg r) const;
	void writeOwn(ImageReg r, uint64_t v);

	bool isDevice(uint64_t addr) const
	{
		for (auto [base, size] : devices_)
			if (addr - base < size)
				return true;
		return false;
	}
	uint64_t mmioRead(uint64_t addr, unsigned size);
	void mmioWrite(uint64_t addr, unsigned size, uint64_t value);

	// Engine callbacks.
	static void onBlock(uc_engine *, uint64_t addr, uint32_t size, void *self);
	static void onBarrier(uc_engine *, uint64_t addr, uint32_t, void *self);
	// Out of line, so that onBlock stays a leaf without a stack frame.
	__attribute__((noinline, cold)) void tick();
	__attribute__((noinline, cold)) void marked(uint64_t addr, Mark m);
	uint64_t accessPc(uint64_t addr);
	static void onInterrupt(uc_engine *, uint32_t intno, void *self);
	static uint32_t onMrs(uc_engine *, uc_arm64_reg reg, const uc_arm64_cp_reg *cp, void *self);
	static uint32_t onMsr(uc_engine *, uc_arm64_reg reg, const uc_arm64_cp_reg *cp, void *self);
	static uint32_t onSys(uc_engine *, uc_arm64_reg reg, const uc_arm64_cp_reg *cp, void *self);
	static uint64_t onMmioRead(uc_engine *, uint64_t offset, unsigned size, void *window);
	static void onMmioWrite(uc_engine *, uint64_t offset, unsigned size, uint64_t value, void *window);
	static void onDeviceAccess(uc_engine *, uc_mem_type type, uint64_t addr, int size, int64_t value, void *self);
	void wideAccess(uint64_t addr, bool write, uint64_t value);
	static uint64_t onOcmRead(uc_engine *, uint64_t offset, unsigned size, void *self);
	static void onOcmWrite(uc_engine *, uint64_t offset, unsigned size, uint64_t value, void *self);
	void stackGuard(uint64_t addr, bool write);
	static bool onUnmapped(uc_engine *, uc_mem_type type, uint64_t addr, int size, int64_t, void *self);

	Board &board_;
	const ElfImage &image_;
	ImageStats &stats_;
	uc_engine *uc_ = nullptr;
	uint8_t *ocm_ = nullptr;
	std::vector<uint8_t> marks_;          // one Mark per word of the on-chip memory
	std::vector<std::unique_ptr<Window>> windows_;
	std::vector<std::pair<uint64_t, uint64_t>> devices_;
	struct {
		uint64_t addr, value;
		unsigned parts;   // halves of a 64-bit device access still to come
	} wide_{0, 0, 0};
	uint64_t stackLo_ = 0, stackHi_ = 0, guardLo_ = 0, guardHi_ = 0;
	uint64_t dataBase_ = 0;               // the on-chip memory past the code's pages

	uint64_t block_ = 0;                  // the translation block being executed
	uint64_t blockInsns_ = 0;             // and its instructions
	uint64_t insns_ = 0;                  // instructions run
	uint64_t tickInsns_ = 0;              // of them, not yet a whole tick
	std::optional<Exception> pending_;
	std::optional<RunStop> stop_;
	std::exception_ptr error_;
	std::string lastException_;           // the last one taken
	uint64_t own_[5] = {};
};

ImageCore::ImageCore(Board &board, const ElfImage &image, ImageStats &stats)
	: board_(board), image_(image), stats_(stats)
{
	check(uc_open(UC_ARCH_ARM64, UC_MODE_ARM, &uc_), "open");
	check(uc_ctl_set_cpu_model(uc_, UC_CPU_ARM64_A72), "Cortex-A72 model");
	ocm_ = ocmBytes(board_);
	load();
	resetCore();
	markCode();
	hookAll();
}

void ImageCore::load()
{
	for (const ElfImage::Segment &s : image_.segments()) {
		if (s.addr < kOcmBase || s.addr - kOcmBase > kOcmSize || s.memSize > kOcmSize - (s.addr - kOcmBase))
			throw ConfigError("--image: '" + image_.path() + "': segment at " + hex16(s.addr) + " (" +
					  std::to_string(s.memSize) + " bytes) is not inside the on-chip memory (" +
					  hex(kOcmBase) + ", 256 KiB)");
		std::memcpy(ocm_ + (s.addr - kOcmBase), s.bytes.data(), s.bytes.size());
	}
	if (!image_.symbol("_el3_stack_end", stackLo_) || !image_.symbol("__el3_stack", stackHi_) ||
	    !image_.symbol("_heap_start", guardLo_) || !image_.symbol("__el0_stack", guardHi_) || stackLo_ >= stackHi_ ||
	    stackLo_ < kOcmBase || guardHi_ > kOcmBase + kOcmSize)
		throw ConfigError("--image: '" + image_.path() +
				  "': no EL3 stack in its symbols (_heap_start, _el3_stack_end, __el3_stack, __el0_stack)");
	stats_.stackBase = stackLo_;
	stats_.stackSize = stackHi_ - stackLo_;
	for (uint64_t a = stackLo_; a + 8 <= stackHi_; a += 8)
		std::memcpy(ocm_ + (a - kOcmBase), &kStackPaint, 8);

	// The engine takes some 200 ns for every store to memory it maps as
	// RAM (it checks the page for translated code each time), and a load or
	// store through a callback costs a fraction of that: the on-chip memory
	// from the first page after the code on (data, stack) is reached
	// through onOcmRead/onOcmWrite, the code's pages are RAM.
	uint64_t rodata = 0;
	if (!image_.symbol("__rodata_start", rodata) || rodata < kOcmBase || rodata > kOcmBase + kOcmSize)
		throw ConfigError("--image: '" + image_.path() + "': no __rodata_start in its symbols (the end of its code)");
	dataBase_ = std::min<uint64_t>(kOcmBase + kOcmSize, (rodata + 0xFFF) & ~0xFFFULL);
	if (stackLo_ < dataBase_)
		throw ConfigError("--image: '" + image_.path() + "': its stack is not above its code");
	check(uc_mem_map_ptr(uc_, kOcmBase, dataBase_ - kOcmBase, UC_PROT_ALL, ocm_), "map the on-chip memory");
	if (dataBase_ < kOcmBase + kOcmSize)
		check(uc_mmio_map(uc_, dataBase_, kOcmBase + kOcmSize - dataBase_, onOcmRead, this, onOcmWrite, this),
		      "map the on-chip memory");
	// Everything else up to the top of the physical space is the bus: an
	// address no region claims is its bus fault, an external abort here.
	for (auto [base, size] : {std::pair<uint64_t, uint64_t>{0, kOcmBase}, {kOcmBase + kOcmSize, kAddressSpace - kOcmBase - kOcmSize}}) {
		windows_.push_back(std::make_unique<Window>(Window{this, base}));
		check(uc_mmio_map(uc_, base, size, onMmioRead, windows_.back().get(), onMmioWrite, windows_.back().get()),
		      "map the bus");
	}
}

void ImageCore::resetCore()
{
	// The core model starts as start-up leaves it in the sandbox build; the
	// image starts from reset and sets it up itself.
	Core &c = board_.core;
	c.poke(KOV_SYSREG_SCTLR_EL3, 0x30C50830ULL);   // MMU and caches off, RES1 bits
	for (KovSysReg r : {KOV_SYSREG_SCR_EL3, KOV_SYSREG_CPTR_EL3, KOV_SYSREG_VBAR_EL3, KOV_SYSREG_CPUACTLR_EL1,
			    KOV_SYSREG_CPUECTLR_EL1, KOV_SYSREG_CNTFRQ_EL0, KOV_SYSREG_ESR_EL3, KOV_SYSREG_ELR_EL3,
			    KOV_SYSREG_SPSR_EL3, KOV_SYSREG_PMCR_EL0})
		c.poke(r, 0);
	c.poke(KOV_SYSREG_DAIF, kDaifMask);
	c.clearLog();
}

void ImageCore::markCode()
{
	marks_.assign(kOcmSize / 4, kPlain);
	uint64_t mainAddr = 0;
	const bool haveMain = image_.symbol("main", mainAddr);
	for (const ElfImage::Segment &s : image_.segments()) {
		if (!s.exec)
			continue;
		for (uint64_t off = 0; off + 4 <= s.bytes.size(); off += 4) {
			uint32_t w;
			std::memcpy(&w, s.bytes.data() + off, 4);
			const uint64_t pc = s.addr + off;
			uint8_t &m = marks_[(pc - kOcmBase) / 4];
			KovBarrier b;
			uint64_t target;
			if (isBranchToSelf(w))
				m = kHalt;
			else if (decodeBarrier(w, b))
				m = static_cast<uint8_t>(kBarrierDsbSy + b);
			else if (haveMain && decodeBl(w, pc, target) && target == mainAddr && pc + 4 < kOcmBase + kOcmSize)
				marks_[(pc + 4 - kOcmBase) / 4] = kMainReturn;
		}
	}
}

void ImageCore::hookAll()
{
	uc_hook h;
	check(uc_hook_add(uc_, &h, UC_HOOK_BLOCK, reinterpret_cast<void *>(onBlock), this, 1, 0), "block hook");
	// Barriers are logged in program order, each by a hook on its own
	// address, which costs nothing anywhere else.
	for (uint64_t off = 0; off < kOcmSize; off += 4)
		if (marks_[off / 4] >= kBarrierDsbSy)
			check(uc_hook_add(uc_, &h, UC_HOOK_CODE, reinterpret_cast<void *>(onBarrier), this, kOcmBase + off,
					  kOcmBase + off),
			      "barrier hook");
	check(uc_hook_add(uc_, &h, UC_HOOK_INTR, reinterpret_cast<void *>(onInterrupt), this, 1, 0), "interrupt hook");
	check(uc_hook_add(uc_, &h, UC_HOOK_INSN, reinterpret_cast<void *>(onMrs), this, 1, 0, UC_ARM64_INS_MRS), "MRS hook");
	check(uc_hook_add(uc_, &h, UC_HOOK_INSN, reinterpret_cast<void *>(onMsr), this, 1, 0, UC_ARM64_INS_MSR), "MSR hook");
	check(uc_hook_add(uc_, &h, UC_HOOK_INSN, reinterpret_cast<void *>(onSys), this, 1, 0, UC_ARM64_INS_SYS), "SYS hook");
	check(uc_hook_add(uc_, &h, UC_HOOK_MEM_UNMAPPED, reinterpret_cast<void *>(onUnmapped), this, 1, 0), "unmapped hook");
	// Device memory takes only naturally aligned accesses; the engine
	// would split an unaligned one, so it is seen whole here. The engine
	// looks at every hook on every access: one hook spans the devices.
	uint64_t lo = ~0ULL, hi = 0;
	devices_ = board_.bus.deviceRanges();
	for (auto [base, size] : devices_) {
		lo = std::min(lo, base);
		hi = std::max(hi, base + size);
	}
	if (lo < hi)
		check(uc_hook_add(uc_, &h, UC_HOOK_MEM_READ | UC_HOOK_MEM_WRITE, reinterpret_cast<void *>(onDeviceAccess), this,
				  lo, hi - 1),
		      "device hook");
}

RunOutcome ImageCore::run()
{
	uint64_t pc = image_.entry();
	for (;;) {
		wide_.parts = 0;
		const uc_err err = uc_emu_start(uc_, pc, kNever, 0, 0);
		if (error_)
			std::rethrow_exception(error_);
		if (stop_) {
			if (stop_->reason == StopReason::MainReturned)
				return {stop_->reason, stop_->message, static_cast<int>(static_cast<int32_t>(reg(UC_ARM64_REG_X0)))};
			return {stop_->reason, stop_->message, 0};
		}
		if (pending_) {
			const Exception e = *pending_;
			pending_.reset();
			takeException(e);
		} else if (err != UC_ERR_OK) {
			return {StopReason::Halted,
				std::string("the instruction-set emulator stopped: ") + uc_strerror(err) + " in the block at " + where(block_), 0};
		}
		pc = reg(UC_ARM64_REG_PC);
	}
}

void ImageCore::takeException(const Exception &e)
{
	Core &c = board_.core;
	const uint64_t vbar = c.peek(KOV_SYSREG_VBAR_EL3);
	const bool abort = e.ec == kEcDataAbort || e.ec == kEcInstructionAbort;
	const char *cls = e.ec == kEcDataAbort ? "data abort" : e.ec == kEcInstructionAbort ? "instruction abort" : "undefined instruction";
	const std::string what = std::string(cls) + " (EC " + hex(e.ec, 2) + ", ELR " + where(e.elr) +
				 (abort ? ", FAR " + hex16(e.far) : "") + "): " + e.what;
	if (vbar < kOcmBase || vbar >= kOcmBase + kOcmSize) {
		end({StopReason::Halted, "core halted: a " + what + ", taken before VBAR_EL3 pointed at the vectors"});
		return;
	}
	stats_.exceptions++;
	lastException_ = what;
	const uint64_t pstate = reg(UC_ARM64_REG_PSTATE);
	const uint64_t spsr = (pstate & ~kSpsrModeMask) | kModeEl3h;
	c.poke(KOV_SYSREG_ESR_EL3, (uint64_t{e.ec} << 26) | kEsrIl | e.iss);
	c.poke(KOV_SYSREG_ELR_EL3, e.elr);
	c.poke(KOV_SYSREG_SPSR_EL3, spsr);
	own_[static_cast<int>(ImageReg::FarEl3)] = e.far;
	setReg(UC_ARM64_REG_ELR_EL1, e.elr);
	mirrorSpsr(spsr);
	setReg(UC_ARM64_REG_PSTATE, pstate | kDaifMask);
	setReg(UC_ARM64_REG_PC, vbar + 0x200);
}

uint64_t ImageCore::readOwn(ImageReg r) const
{
	return own_[static_cast<int>(r)];
}

void ImageCore::writeOwn(ImageReg r, uint64_t v)
{
	own_[static_cast<int>(r)] = v;
}

bool ImageCore::systemInstruction(const SysInstruction &ins)
{
	const SysTarget t = sysTarget(ins.enc, ins.read);
	Core &c = board_.core;
	const int rt = ins.rt == 31 ? -1 : xreg(ins.rt);
	const uint64_t value = (ins.read || rt < 0) ? 0 : reg(rt);
	switch (t.kind) {
	case SysTarget::CoreReg:
		if (ins.enc.op0 == 1)
			return false;
		if (ins.read) {
			const uint64_t v = c.read(t.reg);
			if (rt >= 0)
				setReg(rt, v);
			return true;
		}
		c.write(t.reg, value);
		if (t.reg == KOV_SYSREG_ELR_EL3)
			setReg(UC_ARM64_REG_ELR_EL1, value);
		else if (t.reg == KOV_SYSREG_SPSR_EL3)
			mirrorSpsr(value);
		return true;
	case SysTarget::OwnReg:
		if (ins.read) {
			if (rt >= 0)
				setReg(rt, readOwn(t.own));
		} else {
			writeOwn(t.own, value);
		}
		return true;
	case SysTarget::CacheOp:
		if (ins.read)
			return false;
		c.cacheOp(t.op, value);
		return true;
	default:
		return false;
	}
}

// Every translation block as it starts: its instructions' time, and where
// the core parks or main returns (each of them starts a block).
void ImageCore::onBlock(uc_engine *, uint64_t addr, uint32_t size, void *self)
{
	auto *s = static_cast<ImageCore *>(self);
	s->block_ = addr;
	s->blockInsns_ = size / 4;
	s->insns_ += size / 4;
	s->tickInsns_ += size / 4;
	if (s->tickInsns_ >= kInstructionsPerTick)
		s->tick();
	const uint64_t off = addr - kOcmBase;
	if (off < kOcmSize && s->marks_[off / 4] != kPlain)
		s->marked(addr, static_cast<Mark>(s->marks_[off / 4]));
}

void ImageCore::tick()
{
	const uint64_t ticks = tickInsns_ / kInstructionsPerTick;
	tickInsns_ %= kInstructionsPerTick;
	try {
		board_.clock.advance(ticks);
	} catch (const RunStop &stop) {
		end(stop);
	} catch (...) {
		keepError();
	}
}

void ImageCore::marked(uint64_t addr, Mark m)
{
	if (m == kHalt)
		end({StopReason::Halted, "core halted in " + image_.functionAt(addr) +
						 (lastException_.empty() ? "" : " after taking a " + lastException_)});
	else if (m == kMainReturn)
		end({StopReason::MainReturned,
		     "main returned " + std::to_string(static_cast<int32_t>(reg(UC_ARM64_REG_X0)))});
}

void ImageCore::onBarrier(uc_engine *, uint64_t addr, uint32_t, void *self)
{
	auto *s = static_cast<ImageCore *>(self);
	if (s->over())
		return;
	try {
		s->board_.core.barrier(static_cast<KovBarrier>(s->marks_[(addr - kOcmBase) / 4] - kBarrierDsbSy));
	} catch (const RunStop &stop) {
		s->end(stop);
	} catch (...) {
		s->keepError();
	}
}

// The instruction of the current block that made the access at addr: the
// first load or store whose address, from the registers as they are now,
// covers it (the block's earlier accesses went through, so one to the
// same address would have faulted already). The engine knows only the
// block; the board names the instruction.
uint64_t ImageCore::accessPc(uint64_t addr)
{
	for (uint64_t i = 0; i < blockInsns_; i++) {
		const uint64_t pc = block_ + 4 * i;
		if (pc - kOcmBase >= dataBase_ - kOcmBase)
			break;
		uint32_t word;
		std::memcpy(&word, ocm_ + (pc - kOcmBase), 4);
		MemAccess m;
		if (!decodeMemAccess(word, m))
			continue;
		uint64_t ea = m.rn == 31 ? reg(UC_ARM64_REG_SP) : reg(xreg(m.rn));
		if (m.offset == MemAccess::Immediate) {
			ea += static_cast<uint64_t>(m.imm);
		} else if (m.offset == MemAccess::Register) {
			uint64_t idx = m.rm == 31 ? 0 : reg(xreg(m.rm));
			if (m.option == 2)
				idx = static_cast<uint32_t>(idx);
			else if (m.option == 6)
				idx = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(idx)));
			ea += idx << m.shift;
		}
		if (addr - ea < m.bytes)
			return pc;
	}
	return block_;
}

void ImageCore::onInterrupt(uc_engine *uc, uint32_t intno, void *self)
{
	auto *s = static_cast<ImageCore *>(self);
	// An access earlier in this block faulted, or the run ended there: the
	// core takes that exception first, or stops, and never comes here.
	if (s->over()) {
		uc_emu_stop(uc);
		return;
	}
	const uint64_t pc = s->reg(UC_ARM64_REG_PC);
	uint32_t word = 0;
	uc_mem_read(uc, pc, &word, 4);
	try {
		SysInstruction ins;
		if (intno == 1 && decodeSystem(word, ins) && s->systemInstruction(ins)) {
			s->setReg(UC_ARM64_REG_PC, pc + 4);
			return;
		}
		std::string what = "the instruction " + hex(word);
		if (decodeSystem(word, ins))
			what += " (" + sysName(ins) + ")";
		if (intno != 1)
			what = "exception " + std::to_string(intno) + " of the emulator at the instruction " + hex(word);
		s->takeException({kEcUnknown, 0, 0, pc, what});
	} catch (const RunStop &stop) {
		// A model that refuses the register (the GIC's CPU interface while
		// it is off) makes the instruction undefined.
		if (stop.reason == StopReason::Undefined)
			s->takeException({kEcUnknown, 0, 0, pc, stop.message});
		else
			s->end(stop);
	} catch (...) {
		s->keepError();
	}
}

// Registers the engine itself executes at EL1 but whose values are the
// board's: the hook carries them out and skips the instruction. Anything
// else is left to the engine (and, when undefined there, to onInterrupt).
uint32_t ImageCore::onMrs(uc_engine *, uc_arm64_reg reg, const uc_arm64_cp_reg *cp, void *self)
{
	auto *s = static_cast<ImageCore *>(self);
	if (s->over())
		return 0;
	const SysTarget t = sysTarget({cp->op0, cp->op1, cp->crn, cp->crm, cp->op2}, true);
	if (t.kind != SysTarget::CoreReg)
		return 0;
	switch (t.reg) {
	case KOV_SYSREG_CURRENTEL: case KOV_SYSREG_CNTPCT_EL0: case KOV_SYSREG_CNTFRQ_EL0: case KOV_SYSREG_MPIDR_EL1:
	case KOV_SYSREG_MIDR_EL1: case KOV_SYSREG_CLIDR_EL1: case KOV_SYSREG_CSSELR_EL1: case KOV_SYSREG_CCSIDR_EL1:
	case KOV_SYSREG_DAIF: case KOV_SYSREG_PMCR_EL0:
		break;
	default:
		return 0;
	}
	try {
		const uint64_t v = s->board_.core.read(t.reg);
		if (reg != UC_ARM64_REG_XZR && reg != UC_ARM64_REG_INVALID)
			s->setReg(reg, v);
	} catch (const RunStop &stop) {
		s->end(stop);
	} catch (...) {
		s->keepError();
	}
	return 1;
}

uint32_t ImageCore::onMsr(uc_engine *, uc_arm64_reg, const uc_arm64_cp_reg *cp, void *self)
{
	auto *s = static_cast<ImageCore *>(self);
	if (s->over())
		return 1;   // the rest of the block has no effect
	const SysTarget t = sysTarget({cp->op0, cp->op1, cp->crn, cp->crm, cp->op2}, false);
	if (t.kind != SysTarget::CoreReg)
		return 0;
	switch (t.reg) {
	case KOV_SYSREG_CNTFRQ_EL0: case KOV_SYSREG_CSSELR_EL1: case KOV_SYSREG_DAIF: case KOV_SYSREG_PMCR_EL0:
		break;
	default:
		return 0;
	}
	try {
		s->board_.core.write(t.reg, cp->val);
	} catch (const RunStop &stop) {
		s->end(stop);
	} catch (...) {
		s->keepError();
	}
	return 1;
}

uint32_t ImageCore::onSys(uc_engine *, uc_arm64_reg, const uc_arm64_cp_reg *cp, void *self)
{
	auto *s = static_cast<ImageCore *>(self);
	if (s->over())
		return 0;
	const SysTarget t = sysTarget({cp->op0, cp->op1, cp->crn, cp->crm, cp->op2}, false);
	if (t.kind != SysTarget::CacheOp || t.op == KOV_CACHEOP_TLBI_ALLE3)
		return 0;   // TLBI ALLE3 is undefined at EL1: onInterrupt takes it
	try {
		s->board_.core.cacheOp(t.op, cp->val);
	} catch (const RunStop &stop) {
		s->end(stop);
	} catch (...) {
		s->keepError();
	}
	return 1;
}

uint64_t ImageCore::mmioRead(uint64_t addr, unsigned size)
{
	if (over())
		return 0;
	if (wide_.parts != 0 && addr - wide_.addr < 8) {
		wide_.parts--;
		const uint64_t v = wide_.value >> ((addr - wide_.addr) * 8);
		return size == 8 ? v : v & ((1ULL << (size * 8)) - 1);
	}
	stats_.deviceAccesses++;
	try {
		switch (size) {
		case 1: return board_.bus.read8(addr);
		case 2: return board_.bus.read16(addr);
		case 4: return board_.bus.read32(addr);
		default: return board_.bus.read64(addr);
		}
	} catch (const RunStop &stop) {
		deviceStop(stop, addr, false);
	} catch (...) {
		keepError();
	}
	return 0;
}

void ImageCore::mmioWrite(uint64_t addr, unsigned size, uint64_t value)
{
	if (over())
		return;
	if (wide_.parts != 0 && addr - wide_.addr < 8) {
		wide_.parts--;
		return;
	}
	stats_.deviceAccesses++;
	try {
		switch (size) {
		case 1: board_.bus.write8(addr, static_cast<uint8_t>(value)); break;
		case 2: board_.bus.write16(addr, static_cast<uint16_t>(value)); break;
		case 4: board_.bus.write32(addr, static_cast<uint32_t>(value)); break;
		default: board_.bus.write64(addr, value); break;
		}
	} catch (const RunStop &stop) {
		deviceStop(stop, addr, true);
	} catch (...) {
		keepError();
	}
}

uint64_t ImageCore::onMmioRead(uc_engine *, uint64_t offset, unsigned size, void *window)
{
	auto *w = static_cast<Window *>(window);
	return w->core->mmioRead(w->base + offset, size);
}

void ImageCore::onMmioWrite(uc_engine *, uint64_t offset, unsigned size, uint64_t value, void *window)
{
	auto *w = static_cast<Window *>(window);
	w->core->mmioWrite(w->base + offset, size, value);
}

void ImageCore::wideAccess(uint64_t addr, bool write, uint64_t value)
{
	// The engine hands a device at most 32 bits at a time: a 64-bit access
	// is made here as the one access the core makes, and its two halves
	// reach the bus no more.
	wide_ = {addr, 0, 2};
	stats_.deviceAccesses++;
	try {
		if (write)
			board_.bus.write64(addr, value);
		else
			wide_.value = board_.bus.read64(addr);
	} catch (const RunStop &stop) {
		wide_.parts = 0;
		deviceStop(stop, addr, write);
	} catch (...) {
		keepError();
	}
}

void ImageCore::onDeviceAccess(uc_engine *, uc_mem_type type, uint64_t addr, int size, int64_t value, void *self)
{
	auto *s = static_cast<ImageCore *>(self);
	const bool aligned = size > 0 && (addr & static_cast<uint64_t>(size - 1)) == 0;
	// Most accesses are aligned words: done before the device look-up.
	if ((aligned && size != 8) || size <= 0 || s->over() || !s->isDevice(addr))
		return;
	const bool write = type == UC_MEM_WRITE;
	if (aligned) {
		s->wideAccess(addr, write, static_cast<uint64_t>(value));
		return;
	}
	s->abortAccess({kEcDataAbort, kDfscAlignment | (write ? kIssWnR : 0), addr, s->accessPc(addr),
			"alignment fault: " + std::to_string(size * 8) + "-bit " + (write ? "write" : "read") + " of " +
				hex16(addr) + ", device memory"});
}

// Nothing of the image lives below the stack (the heap is never used) or
// above it (the stacks of the lower levels, where no code runs): an access
// there is the stack run out, which on the board corrupts memory silently.
void ImageCore::stackGuard(uint64_t addr, bool write)
{
	const bool below = addr < stackLo_;
	const uint64_t sp = reg(UC_ARM64_REG_SP);
	const uint64_t pc = accessPc(addr);
	end({StopReason::StackOverflow,
	     std::string(below ? "stack overflow" : "stack underflow") + " in " + image_.functionAt(pc) + " at " +
		     hex16(pc) + ": " + (write ? "write" : "read") + " of " + hex16(addr) + " with SP " + hex16(sp) + ", " +
		     (below ? "below" : "above") + " the EL3 stack (" + hex(stackLo_) + " to " + hex(stackHi_) + ")"});
}

uint64_t ImageCore::onOcmRead(uc_engine *, uint64_t offset, unsigned size, void *self)
{
	auto *s = static_cast<ImageCore *>(self);
	const uint64_t addr = s->dataBase_ + offset;
	if (addr - s->guardLo_ < s->guardHi_ - s->guardLo_ && (addr < s->stackLo_ || addr >= s->stackHi_))
		s->stackGuard(addr, false);
	const uint8_t *p = s->ocm_ + (addr - kOcmBase);
	switch (size) {
	case 1: return *p;
	case 2: return loadLe<uint16_t>(p);
	case 4: return loadLe<uint32_t>(p);
	default: return loadLe<uint64_t>(p);
	}
}

void ImageCore::onOcmWrite(uc_engine *, uint64_t offset, unsigned size, uint64_t value, void *self)
{
	auto *s = static_cast<ImageCore *>(self);
	const uint64_t addr = s->dataBase_ + offset;
	if (addr - s->guardLo_ < s->guardHi_ - s->guardLo_ && (addr < s->stackLo_ || addr >= s->stackHi_))
		s->stackGuard(addr, true);
	uint8_t *p = s->ocm_ + (addr - kOcmBase);
	switch (size) {
	case 1: *p = static_cast<uint8_t>(value); break;
	case 2: storeLe(p, static_cast<uint16_t>(value)); break;
	case 4: storeLe(p, static_cast<uint32_t>(value)); break;
	default: storeLe(p, value); break;
	}
}

bool ImageCore::onUnmapped(uc_engine *, uc_mem_type type, uint64_t addr, int, int64_t, void *self)
{
	auto *s = static_cast<ImageCore *>(self);
	if (type == UC_MEM_FETCH_UNMAPPED) {
		s->abortAccess({kEcInstructionAbort, kDfscExternal, addr, addr, "external abort on the fetch from " + hex16(addr)});
	} else {
		const bool write = type == UC_MEM_WRITE_UNMAPPED;
		s->abortAccess({kEcDataAbort, kDfscExternal | (write ? kIssWnR : 0), addr, s->accessPc(addr),
				std::string("synchronous external abort: ") + (write ? "write" : "read") + " of " + hex16(addr) +
					", outside the physical address space"});
	}
	return false;
}

} // namespace

RunOutcome runImage(const ElfImage &image, ImageStats &stats)
{
	Board &board = Board::current();
	ImageCore core(board, image, stats);
	RunOutcome out = core.run();
	stats.instructions = core.instructions();
	// The deepest the stack went: the lowest word its paint no longer holds.
	const uint8_t *ocm = ocmBytes(board);
	uint64_t a = stats.stackBase;
	while (a < stats.stackBase + stats.stackSize) {
		uint64_t w;
		std::memcpy(&w, ocm + (a - Board::kOcmBase), 8);
		if (w != kStackPaint)
			break;
		a += 8;
	}
	stats.deepestStack = stats.stackBase + stats.stackSize - a;
	return out;
}

void imageReport(const ElfImage &image, const ImageStats &stats, Report &report)
{
	report.lines.push_back("image " + image.path() + ": " + std::to_string(stats.instructions) + " instructions, " +
			       std::to_string(stats.deviceAccesses) + " bus accesses, deepest stack use " +
			       std::to_string(stats.deepestStack) + " of " + std::to_string(stats.stackSize) + " bytes, " +
			       std::to_string(stats.exceptions) + " exceptions taken");
	report.json.emplace_back(
		"image", "{\"path\": " + jsonString(image.path()) + ", \"instructions\": " + std::to_string(stats.instructions) +
				 ", \"bus_accesses\": " + std::to_string(stats.deviceAccesses) +
				 ", \"stack_bytes\": " + std::to_string(stats.stackSize) +
				 ", \"deepest_stack_bytes\": " + std::to_string(stats.deepestStack) +
				 ", \"exceptions\": " + std::to_string(stats.exceptions) + "}");
}

} // namespace sim
