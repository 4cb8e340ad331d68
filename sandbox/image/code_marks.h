// What the hooks do at each instruction of the image's code, found once
// from its words: where the core parks (a branch to itself), where main
// returns to, the barriers, waits and events, the FP/SIMD instructions
// (for the lazy FP trap), the accesses whose alignment the core checks
// whatever the memory (acquire/release and exclusives), and where the
// accesses through SP lie (for SCTLR_EL3.SA).
#pragma once

#include <cstdint>
#include <vector>

#include "core/board.h"
#include "image/elf_image.h"

namespace sim {

// Those up to kMainReturnHalt start translation blocks and are found by the
// block hook; the others by a code hook on their own addresses (barriers,
// waits, ordered accesses) or by the FP trap's hook while CPTR_EL3.TFP is
// set.
enum Mark : uint8_t {
	kPlain = 0, kHalt, kMainReturn, kMainReturnHalt,
	kBarrierDsbSy, kBarrierDsbIsh, kBarrierIsb, kBarrierDmbIsh,
	kWfi, kWfe, kSev, kSevl, kEret,
	kOrdered,
	kFp,
};

class CodeMarks {
public:
	CodeMarks(const ElfImage &image);

	Mark at(uint64_t va) const
	{
		const uint64_t off = va - Board::kOcmBase;
		return off < Board::kOcmSize ? static_cast<Mark>(marks_[off / 4] & kMarkMask) : kPlain;
	}
	// What the block hook needs of the block starting at va, from its one
	// word's marks: the mark, whether the block may reach memory through
	// SP (an access with SP as its base before the next branch: a block
	// ends at a branch, if not sooner), and whether SP may move off its
	// 16-byte alignment before that access (movesSpOffAlignment; if not,
	// SP as the block starts tells).
	struct BlockStart {
		Mark mark;
		bool spAccess, spMoves;
	};
	BlockStart blockAt(uint64_t va) const
	{
		const uint64_t off = va - Board::kOcmBase;
		const uint8_t m = off < Board::kOcmSize ? marks_[off / 4] : 0;
		return {static_cast<Mark>(m & kMarkMask), (m & kSpAccess) != 0, (m & kSpMoves) != 0};
	}
	// Marks found by the block hook.
	static bool startsBlock(Mark m) { return m != kPlain && m <= kMainReturnHalt; }
	// Marks with a code hook of their own.
	static bool hooked(Mark m) { return m >= kBarrierDsbSy && m <= kOrdered; }

private:
	static constexpr uint8_t kSpAccess = 0x80, kSpMoves = 0x40;
	static constexpr uint8_t kMarkMask = 0x3F;
	std::vector<uint8_t> marks_;   // one Mark per word of the on-chip memory, kSpAccess, kSpMoves
};

} // namespace sim
