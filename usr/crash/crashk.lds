/* The dump kernel runs where it is linked: the start of the crash region.
 * One section, so the loader gets one segment of whole pages. */
ENTRY(_start)
SECTIONS {
	. = 0x02000000;
	.text : { *(.text.entry) *(.text*) *(.rodata*) *(.data*) *(.sdata*) *(.bss*) *(.sbss*) *(COMMON) }
	/DISCARD/ : { *(.comment) *(.eh_frame*) }
}
