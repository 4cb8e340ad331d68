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
//   PROBE_WXN         SCTLR_EL3.WXN set over the writable block that holds
//                     the code: no instruction can be fetched, the vectors'
//                     neither
// and wfi with a PPI of this core set up for group 0 at the redistributor,
// the distributor and the CPU interface, the redistributor awake, where
// the GIC signals the core only in the first case:
//   PROBE_WFI_PENDING    the PPI pending: the wait ends, main returns
//   PROBE_WFI_ENABLED    not pending: the core parks
//   PROBE_WFI_GROUP_OFF  pending, group 0 disabled at the distributor
//   PROBE_WFI_PMR        pending, its priority not above ICC_PMR_EL1
//   PROBE_WFI_ASLEEP     pending, the redistributor left asleep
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

#if defined(PROBE_WFI_PENDING) || defined(PROBE_WFI_ENABLED) || defined(PROBE_WFI_GROUP_OFF) || defined(PROBE_WFI_PMR) || \
    defined(PROBE_WFI_ASLEEP)
#define PROBE_WFI_PPI 1
#endif

#if defined(PROBE_WFI_PPI)
#include "kov_sysreg.h"

#define GICD_CTLR 0xF9000000U
#define GICR0_WAKER 0xF9080014U
#define GICR_WAKER_CHILDREN_ASLEEP 0x4U
#define GICR0_SGI 0xF9090000U   // core 0's SGI/PPI frame
#define GICR_ISENABLER0 0x100U
#define GICR_ISPENDR0 0x200U
#define PPI 27U

static void WaitForPpi(void)
{
#if !defined(PROBE_WFI_ASLEEP)
	// The redistributor awake: it forwards nothing to a sleeping core.
	Kov_Out32(GICR0_WAKER, 0U);
	while ((Kov_In32(GICR0_WAKER) & GICR_WAKER_CHILDREN_ASLEEP) != 0U) {
	}
#endif
	mtsr(ICC_SRE_EL3, 0x9U);   // SRE and Enable: the system register interface
	isb();
#if defined(PROBE_WFI_GROUP_OFF)
	Kov_Out32(GICD_CTLR, 0U);
#else
	Kov_Out32(GICD_CTLR, 1U);   // EnableGrp0
#endif
	Kov_Out32(GICR0_SGI + GICR_ISENABLER0, 1U << PPI);
#if !defined(PROBE_WFI_ENABLED)
	Kov_Out32(GICR0_SGI + GICR_ISPENDR0, 1U << PPI);
#endif
	mtsr(ICC_IGRPEN0_EL1, 1U);
#if defined(PROBE_WFI_PMR)
	mtsr(ICC_PMR_EL1, 0U);   // priority 0 is not above 0: masked
#else
	mtsr(ICC_PMR_EL1, 0xF8U);
#endif
	isb();
	__asm__ __volatile__("wfi");
}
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
#elif defined(PROBE_WXN)
	u64 Sctlr;
	__asm__ __volatile__("mrs %0, sctlr_el3\n"
			     "orr %0, %0, #(1 << 19)\n"
			     "msr sctlr_el3, %0\n"
			     "isb\n"
			     : "=r"(Sctlr));
	return static_cast<int>(Sctlr);
#elif defined(PROBE_WFI_PPI)
	WaitForPpi();
	return 0;
#else
#error "which probe: PROBE_MISALIGNED, PROBE_STACK, PROBE_VACANT, PROBE_STACK_READ, PROBE_WFI, PROBE_TEMPLATE, PROBE_WXN or PROBE_WFI_*"
#endif
}
