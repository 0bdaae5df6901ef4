/* A kernel thread's first instructions. kernel_thread (process.cpp) forks
 * with a frame whose return address is kernel_thread_start and whose r30
 * and r31 hold fn and arg; the fork return path restores them and returns
 * here on the child's own empty stack. The thread calls fn(arg) and exits
 * with status 0 whatever fn returned. */
#include "entry-macros.h"
#include <asm/syscall.h>

	.text
	.globl	kernel_thread_start
kernel_thread_start:
	li	%r0, 0
	stwu	%r0, -16(%r1)		/* back chain 0: the walkers stop here */
	mtctr	%r30
	mr	%r3, %r31
	bctrl
	li	%r0, __NR_exit
	li	%r3, 0
	sc
	trap				/* exit does not return */
