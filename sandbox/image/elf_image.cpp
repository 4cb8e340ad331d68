/*
 * Reads a little-endian AArch64 executable and answers questions about it: where a symbol lies,
 * which function an address belongs to and which code word stands there. ElfImage::load checks the
 * headers, copies the loadable segments and the defined symbols, and throws a ConfigError on the
 * first thing it cannot use, so an image it returns has at least one segment and one symbol. It
 * sorts functions_ by address, on which the binary search in functionAt depends. plainName
 * shortens names for functionAt's results, while symbol compares them as they stand in the file.
 */
#include "image/elf_image.h"

#include <cxxabi.h>
#include <elf.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>

#include "core/sim_types.h"

namespace sim {

namespace {

// An ELF file is read whole; none of ours comes near this.
constexpr std::streamsize kMaxFileBytes = 64LL << 20;

// Compares by subtraction, since off comes from the file and off + sizeof(T) could wrap round and
// pass. The copy also allows for an offset that is not aligned for T.
template <typename T> bool readAt(const std::vector<uint8_t> &file, uint64_t off, T &out)
{
	if (off > file.size() || file.size() - off < sizeof(T))
		return false;
	std::memcpy(&out, file.data() + off, sizeof(T));
	return true;
}

} // namespace

std::string plainName(const std::string &symbol)
{
	int status = 0;
	// The demangler's buffer comes from malloc, hence free as the deleter. A name that does not
	// demangle is kept as it is.
	std::unique_ptr<char, void (*)(void *)> d(abi::__cxa_demangle(symbol.c_str(), nullptr, nullptr, &status),
						  std::free);
	std::string s = status == 0 && d ? std::string(d.get()) : symbol;
	// The compiler's clones: "Foo(int) [clone .isra.0]".
	for (size_t c; (c = s.rfind(" [clone ")) != std::string::npos && s.back() == ']';)
		s.erase(c);
	// The parameter list is the last parenthesised group, after which only
	// qualifiers may come ("S::get() const").
	size_t end = s.size();
	for (const char *q : {" const", " volatile", " &&", " &", " noexcept"})
		if (end >= std::strlen(q) && s.compare(end - std::strlen(q), std::strlen(q), q) == 0)
			end -= std::strlen(q);
	if (end > 0 && s[end - 1] == ')') {
		int depth = 0;
		// Counting from the end cuts nested lists whole: "f(void (*)(int))" becomes "f".
		for (size_t i = end; i-- > 0;) {
			depth += s[i] == ')' ? 1 : s[i] == '(' ? -1 : 0;
			if (depth == 0) {
				s.erase(i);
				break;
			}
		}
	}
	// A template function's name comes after its return type: the text
	// after the last blank outside brackets ("unsigned int (anonymous
	// namespace)::Read<unsigned int>"), unless that is an operator's name.
	int depth = 0;
	size_t name = 0;
	for (size_t i = 0; i < s.size(); i++) {
		depth += (s[i] == '<' || s[i] == '(') ? 1 : (s[i] == '>' || s[i] == ')') ? -1 : 0;
		if (s[i] == ' ' && depth == 0 && s.compare(i >= 8 ? i - 8 : 0, 8, "operator") != 0)
			name = i + 1;
	}
	// "unsigned int (anonymous namespace)::Read<unsigned int>" ends as "(anonymous
	// namespace)::Read<unsigned int>", and "S::operator bool" stays whole.
	return s.substr(name);
}

ElfImage ElfImage::load(const std::string &path)
{
	auto bad = [&](const std::string &why) { return ConfigError("--image: '" + path + "': " + why); };
	std::ifstream in(path, std::ios::binary);
	if (!in)
		throw bad(std::strerror(errno));
	// Sized first: a buffer of the largest size allowed would be 64 MiB
	// touched for an image of a few hundred KiB.
	struct stat st;
	if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
		throw bad("not a regular file");
	in.seekg(0, std::ios::end);
	const std::streamsize size = in.tellg();
	in.seekg(0, std::ios::beg);
	if (size < 0 || !in)
		throw bad("read error");
	if (size > kMaxFileBytes)
		throw bad("larger than 64 MiB: not a firmware image");
	std::vector<uint8_t> file(static_cast<size_t>(size));
	in.read(reinterpret_cast<char *>(file.data()), size);
	if (in.bad() || in.gcount() != size)
		throw bad("read error");

	Elf64_Ehdr eh;
	if (!readAt(file, 0, eh) || std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0)
		throw bad("not an ELF file");
	if (eh.e_ident[EI_CLASS] != ELFCLASS64 || eh.e_ident[EI_DATA] != ELFDATA2LSB || eh.e_machine != EM_AARCH64)
		throw bad("not a little-endian AArch64 ELF file");
	if (eh.e_type != ET_EXEC)
		throw bad("not an executable (an object file or shared library?)");

	ElfImage img;
	img.path_ = path;
	img.entry_ = eh.e_entry;
	for (unsigned i = 0; i < eh.e_phnum; i++) {
		Elf64_Phdr ph;
		if (!readAt(file, eh.e_phoff + uint64_t{i} * eh.e_phentsize, ph))
			throw bad("program header " + std::to_string(i) + " outside the file");
		if (ph.p_type != PT_LOAD || ph.p_memsz == 0)
			continue;
		if (ph.p_filesz > ph.p_memsz || ph.p_offset > file.size() || file.size() - ph.p_offset < ph.p_filesz)
			throw bad("segment " + std::to_string(i) + " outside the file");
		// Placed by its physical address. Only the p_filesz bytes in the file are copied; p_memsz
		// may be larger, and ELF defines the rest as zero, so bytes.size() can be less than the
		// segment's size in memory.
		Segment s{ph.p_paddr, ph.p_memsz,
			  std::vector<uint8_t>(file.begin() + static_cast<long>(ph.p_offset),
					       file.begin() + static_cast<long>(ph.p_offset + ph.p_filesz)),
			  (ph.p_flags & PF_X) != 0};
		img.segments_.push_back(std::move(s));
	}
	if (img.segments_.empty())
		throw bad("no loadable segment");

	// The symbol table and its strings: for function names and the stack.
	for (unsigned i = 0; i < eh.e_shnum; i++) {
		Elf64_Shdr sh, strh;
		if (!readAt(file, eh.e_shoff + uint64_t{i} * eh.e_shentsize, sh) || sh.sh_type != SHT_SYMTAB)
			continue;
		if (!readAt(file, eh.e_shoff + uint64_t{sh.sh_link} * eh.e_shentsize, strh))
			throw bad("symbol table without its strings");
		for (uint64_t off = sh.sh_offset; off + sizeof(Elf64_Sym) <= sh.sh_offset + sh.sh_size;
		     off += sizeof(Elf64_Sym)) {
			Elf64_Sym sym;
			if (!readAt(file, off, sym))
				throw bad("symbol table outside the file");
			if (sym.st_name == 0 || sym.st_shndx == SHN_UNDEF || strh.sh_offset + sym.st_name >= file.size())
				continue;
			const char *name = reinterpret_cast<const char *>(file.data() + strh.sh_offset + sym.st_name);
			// The length is bounded by the file's end, in case the last string has no terminator.
			const size_t len = strnlen(name, file.size() - (strh.sh_offset + sym.st_name));
			Symbol s{sym.st_value, sym.st_size, std::string(name, len), ELF64_ST_TYPE(sym.st_info) == STT_FUNC};
			if (s.function)
				img.functions_.push_back(s);
			img.symbols_.push_back(std::move(s));
		}
	}
	if (img.symbols_.empty())
		throw bad("no symbol table (a stripped image cannot be checked for its stack)");
	std::sort(img.functions_.begin(), img.functions_.end(),
		  [](const Symbol &a, const Symbol &b) { return a.addr < b.addr; });
	return img;
}

bool ElfImage::symbol(const std::string &name, uint64_t &addr) const
{
	// The first entry of that name in the table wins, which matters for local symbols, whose names
	// may repeat.
	for (const Symbol &s : symbols_)
		if (s.name == name) {
			addr = s.addr;
			return true;
		}
	return false;
}

std::string ElfImage::functionAt(uint64_t addr) const
{
	// Finds the first function that starts above addr; the one before it is the last to start at
	// or below. With a size of 0x20 at 0x1000 it covers up to 0x101F, and 0x1020 falls through to
	// the label search.
	auto it = std::upper_bound(functions_.begin(), functions_.end(), addr,
				   [](uint64_t a, const Symbol &s) { return a < s.addr; });
	if (it != functions_.begin()) {
		--it;
		if (addr < it->addr + std::max<uint64_t>(it->size, 4))
			return plainName(it->name);
	}
	// Assembly routines without a size: the nearest label below.
	const Symbol *best = nullptr;
	// Names starting with '$' are the Arm ELF mapping symbols, such as $x and $d, which mark code
	// and data and would hide the real label.
	for (const Symbol &s : symbols_)
		if (s.addr <= addr && (best == nullptr || s.addr > best->addr) && s.name[0] != '$')
			best = &s;
	return best != nullptr ? plainName(best->name) : hex(addr);
}

bool ElfImage::codeWord(uint64_t addr, uint32_t &word) const
{
	// All four bytes must come from the file's part of an executable segment; otherwise word is
	// left untouched.
	for (const Segment &s : segments_)
		if (s.exec && addr >= s.addr && addr + 4 <= s.addr + s.bytes.size()) {
			std::memcpy(&word, s.bytes.data() + (addr - s.addr), 4);
			return true;
		}
	return false;
}

} // namespace sim
