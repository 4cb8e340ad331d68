// A stand-in for main, linked with the start-up modules into
// poll_probe.elf: two counted polls of the debug channel's status, run with
// no host on the channel so that neither ever sees it change.
//  - The first has the shape of the console's output loop (subs, b.eq,
//    mrs, tbnz): the image's core may skip its turns, exactly.
//  - The second also counts its turns in memory, a store in its body: it
//    must run in full. main returns that count.
#include "kov_types.h"

static volatile u32 Turns;

int main(void)
{
	// One character in the channel, which no host takes: TX full for good.
	__asm__ __volatile__("msr dbgdtrtx_el0, xzr");
	u32 Count = 3000000U;
	__asm__ __volatile__("1: subs %w0, %w0, #1\n"
			     "b.eq 2f\n"
			     "mrs x1, mdccsr_el0\n"
			     "tbnz w1, #29, 1b\n"
			     "2:\n"
			     : "+r"(Count)::"x1", "cc");
	u32 Stored = 300000U;
	__asm__ __volatile__("1: subs %w0, %w0, #1\n"
			     "b.eq 2f\n"
			     "ldr w2, [%1]\n"
			     "add w2, w2, #1\n"
			     "str w2, [%1]\n"
			     "mrs x1, mdccsr_el0\n"
			     "tbnz w1, #29, 1b\n"
			     "2:\n"
			     : "+r"(Stored)
			     : "r"(&Turns)
			     : "x1", "x2", "cc", "memory");
	return static_cast<int>(Turns + Count + Stored);
}
