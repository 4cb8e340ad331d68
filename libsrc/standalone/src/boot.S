/*
 * Reset of the Cortex-A72 core: from the reset vector to _startup.
 *
 * The firmware runs at EL3 only. The core is set up in this order: vector
 * base, stack, traps, secure configuration, CPU control registers, counter
 * frequency, cache and TLB invalidation, translation tables, caches and MMU.
 */

/* Reset vector base registers of the application cores, 8 bytes per core. */
.set rvbar_base,	0xFD5C0040
/* Counter tick rate in Hz, published in CNTFRQ_EL0. */
.set counterfreq,	0x05F5DD19

.set CURRENTEL_EL1,	0x4
.set CURRENTEL_EL3,	0xC
.set MPIDR_AFF0_MASK,	0xFF

/* CPTR_EL3.TFP: FP and SIMD instructions trap to EL3 (lazy context save). */
.set CPTR_EL3_VAL,	0x400
/* SCR_EL3: ST, RW, EA, FIQ, IRQ; NS clear (secure). */
.set SCR_EL3_VAL,	0xC0E
/* CPUACTLR_EL1 written whole: L1 data prefetch field (bits 15:13) = 5; the
 * other set bits (18, 19, 27, 44) are the core's own implementation-defined
 * controls. */
.set CPUACTLR_EL1_VAL,	0x00001000080CA000
/* CPUECTLR_EL1.SMPEN: take part in coherency; needed before caches are on. */
.set CPUECTLR_SMPEN,	0x40
/* Attributes 0..4: 0x44 normal non-cacheable, 0xFF normal write-back RW
 * allocate, 0x00 Device-nGnRnE, 0x04 Device-nGnRE, 0xBB normal write-through. */
.set MAIR_EL3_VAL,	0x000000BB0400FF44
/* TCR_EL3: T0SZ 20 (44-bit), IRGN0/ORGN0 write-back RW allocate, SH0 inner
 * shareable, TG0 4 KiB, PS 44-bit, RES1 bits 23 and 31. */
.set TCR_EL3_VAL,	0x80843514
/* SCTLR_EL3: M, C, SA, I; little-endian, no alignment faults, no WXN. */
.set SCTLR_EL3_VAL,	0x100D
/* DAIFClr immediate of the A (SError) mask. */
.set DAIF_A,		0x4

	.section .boot, "ax"
	.global _boot
	.global _prestart
	.global invalidate_dcaches
	.global error

_prestart:
_boot:
	/* 1. Known register state. */
	.irp r, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30
	mov	x\r, #0
	.endr

	/* 2. Run at EL3 only; nothing touches memory before this check. */
OKToRun:
	mrs	x0, CurrentEL
	cmp	x0, #CURRENTEL_EL3
	b.eq	InitEL3
	cmp	x0, #CURRENTEL_EL1
	b.eq	InitEL1
	b	error

InitEL1:
	/* No code of this firmware runs at EL1. */
	b	error

InitEL3:
	/* 3. Vectors, also for the next reset of this core. */
	ldr	x1, =_vector_table
	msr	VBAR_EL3, x1
	mrs	x0, MPIDR_EL1
	and	x0, x0, #MPIDR_AFF0_MASK
	ldr	x2, =rvbar_base
	str	x1, [x2, x0, lsl #3]

	/* 4. The EL3 stack. */
	ldr	x2, =__el3_stack
	mov	sp, x2

	/* 5. Trap FP/SIMD until first use; no context saved yet. */
	mov	x0, #CPTR_EL3_VAL
	msr	CPTR_EL3, x0
	isb
	ldr	x0, =FPUStatus
	strb	wzr, [x0]

	/* 6. Secure state; interrupts, external aborts and SErrors to EL3. */
	mov	x0, #SCR_EL3_VAL
	msr	SCR_EL3, x0

	/* 7. CPU auxiliary control. */
	ldr	x0, =CPUACTLR_EL1_VAL
	msr	S3_1_C15_C2_0, x0

	/* 8. Counter frequency. */
	ldr	x0, =counterfreq
	msr	CNTFRQ_EL0, x0

	/* 9. SMPEN in CPUECTLR_EL1. */
	mrs	x0, S3_1_C15_C2_1
	orr	x0, x0, #CPUECTLR_SMPEN
	msr	S3_1_C15_C2_1, x0
	isb

	/* 10. Nothing stale in the TLBs or caches before they are used. */
	tlbi	ALLE3
	ic	IALLU
	bl	invalidate_dcaches
	dsb	sy
	isb

	/* 11. Translation tables and their attributes. */
	ldr	x1, =MMUTableL0
	msr	TTBR0_EL3, x1
	ldr	x1, =MAIR_EL3_VAL
	msr	MAIR_EL3, x1
	ldr	x1, =TCR_EL3_VAL
	msr	TCR_EL3, x1
	isb

	/* 12. SErrors unmasked; D, I and F stay masked as reset left them. */
	msr	DAIFClr, #DAIF_A

	/* 13. MMU and caches on. */
	ldr	x1, =SCTLR_EL3_VAL
	msr	SCTLR_EL3, x1
	dsb	sy
	isb

	/* 14. */
	b	_startup

	/* The core stops here when started at any level but EL3. */
error:
	b	error

/*
 * Clean and invalidate every data or unified cache level up to the level of
 * coherency, by set and way. Leaf routine: x0-x11 clobbered, no stack.
 */
	.type	invalidate_dcaches, %function
invalidate_dcaches:
	dmb	ish
	mrs	x0, CLIDR_EL1
	ubfx	x3, x0, #24, #3			/* LoC */
	cbz	x3, 5f
	mov	x10, #0				/* level */
1:	add	x2, x10, x10, lsl #1		/* 3 * level */
	lsr	x1, x0, x2
	and	x1, x1, #7			/* cache type at this level */
	cmp	x1, #2
	b.lt	4f				/* none or instruction only */
	lsl	x1, x10, #1
	msr	CSSELR_EL1, x1
	isb
	mrs	x1, CCSIDR_EL1
	and	x2, x1, #7
	add	x2, x2, #4			/* set shift: log2(line bytes) */
	ubfx	x4, x1, #3, #10			/* ways - 1 */
	clz	w5, w4				/* way shift */
	ubfx	x7, x1, #13, #15		/* sets - 1: highest set */
2:	mov	x9, x4				/* highest way */
3:	lsl	w6, w9, w5
	lsl	w11, w7, w2
	orr	w6, w6, w11
	orr	w6, w6, w10, lsl #1
	dc	cisw, x6
	subs	x9, x9, #1
	b.ge	3b
	subs	x7, x7, #1
	b.ge	2b
4:	add	x10, x10, #1
	cmp	x3, x10
	b.gt	1b
5:	ret
	.size	invalidate_dcaches, . - invalidate_dcaches

	.ltorg
