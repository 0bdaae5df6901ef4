/* Placeholder entry until the real boot entry lands. */
	.section .head.text, "ax"
	.globl kernel_entry
kernel_entry:
	b kernel_entry
