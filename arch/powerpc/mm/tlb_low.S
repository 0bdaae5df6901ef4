/*
 * TLB-miss handlers, entered from the data and instruction TLB-error
 * vectors with MAS0-MAS2 already filled by the hardware (a 4 KB TLB0 entry
 * under the current PID). They run without a stack: r10 goes to SPRG0 and
 * r11, r12, r13 and CR to the scratch words of the thread state SPRG3
 * points at. Registers while walking: r10 thread state then PTE low word,
 * r11 faulting address, r12 directory / PTE page / PTE high word, r13 the
 * PTE bits the access needs, then MAS3. An instruction miss in the page
 * tables restores everything and continues in the storage-exception stub;
 * a data miss hands its parked registers to the data-storage prologue.
 */
#include <asm/reg.h>
#include <asm/asm-offsets.h>

#define SCR MMU_THREAD_SCRATCH

/* Keep the code between start and end only on cores with every bit of mask. */
.macro MMU_FTR_IFSET mask, start, end
	.pushsection __mmu_ftr_fixup, "a"
	.balign 4
97:	.long \mask, \mask, \start - 97b, \end - 97b, 0, 0
	.popsection
.endm

.macro MISS_PROLOGUE
	mtspr	SPRN_SPRG0, 10
	mfspr	10, SPRN_SPRG3
	stw	11, SCR(10)
	stw	12, SCR+4(10)
	stw	13, SCR+8(10)
	mfcr	11
	stw	11, SCR+12(10)
.endm

.macro MISS_RESTORE
	mfspr	10, SPRN_SPRG3
	lwz	11, SCR+12(10)
	mtcr	11
	lwz	13, SCR+8(10)
	lwz	12, SCR+4(10)
	lwz	11, SCR(10)
	mfspr	10, SPRN_SPRG0
.endm

/* r11 = address, r13 = required bits, r10 = thread state; picks the directory. */
.macro MISS_DIRECTORY miss
	lis	12, 0xc000
	cmplw	11, 12
	bge	1f
	lwz	12, MMU_THREAD_PGDIR(10)
	cmpwi	12, 0
	beq	\miss
	b	2f
1:	mfspr	12, SPRN_MAS1
	rlwinm	12, 12, 0, 16, 1		/* TID 0: a global kernel entry */
	mtspr	SPRN_MAS1, 12
	lis	12, kernel_page_directory@ha
	addi	12, 12, kernel_page_directory@l
2:
.endm

.macro MISS_WALK miss
	rlwinm	10, 11, 13, 19, 29		/* directory word: address bits 31-21 */
	lwzx	12, 12, 10
	cmpwi	12, 0
	beq	\miss
	rlwinm	10, 11, 23, 20, 28		/* 8-byte PTE: address bits 20-12 */
	add	12, 12, 10
	lwz	10, 4(12)			/* flags and low frame bits */
	andc.	13, 13, 10
	bne	\miss
	lwz	12, 0(12)			/* high frame bits */
3:	srwi	13, 12, 12
	mtspr	SPRN_MAS7, 13
4:	MMU_FTR_IFSET 0x00020000, 3b, 4b
	rlwinm	13, 10, 20, 12, 19		/* real page: low frame byte */
	rlwimi	13, 12, 20, 0, 11		/* and the high word's frame bits */
	rlwinm	12, 10, 30, 26, 31		/* PTE 0x04-0x80 -> SR UR SW UW SX UX */
	andi.	11, 10, 0x1000			/* writes only once dirty */
	bne	5f
	andi.	12, 12, 0x33
5:	or	13, 13, 12
	mtspr	SPRN_MAS3, 13
	mfspr	12, SPRN_MAS2
	rlwimi	12, 10, 13, 27, 31		/* WIMGE from PTE 0x800000-0x080000 */
	mtspr	SPRN_MAS2, 12
	tlbwe
	MISS_RESTORE
	rfi
.endm

	.section .exceptions.text, "ax"
	.globl	tlb_miss_data
	.balign	16
tlb_miss_data:
	MISS_PROLOGUE
	mfspr	11, SPRN_DEAR
	lis	13, 0x0004
	ori	13, 13, 0x0001			/* present, accessed */
	mfspr	12, SPRN_ESR
	andis.	12, 12, ESR_ST@h
	beq	6f
	ori	13, 13, 0x0004			/* a store */
6:	MISS_DIRECTORY data_miss
	MISS_WALK data_miss
/* The storage exception's prologue parks r10, r11 and r13 where the
 * prologue here did: only r12 and the CR (into r13) come back. */
#if MMU_THREAD_SCRATCH != THREAD_SCRATCH_R11 || MMU_THREAD_SCRATCH + 8 != THREAD_SCRATCH_R13
#error "the miss handler's scratch words are not the storage prologue's"
#endif
data_miss:
	mfspr	10, SPRN_SPRG3
	lwz	13, SCR+12(10)
	lwz	12, SCR+4(10)
	b	data_storage_parked

	.globl	tlb_miss_instruction
	.balign	16
tlb_miss_instruction:
	MISS_PROLOGUE
	mfspr	11, SPRN_SRR0
	lis	13, 0x0004
	ori	13, 13, 0x0081			/* present, accessed, user execute */
	lis	12, 0xc000
	cmplw	11, 12
	blt	7f
	xori	13, 13, 0x00c0			/* a kernel address: supervisor execute instead */
7:	MISS_DIRECTORY instruction_miss
	MISS_WALK instruction_miss
instruction_miss:
	MISS_RESTORE
	b	instruction_storage_entry

