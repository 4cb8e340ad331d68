/*
 * Memory layout of the board test firmware: one image in the 256 KiB
 * on-chip memory at 0xFFFC0000, starting with the EL3 vector table.
 */

_STACK_SIZE = 0x2000;		/* EL3: the only stack in use */
_EL2_STACK_SIZE = 0x400;	/* no code runs at EL2, EL1 or EL0 */
_EL1_STACK_SIZE = 0x800;
_EL0_STACK_SIZE = 0x400;
_HEAP_SIZE = 0x2000;

MEMORY
{
	ocm (rwx) : ORIGIN = 0xFFFC0000, LENGTH = 0x40000
}

ENTRY(_vector_table)

SECTIONS
{
	/* Vector table and handlers, boot code, program code. */
	.text : {
		KEEP(*(.vectors))
		KEEP(*(.boot))
		*(.text .text.* .gnu.linkonce.t.*)
	} > ocm

	.init : {
		. = ALIGN(4);
		__init_start = .;
		KEEP(*(SORT_NONE(.init)))
		__init_end = .;
	} > ocm

	.fini : {
		. = ALIGN(4);
		__fini_start = .;
		KEEP(*(SORT_NONE(.fini)))
		__fini_end = .;
	} > ocm

	.rodata : {
		. = ALIGN(8);
		__rodata_start = .;
		*(.rodata .rodata.* .gnu.linkonce.r.*)
		__rodata_end = .;
	} > ocm

	.data : {
		. = ALIGN(8);
		__data_start = .;
		*(.data .data.* .gnu.linkonce.d.*)
		*(.sdata .sdata.*)
		*(.got .got.plt .igot.plt)
		__data_end = .;
	} > ocm

	/* Translation tables; TTBR0_EL3 holds MMUTableL0. */
	.mmu_tbl0 : ALIGN(4096) {
		__mmu_tbl0_start = .;
		KEEP(*(.mmu_tbl0))
		__mmu_tbl0_end = .;
	} > ocm

	.mmu_tbl1 : ALIGN(4096) {
		__mmu_tbl1_start = .;
		KEEP(*(.mmu_tbl1))
		__mmu_tbl1_end = .;
	} > ocm

	.mmu_tbl2 : ALIGN(4096) {
		__mmu_tbl2_start = .;
		KEEP(*(.mmu_tbl2))
		__mmu_tbl2_end = .;
	} > ocm

	/* The runtime's initialiser arrays; the pre-init array comes first. */
	.init_array : {
		. = ALIGN(8);
		__preinit_array_start = .;
		KEEP(*(.preinit_array))
		__preinit_array_end = .;
		__init_array_start = .;
		KEEP(*(SORT_BY_INIT_PRIORITY(.init_array.*)))
		KEEP(*(.init_array))
		__init_array_end = .;
	} > ocm

	.fini_array : {
		. = ALIGN(8);
		__fini_array_start = .;
		KEEP(*(SORT_BY_INIT_PRIORITY(.fini_array.*)))
		KEEP(*(.fini_array))
		__fini_array_end = .;
	} > ocm

	/* Zero-initialised data, cleared 8 bytes at a time by _startup. */
	.sbss (NOLOAD) : {
		. = ALIGN(8);
		__sbss_start = .;
		*(.sbss .sbss.* .gnu.linkonce.sb.*)
		. = ALIGN(8);
		__sbss_end = .;
	} > ocm

	.bss (NOLOAD) : {
		. = ALIGN(8);
		__bss_start__ = .;
		*(.bss .bss.* .gnu.linkonce.b.*)
		*(COMMON)
		. = ALIGN(8);
		__bss_end__ = .;
	} > ocm

	.heap (NOLOAD) : ALIGN(64) {
		_heap = .;
		HeapBase = .;
		_heap_start = .;
		. += _HEAP_SIZE;
		_heap_end = .;
		HeapLimit = .;
	} > ocm

	/* SP starts at __el3_stack, the top of the EL3 area. */
	.stack (NOLOAD) : ALIGN(64) {
		_el3_stack_end = .;
		. += _STACK_SIZE;
		. = ALIGN(64);
		__el3_stack = .;
		_el2_stack_end = .;
		. += _EL2_STACK_SIZE;
		. = ALIGN(64);
		__el2_stack = .;
		_el1_stack_end = .;
		. += _EL1_STACK_SIZE;
		. = ALIGN(64);
		__el1_stack = .;
		_el0_stack_end = .;
		. += _EL0_STACK_SIZE;
		. = ALIGN(64);
		__el0_stack = .;
	} > ocm

	_end = .;

	/* Thread-local data would need a thread pointer, which nothing sets. */
	.tdata : { *(.tdata .tdata.*) } > ocm
	.tbss : { *(.tbss .tbss.*) } > ocm

	/* No unwinding: nothing throws. */
	/DISCARD/ : {
		*(.eh_frame .eh_frame_hdr .gcc_except_table .gcc_except_table.*)
		*(.note.GNU-stack .note.gnu.build-id .comment)
	}
}

ASSERT(SIZEOF(.tdata) + SIZEOF(.tbss) == 0, "thread-local data linked in: no thread pointer is set up")
ASSERT(__el3_stack % 16 == 0, "EL3 stack top not 16-byte aligned")
