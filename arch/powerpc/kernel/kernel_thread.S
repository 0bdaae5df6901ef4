/* kernel_thread(fn, arg, flags): a kernel thread made by the clone system
 * call from kernel mode. fn and arg travel to the child in r30 and r31,
 * which the full-register clone wrapper saved into the frame that the child
 * copies and its fork return path restores. The child starts on its own
 * empty stack, calls fn(arg) and exits with status 0 whatever fn returned;
 * the parent gets the child's id or the negative error. */
#include "entry-macros.h"
#include <asm/syscall.h>

	.text
	.globl	kernel_thread
kernel_thread:
	stwu	%r1, -16(%r1)
	stw	%r30, 8(%r1)
	stw	%r31, 12(%r1)
	mr	%r30, %r3
	mr	%r31, %r4
	LOAD_CONST %r3, CLONE_VM | CLONE_UNTRACED
	or	%r3, %r3, %r5
	li	%r4, 0
	li	%r0, __NR_clone
	sc
	bns+	1f
	neg	%r3, %r3		/* CR0[SO]: r3 is the error number */
1:	cmpwi	%r3, 0
	beq	2f
	lwz	%r30, 8(%r1)
	lwz	%r31, 12(%r1)
	addi	%r1, %r1, 16
	blr

	/* The child. */
2:	li	%r0, 0
	stwu	%r0, -16(%r1)		/* back chain 0: the walkers stop here */
	mtctr	%r30
	mr	%r3, %r31
	bctrl
	li	%r0, __NR_exit
	li	%r3, 0
	sc
	trap				/* exit does not return */
