/* A kernel thread's first instructions. kernel_thread (process.cpp) forks
 * with a frame whose return address is kernel_thread_start and whose r30
 * and r31 hold fn and arg. The thread calls fn(arg) and exits with status
 * 0 whatever fn returned. Also the way out of kernel mode of a thread that
 * a kernel exec has turned into a program. */
#include "entry-macros.h"

	.text
/* The first switch into such a thread lands here, not in the fork return
 * path: r3 = the task switched away from, r30 and r31 = fn and arg (the
 * switch loaded them from its own frame), r1 = the kernel-mode frame at the
 * stack top. That frame has no user state to restore, so unless a one-shot
 * flag or an exit hook asks for the system call's exit work, the thread
 * takes the frame's MSR, as the return would, and starts on its empty
 * stack, below that frame: the system-call entry parks registers in the
 * stack top's frame before it knows the caller's mode, so a kernel thread
 * keeps it free (an sc in kernel mode, a fault, parks its words there
 * before the report). */
	.globl	kernel_thread_first
kernel_thread_first:
	bl	sched_child_start
	STACK_INFO %r12, %r1
	lwz	%r9, TI_FLAGS(%r12)
	andi.	%r0, %r9, TIF_ONESHOT | TIF_EXIT_HOOK_WORK
	bne-	1f
	lwz	%r0, _MSR(%r1)
	mtmsr	%r0
	isync
/* Also where the fork return path's rfi lands, on the child's own empty
 * stack. */
	.globl	kernel_thread_start
kernel_thread_start:
	li	%r0, 0
	stwu	%r0, -16(%r1)		/* back chain 0: the walkers stop here */
	mtctr	%r30
	mr	%r3, %r31
	bctrl
	li	%r3, 0
	bl	do_exit
	trap				/* exit does not return */

1:	REST_NVGPRS %r1			/* the fork return path's tail */
	li	%r3, 0
	b	syscall_return

/* kernel_exec_enter_user(regs): r3 = the new program's frame, which
 * start_thread filled (all registers zero but r1, the user MSR). The
 * exception exit takes the return-to-user work (signals, a reschedule) and
 * restores every register from the frame; the stack below it is free. */
	.globl	kernel_exec_enter_user
kernel_exec_enter_user:
	addi	%r1, %r3, -STACK_FRAME_OVERHEAD
	b	ret_from_except_full
