// Feeds the printing engine arbitrary formats with a fixed argument block.
// The format is copied into a buffer that ends exactly at its terminating
// zero, so AddressSanitizer catches any read beyond it.
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "kov_printf.h"

static size_t g_out;

void outbyte(char)
{
	g_out++;
}

static const char kText[] = "board";

static void call(const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	kov_vprintf(fmt, ap);
	va_end(ap);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	// Widths of five digits or more only make the engine print that many
	// pad characters: correct, but slow to fuzz.
	size_t run = 0;
	for (size_t i = 0; i < size; i++) {
		run = (data[i] >= '0' && data[i] <= '9') ? run + 1 : 0;
		if (run > 4)
			return 0;
	}
	char *fmt = static_cast<char *>(std::malloc(size + 1));
	std::memcpy(fmt, data, size);
	fmt[size] = '\0';
	g_out = 0;
	// Every argument slot is valid both as a 64-bit number and as a string
	// pointer, whatever conversion takes it; counts for the star form are
	// pointer-sized too, read as their low 32 bits.
	const char *s = kText;
	call(fmt, s, s, s, s, s, s, s, s, s, s, s, s, s, s, s, s, s, s, s, s, s, s, s, s, s, s, s, s, s, s, s, s,
	     s, s, s, s, s, s, s, s, s, s, s, s, s, s, s, s, s, s, s, s, s, s, s, s, s, s, s, s, s, s, s, s, s, s,
	     s, s, s, s, s, s, s, s, s, s, s, s, s, s, s, s, s, s, s, s, s, s, s, s, s, s, s, s, s, s, s, s, s, s,
	     s, s, s, s, s, s, s, s, s, s, s, s, s, s, s, s, s, s, s, s, s, s, s, s, s, s, s, s, s, s, s, s, s, s);
	std::free(fmt);
	return 0;
}
