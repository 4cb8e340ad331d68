// A stand-in for main, linked with the start-up modules into
// delay_probe.elf: delays' counter loops (mrs of the counter, cmp with the
// deadline, b.hi back, the shape the image's core makes at its MRS) to
// deadlines 1 to 400 ticks ahead, so that some counter reads land exactly
// on their deadline and some turns end exactly where the counter's steps
// do. It prints how many landed exactly and the sum of how far each read
// went past its deadline: the same with the core's skip as without it.
#define PROBE_CONSOLE_DCC
#include "probe_console.h"

#define SYSTEM_COUNTER_CNTCR 0xFF140000U   // bit 0: EN

int main(void)
{
	Kov_Out32(SYSTEM_COUNTER_CNTCR, 1U);
	u64 Exact = 0U, Past = 0U;
	for (u64 Ticks = 1U; Ticks <= 400U; Ticks++) {
		// A register read ends the counter's run of growing steps: each
		// delay starts with steps of a tick.
		(void)Kov_In32(SYSTEM_COUNTER_CNTCR);
		u64 Now;
		__asm__ __volatile__("mrs %0, cntpct_el0" : "=r"(Now));
		const u64 Deadline = Now + Ticks;
		__asm__ __volatile__("1: mrs %0, cntpct_el0\n"
				     "cmp %1, %0\n"
				     "b.hi 1b\n"
				     : "=&r"(Now)
				     : "r"(Deadline)
				     : "cc");
		Exact += Now == Deadline ? 1U : 0U;
		Past += Now - Deadline;
	}
	putHex("EXACT", Exact);
	putHex("PAST", Past);
	return 0;
}
