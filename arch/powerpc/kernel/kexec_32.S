/* kexec_32.S: the relocation routine a kexec hand-off copies into the
 * image's control page, the context save and restore that lets the crash
 * shutdown step over a faulting handler, and the register capture for the
 * crash notes.
 *
 * The relocation routine is entered with the MMU on and low memory mapped
 * one to one (the board's TLB1 entries 3-6), running at its physical
 * address: r3 = the entry list's head word, r4 = the control page's
 * physical address, r5 = the new kernel's physical entry. It keeps no
 * kernel mapping: after step 2 only physical addresses are used. */
#include "entry-macros.h"

#define ENTRY_DESTINATION 0x1
#define ENTRY_INDIRECTION 0x2
#define ENTRY_DONE 0x4
#define ENTRY_SOURCE 0x8
/* Where the copy goes on once the kernel's mappings are gone. */
#define RELOCATE_PHYS_OFFSET 0x90

	.text
	.p2align 2
	.globl	kexec_relocation_stub
kexec_relocation_stub:
	/* 1. The arguments, and the tree and board record of this boot, read
	 * through the kernel's mapping while it is still there. */
	mr	%r30, %r3
	mr	%r29, %r4
	mr	%r31, %r5
	mr	%r28, %r6
	LOAD_ADDR %r7, board_fdt
	lwz	%r26, 0(%r7)
	rlwinm	%r26, %r26, 0, 2, 31	/* physical: top 2 bits cleared */
	LOAD_ADDR %r7, __res
	lwz	%r27, 0(%r7)
	rlwinm	%r27, %r27, 0, 4, 31	/* top 4 bits cleared */

	/* 2. Drop TLB1 entries 0-2, the kernel's own mappings. */
	li	%r8, 0
	li	%r9, 0
0:	lis	%r7, 0x1000
	rlwimi	%r7, %r9, 16, 4, 15	/* MAS0: TLB1, entry r9 */
	mtspr	SPRN_MAS0, %r7
	mtspr	SPRN_MAS1, %r8
	mtspr	SPRN_MAS2, %r8
	mtspr	SPRN_MAS3, %r8
	isync
	tlbwe
	isync
	addi	%r9, %r9, 1
	cmpwi	%r9, 3
	blt	0b

	/* 3. On at the copy's physical address, MSR = ME | RI. */
	addi	%r7, %r29, RELOCATE_PHYS_OFFSET
	mtspr	SPRN_SRR0, %r7
	li	%r7, 0x1002
	mtspr	SPRN_SRR1, %r7
	rfi

	.skip	RELOCATE_PHYS_OFFSET - (. - kexec_relocation_stub)
	/* 4. A stack at the top of the control page, its back chain zero. */
	addi	%r1, %r29, 0xff8
	li	%r0, 0
	stw	%r0, 0(%r1)

	/* 5. Walk the list: r0 the entry, r3 its slot, r8 the destination. */
	mr	%r0, %r30
	li	%r3, 0
	li	%r8, 0
	b	2f
1:	lwzu	%r0, 4(%r3)
2:	andi.	%r7, %r0, ENTRY_DESTINATION
	beq	3f
	rlwinm	%r8, %r0, 0, 0, 19
	b	1b
3:	andi.	%r7, %r0, ENTRY_INDIRECTION
	beq	4f
	rlwinm	%r3, %r0, 0, 0, 19
	addi	%r3, %r3, -4		/* so its first word is read next */
	b	1b
4:	andi.	%r7, %r0, ENTRY_DONE
	bne	6f
	andi.	%r7, %r0, ENTRY_SOURCE
	beq	1b
	rlwinm	%r9, %r0, 0, 0, 19
	li	%r7, 1024
	mtctr	%r7
	addi	%r9, %r9, -4
	addi	%r8, %r8, -4
5:	lwzu	%r7, 4(%r9)
	stwu	%r7, 4(%r8)
	dcbst	0, %r8
	sync
	icbi	0, %r8
	bdnz	5b
	addi	%r8, %r8, 4
	b	1b

	/* 6. Into the new kernel with this boot's tree and record. */
6:	isync
	sync
	mr	%r3, %r26
	mr	%r4, %r27
	mr	%r6, %r28
	mtctr	%r31
	bctrl
7:	b	7b
kexec_relocation_stub_end:
	.globl	kexec_relocation_stub_size
kexec_relocation_stub_size:
	.long	kexec_relocation_stub_end - kexec_relocation_stub

/* setjmp(buf): saves the return address, r1, r2, CR and r13-r31 (23
 * words) and returns 0; longjmp(buf, v) returns from that setjmp again
 * with v, or 1 for 0. */
	.globl	setjmp
setjmp:
	mflr	%r0
	stw	%r0, 0(%r3)
	stw	%r1, 4(%r3)
	stw	%r2, 8(%r3)
	mfcr	%r0
	stw	%r0, 12(%r3)
	stmw	%r13, 16(%r3)
	li	%r3, 0
	blr

	.globl	longjmp
longjmp:
	cmpwi	%r4, 0
	bne	1f
	li	%r4, 1
1:	lwz	%r0, 12(%r3)
	mtcrf	0xff, %r0
	lmw	%r13, 16(%r3)
	lwz	%r2, 8(%r3)
	lwz	%r1, 4(%r3)
	lwz	%r0, 0(%r3)
	mtlr	%r0
	mr	%r3, %r4
	blr

/* crash_capture_regs(frame): the caller's registers as a dump reads them;
 * r1, nip and lr come from the caller's frame. */
	.globl	crash_capture_regs
crash_capture_regs:
	stw	%r0, TF_GPR0(%r3)
	stw	%r2, TF_GPR0 + 8(%r3)
	stmw	%r3, TF_GPR0 + 12(%r3)	/* r3-r31 */
	lwz	%r4, 0(%r1)
	stw	%r4, TF_GPR0 + 4(%r3)
	lwz	%r5, 4(%r4)
	stw	%r5, TF_NIP(%r3)
	stw	%r5, TF_LINK(%r3)
	mfmsr	%r5
	stw	%r5, TF_MSR(%r3)
	mfctr	%r5
	stw	%r5, TF_CTR(%r3)
	mfspr	%r5, SPRN_XER
	stw	%r5, TF_XER(%r3)
	mfcr	%r5
	stw	%r5, TF_CCR(%r3)
	li	%r5, 0
	stw	%r5, TF_TRAP(%r3)
	blr
