// A stand-in for main, linked with the start-up modules into
// device_poll_probe_NAME.elf: one counted poll of a device register that
// never changes while it runs, of the shape the firmware's waits have
// (subs, ldr, and, b.eq out, cbz back). main returns the turns left.
//  - PROBE_STEADY: the push buttons' data register with nobody at the
//    board: the image's core may make its turns at once, exactly.
//  - PROBE_STORE: the same loop, counting its turns in memory too (a store
//    in its body): it must run in full.
//  - PROBE_FIFO: the console UART's data register, which reads 0 with
//    nothing received but pops the receive FIFO on the board: every read
//    must be made.
#include "kov_types.h"

#if defined(PROBE_FIFO)
#define PROBE_REG 0xFF000000UL
#else
#define PROBE_REG 0xA40E0000UL
#endif

static volatile u32 Turns;

int main(void)
{
	u32 Count = 2000000U;
	u32 Data;
#if defined(PROBE_STORE)
	__asm__ __volatile__("1: subs %w0, %w0, #1\n"
			     "ldr %w1, [%2]\n"
			     "and %w1, %w1, #3\n"
			     "b.eq 2f\n"
			     "ldr w3, [%3]\n"
			     "add w3, w3, #1\n"
			     "str w3, [%3]\n"
			     "cbz %w1, 1b\n"
			     "2:\n"
			     : "+r"(Count), "=&r"(Data)
			     : "r"(PROBE_REG), "r"(&Turns)
			     : "x3", "cc", "memory");
#else
	__asm__ __volatile__("1: subs %w0, %w0, #1\n"
			     "ldr %w1, [%2]\n"
			     "and %w1, %w1, #3\n"
			     "b.eq 2f\n"
			     "cbz %w1, 1b\n"
			     "2:\n"
			     : "+r"(Count), "=&r"(Data)
			     : "r"(PROBE_REG)
			     : "cc", "memory");
#endif
	return static_cast<int>(Count + Turns + Data);
}
