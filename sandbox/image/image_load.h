// The on-chip memory as the boot ROM leaves it for the image: the image's
// loadable segments over what a board holds there (not zeros), the EL3
// stack painted to find its deepest use, and where the image's code, data
// and stack lie.
#pragma once

#include <cstdint>

#include "core/board.h"
#include "image/elf_image.h"

namespace sim {

struct ImageLayout {
	uint64_t dataBase = 0;              // the on-chip memory past the code's pages
	uint64_t stackLo = 0, stackHi = 0;  // the EL3 stack
	uint64_t guardLo = 0, guardHi = 0;  // the unused heap below it to the lower levels' stacks above it
};

// The on-chip memory's bytes, one block of the bus's RAM (where a DMA
// engine writes through the bus too).
uint8_t *ocmBytes(Board &board);

// Fills the on-chip memory and checks the image's layout; a refusal is
// one line naming the file.
ImageLayout loadImage(uint8_t *ocm, const ElfImage &image);

// Bytes of the EL3 stack ever written: from its top down to the lowest
// word its paint no longer holds.
uint64_t deepestStack(const uint8_t *ocm, const ImageLayout &layout);

} // namespace sim
