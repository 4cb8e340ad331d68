// A stand-in for main, linked with the start-up modules into probe
// images that each do one thing the board punishes, to show that the
// instruction-level core stops each as the board would, naming the
// exception or the stack:
//   PROBE_MISALIGNED  a 32-bit read of the console UART's flag register at
//                     an address two bytes off (an alignment fault:
//                     device memory takes only aligned accesses)
//   PROBE_STACK       a recursion that runs the EL3 stack out
//   PROBE_VACANT      a 32-bit read of an address no device answers (an
//                     external abort)
//   PROBE_STACK_READ  a read just below the EL3 stack
//   PROBE_WFI         a wfi with no interrupt enabled that could end it
//   PROBE_TEMPLATE    the vacant read inside a function template of an
//                     anonymous namespace, named in full
// The synchronous handler of the start-up parks the core in
// Kov_SyncErrorHandler.
#include "kov_io.h"

#define UART_FR 0xFF000018U
#define VACANT 0x90000000U   // between the DDR window and the devices

// The address comes from memory: built for strict alignment, a read at an
// address the compiler knows to be misaligned would be split into aligned
// half-word reads instead of reaching the core as one.
static volatile UINTPTR MisalignedFr = UART_FR + 2U;

#if defined(PROBE_STACK)
// Each level keeps 256 bytes on the stack and cannot be a tail call; the
// depth comes from memory, so the compiler cannot see it never ends.
static volatile u32 Depth = 0xFFFFFFFFU;

__attribute__((noinline)) static u32 Deeper(u32 n)
{
	volatile u8 frame[256];
	frame[0] = static_cast<u8>(n);
	if (n == Depth)
		return 0U;
	return Deeper(n + 1U) + frame[0];
}
#endif

#if defined(PROBE_STACK_READ)
extern "C" u8 _el3_stack_end[];
#endif

#if defined(PROBE_TEMPLATE)
namespace {
template <typename T> __attribute__((noinline)) T ReadVacant(UINTPTR Addr)
{
	return static_cast<T>(Kov_In32(Addr));
}
} // namespace
#endif

int main(void)
{
#if defined(PROBE_MISALIGNED)
	return static_cast<int>(Kov_In32(MisalignedFr));
#elif defined(PROBE_STACK)
	return static_cast<int>(Deeper(0U));
#elif defined(PROBE_VACANT)
	return static_cast<int>(Kov_In32(VACANT));
#elif defined(PROBE_STACK_READ)
	return static_cast<int>(Kov_In32(reinterpret_cast<UINTPTR>(_el3_stack_end) - 64U));
#elif defined(PROBE_WFI)
	__asm__ __volatile__("wfi");
	return 0;
#elif defined(PROBE_TEMPLATE)
	return static_cast<int>(ReadVacant<u32>(VACANT));
#else
#error "which probe: PROBE_MISALIGNED, PROBE_STACK, PROBE_VACANT, PROBE_STACK_READ, PROBE_WFI or PROBE_TEMPLATE"
#endif
}
