/* crashk_entry.S: the dump kernel's first instructions. Entered from the
 * crashed kernel's relocation routine at its physical address, the MMU on
 * with low memory mapped one to one: r3 = the tree, r4 = the board record.
 * A stack below 0x02200000, then C. */
	.section .text.entry, "ax"
	.globl	_start
_start:
	lis	%r1, 0x0220
	addi	%r1, %r1, -16
	li	%r0, 0
	stw	%r0, 0(%r1)
	bl	crashk_main
1:	b	1b
