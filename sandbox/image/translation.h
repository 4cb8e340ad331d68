// The EL3 stage 1 translation regime as the Cortex-A72 walks it (Arm ARM
// D5: VMSAv8-64, 4 KiB granule): TTBR0_EL3, TCR_EL3 and MAIR_EL3 turned
// into the map of the whole input address space, one entry per run of
// blocks or pages that translate alike. The image's core applies the map
// to every fetch and data access while SCTLR_EL3.M is set, and walks the
// tables again at each TLB invalidation.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace sim {

// The Cortex-A72's physical address size (ID_AA64MMFR0_EL1.PARange 0b0100):
// a larger TCR_EL3.PS is taken as this.
constexpr unsigned kCorePaBits = 44;

struct Translation {
	// What an access to the range meets. Everything but Valid is the fault
	// the core takes, at the level where the walk stopped.
	enum Kind : uint8_t { Valid, TranslationFault, AccessFlagFault, AddressSizeFault, WalkAbort };
	uint64_t va = 0;
	uint64_t size = 0;
	uint64_t pa = 0;          // Valid: the output address of va
	Kind kind = TranslationFault;
	unsigned level = 0;       // of the descriptor that decided
	bool device = false;      // Device memory (MAIR attribute 0b0000xx00)
	bool writeBack = false;   // Normal memory, inner write-back: the data caches hold it
	bool xn = false;          // execute-never at EL3
	bool readOnly = false;    // AP[2]
};

// The fault status code of ESR_EL3 (DFSC/IFSC) for a fault of kind at
// level; a permission fault is its own code.
uint32_t faultStatus(Translation::Kind kind, unsigned level);
constexpr uint32_t permissionFaultStatus(unsigned level) { return 0x0C + level; }
// "translation fault (level 2)" for messages.
std::string faultName(Translation::Kind kind, unsigned level);

// A descriptor at a physical address; false when nothing answers there (the
// walk then takes a synchronous external abort).
using DescriptorReader = std::function<bool(uint64_t pa, uint64_t &desc)>;

// The map of [0, 2^(64 - T0SZ)), in address order, adjacent runs that
// translate alike merged. A setting the walk does not model (a granule of
// 16 or 64 KiB, a T0SZ outside 16 to 39) is a false return with why.
bool walkTables(uint64_t ttbr0, uint64_t tcr, uint64_t mair, const DescriptorReader &read,
		std::vector<Translation> &map, std::string &why);

// The entry of map that holds va (map sorted as walkTables leaves it), or
// nullptr past the input address space.
const Translation *translationAt(const std::vector<Translation> &map, uint64_t va);

} // namespace sim
