// The firmware image as the board's boot ROM would load it: an AArch64 ELF
// executable, its loadable segments, its entry point and its symbols (the
// function that holds an address, the stack region the linker placed).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sim {

class ElfImage {
public:
	struct Segment {
		uint64_t addr;
		uint64_t memSize;               // bytes past the file's are zero
		std::vector<uint8_t> bytes;     // the file's bytes
		bool exec;
	};
	struct Symbol {
		uint64_t addr;
		uint64_t size;
		std::string name;
		bool function;
	};

	// Reads path; a file that is not an AArch64 executable (or cannot be
	// read) is a ConfigError naming the file and what is wrong.
	static ElfImage load(const std::string &path);

	const std::string &path() const { return path_; }
	uint64_t entry() const { return entry_; }
	const std::vector<Segment> &segments() const { return segments_; }

	// The address of a symbol, or false.
	bool symbol(const std::string &name, uint64_t &addr) const;
	// The function that holds addr, demangled without its parameters
	// ("Kov_SyncErrorHandler"), or addr in hexadecimal.
	std::string functionAt(uint64_t addr) const;
	// The 32-bit word at addr of an executable segment, or false.
	bool codeWord(uint64_t addr, uint32_t &word) const;

private:
	std::string path_;
	uint64_t entry_ = 0;
	std::vector<Segment> segments_;
	std::vector<Symbol> symbols_;     // every named symbol
	std::vector<Symbol> functions_;   // functions, by address
};

// A C++ symbol's name as source code spells it, without parameter list:
// "_Z20Kov_SyncErrorHandlerPv" is "Kov_SyncErrorHandler".
std::string plainName(const std::string &symbol);

} // namespace sim
