/* entry.S: the common tail of every exception entry, the system-call
 * dispatch, the exception exits with the return-to-user work, the level
 * exits, the stack switch of the context switch and the full-register
 * system-call wrappers.
 *
 * Entered from the vector stubs (head.S) with r11 = r1 = the frame, r12 =
 * the interrupted address, r9 = the interrupted MSR, r10 = the handler's MSR
 * and LR pointing at two words: the handler and its return path. The
 * transfer code uses only r0, r2 and r9..r12, so handler arguments loaded
 * into r3..r8 by a stub (and a system call's r0, r3..r8) arrive intact. */
#include "entry-macros.h"

	.text

/* Everything but r13..r31 back from the frame at r1, then return through
 * \srr0/\srr1 with \rfinsn. The reservation is dropped before CR is
 * restored: stwcx. writes CR0. */
	.macro EXC_RESTORE srr0, srr1, rfinsn
	lwz	%r0, GPR0(%r1)
	lwz	%r2, GPR2(%r1)
	lwz	%r3, GPR(3)(%r1)
	lwz	%r4, GPR(4)(%r1)
	lwz	%r5, GPR(5)(%r1)
	lwz	%r6, GPR(6)(%r1)
	lwz	%r7, GPR(7)(%r1)
	lwz	%r8, GPR(8)(%r1)
	lwz	%r10, _XER(%r1)
	lwz	%r11, _CTR(%r1)
	mtspr	SPRN_XER, %r10
	mtctr	%r11
	stwcx.	%r0, 0, %r1
	lwz	%r9, _LINK(%r1)
	lwz	%r10, _CCR(%r1)
	mtlr	%r9
	mtcrf	0xff, %r10
	lwz	%r9, _NIP(%r1)
	lwz	%r10, _MSR(%r1)
	mtspr	\srr0, %r9
	mtspr	\srr1, %r10
	lwz	%r9, GPR9(%r1)
	lwz	%r10, GPR10(%r1)
	lwz	%r11, GPR11(%r1)
	lwz	%r12, GPR12(%r1)
	lwz	%r1, GPR1(%r1)
	\rfinsn
	.endm

/* Level variants: keep what a critical, debug or machine-check exception may
 * have interrupted (MAS registers, the normal SRR pair, the stack limit) in
 * the level frame, then continue as a full entry. */
	.globl	transfer_to_handler_crit
transfer_to_handler_crit:
	mfspr	%r0, SPRN_MAS0
	stw	%r0, L_MAS0(%r11)
	mfspr	%r0, SPRN_MAS1
	stw	%r0, L_MAS1(%r11)
	mfspr	%r0, SPRN_MAS2
	stw	%r0, L_MAS2(%r11)
	mfspr	%r0, SPRN_MAS3
	stw	%r0, L_MAS3(%r11)
	mfspr	%r0, SPRN_MAS6
	stw	%r0, L_MAS6(%r11)
	mfspr	%r0, SPRN_MAS7
	stw	%r0, L_MAS7(%r11)
	mfspr	%r0, SPRN_SRR0
	stw	%r0, L_SRR0(%r11)
	mfspr	%r0, SPRN_SRR1
	stw	%r0, L_SRR1(%r11)
	/* While on a level stack the overflow check must judge that stack.
	 * r2 is kept in the frame meanwhile: it serves as the second scratch. */
	stw	%r2, GPR2(%r11)
	mfspr	%r2, SPRN_SPRG3
	lwz	%r0, THREAD_STACK_LIMIT(%r2)
	stw	%r0, L_STACK_LIMIT(%r11)
	STACK_INFO %r0, %r11
	addi	%r0, %r0, 64
	stw	%r0, THREAD_STACK_LIMIT(%r2)
	lwz	%r2, GPR2(%r11)
	b	transfer_to_handler_full

	.globl	transfer_to_handler_debug
transfer_to_handler_debug:
	mfspr	%r0, SPRN_CSRR0
	stw	%r0, L_CSRR0(%r11)
	mfspr	%r0, SPRN_CSRR1
	stw	%r0, L_CSRR1(%r11)
	b	transfer_to_handler_crit

	/* The e500v2 has no debug level, so DSRR0/1 are not touched here. */
	.globl	transfer_to_handler_mcheck
transfer_to_handler_mcheck:
	b	transfer_to_handler_debug

/* Full entry: r13..r31 join the frame, which is then no longer partial. */
	.globl	transfer_to_handler_full
transfer_to_handler_full:
	SAVE_NVGPRS %r11
	lwz	%r0, _TRAP(%r11)
	rlwinm	%r0, %r0, 0, 0, 30
	stw	%r0, _TRAP(%r11)

/* r2, NIP, MSR, CTR and XER join the frame; r2 = current, r12 = its thread. */
.macro SAVE_SPECIAL_REGS
	stw	%r2, GPR2(%r11)
	stw	%r12, _NIP(%r11)
	stw	%r9, _MSR(%r11)
	mfctr	%r12
	mfspr	%r2, SPRN_XER
	stw	%r12, _CTR(%r11)
	stw	%r2, _XER(%r11)
	mfspr	%r12, SPRN_SPRG3
	addi	%r2, %r12, -TASK_THREAD
.endm

	.globl	transfer_to_handler
transfer_to_handler:
	SAVE_SPECIAL_REGS
	andi.	%r0, %r9, MSR_PR
	beq	2f
	/* From user mode: the frame is the thread's user register set. Also
	 * entered here by a system call's prologue with r2 and the frame's
	 * special registers in place and r12 = the thread state. */
	.globl	transfer_to_handler_user
transfer_to_handler_user:
	addi	%r0, %r11, STACK_FRAME_OVERHEAD
	stw	%r0, THREAD_USER_FRAME(%r12)
	lwz	%r0, THREAD_DBCR0(%r12)
	andis.	%r0, %r0, HI(DBCR0_IDM)
	beq	4f
	/* A traced task ran with its own DBCR0: put the kernel's back. */
	li	%r0, -1
	mtspr	SPRN_DBSR, %r0
	lis	%r12, global_dbcr0@ha
	addi	%r12, %r12, global_dbcr0@l
	lwz	%r0, 0(%r12)
	mtspr	SPRN_DBCR0, %r0
	lwz	%r0, 4(%r12)
	addi	%r0, %r0, -1
	stw	%r0, 4(%r12)
	b	4f

	/* From kernel mode: stack overflow, then the idle-loop flags. Stacks
	 * inside the image (the initial one) lie below _end and are exempt. */
2:	lwz	%r0, THREAD_STACK_LIMIT(%r12)
	cmplw	%r1, %r0
	bgt	3f
	LOAD_ADDR %r12, _end
	cmplw	%r1, %r12
	bgt	stack_overflow
3:	STACK_INFO %r12, %r1
	lwz	%r0, TI_LOCAL_FLAGS(%r12)
	andi.	%r0, %r0, TLF_NAPPING | TLF_SLEEPING
	beq	4f
	andi.	%r0, %r0, TLF_NAPPING
	lwz	%r0, TI_LOCAL_FLAGS(%r12)
	beq	5f
	/* Woken from power save: the wake-up code (idle_e500.S) resumes the
	 * power-save routine's caller and comes back to the label 4 below. */
	rlwinm	%r0, %r0, 0, 0, 30	/* clear TLF_NAPPING */
	stw	%r0, TI_LOCAL_FLAGS(%r12)
	b	nap_return_fixup
	/* Sleeping: return at once to the saved link address, interrupts off. */
5:	rlwinm	%r0, %r0, 0, 31, 29	/* clear TLF_SLEEPING */
	stw	%r0, TI_LOCAL_FLAGS(%r12)
	lwz	%r12, _LINK(%r11)
	rlwinm	%r9, %r9, 0, 17, 15	/* clear MSR[EE] */
	b	fast_exception_return

	.globl	transfer_to_handler_cont
transfer_to_handler_cont:
4:	mflr	%r9
	lwz	%r12, 0(%r9)		/* handler */
	lwz	%r9, 4(%r9)		/* return path */
	mtspr	SPRN_SRR0, %r12
	mtspr	SPRN_SRR1, %r10
	mtlr	%r9
	rfi

/* The kernel stack ran into its limit: report from the initial stack. */
stack_overflow:
	lwz	%r0, _TRAP(%r11)
	andi.	%r12, %r0, 1
	beq	1f
	SAVE_NVGPRS %r11
	rlwinm	%r0, %r0, 0, 0, 30
	stw	%r0, _TRAP(%r11)
1:	addi	%r3, %r11, STACK_FRAME_OVERHEAD
	LOAD_ADDR %r1, init_stack
	addi	%r1, %r1, THREAD_SIZE - 16
	LOAD_ADDR %r9, kernel_stack_overflow
	mtspr	SPRN_SRR0, %r9
	LOAD_CONST %r10, MSR_KERNEL
	mtspr	SPRN_SRR1, %r10
	rfi

/* System call by the common path (entry work, a task's own DBCR0, a frame
 * to set up): r0 = number, r3..r8 = arguments, r1 = the frame, which
 * holds every register but r13..r31. It leaves through the exit work and
 * the exception exit, which give the caller back every register from the
 * frame but r3 (and what a tracer or the handler changed there). */
	.globl	syscall_dispatch
syscall_dispatch:
	lwz	%r0, GPR0(%r1)
	stw	%r3, ORIG_GPR3(%r1)
	li	%r12, 0
	stw	%r12, RESULT(%r1)
	STACK_INFO %r10, %r1
	lwz	%r11, TI_FLAGS(%r10)
	andi.	%r11, %r11, TIF_SYSCALL_ENTRY_WORK
	bne-	syscall_trace_entry
syscall_call:
	cmplwi	%r0, NR_syscalls
	bge-	2f
	LOAD_ADDR %r10, syscall_table
	slwi	%r0, %r0, 2
	lwzx	%r10, %r10, %r0
	mtctr	%r10
	addi	%r9, %r1, STACK_FRAME_OVERHEAD
	bctrl
1:	wrteei	0
	STACK_INFO %r12, %r1
	lwz	%r9, TI_FLAGS(%r12)
	li	%r8, -516
	b	syscall_exit_work
2:	li	%r3, -38			/* -ENOSYS, without touching the table */
	b	1b

/* Tracing, secure computing or the slow-path flags: the hook sees a full
 * frame and picks the number; a tracer may have rewritten the arguments. */
syscall_trace_entry:
	SAVE_NVGPRS %r1
	li	%r0, 0xc00
	stw	%r0, _TRAP(%r1)
	addi	%r3, %r1, STACK_FRAME_OVERHEAD
	bl	syscall_trace_entry_hook
	mr	%r0, %r3
	lwz	%r3, GPR(3)(%r1)
	lwz	%r4, GPR(4)(%r1)
	lwz	%r5, GPR(5)(%r1)
	lwz	%r6, GPR(6)(%r1)
	lwz	%r7, GPR(7)(%r1)
	lwz	%r8, GPR(8)(%r1)
	REST_NVGPRS %r1
	b	syscall_call

/* r3 = result, r8 = -516, r9 = work flags; interrupts off. */
	.globl	syscall_exit_work
syscall_exit_work:
	andi.	%r0, %r9, TIF_RESTOREALL
	beq	1f
	REST_NVGPRS %r1			/* the handler rewrote the whole frame */
	b	3f
1:	stw	%r3, RESULT(%r1)
	lwz	%r10, _CCR(%r1)
	rlwinm	%r10, %r10, 0, 4, 2	/* clear CR0[SO] */
	andi.	%r0, %r9, TIF_NOERROR
	bne	2f
	cmplw	%r3, %r8
	blt	2f
	neg	%r3, %r3
	oris	%r10, %r10, HI(0x10000000)
2:	stw	%r10, _CCR(%r1)
	stw	%r3, GPR(3)(%r1)
	/* One-shot flags go after every call; interrupt handlers may set other
	 * bits of the word meanwhile. */
3:	STACK_INFO %r12, %r1
	addi	%r12, %r12, TI_FLAGS
	li	%r11, TIF_ONESHOT
4:	lwarx	%r10, 0, %r12
	andc	%r10, %r10, %r11
	stwcx.	%r10, 0, %r12
	bne-	4b
	andi.	%r0, %r9, TIF_EXIT_HOOK_WORK
	beq	ret_from_except
	wrteei	1
	lwz	%r4, _TRAP(%r1)
	andi.	%r0, %r4, 1
	beq	5f
	SAVE_NVGPRS %r1
	rlwinm	%r4, %r4, 0, 0, 30
	stw	%r4, _TRAP(%r1)
5:	addi	%r3, %r1, STACK_FRAME_OVERHEAD
	bl	syscall_trace_exit_hook
	b	ret_from_except_full

/* A new child starts here (its frame built by process creation): r3 is the
 * task switched away from. */
	.globl	ret_from_fork_entry
ret_from_fork_entry:
	REST_NVGPRS %r1
	bl	sched_child_start
	li	%r3, 0
	b	syscall_return

/* Full-register system calls (exit, fork, ptrace, clone, vfork, exit_group,
 * swapcontext): the handler sees and may rewrite every register of the
 * caller. One wrapper per "full" slot of syscalls.list, made with this macro
 * by scripts/gen-syscalls.py. */
	.macro SYSCALL_FULL_FRAME_WRAPPER name, handler
	.globl	\name
\name:
	SAVE_NVGPRS %r1
	lwz	%r0, _TRAP(%r1)
	rlwinm	%r0, %r0, 0, 0, 30
	stw	%r0, _TRAP(%r1)
	b	\handler
	.endm

#include <syscall_full_frame.inc>

/* page_fault_entry(frame, address, error word) */
	.globl	page_fault_entry
/* The frame stays the handler's caller frame: the arguments come back
 * from it (r3 is its register set, the address its DEAR slot). */
page_fault_entry:
	stw	%r4, TF_DEAR(%r3)
	bl	page_fault_resolve
	cmpwi	%r3, 0
	beq	ret_from_except
	mr	%r5, %r3
	addi	%r3, %r1, STACK_FRAME_OVERHEAD
	lwz	%r4, TF_DEAR(%r3)
	/* Not resolved: the report sees every register. */
	SAVE_NVGPRS %r1
	lwz	%r0, _TRAP(%r1)
	rlwinm	%r0, %r0, 0, 0, 30
	stw	%r0, _TRAP(%r1)
	bl	page_fault_kernel_report
	b	ret_from_except_full

/* Exception exits. Full: r13..r31 come back from the frame first. */
	.globl	ret_from_except_full
ret_from_except_full:
	REST_NVGPRS %r1
	.globl	ret_from_except
ret_from_except:
	wrteei	0
	lwz	%r3, _MSR(%r1)
	andi.	%r0, %r3, MSR_PR
	beq	restore			/* the kernel is not preemptive */
	.globl	user_exc_return
user_exc_return:
	STACK_INFO %r9, %r1
	lwz	%r9, TI_FLAGS(%r9)
	andi.	%r0, %r9, TIF_USER_WORK
	bne	do_work
	mfspr	%r12, SPRN_SPRG3
	lwz	%r0, THREAD_DBCR0(%r12)
	andis.	%r0, %r0, HI(DBCR0_IDM)
	beq+	restore
	bl	load_user_dbcr0
	/* No MSR[RI] test here: the e500 has no such bit (it reads 0). */
restore:
	EXC_RESTORE SPRN_SRR0, SPRN_SRR1, rfi

/* Return-to-user work, r9 = the work flags, interrupts off. */
do_work:
	andi.	%r0, %r9, TIF_NEED_RESCHED
	beq	do_user_signal
	wrteei	1
	bl	schedule
	wrteei	0
	b	user_exc_return
do_user_signal:
	wrteei	1
	lwz	%r3, _TRAP(%r1)
	andi.	%r0, %r3, 1
	beq	1f
	SAVE_NVGPRS %r1
	rlwinm	%r3, %r3, 0, 0, 30
	stw	%r3, _TRAP(%r1)
1:	addi	%r3, %r1, STACK_FRAME_OVERHEAD
	mr	%r4, %r9
	bl	notify_resume_work
	REST_NVGPRS %r1
	wrteei	0
	b	user_exc_return

/* Back to the interrupted instruction without any work: r11 = the frame,
 * r12 = the address, r9 = the MSR. */
	.globl	fast_exception_return
fast_exception_return:
	mtspr	SPRN_SRR0, %r12
	mtspr	SPRN_SRR1, %r9
	lwz	%r10, _CCR(%r11)
	mtcrf	0xff, %r10
	lwz	%r10, _LINK(%r11)
	mtlr	%r10
	lwz	%r0, GPR0(%r11)
	lwz	%r3, GPR(3)(%r11)
	lwz	%r4, GPR(4)(%r11)
	lwz	%r5, GPR(5)(%r11)
	lwz	%r6, GPR(6)(%r11)
	lwz	%r7, GPR(7)(%r11)
	lwz	%r8, GPR(8)(%r11)
	lwz	%r9, GPR9(%r11)
	lwz	%r10, GPR10(%r11)
	lwz	%r12, GPR12(%r11)
	lwz	%r1, GPR1(%r11)
	lwz	%r11, GPR11(%r11)
	rfi

/* A traced task runs user code with its own DBCR0. */
	.globl	load_user_dbcr0
load_user_dbcr0:
	mfmsr	%r10
	rlwinm	%r10, %r10, 0, 23, 21	/* clear MSR[DE] */
	mtmsr	%r10
	isync
	mfspr	%r10, SPRN_DBCR0
	lis	%r11, global_dbcr0@ha
	addi	%r11, %r11, global_dbcr0@l
	stw	%r10, 0(%r11)
	mfspr	%r12, SPRN_SPRG3
	lwz	%r10, THREAD_DBCR0(%r12)
	mtspr	SPRN_DBCR0, %r10
	lwz	%r10, 4(%r11)
	addi	%r10, %r10, 1
	stw	%r10, 4(%r11)
	li	%r10, -1
	mtspr	SPRN_DBSR, %r10
	blr

/* Level exits. Common part: r13..r31, the stack limit, the normal SRR pair
 * and the MAS registers come back; a return to user mode runs the usual
 * user work and leaves with rfi. */
	.macro LEVEL_RESTORE
	REST_NVGPRS %r1
	wrteei	0
	mfspr	%r10, SPRN_SPRG3
	lwz	%r9, L_STACK_LIMIT(%r1)
	stw	%r9, THREAD_STACK_LIMIT(%r10)
	lwz	%r9, L_SRR0(%r1)
	mtspr	SPRN_SRR0, %r9
	lwz	%r9, L_SRR1(%r1)
	mtspr	SPRN_SRR1, %r9
	lwz	%r9, L_MAS0(%r1)
	mtspr	SPRN_MAS0, %r9
	lwz	%r9, L_MAS1(%r1)
	mtspr	SPRN_MAS1, %r9
	lwz	%r9, L_MAS2(%r1)
	mtspr	SPRN_MAS2, %r9
	lwz	%r9, L_MAS3(%r1)
	mtspr	SPRN_MAS3, %r9
	lwz	%r9, L_MAS6(%r1)
	mtspr	SPRN_MAS6, %r9
	lwz	%r9, L_MAS7(%r1)
	mtspr	SPRN_MAS7, %r9
	lwz	%r3, _MSR(%r1)
	andi.	%r0, %r3, MSR_PR
	bne	level_user_return
	.endm

	/* Kernel return: DEAR and ESR as well, then \srr0/\srr1. */
	.macro LEVEL_RETURN srr0, srr1, rfinsn
	lwz	%r9, _DEAR(%r1)
	mtspr	SPRN_DEAR, %r9
	lwz	%r9, _ESR(%r1)
	mtspr	SPRN_ESR, %r9
	EXC_RESTORE \srr0, \srr1, \rfinsn
	.endm

/* Back to user mode from a level frame, which lay over the stack top's
 * frame header: the next system call sets that up again. */
level_user_return:
	STACK_INFO %r12, %r1
	addi	%r12, %r12, TI_FLAGS
1:	lwarx	%r10, 0, %r12
	ori	%r10, %r10, TIF_FRAME_SETUP
	stwcx.	%r10, 0, %r12
	bne-	1b
	b	user_exc_return

	.globl	ret_from_crit_exc
ret_from_crit_exc:
	LEVEL_RESTORE
	LEVEL_RETURN SPRN_CSRR0, SPRN_CSRR1, rfci

	.globl	ret_from_debug_exc
ret_from_debug_exc:
	/* The level stack's preemption count goes back to the task's. */
	STACK_INFO %r9, %r1
	lwz	%r10, TI_PREEMPT(%r9)
	lwz	%r11, GPR1(%r1)
	STACK_INFO %r11, %r11
	stw	%r10, TI_PREEMPT(%r11)
	lwz	%r9, L_CSRR0(%r1)
	mtspr	SPRN_CSRR0, %r9
	lwz	%r9, L_CSRR1(%r1)
	mtspr	SPRN_CSRR1, %r9
	LEVEL_RESTORE
	LEVEL_RETURN SPRN_DSRR0, SPRN_DSRR1, rfdi

	.globl	ret_from_mcheck_exc
ret_from_mcheck_exc:
	lwz	%r9, L_CSRR0(%r1)
	mtspr	SPRN_CSRR0, %r9
	lwz	%r9, L_CSRR1(%r1)
	mtspr	SPRN_CSRR1, %r9
	LEVEL_RESTORE
	LEVEL_RETURN SPRN_MCSRR0, SPRN_MCSRR1, rfmci

/* An exception returning into code that ran with MSR[RI] clear cannot be
 * resumed. */
	.globl	unrecoverable_exception_entry
unrecoverable_exception_entry:
	lwz	%r3, _TRAP(%r1)
	andi.	%r0, %r3, 1
	beq	1f
	SAVE_NVGPRS %r1
	rlwinm	%r3, %r3, 0, 0, 30
	stw	%r3, _TRAP(%r1)
1:	addi	%r3, %r1, STACK_FRAME_OVERHEAD
	bl	nonrecoverable_exception
	b	1b

/* switch_stack_frames(old thread state, new thread state) -> previous task.
 * Interrupts are off: the status register changes hands before the frames. */
	.globl	switch_stack_frames
switch_stack_frames:
	mfspr	%r0, SPRN_SPEFSCR
	stw	%r0, THREAD_SPEFSCR(%r3)
	lwz	%r0, THREAD_SPEFSCR(%r4)
	mtspr	SPRN_SPEFSCR, %r0
/* The same between two tasks without an address space, neither of which
 * goes back to user mode: kernel code is soft float and leaves SPEFSCR
 * alone, and a task with an address space takes the full entry both ways,
 * so its status is saved and loaded there. */
	.globl	switch_stack_frames_kernel
switch_stack_frames_kernel:
	stwu	%r1, -INT_FRAME_SIZE(%r1)
	mflr	%r0
	stw	%r0, INT_FRAME_SIZE + 4(%r1)
	SAVE_NVGPRS %r1
/* SPE left on in kernel mode (a kernel use, reported and let run) goes off
 * here. MSR[FP] is never on in kernel mode: the core has no classic FPU,
 * interrupts clear the bit, no kernel code sets it and its unavailable
 * trap in the kernel is fatal; so SPE is the one bit to test. */
	mfmsr	%r11
	andis.	%r0, %r11, HI(MSR_SPE)
	beq	1f
	andc	%r11, %r11, %r0
	mtmsr	%r11
	isync
/* No MSR in the frame: the switch does not load it, and a new task's first
 * frame (copy_thread's) has its own. */
1:	mfcr	%r10
	stw	%r10, _CCR(%r1)
	stw	%r1, THREAD_KSP(%r3)
	mtspr	SPRN_SPRG3, %r4
	lwz	%r1, THREAD_KSP(%r4)
	mr	%r3, %r2			/* the task we leave */
	addi	%r2, %r4, -TASK_THREAD
	lwz	%r4, _CCR(%r1)
	mtcrf	0xff, %r4
	REST_NVGPRS %r1
/* The return address from the caller's frame, where the save above put it
 * (a new task's comes from copy_thread there). */
	lwz	%r4, INT_FRAME_SIZE + 4(%r1)
	mtlr	%r4
	addi	%r1, %r1, INT_FRAME_SIZE
	blr

	.data
	.balign	4
/* The kernel's DBCR0 while a traced task runs with its own, and how many
 * loads of a task's value are outstanding. */
	.globl	global_dbcr0
global_dbcr0:
	.long	0, 0
