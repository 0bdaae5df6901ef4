/* The vDSO: one page of text and tables, prelinked at 1 MB, its exported
 * functions under one version node. */
OUTPUT_ARCH(powerpc:common)

SECTIONS
{
	. = 0x100000 + SIZEOF_HEADERS;

	.hash		: { *(.hash) }			:text
	.dynsym		: { *(.dynsym) }
	.dynstr		: { *(.dynstr) }
	.gnu.version	: { *(.gnu.version) }
	.gnu.version_d	: { *(.gnu.version_d) }
	.gnu.version_r	: { *(.gnu.version_r) }

	.note		: { *(.note.*) }		:text	:note

	. = ALIGN(16);
	.text		: { *(.text .text.*) }		:text

	. = ALIGN(8);
	__ftr_fixup	: { *(__ftr_fixup) }
	__mmu_ftr_fixup	: { *(__mmu_ftr_fixup) }
	__lwsync_fixup	: { *(__lwsync_fixup) }

	.eh_frame_hdr	: { *(.eh_frame_hdr) }		:text	:eh_frame_hdr
	.eh_frame	: { KEEP(*(.eh_frame)) }	:text

	.dynamic	: { *(.dynamic) }		:text	:dynamic
	.got		: { *(.got .got2) }		:text

	/DISCARD/ : {
		*(.comment) *(.data .data.* .sdata .sdata.* .bss .bss.* .sbss .sbss.*)
		*(.gnu.attributes) *(.note.GNU-stack)
	}
}

PHDRS
{
	text		PT_LOAD FILEHDR PHDRS FLAGS(5);	/* read, execute */
	dynamic		PT_DYNAMIC FLAGS(4);
	note		PT_NOTE FLAGS(4);
	eh_frame_hdr	PT_GNU_EH_FRAME;
}

VERSION
{
	ORVANE_2.6.15 {
	global:
		__kernel_datapage_offset;
		__kernel_get_syscall_map;
		__kernel_gettimeofday;
		__kernel_clock_gettime;
		__kernel_clock_getres;
		__kernel_get_tbfreq;
		__kernel_sync_dicache;
		__kernel_sync_dicache_p5;
		__kernel_sigtramp32;
		__kernel_sigtramp_rt32;
	local: *;
	};
}
