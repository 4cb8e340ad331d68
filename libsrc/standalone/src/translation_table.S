/*
 * Translation tables of the 44-bit physical address space (TCR_EL3.T0SZ 20,
 * 4 KiB granule), flat: every output address equals its input address.
 *
 *   MMUTableL0  32 table descriptors, one per 512 GiB, to the 32 tables of
 *               MMUTableL1
 *   MMUTableL1  32 x 512 entries of 1 GiB; the first five point to the five
 *               tables of MMUTableL2, the rest are blocks or invalid
 *   MMUTableL2  5 x 512 entries of 2 MiB covering 0x0-0x13FFFFFFF
 *
 * An invalid entry still holds its block's address, with attribute bits 0.
 * The map itself is the list of kov_map_to lines below, in address order.
 */

/* Block attributes. Memory: attribute index 1 (normal write-back), inner
 * shareable, access flag, read/write, executable. Device: index 2
 * (Device-nGnRnE), non-shareable, access flag, read/write, PXN and UXN. */
.set Memory,			0x705
.set Memory_NonCacheable,	0x401
.set Device,			0x0060000000000409
.set reserved,			0x0

.set TABLE_DESC,		0x3
.set TABLE_BYTES,		0x1000
.set BLOCK_1G,			0x40000000
.set BLOCK_2M,			0x200000

.set DDR_0_START,		0x0
.set DDR_0_SIZE,		0x80000000
.set DDR_1_START,		0x800000000
.set DDR_1_SIZE,		0x780000000

/* Entries from the current address up to \limit, each \size bytes. */
.macro kov_map_to limit, attr, size
	.if ((\limit - kov_addr) % \size) != 0 || \limit <= kov_addr
	.error "range not a whole number of blocks"
	.endif
	.rept (\limit - kov_addr) / \size
	.8byte	kov_addr + \attr
	.set	kov_addr, kov_addr + \size
	.endr
.endm

/* \count table descriptors to consecutive 4 KiB tables from \first. */
.macro kov_tables first, count
	.set	kov_next, \first
	.rept \count
	.8byte	kov_next + TABLE_DESC
	.set	kov_next, kov_next + TABLE_BYTES
	.endr
.endm

.macro kov_expect_end addr
	.if kov_addr != \addr
	.error "table does not end where its level ends"
	.endif
.endm

	.global	MMUTableL0
	.global	MMUTableL1
	.global	MMUTableL2

	.section .mmu_tbl0, "a"
	.balign	4096
MMUTableL0:
	kov_tables MMUTableL1, 32

	.section .mmu_tbl1, "a"
	.balign	4096
MMUTableL1:
	kov_tables MMUTableL2, 5		/* 0x0-0x13FFFFFFF in 2 MiB blocks */
	.set	kov_addr, 0x140000000
	kov_map_to 0x200000000, reserved, BLOCK_1G
	kov_map_to 0x300000000, Device, BLOCK_1G
	kov_map_to 0x400000000, reserved, BLOCK_1G
	kov_map_to DDR_1_START, Device, BLOCK_1G
	kov_map_to DDR_1_START + DDR_1_SIZE, Memory, BLOCK_1G	/* DDR, high window */
	kov_map_to 0x4000000000, reserved, BLOCK_1G
	kov_map_to 0xC000000000, Device, BLOCK_1G
	kov_map_to 0x20000000000, reserved, BLOCK_1G
	kov_map_to 0x50000000000, Device, BLOCK_1G
	kov_map_to 0x80000000000, reserved, BLOCK_1G
	kov_map_to 0x100000000000, Device, BLOCK_1G
	kov_expect_end 0x100000000000

	.section .mmu_tbl2, "a"
	.balign	4096
MMUTableL2:
	.set	kov_addr, 0x0
	kov_map_to DDR_0_START + DDR_0_SIZE, Memory, BLOCK_2M	/* DDR, low window */
	kov_map_to 0xA0000000, Device, BLOCK_2M
	kov_map_to 0xA4000000, reserved, BLOCK_2M
	kov_map_to 0xF9200000, Device, BLOCK_2M
	kov_map_to 0xFC000000, reserved, BLOCK_2M
	kov_map_to 0xFFE00000, Device, BLOCK_2M
	kov_map_to 0x100000000, Memory, BLOCK_2M		/* on-chip memory at 0xFFFC0000 */
	kov_map_to 0x120000000, Device, BLOCK_2M
	kov_map_to 0x140000000, reserved, BLOCK_2M
	kov_expect_end 0x140000000
