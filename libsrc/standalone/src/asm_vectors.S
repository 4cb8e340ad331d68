/*
 * EL3 exception vectors and the handlers' context save.
 *
 * Every exception is taken at EL3 on SP_EL3, so only the current-level SPx
 * group is populated; entry 0 (current level, SP0, synchronous) is also the
 * reset entry. Floating point is saved lazily: CPTR_EL3.TFP traps the first
 * FP/SIMD instruction, and the trap saves the live context only when an
 * interrupt handler takes the registers over.
 */

/* One saved FP context: q0-q31, then FPCR and FPSR as 64-bit words. */
.set FPUContextSize,	0x210
.set CPTR_TFP_BIT,	10
.set ESR_EC_SHIFT,	26
.set ESR_EC_WIDTH,	6
/* EC of an FP/SIMD access trapped by CPTR_EL3.TFP. */
.set ESR_EC_FP_TRAP,	0x07

/* x0-x19, x29 and x30: what a C dispatcher may clobber, plus frame
 * registers; 176 bytes keep SP 16-byte aligned. */
.macro push_gp
	stp	x0, x1, [sp, #-16]!
	stp	x2, x3, [sp, #-16]!
	stp	x4, x5, [sp, #-16]!
	stp	x6, x7, [sp, #-16]!
	stp	x8, x9, [sp, #-16]!
	stp	x10, x11, [sp, #-16]!
	stp	x12, x13, [sp, #-16]!
	stp	x14, x15, [sp, #-16]!
	stp	x16, x17, [sp, #-16]!
	stp	x18, x19, [sp, #-16]!
	stp	x29, x30, [sp, #-16]!
.endm

.macro pop_gp
	ldp	x29, x30, [sp], #16
	ldp	x18, x19, [sp], #16
	ldp	x16, x17, [sp], #16
	ldp	x14, x15, [sp], #16
	ldp	x12, x13, [sp], #16
	ldp	x10, x11, [sp], #16
	ldp	x8, x9, [sp], #16
	ldp	x6, x7, [sp], #16
	ldp	x4, x5, [sp], #16
	ldp	x2, x3, [sp], #16
	ldp	x0, x1, [sp], #16
.endm

/* Store q0-q31 (ascending pairs), FPCR, FPSR at \ptr; \ptr advances by
 * FPUContextSize. */
.macro save_fp ptr, t0, t1
	stp	q0, q1, [\ptr], #32
	stp	q2, q3, [\ptr], #32
	stp	q4, q5, [\ptr], #32
	stp	q6, q7, [\ptr], #32
	stp	q8, q9, [\ptr], #32
	stp	q10, q11, [\ptr], #32
	stp	q12, q13, [\ptr], #32
	stp	q14, q15, [\ptr], #32
	stp	q16, q17, [\ptr], #32
	stp	q18, q19, [\ptr], #32
	stp	q20, q21, [\ptr], #32
	stp	q22, q23, [\ptr], #32
	stp	q24, q25, [\ptr], #32
	stp	q26, q27, [\ptr], #32
	stp	q28, q29, [\ptr], #32
	stp	q30, q31, [\ptr], #32
	mrs	\t0, FPCR
	mrs	\t1, FPSR
	stp	\t0, \t1, [\ptr], #16
.endm

/* The reverse of save_fp: \ptr points past a saved context and moves back
 * to its start. */
.macro restore_fp ptr, t0, t1
	ldp	\t0, \t1, [\ptr, #-16]!
	msr	FPCR, \t0
	msr	FPSR, \t1
	ldp	q30, q31, [\ptr, #-32]!
	ldp	q28, q29, [\ptr, #-32]!
	ldp	q26, q27, [\ptr, #-32]!
	ldp	q24, q25, [\ptr, #-32]!
	ldp	q22, q23, [\ptr, #-32]!
	ldp	q20, q21, [\ptr, #-32]!
	ldp	q18, q19, [\ptr, #-32]!
	ldp	q16, q17, [\ptr, #-32]!
	ldp	q14, q15, [\ptr, #-32]!
	ldp	q12, q13, [\ptr, #-32]!
	ldp	q10, q11, [\ptr, #-32]!
	ldp	q8, q9, [\ptr, #-32]!
	ldp	q6, q7, [\ptr, #-32]!
	ldp	q4, q5, [\ptr, #-32]!
	ldp	q2, q3, [\ptr, #-32]!
	ldp	q0, q1, [\ptr, #-32]!
.endm

/* An entry the firmware never expects: the core stops in it. */
.macro unused_entry offset
	.org	\offset
	b	.
.endm

	.section .vectors, "ax"
	.balign	2048
	.global	_vector_table
_vector_table:
	.org	0x000
	b	_boot				/* current level, SP0, synchronous; reset */
	unused_entry 0x080
	unused_entry 0x100
	unused_entry 0x180
	.org	0x200
	b	SynchronousInterruptHandler	/* current level, SPx */
	.org	0x280
	b	IRQInterruptHandler
	.org	0x300
	b	FIQInterruptHandler
	.org	0x380
	b	SErrorInterruptHandler
	unused_entry 0x400			/* lower level, AArch64 */
	unused_entry 0x480
	unused_entry 0x500
	unused_entry 0x580
	unused_entry 0x600			/* lower level, AArch32 */
	unused_entry 0x680
	unused_entry 0x700
	unused_entry 0x780
	.org	0x800

	.global	SynchronousInterruptHandler
	.global	IRQInterruptHandler
	.global	FIQInterruptHandler
	.global	SErrorInterruptHandler

SynchronousInterruptHandler:
	push_gp
	mrs	x0, ESR_EL3
	ubfx	x0, x0, #ESR_EC_SHIFT, #ESR_EC_WIDTH
	cmp	x0, #ESR_EC_FP_TRAP
	b.ne	3f

	/* FP/SIMD trapped: enable it; the trapping instruction runs again on
	 * return. */
	mrs	x0, CPTR_EL3
	bic	x0, x0, #(1 << CPTR_TFP_BIT)
	msr	CPTR_EL3, x0
	isb
	ldr	x0, =FPUStatus
	ldrb	w1, [x0]
	cbnz	w1, 1f
	/* First use: no one has FP state to keep. */
	mov	w1, #1
	strb	w1, [x0]
	ldr	x0, =FPUContext
	ldr	x1, =FPUContextBase
	str	x0, [x1]
	b	4f
1:	/* An interrupt handler takes over the registers: keep the
	 * interrupted code's context. */
	ldr	x1, =FPUContextBase
	ldr	x0, [x1]
	save_fp	x0, x2, x3
	str	x0, [x1]
	b	4f

3:	bl	SynchronousInterrupt
4:	pop_gp
	eret

/* IRQ and FIQ: the same frame, with CPTR_EL3, ELR_EL3 and SPSR_EL3 saved so
 * that FP traps again inside the handler and the interrupted code's FP
 * context is saved by that trap and put back here. */
.macro interrupt_handler dispatcher
	push_gp
	mrs	x0, CPTR_EL3
	mrs	x1, ELR_EL3
	mrs	x2, SPSR_EL3
	stp	x0, x1, [sp, #-16]!
	str	x2, [sp, #-16]!
	orr	x0, x0, #(1 << CPTR_TFP_BIT)
	msr	CPTR_EL3, x0
	isb

	bl	\dispatcher

	/* TFP still set: the handler used no FP, the registers are intact. */
	mrs	x0, CPTR_EL3
	tbnz	x0, #CPTR_TFP_BIT, 2f
	ldr	x1, =FPUContextBase
	ldr	x0, [x1]
	ldr	x2, =FPUContext
	cmp	x0, x2
	b.eq	1f
	restore_fp x0, x2, x3
	str	x0, [x1]
	b	2f
1:	/* The handler made the first FP use of the run, so its trap saved
	 * nothing (the interrupted code had no FP state) and there is nothing
	 * to put back. Restoring from below the save area would load junk and
	 * move the save pointer out of it, so that a later save would
	 * overwrite the memory before FPUContext. The interrupted code's own
	 * first use counts as first again. */
	ldr	x1, =FPUStatus
	strb	wzr, [x1]

2:	ldr	x2, [sp], #16
	ldp	x0, x1, [sp], #16
	msr	CPTR_EL3, x0
	msr	ELR_EL3, x1
	msr	SPSR_EL3, x2
	pop_gp
	eret
.endm

IRQInterruptHandler:
	interrupt_handler IRQInterrupt

FIQInterruptHandler:
	interrupt_handler FIQInterrupt

SErrorInterruptHandler:
	push_gp
	bl	SErrorInterrupt
	pop_gp
	eret

	.ltorg

/* Lazy FP state. FPUStatus is cleared by the boot code before any FP use,
 * FPUContextBase is set by the first trap, and FPUContext is written before
 * it is read, so none of them needs initial contents. */
	.section .bss.fpu_context, "aw", %nobits
	.global	FPUContext
	.global	FPUContextBase
	.global	FPUStatus
	.balign	16
FPUContext:
	.space	FPUContextSize
FPUContextBase:
	.space	8
FPUStatus:
	.space	1
