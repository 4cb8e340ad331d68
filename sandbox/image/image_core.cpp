#include "image/image_core.h"

#include <unicorn/unicorn.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <vector>

#include "core/bus.h"
#include "gic/gic_part.h"
#include "image/a64_system.h"
#include "image/poll_loop.h"
#include "image/poll_meter.h"
#include "image/translation.h"

namespace sim {

namespace {

constexpr uint64_t kOcmBase = Board::kOcmBase;
constexpr uint64_t kOcmSize = Board::kOcmSize;
// The board's physical address space: 44 bits.
constexpr uint64_t kAddressSpace = 1ULL << 44;
constexpr uint64_t kNever = ~3ULL;   // an address no instruction is fetched from

// Exception classes, fault status codes and syndrome bits of ESR_EL3 (Arm
// ARM D13.2.37).
constexpr unsigned kEcUnknown = 0x00;
constexpr unsigned kEcFpAccess = 0x07;
constexpr unsigned kEcSvc = 0x15;
constexpr unsigned kEcHvc = 0x16;
constexpr unsigned kEcSmc = 0x17;
constexpr unsigned kEcInstructionAbort = 0x21;
constexpr unsigned kEcDataAbort = 0x25;
constexpr unsigned kEcBrk = 0x3C;
constexpr uint32_t kFscExternal = 0x10;
constexpr uint32_t kFscAlignment = 0x21;
constexpr uint32_t kIssWnR = 1U << 6;
// An A64 instruction trapped by CPTR_EL3.TFP: CV 1, COND 0b1110.
constexpr uint32_t kIssFpTrap = (1U << 24) | (0xEU << 20);
constexpr uint64_t kEsrIl = 1ULL << 25;                         // a 32-bit instruction

constexpr uint64_t kSpsrModeMask = 0xF;
constexpr uint64_t kModeEl3h = 0xD, kModeEl1h = 0x5;
constexpr uint64_t kDaifMask = 0x3C0;
constexpr uint64_t kSctlrM = 1ULL << 0, kSctlrA = 1ULL << 1;
constexpr uint64_t kCptrTfp = 1ULL << 10;
constexpr uint64_t kScrSmd = 1ULL << 7, kScrHce = 1ULL << 8;
// Bytes the stack holds before the firmware runs, to find its deepest use.
constexpr uint64_t kStackPaint = 0x5AC3A55AC35A3CA5ULL;
// What the on-chip memory holds where the image loads nothing: what a
// board leaves there is not zeros, so a fixed pseudo-random stream
// (splitmix64 from this seed) that is the same in every run.
constexpr uint64_t kOcmPatternSeed = 0x0C0FFEE5EED0F00DULL;

// The engine's interrupt numbers (those its A64 core raises).
constexpr uint32_t kIntUndefined = 1, kIntSvc = 2, kIntHvc = 11, kIntSmc = 13;

// What the hooks do at an instruction of the image, by word. Those up to
// kMainReturn start translation blocks and are found by the block hook; the
// others by a code hook on their own addresses (barriers, waits) or by the
// FP trap's hook while CPTR_EL3.TFP is set.
enum Mark : uint8_t {
	kPlain = 0, kHalt, kMainReturn,
	kBarrierDsbSy, kBarrierDsbIsh, kBarrierIsb, kBarrierDmbIsh,
	kWfi, kWfe, kSev, kSevl, kEret,
	kFp,
};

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

uint64_t splitmix64(uint64_t &state)
{
	uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
	z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
	z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
	return z ^ (z >> 31);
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

// One MMIO region of the engine from base on: the bus, or the on-chip
// memory past the code. The engine maps the physical space once; while the
// MMU is on, the callbacks translate each access themselves.
struct Window {
	ImageCore *core;
	uint64_t base;
	bool ocm;
	bool direct;   // the on-chip memory's, translated as it stands
};

class ImageCore {
public:
	ImageCore(Board &board, const ElfImage &image, ImageStats &stats);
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
	// The instruction word at va of the image's code, read where the
	// translation puts it; false outside the code.
	bool codeWord(uint64_t va, uint32_t &word) const;
	Mark markAt(uint64_t va) const
	{
		const uint64_t off = va - kOcmBase;
		return off < kOcmSize ? static_cast<Mark>(marks_[off / 4]) : kPlain;
	}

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
	void dataAbort(uint32_t fsc, uint64_t va, bool write, const std::string &what)
	{
		const uint64_t pc = accessPc(va);
		abortAccess({kEcDataAbort, fsc | (write ? kIssWnR : 0), va, pc, what});
	}
	// A stop thrown by a board model inside a hook: a bus fault is the
	// external abort the board takes; anything else ends the run.
	// An access to Device memory that nothing answers faults on its
	// alignment first: without a hook over such memory, the instruction
	// tells whether it was aligned.
	void deviceStop(const RunStop &stop, uint64_t va, bool write)
	{
		uint64_t pc, ea;
		MemAccess m;
		if (stop.reason != StopReason::BusFault)
			end(stop);
		else if (deviceMemory(va) && findAccess(va, pc, m, ea) && ea % m.element != 0)
			alignmentFault(ea, m.element * 8, write);
		else
			dataAbort(kFscExternal, va, write, "synchronous external abort: " + stop.message);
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
	// The exception an instruction the engine would not run raises: an
	// exception-generating instruction, or one that is undefined.
	void instructionException(uint32_t intno, uint64_t pc);

	// Carries out a trapped MRS/MSR/SYS; false when the core would take it
	// as undefined.
	bool systemInstruction(const SysInstruction &ins);
	uint64_t readOwn(ImageReg r) const;
	void writeOwn(ImageReg r, uint64_t v);

	// The translation regime and the FP trap: what SCTLR_EL3, CPTR_EL3 and
	// the tables say now, applied to the engine's map and hooks between
	// two of its runs (sync_ asks for it).
	void sync();
	bool walk();
	void protectCode();
	// The physical address of a data access to va through a window, or
	// false after the fault it takes.
	bool dataTarget(uint64_t va, bool write, uint64_t &pa);
	// The fault the tables give an access to va (t its entry, or nullptr
	// past the input space): its status code and what it is; false when
	// they let it through.
	bool tableFault(const Translation *t, uint64_t va, bool fetch, bool write, uint32_t &fsc, std::string &what) const;
	void hookAccesses();
	// The fault an access to va that the engine found nothing at meets.
	void invalidAccess(uc_mem_type type, uint64_t va);
	bool canWake() const;

	bool isDevice(uint64_t pa) const
	{
		for (auto [base, size] : devices_)
			if (pa - base < size)
				return true;
		return false;
	}
	// Device memory: every data access before the MMU is on, and where the
	// tables say so.
	bool deviceMemory(uint64_t va) const
	{
		if (!mmuOn_)
			return true;
		const Translation *t = translationAt(map_, va);
		return t != nullptr && t->device;
	}
	uint64_t physical(uint64_t va) const
	{
		if (!mmuOn_)
			return va;
		const Translation *t = translationAt(map_, va);
		return t != nullptr && t->kind == Translation::Valid ? t->pa + (va - t->va) : va;
	}
	uint64_t mmioRead(uint64_t va, uint64_t pa, unsigned size);
	void mmioWrite(uint64_t pa, unsigned size, uint64_t value);

	// Engine callbacks.
	static void onBlock(uc_engine *, uint64_t addr, uint32_t size, void *self);
	static void onMarked(uc_engine *, uint64_t addr, uint32_t, void *self);
	static void onFpCheck(uc_engine *, uint64_t addr, uint32_t, void *self);
	// Out of line, so that onBlock stays a leaf without a stack frame.
	__attribute__((noinline, cold)) void tick();
	__attribute__((noinline, cold)) void marked(uint64_t addr, Mark m);
	void waitHint(uint64_t addr, Mark m);
	bool findAccess(uint64_t addr, uint64_t &pc, MemAccess &m, uint64_t &ea);
	uint64_t accessPc(uint64_t addr);
	void alignmentFault(uint64_t va, unsigned bits, bool write);
	static void onInterrupt(uc_engine *, uint32_t intno, void *self);
	static uint32_t onMrs(uc_engine *, uc_arm64_reg reg, const uc_arm64_cp_reg *cp, void *self);
	static uint32_t onMsr(uc_engine *, uc_arm64_reg reg, const uc_arm64_cp_reg *cp, void *self);
	static uint32_t onSys(uc_engine *, uc_arm64_reg reg, const uc_arm64_cp_reg *cp, void *self);
	static uint64_t onMmioRead(uc_engine *, uint64_t offset, unsigned size, void *window);
	static uint64_t onOcmRead(uc_engine *, uint64_t offset, unsigned size, void *window);
	static void onOcmWrite(uc_engine *, uint64_t offset, unsigned size, uint64_t value, void *window);
	static void onMmioWrite(uc_engine *, uint64_t offset, unsigned size, uint64_t value, void *window);
	static void onDataAccess(uc_engine *, uc_mem_type type, uint64_t addr, int size, int64_t value, void *self);
	void wideAccess(uint64_t va, uint64_t pa, bool write, uint64_t value);
	uint64_t ocmRead(uint64_t pa, unsigned size);
	void ocmWrite(uint64_t pa, unsigned size, uint64_t value);
	void stackGuard(uint64_t pa, bool write);
	static bool onInvalid(uc_engine *, uc_mem_type type, uint64_t addr, int size, int64_t, void *self);

	Board &board_;
	const ElfImage &image_;
	ImageStats &stats_;
	uc_engine *uc_ = nullptr;
	// Closes the engine however the core's life ends, a refusal of the
	// image in the constructor included.
	struct Closer {
		uc_engine *&uc;
		~Closer()
		{
			if (uc != nullptr)
				uc_close(uc);
		}
	} closer_{uc_};
	uint8_t *ocm_ = nullptr;
	std::vector<uint8_t> marks_;          // one Mark per word of the on-chip memory
	std::vector<std::unique_ptr<Window>> windows_;
	std::vector<std::pair<uint64_t, uint64_t>> devices_;
	struct {
		uint64_t addr, value;   // physical
		unsigned parts;         // halves of a 64-bit device access still to come
	} wide_{0, 0, 0};
	uint64_t stackLo_ = 0, stackHi_ = 0, guardLo_ = 0, guardHi_ = 0;
	uint64_t dataBase_ = 0;               // the on-chip memory past the code's pages

	// The translation regime the engine's map and hooks were made for.
	bool sync_ = true;                    // SCTLR_EL3, CPTR_EL3 or the tables changed
	bool mmuOn_ = false;                  // SCTLR_EL3.M
	bool strictAlign_ = false;            // SCTLR_EL3.A
	bool fpTrap_ = false;                 // CPTR_EL3.TFP
	std::vector<Translation> map_;        // the tables' map, while mmuOn_
	const Translation *lastTranslation_ = nullptr;   // of map_, the last one a window used
	std::vector<uc_hook> accessHooks_;
	uc_hook fpHook_ = 0;
	bool event_ = false;                  // the event register WFE waits on

	// Counted polls of the debug channel's status (decodeCountedPoll), by
	// the MRS's address, decoded once: while the status cannot change,
	// their turns are skipped in one step, exactly as they would have run.
	struct PollLoop {
		bool ok = false;
		CountedPoll poll{};
	};
	std::vector<std::pair<uint64_t, PollLoop>> pollLoops_;
	bool skipPolls_ = std::getenv("BOARDTEST_IMAGE_NO_SKIP") == nullptr;
	const PollLoop &pollLoopAt(uint64_t pc);
	void skipPoll(uint64_t pc, const SysInstruction &ins);
	// Delays' counter loops (decodeDeadlineLoop), by the MRS's address.
	struct DelayLoop {
		bool ok = false;
		DeadlineLoop loop{};
	};
	std::vector<std::pair<uint64_t, DelayLoop>> delayLoops_;
	const DelayLoop &delayLoopAt(uint64_t pc);
	// The system instructions that trap, decoded once, by their word in the
	// on-chip memory (0 not decoded yet, -1 none, else index + 1); the code
	// is not written once loaded (as the FP marks assume).
	std::vector<int32_t> trapIndex_ = std::vector<int32_t>(kOcmSize / 4, 0);
	std::vector<SysInstruction> traps_;
	bool trappedSystem(uint64_t pc, SysInstruction &ins);
	template <typename Loop, unsigned N, typename Decode>
	const Loop &decodedAt(std::vector<std::pair<uint64_t, Loop>> &cache, uint64_t pc, uint64_t first, Decode decode);
	uint64_t runDelay(uint64_t pc, uc_arm64_reg rt, uint64_t value);

	// The instructions before each board access, measured when asked for
	// (with every turn of every wait made: the skips are off).
	std::unique_ptr<PollMeter> meter_ = PollMeter::fromEnvironment();
	void meter(CoreAccess access, uint64_t where, uint64_t pc)
	{
		meter_->access(access, where, insns_ - blockInsns_ + (pc - block_) / 4 + 1);
	}
	// A system register access by the instruction at the PC.
	void meterSys(bool read, KovSysReg r)
	{
		if (meter_)
			meter(read ? CoreAccess::SysRead : CoreAccess::SysWrite, r, reg(UC_ARM64_REG_PC));
	}
	// An access to a device model's register, not memory, and not the
	// second half of a 64-bit access already made whole.
	void meterBus(unsigned size, bool write, uint64_t va, uint64_t pa)
	{
		if (!meter_ || (wide_.parts != 0 && pa - wide_.addr < 8))
			return;
		for (auto [base, len] : devices_)
			if (pa - base < len) {
				meter(busAccess(size, write), pa, accessPc(va));
				return;
			}
	}
	static CoreAccess busAccess(unsigned size, bool write)
	{
		const unsigned i = size == 1 ? 0 : size == 2 ? 1 : size == 4 ? 2 : 3;
		return static_cast<CoreAccess>(i + (write ? 4 : 0));
	}

public:
	void writeMeter() const
	{
		if (meter_)
			meter_->write();
	}

private:
	// Loops that poll one device register (findPollLoop), by the load's
	// address, decoded once; and for each translation block start, the loop
	// of the block's one memory access (0 not looked at yet, -1 none,
	// else index + 1). A read there of a register that stays steady arms
	// the skip, made at the next block start: the turns that end before
	// the register or the board can change are made at once, the rest of
	// the loop runs for real.
	std::vector<PollLoopCode> devicePolls_;
	std::vector<int32_t> blockPoll_ = std::vector<int32_t>(kOcmSize / 4, 0);
	struct {
		int poll = -1;          // index into devicePolls_, -1: not armed
		uint64_t va = 0, pa = 0, value = 0, steady = 0;
		unsigned bits = 0;
	} armed_;
	int pollOfBlock();
	void armPoll(uint64_t va, uint64_t pa, unsigned bits, uint64_t value);
	__attribute__((noinline, cold)) void skipDevicePoll(uint64_t start);

	uint64_t block_ = 0;                  // the translation block being executed
	uint64_t blockInsns_ = 0;             // and its instructions
	uint64_t insns_ = 0;                  // instructions run
	std::optional<Exception> pending_;
	std::optional<RunStop> stop_;
	std::optional<uint64_t> resume_;      // where the run goes on after a sync
	std::optional<int> mainResult_;       // main returned this; the exit sequence runs
	std::exception_ptr error_;
	std::string lastException_;           // the last one taken, but the lazy FP trap
	uint64_t own_[5] = {};
};

ImageCore::ImageCore(Board &board, const ElfImage &image, ImageStats &stats)
	: board_(board), image_(image), stats_(stats)
{
	if (meter_)
		skipPolls_ = false;
	check(uc_open(UC_ARCH_ARM64, UC_MODE_ARM, &uc_), "open");
	check(uc_ctl_set_cpu_model(uc_, UC_CPU_ARM64_A72), "Cortex-A72 model");
	// The engine's own SCR_EL3 (the board's is the core model's): with RW
	// clear its EL1 counts as AArch32, so that every ERET of the image
	// would be an illegal return, setting PSTATE.IL.
	uc_arm64_cp_reg scr{1, 1, 3, 6, 0, 0};   // CRn 1, CRm 1, op0 3, op1 6, op2 0
	check(uc_reg_read(uc_, UC_ARM64_REG_CP_REG, &scr), "read its SCR_EL3");
	scr.val |= 1ULL << 10;
	check(uc_reg_write(uc_, UC_ARM64_REG_CP_REG, &scr), "set its SCR_EL3.RW");
	ocm_ = ocmBytes(board_);
	devices_ = board_.bus.deviceRanges();
	load();
	resetCore();
	markCode();
	hookAll();
}

void ImageCore::load()
{
	const std::string file = "--image: '" + image_.path() + "': ";
	uint64_t state = kOcmPatternSeed;
	for (uint64_t off = 0; off < kOcmSize; off += 8) {
		const uint64_t v = splitmix64(state);
		std::memcpy(ocm_ + off, &v, 8);
	}
	bool entryInCode = false;
	for (const ElfImage::Segment &s : image_.segments()) {
		// Judged by its size in memory: its zero-initialised part lies in
		// the on-chip memory as much as its bytes do.
		if (s.addr < kOcmBase || s.addr - kOcmBase > kOcmSize || s.memSize > kOcmSize - (s.addr - kOcmBase))
			throw ConfigError(file + "segment at " + hex16(s.addr) + " (" + std::to_string(s.memSize) +
					  " bytes) is not inside the on-chip memory (" + hex(kOcmBase) + ", 256 KiB)");
		// The boot ROM copies the file's bytes; what lies past them holds
		// what the memory held (the start-up clears .bss itself).
		std::memcpy(ocm_ + (s.addr - kOcmBase), s.bytes.data(), s.bytes.size());
		if (s.exec && image_.entry() - s.addr < s.bytes.size())
			entryInCode = true;
	}
	if (!entryInCode)
		throw ConfigError(file + "entry point " + hex16(image_.entry()) +
				  " is not in its code in the on-chip memory (" + hex(kOcmBase) + ", 256 KiB)");
	if (!image_.symbol("_el3_stack_end", stackLo_) || !image_.symbol("__el3_stack", stackHi_) ||
	    !image_.symbol("_heap_start", guardLo_) || !image_.symbol("__el0_stack", guardHi_) || stackLo_ >= stackHi_ ||
	    stackLo_ < kOcmBase || guardHi_ > kOcmBase + kOcmSize)
		throw ConfigError(file + "no EL3 stack in its symbols (_heap_start, _el3_stack_end, __el3_stack, __el0_stack)");
	stats_.stackBase = stackLo_;
	stats_.stackSize = stackHi_ - stackLo_;
	for (uint64_t a = stackLo_; a + 8 <= stackHi_; a += 8)
		std::memcpy(ocm_ + (a - kOcmBase), &kStackPaint, 8);

	// The engine takes some 200 ns for every store to memory it maps as
	// RAM (it checks the page for translated code each time), and a load or
	// store through a callback costs a fraction of that: the on-chip memory
	// from the first page after the code on (data, stack) is reached
	// through callbacks, the code's pages are RAM.
	uint64_t rodata = 0;
	if (!image_.symbol("__rodata_start", rodata) || rodata < kOcmBase || rodata > kOcmBase + kOcmSize)
		throw ConfigError(file + "no __rodata_start in its symbols (the end of its code)");
	dataBase_ = std::min<uint64_t>(kOcmBase + kOcmSize, (rodata + 0xFFF) & ~0xFFFULL);
	if (stackLo_ < dataBase_)
		throw ConfigError(file + "its stack is not above its code");
	check(uc_mem_map_ptr(uc_, kOcmBase, dataBase_ - kOcmBase, UC_PROT_ALL, ocm_), "map the on-chip memory");
	const uint64_t ocmEnd = kOcmBase + kOcmSize;
	// Everything else up to the top of the physical space is the bus: an
	// address no region claims is its bus fault, an external abort here.
	// (The engine unmaps a range page by page: this map is made once.)
	const struct {
		uint64_t base, size;
		bool ocm;
	} windows[] = {{0, kOcmBase, false}, {dataBase_, ocmEnd - dataBase_, true}, {ocmEnd, kAddressSpace - ocmEnd, false}};
	for (const auto &w : windows) {
		if (w.size == 0)
			continue;
		windows_.push_back(std::make_unique<Window>(Window{this, w.base, w.ocm, w.ocm}));
		if (w.ocm)
			check(uc_mmio_map(uc_, w.base, w.size, onOcmRead, windows_.back().get(), onOcmWrite, windows_.back().get()),
			      "map the on-chip memory");
		else
			check(uc_mmio_map(uc_, w.base, w.size, onMmioRead, windows_.back().get(), onMmioWrite, windows_.back().get()),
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
			else if (WaitHint h = decodeWaitHint(w); h != WaitHint::None)
				m = static_cast<uint8_t>(kWfi + static_cast<int>(h) - static_cast<int>(WaitHint::Wfi));
			else if (isFpSimd(w))
				m = kFp;
			else if (haveMain && decodeBl(w, pc, target) && target == mainAddr && pc + 4 < kOcmBase + kOcmSize)
				marks_[(pc + 4 - kOcmBase) / 4] = kMainReturn;
		}
	}
}

void ImageCore::hookAll()
{
	uc_hook h;
	check(uc_hook_add(uc_, &h, UC_HOOK_BLOCK, reinterpret_cast<void *>(onBlock), this, 1, 0), "block hook");
	// Barriers are logged in program order, and the waits and events seen,
	// each by a hook on its own address, which costs nothing anywhere else.
	for (uint64_t off = 0; off < kOcmSize; off += 4)
		if (marks_[off / 4] >= kBarrierDsbSy && marks_[off / 4] <= kEret)
			check(uc_hook_add(uc_, &h, UC_HOOK_CODE, reinterpret_cast<void *>(onMarked), this, kOcmBase + off,
					  kOcmBase + off),
			      "barrier hook");
	check(uc_hook_add(uc_, &h, UC_HOOK_INTR, reinterpret_cast<void *>(onInterrupt), this, 1, 0), "interrupt hook");
	check(uc_hook_add(uc_, &h, UC_HOOK_INSN, reinterpret_cast<void *>(onMrs), this, 1, 0, UC_ARM64_INS_MRS), "MRS hook");
	check(uc_hook_add(uc_, &h, UC_HOOK_INSN, reinterpret_cast<void *>(onMsr), this, 1, 0, UC_ARM64_INS_MSR), "MSR hook");
	check(uc_hook_add(uc_, &h, UC_HOOK_INSN, reinterpret_cast<void *>(onSys), this, 1, 0, UC_ARM64_INS_SYS), "SYS hook");
	check(uc_hook_add(uc_, &h, UC_HOOK_MEM_INVALID, reinterpret_cast<void *>(onInvalid), this, 1, 0), "unmapped hook");
}

// The engine's code protections, its access hooks and the FP trap's hook
// as SCTLR_EL3, CPTR_EL3 and the tables have them now. Translated code is
// dropped, for the hooks are compiled into it.
void ImageCore::sync()
{
	sync_ = false;
	const Core &c = board_.core;
	const uint64_t sctlr = c.peek(KOV_SYSREG_SCTLR_EL3);
	mmuOn_ = (sctlr & kSctlrM) != 0;
	strictAlign_ = (sctlr & kSctlrA) != 0;
	if (!walk())
		return;
	protectCode();
	// The on-chip memory's data and stack take most accesses: reached
	// without a look-up while the tables map them where they are, writable.
	const Translation *t = mmuOn_ ? translationAt(map_, dataBase_) : nullptr;
	const bool direct = !mmuOn_ || (t != nullptr && t->kind == Translation::Valid && t->pa == t->va && !t->readOnly &&
					t->va + t->size >= kOcmBase + kOcmSize);
	for (auto &w : windows_)
		if (w->ocm)
			w->direct = direct;
	hookAccesses();
	const bool trap = (c.peek(KOV_SYSREG_CPTR_EL3) & kCptrTfp) != 0;
	if (trap != fpTrap_) {
		fpTrap_ = trap;
		if (trap)
			check(uc_hook_add(uc_, &fpHook_, UC_HOOK_CODE, reinterpret_cast<void *>(onFpCheck), this, kOcmBase,
					  dataBase_ - 1),
			      "FP trap hook");
		else
			uc_hook_del(uc_, fpHook_);
	}
	// Only the image's code is ever translated. (A flush of the whole
	// translation buffer would have the engine touch all of it.)
	uc_ctl_remove_cache(uc_, kOcmBase, dataBase_);
}

// The image's tables, walked as the core does when its TLBs are empty.
bool ImageCore::walk()
{
	map_.clear();
	lastTranslation_ = nullptr;
	if (!mmuOn_)
		return true;
	std::string why;
	auto read = [this](uint64_t pa, uint64_t &desc) {
		if (pa - kOcmBase < kOcmSize) {
			desc = loadLe<uint64_t>(ocm_ + (pa - kOcmBase));
			return true;
		}
		try {
			desc = loadLe<uint64_t>(board_.bus.ramPointer(pa, 8));
			return true;
		} catch (const RunStop &) {
			return false;   // no memory there: the walk's external abort
		}
	};
	if (!walkTables(readOwn(ImageReg::Ttbr0El3), readOwn(ImageReg::TcrEl3), readOwn(ImageReg::MairEl3), read, map_, why)) {
		end({StopReason::Halted, "core halted: SCTLR_EL3.M set with " + why});
		return false;
	}
	return true;
}

// The code's pages are the engine's RAM, reached without a callback: the
// tables' verdict on each page is its protection there (none where they
// leave it invalid, no execute where it is execute-never), so that an
// access the tables refuse reaches onInvalid.
void ImageCore::protectCode()
{
	for (uint64_t va = kOcmBase; va < dataBase_; va += 0x1000) {
		uint32_t prot = UC_PROT_ALL;
		if (mmuOn_) {
			const Translation *t = translationAt(map_, va);
			if (t == nullptr || t->kind != Translation::Valid) {
				prot = UC_PROT_NONE;
			} else if (t->pa + (va - t->va) != va) {
				end({StopReason::Halted, "core halted: the translation tables map the code at " + hex16(va) + " to " +
								 hex16(t->pa + (va - t->va)) + ", and this core runs its code where it was loaded"});
				return;
			} else {
				prot = UC_PROT_READ | (t->readOnly ? 0 : UC_PROT_WRITE) | (t->xn ? 0 : UC_PROT_EXEC);
			}
		}
		check(uc_mem_protect(uc_, va, 0x1000, prot), "protect the code");
	}
}

bool ImageCore::dataTarget(uint64_t va, bool write, uint64_t &pa)
{
	pa = va;
	if (!mmuOn_)
		return true;
	const Translation *t = lastTranslation_;
	if (t == nullptr || va - t->va >= t->size)
		t = lastTranslation_ = translationAt(map_, va);
	uint32_t fsc;
	std::string what;
	if (tableFault(t, va, false, write, fsc, what)) {
		dataAbort(fsc, va, write, what);
		return false;
	}
	pa = t->pa + (va - t->va);
	return true;
}

bool ImageCore::tableFault(const Translation *t, uint64_t va, bool fetch, bool write, uint32_t &fsc,
			   std::string &what) const
{
	// Called on every translated access: the text only when it faults.
	auto access = [&] { return std::string(fetch ? "fetch from " : write ? "write of " : "read of ") + hex16(va); };
	if (t == nullptr || t->kind != Translation::Valid) {
		const Translation::Kind kind = t != nullptr ? t->kind : Translation::TranslationFault;
		const unsigned level = t != nullptr ? t->level : 0;   // past the input space: level 0
		fsc = faultStatus(kind, level);
		what = faultName(kind, level) + ": " + access();
		return true;
	}
	if ((fetch && t->xn) || (write && t->readOnly)) {
		fsc = permissionFaultStatus(t->level);
		what = "permission fault (level " + std::to_string(t->level) + "): " + access() +
		       (fetch ? ", execute-never" : ", read-only");
		return true;
	}
	return false;
}

// The data accesses onDataAccess must see whole (the engine splits an
// unaligned one before the callbacks): all of them while the MMU is off or
// SCTLR_EL3.A is set; else those to Device memory and the 64-bit ones to a
// device model. The engine looks at every hook on every access: the ranges
// are merged.
void ImageCore::hookAccesses()
{
	for (uc_hook h : accessHooks_)
		uc_hook_del(uc_, h);
	accessHooks_.clear();
	std::vector<std::pair<uint64_t, uint64_t>> ranges;   // [first, last]
	if (!mmuOn_ || strictAlign_) {
		ranges.push_back({1, 0});   // the engine's "everywhere"
	} else {
		// Spans of Device memory that holds device models, and the models,
		// merged across anything but Normal memory (an address the tables
		// leave invalid faults before it reaches a hook): a hook or two,
		// none over the DDR. Device memory nothing answers is checked when
		// its bus fault comes (deviceStop).
		std::vector<std::pair<uint64_t, uint64_t>> spans;
		auto holdsDevice = [this](const Translation &t) {
			for (auto [base, size] : devices_)
				if (base < t.va + t.size && base + size > t.va)
					return true;
			return false;
		};
		for (const Translation &t : map_)
			if (t.kind == Translation::Valid && t.device && holdsDevice(t))
				spans.push_back({t.va, t.va + t.size - 1});
		for (auto [base, size] : devices_)
			spans.push_back({base, base + size - 1});
		std::sort(spans.begin(), spans.end());
		auto normalBetween = [this](uint64_t from, uint64_t to) {
			for (const Translation &t : map_)
				if (t.kind == Translation::Valid && !t.device && t.va <= to && t.va + t.size - 1 >= from)
					return true;
			return false;
		};
		for (auto s : spans) {
			if (!ranges.empty() && (s.first <= ranges.back().second + 1 || !normalBetween(ranges.back().second + 1, s.first - 1)))
				ranges.back().second = std::max(ranges.back().second, s.second);
			else
				ranges.push_back(s);
		}
	}
	for (auto [first, last] : ranges) {
		uc_hook h;
		check(uc_hook_add(uc_, &h, UC_HOOK_MEM_READ | UC_HOOK_MEM_WRITE, reinterpret_cast<void *>(onDataAccess), this,
				  first, last),
		      "access hook");
		accessHooks_.push_back(h);
	}
}

RunOutcome ImageCore::run()
{
	uint64_t pc = image_.entry();
	for (;;) {
		if (sync_)
			sync();
		if (stop_)
			break;
		wide_.parts = 0;
		const uc_err err = uc_emu_start(uc_, pc, kNever, 0, 0);
		if (error_)
			std::rethrow_exception(error_);
		if (stop_)
			break;
		if (pending_) {
			const Exception e = *pending_;
			pending_.reset();
			takeException(e);
		} else if (err != UC_ERR_OK) {
			return {StopReason::Halted,
				std::string("the instruction-set emulator stopped: ") + uc_strerror(err) + " in the block at " + where(block_), 0};
		}
		pc = resume_.value_or(reg(UC_ARM64_REG_PC));
		resume_.reset();
	}
	return {stop_->reason, stop_->message, stop_->reason == StopReason::MainReturned ? mainResult_.value_or(0) : 0};
}

bool ImageCore::codeWord(uint64_t va, uint32_t &word) const
{
	const uint64_t pa = physical(va);
	if (pa - kOcmBase >= dataBase_ - kOcmBase || (pa & 3) != 0)
		return false;
	word = loadLe<uint32_t>(ocm_ + (pa - kOcmBase));
	return true;
}

void ImageCore::takeException(const Exception &e)
{
	Core &c = board_.core;
	const uint64_t vbar = c.peek(KOV_SYSREG_VBAR_EL3);
	const bool abort = e.ec == kEcDataAbort || e.ec == kEcInstructionAbort;
	const char *cls = e.ec == kEcDataAbort		? "data abort"
			  : e.ec == kEcInstructionAbort ? "instruction abort"
			  : e.ec == kEcFpAccess		? "trapped FP/SIMD access"
			  : e.ec == kEcSvc		? "supervisor call"
			  : e.ec == kEcHvc		? "hypervisor call"
			  : e.ec == kEcSmc		? "secure monitor call"
			  : e.ec == kEcBrk		? "breakpoint"
							: "undefined instruction";
	const std::string what = std::string(cls) + " (EC " + hex(e.ec, 2) + ", ELR " + where(e.elr) +
				 (abort ? ", FAR " + hex16(e.far) : "") + "): " + e.what;
	if (vbar < kOcmBase || vbar >= kOcmBase + kOcmSize) {
		end({StopReason::Halted, "core halted: a " + what + ", taken before VBAR_EL3 pointed at the vectors"});
		return;
	}
	stats_.exceptions++;
	if (e.ec == kEcFpAccess)
		stats_.fpTraps++;
	else
		lastException_ = what;
	const uint64_t pstate = reg(UC_ARM64_REG_PSTATE);
	const uint64_t spsr = (pstate & ~kSpsrModeMask) | kModeEl3h;
	c.poke(KOV_SYSREG_ESR_EL3, (uint64_t{e.ec} << 26) | kEsrIl | e.iss);
	c.poke(KOV_SYSREG_ELR_EL3, e.elr);
	c.poke(KOV_SYSREG_SPSR_EL3, spsr);
	if (abort)
		own_[static_cast<int>(ImageReg::FarEl3)] = e.far;
	setReg(UC_ARM64_REG_ELR_EL1, e.elr);
	mirrorSpsr(spsr);
	setReg(UC_ARM64_REG_PSTATE, pstate | kDaifMask);
	setReg(UC_ARM64_REG_PC, vbar + 0x200);
}

// The engine reports an SVC, HVC or SMC with the PC past it, anything else
// at the instruction.
void ImageCore::instructionException(uint32_t intno, uint64_t pc)
{
	const uint64_t at = intno == kIntSvc || intno == kIntHvc || intno == kIntSmc ? pc - 4 : pc;
	uint32_t word = 0;
	if (!codeWord(at, word)) {
		end({StopReason::Halted, "core halted: the emulator raised its exception " + std::to_string(intno) + " at " +
						 where(at) + ", outside the image's code"});
		return;
	}
	const uint64_t scr = board_.core.peek(KOV_SYSREG_SCR_EL3);
	const std::string quoted = "the instruction " + hex(word);
	unsigned imm = 0;
	switch (decodeGenerate(word, imm)) {
	case Generate::Svc:
		takeException({kEcSvc, imm, 0, at + 4, quoted + " (SVC #" + std::to_string(imm) + ") at " + where(at)});
		return;
	case Generate::Smc:
		if ((scr & kScrSmd) == 0) {
			takeException({kEcSmc, imm, 0, at + 4, quoted + " (SMC #" + std::to_string(imm) + ") at " + where(at)});
			return;
		}
		break;
	case Generate::Hvc:
		if ((scr & kScrHce) != 0) {
			takeException({kEcHvc, imm, 0, at + 4, quoted + " (HVC #" + std::to_string(imm) + ") at " + where(at)});
			return;
		}
		break;
	case Generate::Brk:
		takeException({kEcBrk, imm, 0, at, quoted + " (BRK #" + std::to_string(imm) + ")"});
		return;
	case Generate::Hlt:   // halting debug is off: HLT is undefined
	case Generate::None:
		break;
	}
	if (intno != kIntUndefined && decodeGenerate(word, imm) == Generate::None) {
		end({StopReason::Halted, "core halted: the emulator raised its exception " + std::to_string(intno) + " at " +
						 where(at) + " (" + quoted + "), which this core does not model"});
		return;
	}
	std::string what = quoted;
	SysInstruction ins;
	if (decodeSystem(word, ins))
		what += " (" + sysName(ins) + ")";
	takeException({kEcUnknown, 0, 0, at, what});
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
		meterSys(ins.read, t.reg);
		if (ins.read) {
			const uint64_t v = c.read(t.reg);
			if (rt >= 0)
				setReg(rt, v);
			return true;
		}
		if (t.reg == KOV_SYSREG_SCTLR_EL3 && ((c.peek(t.reg) ^ value) & (kSctlrM | kSctlrA)) != 0)
			sync_ = true;
		if (t.reg == KOV_SYSREG_CPTR_EL3 && ((value & kCptrTfp) != 0) != fpTrap_)
			sync_ = true;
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
		// The TLBs hold nothing across an invalidation: the tables are
		// walked again.
		if (t.op == KOV_CACHEOP_TLBI_ALLE3 && mmuOn_)
			sync_ = true;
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
	if (s->board_.clock.takeInstructions(size / 4))
		s->tick();
	const uint64_t off = addr - kOcmBase;
	if (off < kOcmSize && s->marks_[off / 4] != kPlain && s->marks_[off / 4] <= kMainReturn)
		s->marked(addr, static_cast<Mark>(s->marks_[off / 4]));
	if (s->armed_.poll >= 0)
		s->skipDevicePoll(addr);
}

void ImageCore::tick()
{
	try {
		board_.clock.spendInstructionTicks();
	} catch (const RunStop &stop) {
		end(stop);
	} catch (...) {
		keepError();
	}
}

void ImageCore::marked(uint64_t addr, Mark m)
{
	if (m == kMainReturn) {
		// The exit sequence runs on to its final self-branch.
		mainResult_ = static_cast<int>(static_cast<int32_t>(reg(UC_ARM64_REG_X0)));
	} else if (mainResult_) {
		end({StopReason::MainReturned, "main returned " + std::to_string(*mainResult_)});
	} else {
		end({StopReason::Halted, "core halted in " + image_.functionAt(addr) +
						 (lastException_.empty() ? "" : " after taking a " + lastException_)});
	}
}

void ImageCore::onMarked(uc_engine *, uint64_t addr, uint32_t, void *self)
{
	auto *s = static_cast<ImageCore *>(self);
	if (s->over())
		return;
	const Mark m = s->markAt(addr);
	if (m >= kWfi) {
		s->waitHint(addr, m);
		return;
	}
	try {
		s->board_.core.barrier(static_cast<KovBarrier>(m - kBarrierDsbSy));
	} catch (const RunStop &stop) {
		s->end(stop);
	} catch (...) {
		s->keepError();
	}
}

// Whether an interrupt could ever end a wait: one enabled at the
// interrupt controller for this core (the core model takes none, but the
// wait would end).
bool ImageCore::canWake() const
{
	auto *part = board_.part<GicPart>();
	if (part == nullptr)
		return false;
	Gicv3 &gic = part->gic();
	const int frame = gic.coreFrame();
	if (frame >= 0 && gic.privateEnabled(static_cast<unsigned>(frame)) != 0)
		return true;
	for (unsigned id = 32; id < Gicv3::kIds; id++)
		if (gic.spiEnabled(id))
			return true;
	return false;
}

void ImageCore::waitHint(uint64_t addr, Mark m)
{
	switch (m) {
	case kSev: case kSevl: case kEret:
		event_ = true;
		return;
	case kWfe:
		if (event_) {
			event_ = false;   // the wait ends at once and uses the event up
			return;
		}
		[[fallthrough]];
	default:
		if (!canWake())
			end({StopReason::Halted, std::string("core parked: ") + (m == kWfe ? "wfe" : "wfi") + " at " + where(addr) +
							 ", and no interrupt is enabled" + (m == kWfe ? " and no event can come" : "") +
							 " that could wake it"});
	}
}

// While CPTR_EL3.TFP is set: the first FP/SIMD instruction is not run but
// trapped, at itself, into the vectors' lazy save.
void ImageCore::onFpCheck(uc_engine *, uint64_t addr, uint32_t, void *self)
{
	auto *s = static_cast<ImageCore *>(self);
	if (s->over() || s->markAt(addr) != kFp || !s->fpTrap_)
		return;
	s->takeException({kEcFpAccess, kIssFpTrap, 0, addr, "CPTR_EL3.TFP set"});
}

// The instruction of the current block that made the access at addr: the
// first load or store whose address, from the registers as they are now,
// covers it (the block's earlier accesses went through, so one to the
// same address would have faulted already). The engine knows only the
// block; the board names the instruction.
bool ImageCore::findAccess(uint64_t addr, uint64_t &pc, MemAccess &m, uint64_t &ea)
{
	for (uint64_t i = 0; i < blockInsns_; i++) {
		pc = block_ + 4 * i;
		uint32_t word;
		if (!codeWord(pc, word))
			break;
		if (!decodeMemAccess(word, m))
			continue;
		ea = m.rn == 31 ? reg(UC_ARM64_REG_SP) : reg(xreg(m.rn));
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
		// The engine hands on an unaligned access as the aligned pieces
		// that cover it: the access is the one that overlaps addr's piece.
		if (ea < addr + 8 && addr < ea + m.bytes)
			return true;
	}
	pc = block_;
	return false;
}

uint64_t ImageCore::accessPc(uint64_t addr)
{
	uint64_t pc, ea;
	MemAccess m;
	findAccess(addr, pc, m, ea);
	return pc;
}

// A loop decoded from the code words at first.. once, cached by pc.
template <typename Loop, unsigned N, typename Decode>
const Loop &ImageCore::decodedAt(std::vector<std::pair<uint64_t, Loop>> &cache, uint64_t pc, uint64_t first,
				 Decode decode)
{
	for (const auto &[at, loop] : cache)
		if (at == pc)
			return loop;
	Loop l;
	uint32_t words[N];
	bool code = true;
	for (unsigned i = 0; i < N; i++)
		code = code && codeWord(first + 4 * i, words[i]);
	l.ok = code && decode(words, l);
	cache.push_back({pc, l});
	return cache.back().second;
}

const ImageCore::PollLoop &ImageCore::pollLoopAt(uint64_t pc)
{
	return decodedAt<PollLoop, kCountedPollInsns>(pollLoops_, pc, pc - 8, [](const uint32_t(&w)[kCountedPollInsns], PollLoop &l) {
		return decodeCountedPoll(w, l.poll);
	});
}

// The MRS of a poll loop has just read the status: the turns that would
// read the same value (before the status can change, an event or the limit
// falls due, or the count runs out) are made at once. Each costs the read's
// board time and the loop's instructions, and counts as a status read; the
// counter steps down by them; the rest of the loop runs for real.
void ImageCore::skipPoll(uint64_t pc, const SysInstruction &ins)
{
	const PollLoop &loop = pollLoopAt(pc);
	const CountedPoll &l = loop.poll;
	if (!loop.ok || ins.rt != l.rt)
		return;
	const uint64_t value = reg(xreg(l.rt));
	if ((((value >> l.bit) & 1U) != 0) != l.whileSet)
		return;   // the loop ends here
	Clock &clock = board_.clock;
	const uint64_t steady = std::min(board_.dcc.statusSteadyUntil(), clock.quietUntil());
	uint64_t count = reg(xreg(l.counter));
	if (l.bits == 32)
		count &= 0xFFFFFFFFULL;
	if (steady <= clock.now() + 1 || count < 2)
		return;
	// Turns of (read, instructions) that end before steady.
	const uint64_t span = steady - clock.now() - 1;
	const uint64_t perTurn = Clock::kSysRegTicks * kInstructionsPerTick + kCountedPollInsns;   // in 1/24 ticks
	uint64_t turns = std::min<uint64_t>(count - 1, span * kInstructionsPerTick / perTurn);
	while (turns > 0 &&
	       turns * Clock::kSysRegTicks + (clock.instructionRest() + turns * kCountedPollInsns) / kInstructionsPerTick > span)
		turns--;
	if (turns == 0)
		return;
	setReg(xreg(l.counter), count - turns);
	board_.dcc.countStatusReads(turns);
	stats_.pollTurnsSkipped += turns;
	insns_ += turns * kCountedPollInsns;
	const bool whole = clock.takeInstructions(turns * kCountedPollInsns);
	clock.spend(turns * Clock::kSysRegTicks);
	if (whole)
		tick();
}

bool ImageCore::trappedSystem(uint64_t pc, SysInstruction &ins)
{
	const uint64_t off = physical(pc) - kOcmBase;
	uint32_t word;
	if (off >= kOcmSize)
		return codeWord(pc, word) && decodeSystem(word, ins);
	int32_t &entry = trapIndex_[off / 4];
	if (entry == 0) {
		entry = -1;
		if (codeWord(pc, word) && decodeSystem(word, ins)) {
			traps_.push_back(ins);
			entry = static_cast<int32_t>(traps_.size());
		}
	}
	if (entry < 0)
		return false;
	ins = traps_[static_cast<size_t>(entry) - 1];
	return true;
}

const ImageCore::DelayLoop &ImageCore::delayLoopAt(uint64_t pc)
{
	return decodedAt<DelayLoop, kDeadlineLoopInsns>(delayLoops_, pc, pc, [](const uint32_t(&w)[kDeadlineLoopInsns], DelayLoop &l) {
		return decodeDeadlineLoop(w, l.loop);
	});
}

// The MRS of a delay's counter loop has read the counter: while the
// deadline is above the value, the loop's next turns are made here, each
// its three instructions' time and a counter read as the core model makes
// it, and the MRS returns the last value read. Only turns that end before
// the clock's next event or limit are made here, so that anything falling
// due (a model's event, the limit, a signal) does so on a turn the engine
// runs; the compare and the branch then run on, for real.
uint64_t ImageCore::runDelay(uint64_t pc, uc_arm64_reg rt, uint64_t value)
{
	const DelayLoop &l = delayLoopAt(pc);
	if (!l.ok || xreg(l.loop.value) != rt)
		return value;
	const uint64_t deadline = reg(xreg(l.loop.deadline));
	Clock &clock = board_.clock;
	while (deadline > value) {
		const uint64_t insnTicks = (clock.instructionRest() + kDeadlineLoopInsns) / kInstructionsPerTick;
		if (clock.now() + insnTicks + clock.nextPollStep() >= clock.quietUntil())
			break;
		insns_ += kDeadlineLoopInsns;
		if (clock.takeInstructions(kDeadlineLoopInsns))
			tick();
		value = board_.core.read(KOV_SYSREG_CNTPCT_EL0);
		stats_.pollTurnsSkipped++;
	}
	return value;
}

int ImageCore::pollOfBlock()
{
	const uint64_t off = block_ - kOcmBase;
	if (off >= kOcmSize)
		return -1;
	int32_t &entry = blockPoll_[off / 4];
	if (entry != 0)
		return entry < 0 ? -1 : entry - 1;
	// The block's last access: a block is straight-line code, so an access
	// after the load would be on the loop's path (which then is none), and
	// one before it arms nothing the load's own read does not arm again.
	entry = -1;
	uint64_t loadPc = 0;
	for (uint64_t i = 0; i < blockInsns_; i++) {
		uint32_t word;
		MemAccess m;
		if (codeWord(block_ + 4 * i, word) && decodeMemAccess(word, m))
			loadPc = block_ + 4 * i;
	}
	if (loadPc == 0)
		return -1;
	size_t i = 0;
	while (i < devicePolls_.size() && devicePolls_[i].loadPc != loadPc)
		i++;
	if (i == devicePolls_.size())
		devicePolls_.push_back(findPollLoop(loadPc, [this](uint64_t pc, uint32_t &w) { return codeWord(pc, w); }));
	if (devicePolls_[i].ok)
		entry = static_cast<int32_t>(i) + 1;
	return entry < 0 ? -1 : entry - 1;
}

// A device read by the load of a poll loop's block: while the register
// and the board stay as they are, the loop's next turns are skipped at the
// next block start.
void ImageCore::armPoll(uint64_t va, uint64_t pa, unsigned bits, uint64_t value)
{
	armed_.poll = -1;
	if (!skipPolls_)
		return;
	const int poll = pollOfBlock();
	if (poll < 0)
		return;
	armed_.poll = poll;
	armed_.va = va;
	armed_.pa = pa;
	armed_.value = value;
	armed_.steady = board_.bus.steadyUntil(pa, bits);
	armed_.bits = bits;
}

// The block at start is on the armed loop's path: the turns from start back
// to it that end before the steady bound are made here, each a read of the
// same value, its board time and its instructions, as the core would have
// made them (runPollTurns); the turn that would leave the loop, and the
// rest, run on the engine.
void ImageCore::skipDevicePoll(uint64_t start)
{
	const int poll = armed_.poll;
	armed_.poll = -1;
	// The register, and everything else of the board, stay as they are up
	// to the first tick the model or the clock names.
	Clock &clock = board_.clock;
	const uint64_t steady = std::min(armed_.steady, clock.quietUntil());
	const PollLoopCode &code = devicePolls_[static_cast<size_t>(poll)];
	if (steady <= clock.now() + 1)
		return;
	int ids[31];
	uint64_t before[31];
	void *ptrs[31];
	for (int i = 0; i < 31; i++) {
		ids[i] = xreg(static_cast<unsigned>(i));
		before[i] = 0;
		ptrs[i] = &before[i];
	}
	uc_reg_read_batch(uc_, ids, ptrs, 31);
	LoopRegs r;
	std::memcpy(r.x, before, sizeof before);
	const uint32_t nzcv = static_cast<uint32_t>(reg(UC_ARM64_REG_NZCV));
	r.nzcv = nzcv;
	// A turn at most every 10 ticks: a board millisecond or so of them at
	// a time keeps the work of one skip small.
	const PollBudget budget{steady - clock.now() - 1, Clock::kBusAccessTicks, clock.instructionRest(), kInstructionsPerTick, 1U << 20};
	const PollTurns t = runPollTurns(code, start, armed_.va, armed_.bits / 8, armed_.value, budget, r);
	if (t.turns == 0)
		return;
	for (unsigned i = 0; i < 31; i++)
		if (r.x[i] != before[i])
			setReg(xreg(i), r.x[i]);
	if (r.nzcv != nzcv) {
		uint64_t v = r.nzcv;
		setReg(UC_ARM64_REG_NZCV, v);
	}
	board_.bus.countSteadyReads(armed_.pa, armed_.bits, t.turns);
	stats_.deviceAccesses += t.turns;
	stats_.pollTurnsSkipped += t.turns;
	insns_ += t.insns;
	const bool whole = clock.takeInstructions(t.insns);
	clock.spend(t.turns * Clock::kBusAccessTicks);
	if (whole)
		tick();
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
	try {
		SysInstruction ins;
		if (intno == kIntUndefined && s->trappedSystem(pc, ins) && s->systemInstruction(ins)) {
			if (ins.read && s->skipPolls_ && sysTarget(ins.enc, true).reg == KOV_SYSREG_MDCCSR_EL0)
				s->skipPoll(pc, ins);
			// A change of the translation regime or of the FP trap takes
			// effect from the next instruction on: the engine stops first.
			// (Writing the PC here would cancel the stop.)
			if (s->sync_) {
				s->resume_ = pc + 4;
				uc_emu_stop(uc);
			} else {
				s->setReg(UC_ARM64_REG_PC, pc + 4);
			}
			return;
		}
		s->instructionException(intno, pc);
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
		s->meterSys(true, t.reg);
		uint64_t v = s->board_.core.read(t.reg);
		if (t.reg == KOV_SYSREG_CNTPCT_EL0 && s->skipPolls_)
			v = s->runDelay(s->reg(UC_ARM64_REG_PC), reg, v);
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
		s->meterSys(false, t.reg);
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

uint64_t ImageCore::mmioRead(uint64_t va, uint64_t pa, unsigned size)
{
	if (wide_.parts != 0 && pa - wide_.addr < 8) {
		wide_.parts--;
		const uint64_t v = wide_.value >> ((pa - wide_.addr) * 8);
		return size == 8 ? v : v & ((1ULL << (size * 8)) - 1);
	}
	stats_.deviceAccesses++;
	uint64_t v;
	switch (size) {
	case 1: v = board_.bus.read8(pa); break;
	case 2: v = board_.bus.read16(pa); break;
	case 4: v = board_.bus.read32(pa); break;
	default: v = board_.bus.read64(pa); break;
	}
	armPoll(va, pa, size * 8, v);
	return v;
}

void ImageCore::mmioWrite(uint64_t pa, unsigned size, uint64_t value)
{
	if (wide_.parts != 0 && pa - wide_.addr < 8) {
		wide_.parts--;
		return;
	}
	stats_.deviceAccesses++;
	switch (size) {
	case 1: board_.bus.write8(pa, static_cast<uint8_t>(value)); break;
	case 2: board_.bus.write16(pa, static_cast<uint16_t>(value)); break;
	case 4: board_.bus.write32(pa, static_cast<uint32_t>(value)); break;
	default: board_.bus.write64(pa, value); break;
	}
}

uint64_t ImageCore::onMmioRead(uc_engine *, uint64_t offset, unsigned size, void *window)
{
	auto *w = static_cast<Window *>(window);
	ImageCore *s = w->core;
	const uint64_t va = w->base + offset;
	uint64_t pa;
	if (s->over() || !s->dataTarget(va, false, pa))
		return 0;
	s->meterBus(size, false, va, pa);
	try {
		return pa - kOcmBase < kOcmSize ? s->ocmRead(pa, size) : s->mmioRead(va, pa, size);
	} catch (const RunStop &stop) {
		s->deviceStop(stop, va, false);
	} catch (...) {
		s->keepError();
	}
	return 0;
}

void ImageCore::onMmioWrite(uc_engine *, uint64_t offset, unsigned size, uint64_t value, void *window)
{
	auto *w = static_cast<Window *>(window);
	ImageCore *s = w->core;
	const uint64_t va = w->base + offset;
	uint64_t pa;
	if (s->over() || !s->dataTarget(va, true, pa))
		return;
	s->meterBus(size, true, va, pa);
	try {
		if (pa - kOcmBase < kOcmSize)
			s->ocmWrite(pa, size, value);
		else
			s->mmioWrite(pa, size, value);
	} catch (const RunStop &stop) {
		s->deviceStop(stop, va, true);
	} catch (...) {
		s->keepError();
	}
}

uint64_t ImageCore::onOcmRead(uc_engine *uc, uint64_t offset, unsigned size, void *window)
{
	auto *w = static_cast<Window *>(window);
	if (!w->direct)
		return onMmioRead(uc, offset, size, window);
	return w->core->over() ? 0 : w->core->ocmRead(w->base + offset, size);
}

void ImageCore::onOcmWrite(uc_engine *uc, uint64_t offset, unsigned size, uint64_t value, void *window)
{
	auto *w = static_cast<Window *>(window);
	if (!w->direct)
		onMmioWrite(uc, offset, size, value, window);
	else if (!w->core->over())
		w->core->ocmWrite(w->base + offset, size, value);
}

void ImageCore::wideAccess(uint64_t va, uint64_t pa, bool write, uint64_t value)
{
	// The engine hands a device at most 32 bits at a time: a 64-bit access
	// is made here as the one access the core makes, and its two halves
	// reach the bus no more.
	meterBus(8, write, va, pa);
	wide_ = {pa, 0, 2};
	stats_.deviceAccesses++;
	try {
		if (write) {
			board_.bus.write64(pa, value);
		} else {
			wide_.value = board_.bus.read64(pa);
			armPoll(va, pa, 64, wide_.value);
		}
	} catch (const RunStop &stop) {
		wide_.parts = 0;
		deviceStop(stop, va, write);
	} catch (...) {
		keepError();
	}
}

// A data access as the core makes it, before the engine splits it: the
// alignment rule of its memory (Device memory takes only naturally aligned
// accesses, Normal memory any unless SCTLR_EL3.A is set), and a 64-bit
// access to a device model made whole.
void ImageCore::onDataAccess(uc_engine *, uc_mem_type type, uint64_t addr, int size, int64_t value, void *self)
{
	auto *s = static_cast<ImageCore *>(self);
	const bool aligned = size > 0 && (addr & static_cast<uint64_t>(size - 1)) == 0;
	// Most accesses are aligned words: done before any look-up.
	if ((aligned && size != 8) || size <= 0 || s->over())
		return;
	const bool write = type == UC_MEM_WRITE;
	if (aligned) {
		const uint64_t pa = s->physical(addr);
		if (s->isDevice(pa))
			s->wideAccess(addr, pa, write, static_cast<uint64_t>(value));
		return;
	}
	if (!s->deviceMemory(addr) && !s->strictAlign_)
		return;
	s->alignmentFault(addr, static_cast<unsigned>(size) * 8, write);
}

void ImageCore::alignmentFault(uint64_t va, unsigned bits, bool write)
{
	const bool device = deviceMemory(va);
	dataAbort(kFscAlignment, va, write,
		  "alignment fault: " + std::to_string(bits) + "-bit " + (write ? "write" : "read") + " of " + hex16(va) +
			  (device ? std::string(", device memory") + (mmuOn_ ? "" : " (the MMU is off)") : ", SCTLR_EL3.A set"));
}

// Nothing of the image lives below the stack (the heap is never used) or
// above it (the stacks of the lower levels, where no code runs): an access
// there is the stack run out, which on the board corrupts memory silently.
void ImageCore::stackGuard(uint64_t pa, bool write)
{
	const bool below = pa < stackLo_;
	const uint64_t sp = reg(UC_ARM64_REG_SP);
	const uint64_t pc = accessPc(pa);
	end({StopReason::StackOverflow,
	     std::string(below ? "stack overflow" : "stack underflow") + " in " + image_.functionAt(pc) + " at " +
		     hex16(pc) + ": " + (write ? "write" : "read") + " of " + hex16(pa) + " with SP " + hex16(sp) + ", " +
		     (below ? "below" : "above") + " the EL3 stack (" + hex(stackLo_) + " to " + hex(stackHi_) + ")"});
}

uint64_t ImageCore::ocmRead(uint64_t pa, unsigned size)
{
	if (pa - guardLo_ < guardHi_ - guardLo_ && (pa < stackLo_ || pa >= stackHi_))
		stackGuard(pa, false);
	const uint8_t *p = ocm_ + (pa - kOcmBase);
	switch (size) {
	case 1: return *p;
	case 2: return loadLe<uint16_t>(p);
	case 4: return loadLe<uint32_t>(p);
	default: return loadLe<uint64_t>(p);
	}
}

void ImageCore::ocmWrite(uint64_t pa, unsigned size, uint64_t value)
{
	if (pa - guardLo_ < guardHi_ - guardLo_ && (pa < stackLo_ || pa >= stackHi_))
		stackGuard(pa, true);
	uint8_t *p = ocm_ + (pa - kOcmBase);
	switch (size) {
	case 1: *p = static_cast<uint8_t>(value); break;
	case 2: storeLe(p, static_cast<uint16_t>(value)); break;
	case 4: storeLe(p, static_cast<uint32_t>(value)); break;
	default: storeLe(p, value); break;
	}
}

bool ImageCore::onInvalid(uc_engine *, uc_mem_type type, uint64_t addr, int, int64_t, void *self)
{
	static_cast<ImageCore *>(self)->invalidAccess(type, addr);
	return false;
}

// An access the engine found nothing at, or nothing it may do there: the
// fault the tables give it, a permission fault, or the external abort of an
// address outside the physical space.
void ImageCore::invalidAccess(uc_mem_type type, uint64_t va)
{
	if (over())
		return;
	const bool fetch = type == UC_MEM_FETCH_UNMAPPED || type == UC_MEM_FETCH_PROT;
	const bool write = type == UC_MEM_WRITE_UNMAPPED || type == UC_MEM_WRITE_PROT;
	const char *access = fetch ? "fetch from " : write ? "write of " : "read of ";
	const uint64_t pa = physical(va);
	uint32_t fsc = kFscExternal;
	std::string what;
	if (!mmuOn_ || !tableFault(translationAt(map_, va), va, fetch, write, fsc, what)) {
		if (fetch && pa < kAddressSpace && board_.bus.deviceAt(pa) != nullptr) {
			// Executable memory the engine runs no code from: a device, the
			// DDR or the on-chip memory past the image's code.
			end({StopReason::Halted, "core halted: instruction fetch from " + hex16(va) +
							 ", where this core runs no code (only the image's code in the on-chip memory)"});
			return;
		}
		what = std::string(fetch ? "external abort on the " : "synchronous external abort: ") + access + hex16(va) +
		       (pa < kAddressSpace ? ": no device" : ", outside the physical address space");
	}
	if (fetch)
		abortAccess({kEcInstructionAbort, fsc, va, va, what});
	else
		dataAbort(fsc, va, write, what);
}

} // namespace

RunOutcome runImage(const ElfImage &image, ImageStats &stats)
{
	Board &board = Board::current();
	ImageCore core(board, image, stats);
	RunOutcome out = core.run();
	core.writeMeter();
	stats.instructions = core.instructions();
	stats.dccStatusReads = board.dcc.statusReads();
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
			       std::to_string(stats.exceptions) + " exceptions taken (" + std::to_string(stats.fpTraps) +
			       " of them the lazy FP trap)");
	report.json.emplace_back(
		"image", "{\"path\": " + jsonString(image.path()) + ", \"instructions\": " + std::to_string(stats.instructions) +
				 ", \"bus_accesses\": " + std::to_string(stats.deviceAccesses) +
				 ", \"stack_bytes\": " + std::to_string(stats.stackSize) +
				 ", \"deepest_stack_bytes\": " + std::to_string(stats.deepestStack) +
				 ", \"exceptions\": " + std::to_string(stats.exceptions) +
				 ", \"fp_traps\": " + std::to_string(stats.fpTraps) +
				 ", \"dcc_status_reads\": " + std::to_string(stats.dccStatusReads) +
				 (std::getenv("BOARDTEST_IMAGE_POLL_STATS") != nullptr
					  ? ", \"poll_turns_skipped\": " + std::to_string(stats.pollTurnsSkipped)
					  : std::string()) +
				 "}");
}

} // namespace sim
