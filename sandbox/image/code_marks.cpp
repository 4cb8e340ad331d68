/*
 * Fills one byte for each code word of the image, so that later lookups need no decoding. A
 * forward pass classifies the words and, at a call of main, marks the word after it; a backward
 * pass then ORs in the SP bits, which depend on what follows up to the next branch. The forward
 * pass has to come first, as it assigns whole bytes.
 */
#include "image/code_marks.h"

#include <cstring>

#include "image/a64_system.h"

namespace sim {

CodeMarks::CodeMarks(const ElfImage &image) : marks_(Board::kOcmSize / 4, kPlain)
{
	uint64_t mainAddr = 0;
	const bool haveMain = image.symbol("main", mainAddr);
	for (const ElfImage::Segment &s : image.segments()) {
		if (!s.exec)
			continue;
		for (uint64_t off = 0; off + 4 <= s.bytes.size(); off += 4) {
			uint32_t w;
			std::memcpy(&w, s.bytes.data() + off, 4);
			const uint64_t pc = s.addr + off;
			uint8_t &m = marks_[(pc - Board::kOcmBase) / 4];
			KovBarrier b;
			uint64_t target;
			MemAccess a;
			if (isBranchToSelf(w))
				m = m == kMainReturn ? kMainReturnHalt : kHalt;
			else if (decodeBarrier(w, b))
				m = static_cast<uint8_t>(kBarrierDsbSy + b);
			else if (WaitHint h = decodeWaitHint(w); h != WaitHint::None)
				m = static_cast<uint8_t>(kWfi + static_cast<int>(h) - static_cast<int>(WaitHint::Wfi));
			else if (isFpSimd(w))
				m = kFp;
			else if (decodeMemAccess(w, a) && a.alwaysAligned)
				m = kOrdered;
			else if (haveMain && decodeBl(w, pc, target) && target == mainAddr && pc + 4 < Board::kOcmBase + Board::kOcmSize)
				marks_[(pc + 4 - Board::kOcmBase) / 4] = kMainReturn;
		}
		// From the segment's end back: an access through SP here, or one
		// further on before a branch; and an instruction that may move SP
		// off its alignment before it.
		bool spAhead = false, movesAhead = false;
		for (uint64_t off = s.bytes.size() & ~3ULL; off >= 4; off -= 4) {
			uint32_t w;
			std::memcpy(&w, s.bytes.data() + off - 4, 4);
			MemAccess a;
			if (isBranch(w))
				spAhead = movesAhead = false;
			if (decodeMemAccess(w, a) && a.rn == 31)
				spAhead = true;
			// With sub sp, sp, #8 followed by ldr x0, [sp], the ldr gets kSpAccess alone and the
			// sub gets both bits.
			if (spAhead && movesSpOffAlignment(w))
				movesAhead = true;
			uint8_t &m = marks_[(s.addr + off - 4 - Board::kOcmBase) / 4];
			m |= (spAhead ? kSpAccess : 0) | (movesAhead ? kSpMoves : 0);
		}
	}
}

} // namespace sim
