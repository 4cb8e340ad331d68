#include "image/image_load.h"

#include <algorithm>
#include <cstring>

#include "core/bus.h"
#include "image/engine.h"

namespace sim {

namespace {

constexpr uint64_t kOcmBase = Board::kOcmBase;
constexpr uint64_t kOcmSize = Board::kOcmSize;
// Bytes the stack holds before the firmware runs, to find its deepest use.
constexpr uint64_t kStackPaint = 0x5AC3A55AC35A3CA5ULL;
// What the on-chip memory holds where the image loads nothing: what a
// board leaves there is not zeros, so a fixed pseudo-random stream
// (splitmix64 from this seed) that is the same in every run.
constexpr uint64_t kOcmPatternSeed = 0x0C0FFEE5EED0F00DULL;

uint64_t splitmix64(uint64_t &state)
{
	uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
	z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
	z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
	return z ^ (z >> 31);
}

} // namespace

uint8_t *ocmBytes(Board &board)
{
	auto *ocm = dynamic_cast<Ram *>(board.bus.deviceAt(kOcmBase));
	if (ocm == nullptr || ocm->size() != kOcmSize || !ocm->fits(0, kOcmSize))
		throw ConfigError("--image: the board's on-chip memory is not one block of 256 KiB");
	return ocm->at(0);
}

ImageLayout loadImage(uint8_t *ocm, const ElfImage &image)
{
	const std::string file = "--image: '" + image.path() + "': ";
	uint64_t state = kOcmPatternSeed;
	for (uint64_t off = 0; off < kOcmSize; off += 8) {
		const uint64_t v = splitmix64(state);
		std::memcpy(ocm + off, &v, 8);
	}
	bool entryInCode = false;
	for (const ElfImage::Segment &s : image.segments()) {
		// Judged by its size in memory: its zero-initialised part lies in
		// the on-chip memory as much as its bytes do.
		if (s.addr < kOcmBase || s.addr - kOcmBase > kOcmSize || s.memSize > kOcmSize - (s.addr - kOcmBase))
			throw ConfigError(file + "segment at " + hex16(s.addr) + " (" + std::to_string(s.memSize) +
					  " bytes) is not inside the on-chip memory (" + hex(kOcmBase) + ", 256 KiB)");
		// The boot ROM copies the file's bytes; what lies past them holds
		// what the memory held (the start-up clears .bss itself).
		std::memcpy(ocm + (s.addr - kOcmBase), s.bytes.data(), s.bytes.size());
		if (s.exec && image.entry() - s.addr < s.bytes.size())
			entryInCode = true;
	}
	if (!entryInCode)
		throw ConfigError(file + "entry point " + hex16(image.entry()) +
				  " is not in its code in the on-chip memory (" + hex(kOcmBase) + ", 256 KiB)");
	ImageLayout l;
	if (!image.symbol("_el3_stack_end", l.stackLo) || !image.symbol("__el3_stack", l.stackHi) ||
	    !image.symbol("_heap_start", l.guardLo) || !image.symbol("__el0_stack", l.guardHi) || l.stackLo >= l.stackHi ||
	    l.stackLo < kOcmBase || l.guardHi > kOcmBase + kOcmSize)
		throw ConfigError(file + "no EL3 stack in its symbols (_heap_start, _el3_stack_end, __el3_stack, __el0_stack)");
	for (uint64_t a = l.stackLo; a + 8 <= l.stackHi; a += 8)
		std::memcpy(ocm + (a - kOcmBase), &kStackPaint, 8);
	uint64_t rodata = 0;
	if (!image.symbol("__rodata_start", rodata) || rodata < kOcmBase || rodata > kOcmBase + kOcmSize)
		throw ConfigError(file + "no __rodata_start in its symbols (the end of its code)");
	l.dataBase = std::min<uint64_t>(kOcmBase + kOcmSize, (rodata + 0xFFF) & ~0xFFFULL);
	if (l.stackLo < l.dataBase)
		throw ConfigError(file + "its stack is not above its code");
	return l;
}

uint64_t deepestStack(const uint8_t *ocm, const ImageLayout &layout)
{
	uint64_t a = layout.stackLo;
	while (a < layout.stackHi) {
		uint64_t w;
		std::memcpy(&w, ocm + (a - kOcmBase), 8);
		if (w != kStackPaint)
			break;
		a += 8;
	}
	return layout.stackHi - a;
}

} // namespace sim
