/*
 * C runtime entry: zero-initialised data, the runtime's initialisers, the
 * cycle counter, main, and the exit sequence should main return.
 */

/* Application-core power control; bit n belongs to core n. */
.set APU_PWRCTL,	0xFD5C0090
.set MPIDR_AFF0_MASK,	0xFF
/* PMCR_EL0: E (enable), C (cycle counter reset), D (count every 64th cycle). */
.set PMCR_C_D_E,	0xD

	.section .boot, "ax"
	.global _startup
	.global _exit

_startup:
	/* With this core's power-control bit set the zero-initialised data
	 * keeps its contents; otherwise clear .sbss and .bss, 8 bytes at a
	 * time (the linker script aligns both ends to 8). */
	ldr	x0, =APU_PWRCTL
	ldr	w0, [x0]
	mrs	x1, MPIDR_EL1
	and	x1, x1, #MPIDR_AFF0_MASK
	lsr	w0, w0, w1
	tbnz	w0, #0, 3f

	ldr	x0, =__sbss_start
	ldr	x1, =__sbss_end
1:	cmp	x0, x1
	b.hs	2f
	str	xzr, [x0], #8
	b	1b
2:	ldr	x0, =__bss_start__
	ldr	x1, =__bss_end__
4:	cmp	x0, x1
	b.hs	3f
	str	xzr, [x0], #8
	b	4b

3:	/* Pre-init array, _init and init array. */
	bl	__libc_init_array

	/* Cycle counter, unless earlier software already runs it. */
	mrs	x0, PMCR_EL0
	tbnz	x0, #0, 5f
	mov	x1, #PMCR_C_D_E
	orr	x0, x0, x1
	msr	PMCR_EL0, x0
	isb
5:
	bl	main

	/* main returned. exit runs the registered exit handlers and then the
	 * fini array (this C library's exit calls __libc_fini_array itself, so
	 * calling it here as well would run every finaliser twice), then
	 * _exit. */
	bl	exit

	/* End of the exit sequence: the core stays here, silently. */
_exit:
	b	_exit

	.ltorg
