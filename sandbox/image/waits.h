// Where the image's core only waits, and how the board skips ahead there
// exactly, counting every skipped read, instruction and tick as if each
// turn had run:
//  - wfi and wfe: the core sleeps until the GIC's CPU interface signals it
//    an interrupt (or, for wfe, an event from sev, sevl or an exception
//    return is set). Nothing of the board makes an interrupt pending but
//    the core itself, so a wait that finds none never ends: the run stops
//    as a parked core.
//  - The debug channel's counted status poll, while the status cannot
//    change (decodeCountedPoll).
//  - A delay's counter loop (decodeDeadlineLoop).
//  - A loop polling one device register that stays steady (findPollLoop):
//    armed by the read, skipped at the next block start.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "core/board.h"
#include "image/code_marks.h"
#include "image/image_core.h"
#include "image/poll_loop.h"
#include "image/run_state.h"

namespace sim {

class Memory;

class Waits {
public:
	Waits(Board &board, RunState &run, ImageStats &stats, Memory &memory)
		: board_(board), run_(run), stats_(stats), memory_(memory)
	{
	}

	// A wait or event hint (kWfi to kEret) at addr.
	void hint(uint64_t addr, Mark m);

	// The MRS of a counted poll of MDCCSR_EL0 at pc has just read it.
	void skipPoll(uint64_t pc, const SysInstruction &ins);
	// The MRS of a delay's counter loop at pc has read value into rt: the
	// value its last turn made here reads.
	uint64_t runDelay(uint64_t pc, uc_arm64_reg rt, uint64_t value);

	// A device read by the load of a poll loop's block.
	void armPoll(uint64_t va, uint64_t pa, unsigned bits, uint64_t value)
	{
		armed_.poll = -1;
		// A block already known to hold no poll loop (the DRAM test's, for
		// one) arms nothing: decided here, without a call.
		const uint64_t off = run_.block - Board::kOcmBase;
		if (run_.skipWaits && !(off < Board::kOcmSize && blockPoll_[off / 4] < 0))
			arm(va, pa, bits, value);
	}
	bool armed() const { return armed_.poll >= 0; }
	// The block at start follows an armed read.
	__attribute__((noinline, cold)) void skipDevicePoll(uint64_t start);

private:
	void arm(uint64_t va, uint64_t pa, unsigned bits, uint64_t value);
	bool canWake() const;
	int pollOfBlock();
	// A loop decoded from the code words at first.. once, cached by pc.
	template <typename Loop, unsigned N, typename Decode>
	const Loop &decodedAt(std::vector<std::pair<uint64_t, Loop>> &cache, uint64_t pc, uint64_t first, Decode decode);

	Board &board_;
	RunState &run_;
	ImageStats &stats_;
	Memory &memory_;
	bool event_ = false;   // the event register WFE waits on

	struct PollLoop {
		bool ok = false;
		CountedPoll poll{};
	};
	std::vector<std::pair<uint64_t, PollLoop>> pollLoops_;   // by the MRS's address
	struct DelayLoop {
		bool ok = false;
		DeadlineLoop loop{};
	};
	std::vector<std::pair<uint64_t, DelayLoop>> delayLoops_;   // by the MRS's address

	// Loops that poll one device register, by the load's address, decoded
	// once; and for each translation block start, the loop of the block's
	// one memory access (0 not looked at yet, -1 none, else index + 1).
	std::vector<PollLoopCode> devicePolls_;
	std::vector<int32_t> blockPoll_ = std::vector<int32_t>(Board::kOcmSize / 4, 0);
	struct {
		int poll = -1;          // index into devicePolls_, -1: not armed
		uint64_t va = 0, pa = 0, value = 0, steady = 0;
		unsigned bits = 0;
	} armed_;
};

} // namespace sim
