/* head.S: the first instructions of the image, the exception vectors and the
 * per-core vector set-up, the lazy SPE switch and a few small routines that
 * must be assembly.
 *
 * Boot registers: r3 = the device tree's physical address, r4..r7 passed on
 * unchanged. Once the entry is done, r2 is the current task, SPRG3 its
 * arch_thread_state and r1 a kernel stack, at all times in kernel code.
 *
 * Vector stubs, after the prologue: r11 = r1 = the new frame, r12 = the
 * interrupted address, r9 = the interrupted MSR (WE cleared), r3..r8 free
 * for handler arguments, r10 free. Normal-level prologues park r10 in SPRG0
 * and r11/r13 in the thread's scratch words; the level prologues use one
 * SPRG for r8 and a save area of their own, so they may interrupt a normal
 * prologue or exit. */
#include "entry-macros.h"
#include <asm/cache.h>

	.section .head.text, "ax"
	.globl	kernel_entry
kernel_entry:
	/* 1. Keep the boot registers; physical offset and processor are 0. */
	mr	%r31, %r3
	mr	%r30, %r4
	mr	%r29, %r5
	mr	%r28, %r6
	mr	%r27, %r7
	li	%r25, 0
	li	%r24, 0

	/* 2. No critical, external, machine-check or debug interrupts yet. */
	LOAD_CONST %r4, 0xfffd6dff
	mfmsr	%r3
	and	%r3, %r3, %r4
	mtmsr	%r3
	isync
	rlwinm	%r23, %r3, 27, 31, 31	/* MSR[IS] as 0 or 1 */

	/* 3. Find the TLB1 entry we run from, under PID, then PID1 and PID2. */
	bl	0f
0:	mflr	%r26			/* an address inside the running page */
	mfspr	%r5, SPRN_PID
	bl	tlb_search_pid
	bne	1f
	mfspr	%r6, SPRN_MMUCFG
	rlwinm	%r6, %r6, 21, 27, 31	/* MMUCFG[NPIDS] */
	cmpwi	%r6, 3
	bne	1f
	mfspr	%r5, SPRN_PID1
	bl	tlb_search_pid
	bne	1f
	mfspr	%r5, SPRN_PID2
	bl	tlb_search_pid
1:	mfspr	%r7, SPRN_MAS0
	rlwinm	%r22, %r7, 16, 20, 31	/* entry number (ESEL) */
	mfspr	%r6, SPRN_MAS1
	oris	%r6, %r6, 0x4000		/* IPROT: survive the invalidations */
	mtspr	SPRN_MAS1, %r6
	isync
	tlbwe
	isync

	/* 4. Invalidate every other TLB1 entry, then TLB0 and the rest. */
	mfspr	%r9, SPRN_TLB1CFG
	andi.	%r9, %r9, 0xfff		/* NENTRY */
	li	%r6, 0
2:	cmpw	%r6, %r22
	beq	3f
	lis	%r7, 0x1000
	rlwimi	%r7, %r6, 16, 4, 15
	mtspr	SPRN_MAS0, %r7
	tlbre
	mfspr	%r8, SPRN_MAS1
	rlwinm	%r8, %r8, 0, 2, 31	/* clear V and IPROT */
	mtspr	SPRN_MAS1, %r8
	tlbwe
3:	addi	%r6, %r6, 1
	cmpw	%r6, %r9
	blt	2b
	isync
	li	%r9, 0x04
	tlbivax	0, %r9
	li	%r9, 0x0c
	tlbivax	0, %r9
	msync
	tlbsync
	msync

	/* 5. A 4 KB mapping of the running page in the other address space,
	 * in entry (found & 1) + 1, which is never the found one. */
	lis	%r7, 0x1000
	rlwimi	%r7, %r22, 16, 4, 15
	mtspr	SPRN_MAS0, %r7
	tlbre
	mfspr	%r8, SPRN_MAS1
	rlwinm	%r8, %r8, 24, 28, 31	/* TSIZE: 4^TSIZE KB */
	slwi	%r8, %r8, 1
	addi	%r8, %r8, 10
	li	%r9, 1
	slw	%r9, %r9, %r8		/* page size */
	addi	%r9, %r9, -1		/* offset mask */
	mfspr	%r10, SPRN_MAS3
	andc	%r11, %r10, %r9		/* page's physical base */
	and	%r12, %r26, %r9		/* our offset in the page */
	add	%r21, %r11, %r12
	rlwinm	%r21, %r21, 0, 0, 19	/* physical address of the running 4 KB */
	rlwinm	%r20, %r26, 0, 0, 19	/* its effective address */
	mfspr	%r12, SPRN_MAS2
	andi.	%r12, %r12, 0x1f		/* WIMGE */
	andi.	%r10, %r10, 0x3f		/* permissions */
	andi.	%r6, %r22, 1
	addi	%r6, %r6, 1
	mr	%r19, %r6			/* temporary entry number */
	lis	%r7, 0x1000
	rlwimi	%r7, %r6, 16, 4, 15
	mtspr	SPRN_MAS0, %r7
	xori	%r6, %r23, 1
	slwi	%r6, %r6, 12		/* TS = the other address space */
	oris	%r6, %r6, 0xc000		/* V | IPROT */
	ori	%r6, %r6, 0x0100		/* 4 KB */
	mtspr	SPRN_MAS1, %r6
	or	%r6, %r20, %r12
	mtspr	SPRN_MAS2, %r6
	or	%r6, %r21, %r10
	mtspr	SPRN_MAS3, %r6
	li	%r6, 0
	mtspr	SPRN_MAS7, %r6
	isync
	tlbwe
	isync

	/* 6. Continue in the temporary mapping. */
	mfmsr	%r6
	xori	%r6, %r6, MSR_IS | MSR_DS
	mtspr	SPRN_SRR1, %r6
	bl	4f
4:	mflr	%r9
	addi	%r9, %r9, 5f - 4b
	mtspr	SPRN_SRR0, %r9
	rfi

	/* 7. Address space tags to 0; drop the boot monitor's entry. */
5:	li	%r6, 0
	mtspr	SPRN_PID, %r6
	mfspr	%r7, SPRN_MMUCFG
	rlwinm	%r7, %r7, 21, 27, 31
	cmpwi	%r7, 3
	bne	6f
	mtspr	SPRN_PID1, %r6
	mtspr	SPRN_PID2, %r6
6:	mtspr	SPRN_MAS6, %r6
	isync
	lis	%r7, 0x1000
	rlwimi	%r7, %r22, 16, 4, 15
	mtspr	SPRN_MAS0, %r7
	tlbre
	mfspr	%r8, SPRN_MAS1
	rlwinm	%r8, %r8, 0, 2, 0		/* clear IPROT */
	mtspr	SPRN_MAS1, %r8
	tlbwe
	isync
	li	%r9, 0x0c
	tlbivax	0, %r9
	msync
	tlbsync
	msync

	/* 8. TLB1 entry 0: 1 GB at KERNELBASE, supervisor read/write/execute. */
	lis	%r6, 0x1000
	mtspr	SPRN_MAS0, %r6
	lis	%r6, 0xc000
	ori	%r6, %r6, 0x0a00
	mtspr	SPRN_MAS1, %r6
	lis	%r6, HI(KERNELBASE)
	mtspr	SPRN_MAS2, %r6
	rlwinm	%r6, %r21, 0, 0, 1	/* the 1 GB page holding the image */
	ori	%r6, %r6, 0x15
	mtspr	SPRN_MAS3, %r6
	li	%r6, 0
	mtspr	SPRN_MAS7, %r6
	isync
	tlbwe
	isync

	/* 9. Into the kernel's own addresses, with the kernel MSR. */
	LOAD_CONST %r6, MSR_KERNEL
	mtspr	SPRN_SRR1, %r6
	LOAD_ADDR %r9, .Lvirtual
	mtspr	SPRN_SRR0, %r9
	rfi

	/* 10. Drop the temporary entry; program the vectors. */
.Lvirtual:
	lis	%r7, 0x1000
	rlwimi	%r7, %r19, 16, 4, 15
	mtspr	SPRN_MAS0, %r7
	tlbre
	mfspr	%r8, SPRN_MAS1
	rlwinm	%r8, %r8, 0, 2, 0
	mtspr	SPRN_MAS1, %r8
	tlbwe
	isync
	li	%r9, 0x0c
	tlbivax	0, %r9
	msync
	tlbsync
	msync

	.macro SET_IVOR spr, label
	li	%r6, 0
	ori	%r6, %r6, \label@l
	mtspr	\spr, %r6
	.endm
	SET_IVOR SPRN_IVOR0, critical_input_vector
	SET_IVOR SPRN_IVOR1, machine_check_vector
	SET_IVOR SPRN_IVOR2, data_storage_entry
	SET_IVOR SPRN_IVOR3, instruction_storage_entry
	SET_IVOR SPRN_IVOR4, external_input_vector
	SET_IVOR SPRN_IVOR5, alignment_vector
	SET_IVOR SPRN_IVOR6, program_vector
	SET_IVOR SPRN_IVOR7, fp_unavailable_vector
	SET_IVOR SPRN_IVOR8, system_call_vector
	SET_IVOR SPRN_IVOR9, ap_unavailable_vector
	SET_IVOR SPRN_IVOR10, decrementer_vector
	SET_IVOR SPRN_IVOR11, fixed_interval_vector
	SET_IVOR SPRN_IVOR12, watchdog_vector
	SET_IVOR SPRN_IVOR13, tlb_miss_data
	SET_IVOR SPRN_IVOR14, tlb_miss_instruction
	SET_IVOR SPRN_IVOR15, debug_crit_vector
	lis	%r6, HI(KERNELBASE)
	mtspr	SPRN_IVPR, %r6
	li	%r6, 0x100		/* misses preload a 4 KB TLB0 entry */
	mtspr	SPRN_MAS4, %r6
	lis	%r6, HI(DBCR0_IDM)
	mtspr	SPRN_DBCR0, %r6
	li	%r6, -1
	mtspr	SPRN_DBSR, %r6
	isync

	/* 11. The initial task, its thread state and its stack. */
	LOAD_ADDR %r2, init_task
	addi	%r6, %r2, TASK_THREAD
	mtspr	SPRN_SPRG3, %r6
	LOAD_ADDR %r1, init_stack
	stw	%r24, TI_CPU(%r1)
	addi	%r1, %r1, THREAD_SIZE - 16
	li	%r0, 0
	stw	%r0, 0(%r1)

	/* 12. The uninitialised data cleared, four lines a step: it is page
	 * aligned at both ends and the boot mapping is cacheable, so dcbz
	 * establishes every line without reading it. Then the early processor
	 * set-up, machine and memory initialisation. */
	LOAD_ADDR %r3, __bss_start
	LOAD_ADDR %r4, __bss_stop
	subf	%r4, %r3, %r4
	srwi.	%r4, %r4, L1_CACHE_SHIFT + 2
	beq	1f
	mtctr	%r4
	li	%r5, L1_CACHE_BYTES
	li	%r6, 2 * L1_CACHE_BYTES
	li	%r7, 3 * L1_CACHE_BYTES
2:	dcbz	0, %r3
	dcbz	%r5, %r3
	dcbz	%r6, %r3
	dcbz	%r7, %r3
	addi	%r3, %r3, 4 * L1_CACHE_BYTES
	bdnz	2b
1:	bl	early_processor_setup
	mr	%r3, %r31
	mr	%r4, %r30
	mr	%r5, %r29
	mr	%r6, %r28
	mr	%r7, %r27
	bl	machine_boot_init
	bl	mmu_boot_init

	/* 13. Tell an external debugger where the kernel page directory is,
	 * through the first word of the image (never executed again). */
	LOAD_ADDR %r5, debugger_pte_pointers
	LOAD_ADDR %r6, kernel_page_directory
	stw	%r6, 0(%r5)
	li	%r6, 0
	stw	%r6, 4(%r5)
	LOAD_ADDR %r6, kernel_entry
	stw	%r5, 0(%r6)
	dcbst	0, %r6
	sync
	icbi	0, %r6
	sync
	isync
	LOAD_ADDR %r6, start_kernel
	mtspr	SPRN_SRR0, %r6
	LOAD_CONST %r6, MSR_KERNEL
	mtspr	SPRN_SRR1, %r6
	LOAD_ADDR %r6, kernel_entry_returned
	mtlr	%r6
	rfi

/* Searches the TLB for the running address r26 under PID r5 in the current
 * address space; CR0 "ne" when found (MAS1[V] set). Clobbers r5, r6. */
tlb_search_pid:
	slwi	%r5, %r5, 16
	or	%r5, %r5, %r23		/* SAS */
	mtspr	SPRN_MAS6, %r5
	isync
	tlbsx	0, %r26
	mfspr	%r6, SPRN_MAS1
	andis.	%r6, %r6, 0x8000
	blr

/* start_kernel never returns; if it ever did, stop here visibly. */
kernel_entry_returned:
	trap
	b	kernel_entry_returned

	.data
	.balign	4
	.globl	debugger_pte_pointers
debugger_pte_pointers:
	.long	0, 0

/* ---- Exception vectors. Each stub is 16-byte aligned for its IVOR. ---- */

	.section .exceptions.text, "ax"

/* The common end of every prologue (r8 is already in the frame): the
 * interrupted address and MSR into r12 and r9, the rest of the volatile
 * registers, the frame marker and the fault registers. */
.macro PROLOG_TAIL srr0, srr1
	mfspr	%r12, \srr0
	mfspr	%r9, \srr1
	rlwinm	%r9, %r9, 0, 14, 12	/* clear MSR[WE] */
	stw	%r0, GPR0(%r11)
	stw	%r3, GPR(3)(%r11)
	stw	%r4, GPR(4)(%r11)
	stw	%r5, GPR(5)(%r11)
	stw	%r6, GPR(6)(%r11)
	stw	%r7, GPR(7)(%r11)
	LOAD_CONST %r10, STACK_FRAME_REGS_MARKER
	stw	%r10, 8(%r11)
	mfspr	%r10, SPRN_DEAR
	stw	%r10, _DEAR(%r11)
	mfspr	%r10, SPRN_ESR
	stw	%r10, _ESR(%r11)
.endm

/* The rest of a normal-level prologue once r11 is the frame and CR and r12
 * are in it: r9, r11 (parked), r10 (in SPRG0), LR, r1 and r8, the back
 * chain, then the common end. */
.macro NORMAL_PROLOG_REST
	stw	%r9, GPR9(%r11)
	lwz	%r12, THREAD_SCRATCH_R11(%r10)
	stw	%r12, GPR11(%r11)
	mfspr	%r10, SPRN_SPRG0
	stw	%r10, GPR10(%r11)
	mflr	%r10
	stw	%r10, _LINK(%r11)
	stw	%r1, GPR1(%r11)
	stw	%r1, 0(%r11)
	mr	%r1, %r11
	stw	%r8, GPR(8)(%r11)
	PROLOG_TAIL SPRN_SRR0, SPRN_SRR1
.endm

/* Normal-level prologue: see the file head for the registers it leaves. */
.macro NORMAL_PROLOG
	mtspr	SPRN_SPRG0, %r10
	mfspr	%r10, SPRN_SPRG3
	stw	%r11, THREAD_SCRATCH_R11(%r10)
	stw	%r13, THREAD_SCRATCH_R13(%r10)
	mfcr	%r13
	NORMAL_PROLOG_PARKED
.endm

/* The prologue once r10 is in SPRG0, r11 and r13 in the thread state's
 * scratch words, r10 the thread state and r13 the CR. */
.macro NORMAL_PROLOG_PARKED
	mfspr	%r11, SPRN_SRR1
	andi.	%r11, %r11, MSR_PR
	mr	%r11, %r1
	beq	1f
	lwz	%r11, TASK_KSTACK - TASK_THREAD(%r10)
	addi	%r11, %r11, THREAD_SIZE	/* from user mode: the task's stack top */
1:	addi	%r11, %r11, -INT_FRAME_SIZE
	stw	%r13, _CCR(%r11)
	stw	%r12, GPR12(%r11)
	lwz	%r13, THREAD_SCRATCH_R13(%r10)
	NORMAL_PROLOG_REST
.endm

/* Level prologue (critical, debug, machine check): \idx picks the level
 * stack (0, 1, 2 in exception_level_stack_table). From user mode the frame
 * goes at the top of the task's kernel stack; from kernel mode at the top of
 * the level stack, whose task_stack_info then mirrors the interrupted one.
 * Until set-up has allocated the level stacks, the current stack serves. */
.macro LEVEL_PROLOG idx, sprg, srr0, srr1, area
	mtspr	\sprg, %r8
	lis	%r8, \area@ha
	stw	%r10, \area@l(%r8)
	stw	%r11, (\area + 4)@l(%r8)
	stw	%r12, (\area + 8)@l(%r8)
	mfcr	%r10
	stw	%r10, (\area + 12)@l(%r8)
	mfspr	%r10, \srr1
	andi.	%r10, %r10, MSR_PR
	mfspr	%r11, SPRN_SPRG3
	bne	1f
	lis	%r10, (exception_level_stack_table + 4 * \idx)@ha
	lwz	%r10, (exception_level_stack_table + 4 * \idx)@l(%r10)
	cmpwi	%r10, 0
	beq	2f
	STACK_INFO %r12, %r1
	lwz	%r11, TI_TASK(%r12)
	stw	%r11, TI_TASK(%r10)
	lwz	%r11, TI_PREEMPT(%r12)
	stw	%r11, TI_PREEMPT(%r10)
	lwz	%r11, TI_FLAGS(%r12)
	stw	%r11, TI_FLAGS(%r10)
	addi	%r11, %r10, THREAD_SIZE - LEVEL_FRAME_SIZE
	b	3f
2:	addi	%r11, %r1, -LEVEL_FRAME_SIZE
	b	3f
1:	lwz	%r10, TASK_KSTACK - TASK_THREAD(%r11)
	addi	%r11, %r10, THREAD_SIZE - LEVEL_FRAME_SIZE
3:	stw	%r1, GPR1(%r11)
	stw	%r1, 0(%r11)
	mr	%r1, %r11
	lis	%r10, \area@ha
	lwz	%r12, (\area + 12)@l(%r10)
	stw	%r12, _CCR(%r11)
	lwz	%r12, \area@l(%r10)
	stw	%r12, GPR10(%r11)
	lwz	%r12, (\area + 4)@l(%r10)
	stw	%r12, GPR11(%r11)
	lwz	%r12, (\area + 8)@l(%r10)
	stw	%r12, GPR12(%r11)
	mfspr	%r10, \sprg
	stw	%r10, GPR(8)(%r11)
	stw	%r9, GPR9(%r11)
	mflr	%r10
	stw	%r10, _LINK(%r11)
	PROLOG_TAIL \srr0, \srr1
.endm

/* Handler calls: the trap code, the handler's MSR, then the handler and the
 * return path as two words after the call. */
.macro XFER trap, msr, entry, hdlr, ret
	li	%r10, \trap
	stw	%r10, _TRAP(%r11)
	LOAD_CONST %r10, \msr
	bl	\entry
	.long	\hdlr
	.long	\ret
.endm
/* Lite: volatile registers only, MSR[EE] as it was at the interruption. */
.macro XFER_LITE trap, hdlr
	li	%r10, \trap
	stw	%r10, _TRAP(%r11)
	LOAD_CONST %r10, MSR_KERNEL
	rlwimi	%r10, %r9, 0, 16, 16
	bl	transfer_to_handler
	.long	\hdlr
	.long	ret_from_except
.endm
.macro XFER_FULL trap, hdlr
	XFER \trap, MSR_KERNEL, transfer_to_handler_full, \hdlr, ret_from_except_full
.endm
.macro FRAME_ARG
	addi	%r3, %r11, STACK_FRAME_OVERHEAD
.endm

	.balign	16
	.globl	critical_input_vector
critical_input_vector:
	LEVEL_PROLOG 0, SPRN_SPRG2, SPRN_CSRR0, SPRN_CSRR1, crit_save_area
	FRAME_ARG
	XFER 0x102, MSR_KERNEL_NOCE, transfer_to_handler_crit, unknown_exception_report, ret_from_crit_exc

	.balign	16
	.globl	machine_check_vector
machine_check_vector:
	LEVEL_PROLOG 2, SPRN_SPRG1, SPRN_MCSRR0, SPRN_MCSRR1, mcheck_save_area
	FRAME_ARG
	XFER 0x204, MSR_KERNEL_NOME, transfer_to_handler_mcheck, machine_check_exception, ret_from_mcheck_exc

	.balign	16
	.globl	data_storage_entry
data_storage_entry:
	mtspr	SPRN_SPRG0, %r10
	mfspr	%r10, SPRN_SPRG3
	stw	%r11, THREAD_SCRATCH_R11(%r10)
	stw	%r13, THREAD_SCRATCH_R13(%r10)
	mfcr	%r13
	/* The data TLB-miss handler comes in here when the page tables have
	 * no usable entry: r10, r11 and r13 parked as above, r12 back in
	 * place and the exception's CR in r13. */
	.globl	data_storage_parked
data_storage_parked:
	NORMAL_PROLOG_PARKED
	FRAME_ARG
	mfspr	%r4, SPRN_DEAR
	mfspr	%r5, SPRN_ESR
	andis.	%r10, %r5, HI(ESR_DLK | ESR_ILK)
	bne	1f
	XFER_LITE 0x301, page_fault_entry
1:	XFER_LITE 0x301, cache_locking_exception

	.balign	16
	.globl	instruction_storage_entry
instruction_storage_entry:
	NORMAL_PROLOG
	FRAME_ARG
	mr	%r4, %r12
	li	%r5, 0
	XFER_LITE 0x401, page_fault_entry

	.balign	16
external_input_vector:
	NORMAL_PROLOG
	FRAME_ARG
	/* EE stays off: the controller still asserts the input until
	   do_IRQ acknowledges it. */
	XFER 0x501, MSR_KERNEL, transfer_to_handler, do_IRQ, ret_from_except

	.balign	16
alignment_vector:
	NORMAL_PROLOG
	FRAME_ARG
	XFER_FULL 0x600, alignment_exception

	.balign	16
program_vector:
	NORMAL_PROLOG
	FRAME_ARG
	XFER_FULL 0x700, program_check_exception

	.balign	16
fp_unavailable_vector:
	NORMAL_PROLOG
	FRAME_ARG
	XFER_FULL 0x800, fp_unavailable_exception

	/* System call: r0 = number, r3..r8 = arguments. From user mode, with
	 * no entry work and no DBCR0 of the task's own, the call runs straight
	 * from here, without the common transfer and its return-from-interrupt.
	 * r10 waits in SPRG0 and holds the stack base; r11, r12, CR and MSR go
	 * straight into the stack top's frame, before the mode is known: that
	 * frame is the user register set of a task from user mode, and unused
	 * by a kernel thread, whose stack starts below it (kernel_thread.S).
	 * Kernel code never issues sc: one taken in kernel mode is a fault.
	 * The stack top's frame keeps its marker, and the thread its user
	 * register set pointer, from one user entry to the next (TIF_FRAME_SETUP
	 * sends the call the common way when they may not), so this path does
	 * not store them again. Nor its back-chain word: only the stack
	 * walkers read it, the top frame ends their walk, and the word holds 0
	 * (the exit's stwcx.) or an older user stack pointer, no kernel frame
	 * either way. */
	.balign	16
system_call_vector:
	mtspr	SPRN_SPRG0, %r10
	mfspr	%r10, SPRN_SPRG3
	lwz	%r10, TASK_KSTACK - TASK_THREAD(%r10)
	stw	%r11, SC_FRAME + GPR11(%r10)
	stw	%r12, SC_FRAME + GPR12(%r10)
	mfcr	%r12
	stw	%r12, SC_FRAME + _CCR(%r10)
	/* User mode never runs with MSR[WE]: it needs no clearing here. */
	mfspr	%r12, SPRN_SRR1
	stw	%r12, SC_FRAME + _MSR(%r10)
	andi.	%r12, %r12, MSR_PR
	beq-	sc_in_kernel
	mflr	%r12
	stw	%r12, SC_FRAME + _LINK(%r10)
	stw	%r1, SC_FRAME + GPR1(%r10)
	addi	%r1, %r10, SC_FRAME
	stw	%r0, GPR0(%r1)
	stw	%r2, GPR2(%r1)
	stw	%r3, GPR(3)(%r1)
	stw	%r4, GPR(4)(%r1)
	stw	%r5, GPR(5)(%r1)
	stw	%r6, GPR(6)(%r1)
	stw	%r7, GPR(7)(%r1)
	stw	%r8, GPR(8)(%r1)
	stw	%r9, GPR9(%r1)
	mfspr	%r12, SPRN_SPRG0
	stw	%r12, GPR10(%r1)
	mfctr	%r12
	stw	%r12, _CTR(%r1)
	mfspr	%r12, SPRN_XER
	stw	%r12, _XER(%r1)
	mfspr	%r12, SPRN_SRR0
	stw	%r12, _NIP(%r1)
	li	%r12, 0xc01
	stw	%r12, _TRAP(%r1)
	addi	%r9, %r1, STACK_FRAME_OVERHEAD	/* the handler's frame argument */
	lwz	%r2, TI_TASK(%r10)
	/* Entry work, a DBCR0 of the task's own to switch, a frame to set up. */
	lwz	%r12, TI_FLAGS(%r10)
	andi.	%r12, %r12, TIF_SYSCALL_ENTRY_WORK | TIF_OWN_DBCR0 | TIF_FRAME_SETUP
	bne-	sc_user_slow
	stw	%r12, RESULT(%r1)		/* r12 = 0 here: no result yet */
	stw	%r3, ORIG_GPR3(%r1)
	LOAD_CONST %r12, MSR_KERNEL | MSR_EE
	mtmsr	%r12
/* r0 = number, r3..r8 = arguments, r9 = the frame argument. */
	.globl	syscall_table_call
syscall_table_call:
	cmplwi	%r0, NR_syscalls
	bge-	syscall_enosys
	slwi	%r12, %r0, 2
	addis	%r12, %r12, syscall_table@ha
	lwz	%r12, syscall_table@l(%r12)
	mtctr	%r12
	bctrl
/* The exit of a call that came by the fast entry, whose frame is at the
 * stack top (or a new child's first return, whose frame is its parent's). */
	.globl	syscall_return
syscall_return:
	wrteei	0
	lwz	%r9, TI_FLAGS - SC_FRAME(%r1)
	li	%r8, -516		/* 0xfffffdfc: results from -516 to -1 are errors */
	/* A task with its own DBCR0 leaves through the exit work and the
	 * exception exit, which loads it. */
	andi.	%r0, %r9, TIF_SYSCALL_EXIT_WORK | TIF_OWN_DBCR0
	bne-	1f
	stw	%r3, RESULT(%r1)
	/* CR0[SO] of the caller's CR says whether r3 is an error code. */
	lwz	%r5, _CCR(%r1)
	rlwinm	%r5, %r5, 0, 4, 2
	cmplw	%r3, %r8
	blt+	2f
	neg	%r3, %r3
	oris	%r5, %r5, HI(0x10000000)
	/* The caller keeps r9..r12, LR, CTR, XER and CR1..CR7; r4, r5, r6
	 * and r0 come back holding its own LR, CR, CTR and XER, r7 and r8 its
	 * NIP and MSR: no kernel value stays in a register (docs/entry.md).
	 * The reservation goes first: stwcx. writes CR0. */
2:	stwcx.	%r0, 0, %r1
	lwz	%r4, _LINK(%r1)
	lwz	%r6, _CTR(%r1)
	lwz	%r0, _XER(%r1)
	mtlr	%r4
	mtctr	%r6
	mtspr	SPRN_XER, %r0
	mtcr	%r5
	lwz	%r7, _NIP(%r1)
	lwz	%r8, _MSR(%r1)
	mtspr	SPRN_SRR0, %r7
	mtspr	SPRN_SRR1, %r8
	lwz	%r9, GPR9(%r1)
	lwz	%r10, GPR10(%r1)
	lwz	%r11, GPR11(%r1)
	lwz	%r12, GPR12(%r1)
	lwz	%r2, GPR2(%r1)
	lwz	%r1, GPR1(%r1)
	rfi
1:	b	syscall_exit_work

syscall_enosys:
	li	%r3, -38			/* -ENOSYS, without touching the table */
	b	syscall_return

/* Entry work, a DBCR0 to switch or a frame to set up: the marker goes in,
 * the flag goes and the call goes the common way (transfer_to_handler's
 * user-mode part, which points the user register set at the frame, then
 * syscall_dispatch). r10 = the stack base. */
sc_user_slow:
	LOAD_CONST %r12, STACK_FRAME_REGS_MARKER
	stw	%r12, 8(%r1)
	addi	%r11, %r10, TI_FLAGS
	li	%r12, TIF_FRAME_SETUP
1:	lwarx	%r0, 0, %r11
	andc	%r0, %r0, %r12
	stwcx.	%r0, 0, %r11
	bne-	1b
	mr	%r11, %r1
	mfspr	%r12, SPRN_SPRG3
	LOAD_CONST %r10, MSR_KERNEL | MSR_EE
	bl	transfer_to_handler_user
	.long	syscall_dispatch
	.long	ret_from_except

/* sc in kernel mode: no kernel code calls through the trap, so this is a
 * fault, reported as any other unexpected exception. The frame goes below
 * the interrupted stack pointer, with the caller's CR, r12 and r11 from
 * where the entry parked them (r10 = the stack base), then the rest of the
 * normal prologue. Inside a user task's system call the parked words
 * overwrote its user registers: the oops ends the task. */
sc_in_kernel:
	addi	%r11, %r1, -INT_FRAME_SIZE
	lwz	%r12, SC_FRAME + _CCR(%r10)
	stw	%r12, _CCR(%r11)
	lwz	%r12, SC_FRAME + GPR12(%r10)
	stw	%r12, GPR12(%r11)
	lwz	%r12, SC_FRAME + GPR11(%r10)
	mfspr	%r10, SPRN_SPRG3
	stw	%r12, THREAD_SCRATCH_R11(%r10)
	NORMAL_PROLOG_REST
	FRAME_ARG
	XFER_FULL 0xc00, unknown_exception_report

	.balign	16
ap_unavailable_vector:
	NORMAL_PROLOG
	FRAME_ARG
	XFER_FULL 0x2900, unknown_exception_report

	.balign	16
decrementer_vector:
	NORMAL_PROLOG
	lis	%r10, HI(TSR_DIS)
	mtspr	SPRN_TSR, %r10
	FRAME_ARG
	XFER_LITE 0x901, timer_interrupt

	.balign	16
fixed_interval_vector:
	NORMAL_PROLOG
	FRAME_ARG
	XFER_FULL 0x3100, unknown_exception_report

	.balign	16
watchdog_vector:
	LEVEL_PROLOG 0, SPRN_SPRG2, SPRN_CSRR0, SPRN_CSRR1, crit_save_area
	FRAME_ARG
	XFER 0x3202, MSR_KERNEL_NOCE, transfer_to_handler_crit, watchdog_exception, ret_from_crit_exc

	/* Debug at the critical level (e500, e500v2). */
	.balign	16
	.globl	debug_crit_vector
debug_crit_vector:
	LEVEL_PROLOG 0, SPRN_SPRG2, SPRN_CSRR0, SPRN_CSRR1, crit_save_area
	FRAME_ARG
	mfspr	%r4, SPRN_DBSR
	XFER 0x2002, MSR_KERNEL_NOCE, transfer_to_handler_crit, debug_exception_handler, ret_from_crit_exc

	/* Debug at its own level (cores with DSRR0/1). */
	.balign	16
	.globl	debug_level_vector
debug_level_vector:
	LEVEL_PROLOG 1, SPRN_SPRG9, SPRN_DSRR0, SPRN_DSRR1, debug_save_area
	FRAME_ARG
	mfspr	%r4, SPRN_DBSR
	XFER 0x2008, MSR_KERNEL_NOCE, transfer_to_handler_debug, debug_exception_handler, ret_from_debug_exc

	/* SPE unavailable: a user task gets its registers lazily; kernel use is
	 * reported and allowed. */
	.balign	16
spe_unavailable_vector:
	NORMAL_PROLOG
	andi.	%r10, %r9, MSR_PR
	bne	spe_lazy_load
	FRAME_ARG
	XFER_LITE 0x2011, spe_kernel_use_report

	.balign	16
spe_fp_data_vector:
	NORMAL_PROLOG
	FRAME_ARG
	XFER_FULL 0x2030, spe_fp_data_exception

	.balign	16
spe_fp_round_vector:
	NORMAL_PROLOG
	FRAME_ARG
	XFER_FULL 0x2050, spe_fp_round_exception

	.balign	16
perf_monitor_vector:
	NORMAL_PROLOG
	FRAME_ARG
	XFER_FULL 0x2060, perf_monitor_exception

	.balign	16
doorbell_vector:
	NORMAL_PROLOG
	FRAME_ARG
	XFER_FULL 0x2070, doorbell_exception

	.balign	16
critical_doorbell_vector:
	LEVEL_PROLOG 0, SPRN_SPRG2, SPRN_CSRR0, SPRN_CSRR1, crit_save_area
	FRAME_ARG
	XFER 0x2082, MSR_KERNEL_NOCE, transfer_to_handler_crit, unknown_exception_report, ret_from_crit_exc

/* Lazy SPE load, from the SPE-unavailable stub (user mode, interrupts off):
 * the owner's upper register halves, accumulator and SPEFSCR go to its
 * thread state and its saved MSR loses SPE, so it faults again on its next
 * SPE instruction; then the current task's state is loaded. Instructions
 * that are not SPE leave the upper halves alone, so the live upper halves
 * are the owner's until they are replaced here. */
spe_lazy_load:
	mfmsr	%r5
	oris	%r5, %r5, HI(MSR_SPE)
	mtmsr	%r5
	isync
	lis	%r3, spe_owner@ha
	lwz	%r4, spe_owner@l(%r3)
	cmpwi	%r4, 0
	beq	1f
	addi	%r4, %r4, TASK_THREAD
	bl	spe_save_state
	lwz	%r5, THREAD_USER_FRAME(%r4)
	cmpwi	%r5, 0
	beq	1f
	lwz	%r6, TF_MSR(%r5)
	lis	%r7, HI(MSR_SPE)
	andc	%r6, %r6, %r7
	stw	%r6, TF_MSR(%r5)
1:	mfspr	%r5, SPRN_SPRG3
	oris	%r9, %r9, HI(MSR_SPE)	/* return with SPE on */
	li	%r4, 1
	stw	%r4, THREAD_SPE_USED(%r5)
	addi	%r4, %r5, -TASK_THREAD
	lis	%r3, spe_owner@ha
	stw	%r4, spe_owner@l(%r3)
	/* SPEFSCR is not lazy: the register has held this task's own since it
	 * was switched in, and a user mtspr since then is newer than the
	 * thread word. */
	/* The accumulator first: loading it goes through r6's upper half. */
	li	%r4, THREAD_SPE_ACC
	evlddx	%r6, %r5, %r4
	evmra	%r6, %r6
	/* Upper halves only: evmergelo keeps each register's lower half, so
	 * r4 (the carrier) and r5 (the base) survive their own turn. */
	.irp n, 0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31
	lwz	%r4, THREAD_SPE_HIGH + 4 * \n(%r5)
	evmergelo \n, %r4, \n
	.endr
	b	fast_exception_return

/* Stores the live upper halves, accumulator and SPEFSCR into the thread
 * state at r4. Clobbers r6 (after saving its upper half) and r7. */
spe_save_state:
	.irp n, 0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31
	evmergehi %r7, %r7, \n
	stw	%r7, THREAD_SPE_HIGH + 4 * \n(%r4)
	.endr
	evxor	%r6, %r6, %r6
	evmwumiaa %r6, %r6, %r6		/* %r6 = accumulator + 0 */
	li	%r7, THREAD_SPE_ACC
	evstddx	%r6, %r4, %r7
	/* The register is the running task's (it changes hands at the
	 * switch): another task's word already holds its own value. */
	mfspr	%r7, SPRN_SPRG3
	cmplw	%r7, %r4
	bnelr
	mfspr	%r6, SPRN_SPEFSCR
	stw	%r6, THREAD_SPEFSCR(%r4)
	blr

	.text
/* giveup_spe(task): saves the task's SPE state into its thread state, takes
 * SPE out of its saved user MSR and forgets the owner. */
	.globl	giveup_spe
giveup_spe:
	cmpwi	%r3, 0
	beqlr
	mflr	%r0
	mfmsr	%r5
	oris	%r5, %r5, HI(MSR_SPE)
	mtmsr	%r5
	isync
	addi	%r4, %r3, TASK_THREAD
	bl	spe_save_state
	lwz	%r5, THREAD_USER_FRAME(%r4)
	cmpwi	%r5, 0
	beq	1f
	lwz	%r6, TF_MSR(%r5)
	lis	%r7, HI(MSR_SPE)
	andc	%r6, %r6, %r7
	stw	%r6, TF_MSR(%r5)
1:	li	%r5, 0
	lis	%r4, spe_owner@ha
	stw	%r5, spe_owner@l(%r4)
	mtlr	%r0
	blr

/* The core has no classic FPU: its state always lives in the thread. */
	.globl	giveup_fpu
giveup_fpu:
	blr

	.macro SET_IVOR_R spr, label
	li	%r3, 0
	ori	%r3, %r3, \label@l
	mtspr	\spr, %r3
	.endm

	.globl	ivor_setup_e500
ivor_setup_e500:
	SET_IVOR_R SPRN_IVOR15, debug_crit_vector
	SET_IVOR_R SPRN_IVOR32, spe_unavailable_vector
	SET_IVOR_R SPRN_IVOR33, spe_fp_data_vector
	SET_IVOR_R SPRN_IVOR34, spe_fp_round_vector
	SET_IVOR_R SPRN_IVOR35, perf_monitor_vector
	sync
	blr

	.globl	ivor_setup_e500mc
ivor_setup_e500mc:
	SET_IVOR_R SPRN_IVOR15, debug_level_vector
	SET_IVOR_R SPRN_IVOR35, perf_monitor_vector
	SET_IVOR_R SPRN_IVOR36, doorbell_vector
	SET_IVOR_R SPRN_IVOR37, critical_doorbell_vector
	sync
	blr

	.globl	ivor_setup_e500_debuglevel
ivor_setup_e500_debuglevel:
	SET_IVOR_R SPRN_IVOR15, debug_level_vector
	SET_IVOR_R SPRN_IVOR32, spe_unavailable_vector
	SET_IVOR_R SPRN_IVOR33, spe_fp_data_vector
	SET_IVOR_R SPRN_IVOR34, spe_fp_round_vector
	sync
	blr

/* l1_dcache_flush: displaces every line of the L1 data cache by loading a
 * cache's worth (13 loads per set) from the kernel base with line-fill
 * allocation forced (HID0[DCFA]), then flushes the same lines. */
	.globl	l1_dcache_flush
l1_dcache_flush:
	mfspr	%r3, SPRN_L1CFG0
	rlwinm	%r5, %r3, 9, 30, 31	/* CBSIZE */
	cmpwi	%r5, 1
	twgti	%r5, 1			/* line sizes above 64 bytes are unknown */
	li	%r7, 32
	slw	%r7, %r7, %r5		/* line size */
	li	%r6, 4
	srw	%r6, %r6, %r5		/* sets per KB: 4 for 32-byte, 2 for 64-byte lines */
	andi.	%r3, %r3, 0xff		/* cache size in KB */
	mulli	%r3, %r3, 13
	mullw	%r3, %r3, %r6		/* loads */
	mfspr	%r8, SPRN_HID0
	ori	%r9, %r8, HID0_DCFA
	msync
	mtspr	SPRN_HID0, %r9
	isync
	lis	%r4, HI(KERNELBASE)
	mtctr	%r3
1:	lwz	%r10, 0(%r4)
	add	%r4, %r4, %r7
	bdnz	1b
	msync
	lis	%r4, HI(KERNELBASE)
	mtctr	%r3
1:	dcbf	0, %r4
	add	%r4, %r4, %r7
	bdnz	1b
	msync
	mtspr	SPRN_HID0, %r8
	isync
	blr

/* mmu_set_pid(pid) */
	.globl	mmu_set_pid
mmu_set_pid:
	mtspr	SPRN_PID, %r3
	isync
	blr

	.section .bss
	.balign	16
crit_save_area:
	.space	16
debug_save_area:
	.space	16
mcheck_save_area:
	.space	16
