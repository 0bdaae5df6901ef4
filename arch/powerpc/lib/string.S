/*
 * The kernel's memory and string routines. Leaf routines: no stack frame,
 * arguments in r3-r5, result in r3, scratch in r0 and r6-r12 and CTR.
 * Byte loops use the update forms with pointers pre-decremented by one.
 */
#include <asm/asm-func.h>
#include <asm/cache.h>

FUNC_START(strcpy)
	addi	r5, r3, -1
	addi	r4, r4, -1
1:	lbzu	r0, 1(r4)
	cmpwi	r0, 0
	stbu	r0, 1(r5)
	bne	1b
	blr
FUNC_END(strcpy)

/* Copies at most n bytes and pads with NULs up to n. */
FUNC_START(strncpy)
	cmplwi	r5, 0
	beqlr
	mtctr	r5
	addi	r6, r3, -1
	addi	r4, r4, -1
1:	lbzu	r0, 1(r4)
	cmpwi	r0, 0
	stbu	r0, 1(r6)
	bdnzf	2, 1b
	bnelr
	/* The NUL is stored; CTR counts the bytes still to fill. */
	mfctr	r7
	cmplwi	r7, 0
	beqlr
2:	stbu	r0, 1(r6)
	bdnz	2b
	blr
FUNC_END(strncpy)

FUNC_START(strcat)
	addi	r5, r3, -1
1:	lbzu	r0, 1(r5)
	cmpwi	r0, 0
	bne	1b
	addi	r5, r5, -1
	addi	r4, r4, -1
2:	lbzu	r0, 1(r4)
	cmpwi	r0, 0
	stbu	r0, 1(r5)
	bne	2b
	blr
FUNC_END(strcat)

FUNC_START(strcmp)
	addi	r5, r3, -1
	addi	r4, r4, -1
1:	lbzu	r3, 1(r5)
	cmpwi	cr1, r3, 0
	lbzu	r0, 1(r4)
	subf.	r3, r0, r3
	beqlr	cr1
	beq	1b
	blr
FUNC_END(strcmp)

FUNC_START(strncmp)
	cmplwi	r5, 0
	beq	2f
	mtctr	r5
	addi	r5, r3, -1
	addi	r4, r4, -1
1:	lbzu	r3, 1(r5)
	cmpwi	cr1, r3, 0
	lbzu	r0, 1(r4)
	subf.	r3, r0, r3
	bnelr
	beqlr	cr1
	bdnz	1b
	blr
2:	li	r3, 0
	blr
FUNC_END(strncmp)

FUNC_START(memcmp)
	cmplwi	r5, 0
	beq	2f
	mtctr	r5
	addi	r6, r3, -1
	addi	r4, r4, -1
1:	lbzu	r3, 1(r6)
	lbzu	r0, 1(r4)
	subf.	r3, r0, r3
	bnelr
	bdnz	1b
	blr
2:	li	r3, 0
	blr
FUNC_END(memcmp)

FUNC_START(strlen)
	addi	r4, r3, -1
1:	lbzu	r0, 1(r4)
	cmpwi	r0, 0
	bne	1b
	subf	r3, r3, r4
	blr
FUNC_END(strlen)

FUNC_START(memchr)
	cmplwi	r5, 0
	beq	2f
	rlwinm	r4, r4, 0, 24, 31
	mtctr	r5
	addi	r3, r3, -1
1:	lbzu	r0, 1(r3)
	cmpw	r0, r4
	beqlr
	bdnz	1b
2:	li	r3, 0
	blr
FUNC_END(memchr)

/* dcbz faults on memory that is not cacheable: lines are cleared with it
 * only inside the linear map of low memory, [0xc0000000, high_memory),
 * which is mapped cacheable. Branches to \label unless the r7 lines from
 * r6 lie there; uses r9 and r10. */
.macro	unless_linear_map label
	slwi	r9, r7, L1_CACHE_SHIFT
	add	r9, r6, r9
	cmplw	r9, r6
	blt	\label
	lis	r10, high_memory@ha
	lwz	r10, high_memory@l(r10)
	cmplw	r9, r10
	bgt	\label
	lis	r10, 0xc000
	cmplw	r6, r10
	blt	\label
.endm

/* Clears the r7 lines from the line-aligned r6 with dcbz, four a step,
 * then the one to three left, and branches to \done; uses r0, r8, r11,
 * r12 and CTR. */
.macro	dcbz_lines done
	srwi.	r0, r7, 2
	beq	.Lrest\@
	mtctr	r0
	li	r8, L1_CACHE_BYTES
	li	r11, 2 * L1_CACHE_BYTES
	li	r12, 3 * L1_CACHE_BYTES
.Lfour\@:
	dcbz	0, r6
	dcbz	r8, r6
	dcbz	r11, r6
	dcbz	r12, r6
	addi	r6, r6, 4 * L1_CACHE_BYTES
	bdnz	.Lfour\@
.Lrest\@:
	andi.	r7, r7, 3
	beq	\done
	mtctr	r7
.Lone\@:
	dcbz	0, r6
	addi	r6, r6, L1_CACHE_BYTES
	bdnz	.Lone\@
	b	\done
.endm

/* Bytes up to a word boundary, words up to a line boundary, then whole
 * lines: cleared with dcbz when zeroing linear-map memory (four a step),
 * else eight word stores a line; two words a step, a word and bytes at
 * the end. */
FUNC_START(memset)
	rlwinm	r4, r4, 0, 24, 31
	rlwimi	r4, r4, 8, 16, 23
	rlwimi	r4, r4, 16, 0, 15
	mr	r6, r3
	cmplwi	r5, 4
	blt	4f
	andi.	r7, r6, 3
	beq	2f
	subfic	r7, r7, 4
	mtctr	r7
	subf	r5, r7, r5
1:	stb	r4, 0(r6)
	addi	r6, r6, 1
	bdnz	1b
2:	cmplwi	r5, 2 * L1_CACHE_BYTES
	blt	6f
	/* The words up to the line boundary, counted first. */
	andi.	r7, r6, L1_CACHE_BYTES - 1
	beq	8f
	subfic	r7, r7, L1_CACHE_BYTES
	subf	r5, r7, r5
	srwi	r7, r7, 2
	mtctr	r7
7:	stw	r4, 0(r6)
	addi	r6, r6, 4
	bdnz	7b
8:	srwi	r7, r5, L1_CACHE_SHIFT
	mtctr	r7
	rlwinm	r5, r5, 0, 32 - L1_CACHE_SHIFT, 31
	cmpwi	r4, 0
	bne	10f
	unless_linear_map 10f
	dcbz_lines 6f
10:	stw	r4, 0(r6)
	stw	r4, 4(r6)
	stw	r4, 8(r6)
	stw	r4, 12(r6)
	stw	r4, 16(r6)
	stw	r4, 20(r6)
	stw	r4, 24(r6)
	stw	r4, 28(r6)
	addi	r6, r6, L1_CACHE_BYTES
	bdnz	10b
	/* Two words a step, then a word and the bytes left. */
6:	srwi.	r7, r5, 3
	beq	15f
	mtctr	r7
3:	stw	r4, 0(r6)
	stw	r4, 4(r6)
	addi	r6, r6, 8
	bdnz	3b
15:	andi.	r0, r5, 4
	beq	16f
	stw	r4, 0(r6)
	addi	r6, r6, 4
16:	rlwinm	r5, r5, 0, 30, 31
4:	cmplwi	r5, 0
	beqlr
	mtctr	r5
5:	stb	r4, 0(r6)
	addi	r6, r6, 1
	bdnz	5b
	blr
FUNC_END(memset)

/* Forward copy: bytes up to a word-aligned destination, then a line (eight
 * words) a step, established with dcbz when the destination lines lie in
 * the linear map and line-aligned; ranges less than a line apart, and
 * what is left, 8 bytes a step; then the tail. */
FUNC_START(memcpy)
	mr	r6, r3
	cmplwi	r5, 8
	blt	4f
	andi.	r7, r6, 3
	beq	2f
	subfic	r7, r7, 4
	mtctr	r7
	subf	r5, r7, r5
1:	lbz	r0, 0(r4)
	addi	r4, r4, 1
	stb	r0, 0(r6)
	addi	r6, r6, 1
	bdnz	1b
2:	srwi.	r7, r5, L1_CACHE_SHIFT
	beq	12f
	/* Ranges less than a line apart (memmove copies down through here)
	 * keep the 8-byte steps and what an overlapping copy gives with them;
	 * dcbz would also clear source bytes not yet read. */
	subf	r9, r6, r4
	cmplwi	r9, L1_CACHE_BYTES
	blt	12f
	subf	r9, r4, r6
	cmplwi	r9, L1_CACHE_BYTES
	blt	12f
	andi.	r0, r6, L1_CACHE_BYTES - 1
	mtctr	r7
	rlwinm	r5, r5, 0, 32 - L1_CACHE_SHIFT, 31
	bne	11f
	unless_linear_map 11f
10:	lwz	r7, 0(r4)
	lwz	r8, 4(r4)
	lwz	r9, 8(r4)
	lwz	r10, 12(r4)
	lwz	r11, 16(r4)
	lwz	r12, 20(r4)
	lwz	r0, 24(r4)
	dcbz	0, r6
	stw	r7, 0(r6)
	lwz	r7, 28(r4)
	stw	r8, 4(r6)
	stw	r9, 8(r6)
	stw	r10, 12(r6)
	stw	r11, 16(r6)
	stw	r12, 20(r6)
	stw	r0, 24(r6)
	stw	r7, 28(r6)
	addi	r4, r4, L1_CACHE_BYTES
	addi	r6, r6, L1_CACHE_BYTES
	bdnz	10b
	b	12f
11:	lwz	r7, 0(r4)
	lwz	r8, 4(r4)
	lwz	r9, 8(r4)
	lwz	r10, 12(r4)
	lwz	r11, 16(r4)
	lwz	r12, 20(r4)
	lwz	r0, 24(r4)
	stw	r7, 0(r6)
	lwz	r7, 28(r4)
	stw	r8, 4(r6)
	stw	r9, 8(r6)
	stw	r10, 12(r6)
	stw	r11, 16(r6)
	stw	r12, 20(r6)
	stw	r0, 24(r6)
	stw	r7, 28(r6)
	addi	r4, r4, L1_CACHE_BYTES
	addi	r6, r6, L1_CACHE_BYTES
	bdnz	11b
12:	srwi.	r7, r5, 3
	beq	4f
	mtctr	r7
3:	lwz	r7, 0(r4)
	lwz	r8, 4(r4)
	addi	r4, r4, 8
	stw	r7, 0(r6)
	stw	r8, 4(r6)
	addi	r6, r6, 8
	bdnz	3b
	rlwinm	r5, r5, 0, 29, 31
4:	cmplwi	r5, 0
	beqlr
	mtctr	r5
5:	lbz	r0, 0(r4)
	addi	r4, r4, 1
	stb	r0, 0(r6)
	addi	r6, r6, 1
	bdnz	5b
	blr
FUNC_END(memcpy)

/* Conditional branches reach only 32 KB: other routines are reached with b. */
FUNC_START(memmove)
	cmplw	r3, r4
	bge	1f
	b	memcpy
1:	b	memmove_backward
FUNC_END(memmove)

/* Copies from the end down: bytes until the destination end is word
 * aligned, words, then the head bytes. */
FUNC_START(memmove_backward)
	add	r6, r3, r5
	add	r4, r4, r5
	cmplwi	r5, 8
	blt	4f
	andi.	r7, r6, 3
	beq	2f
	mtctr	r7
	subf	r5, r7, r5
1:	lbzu	r0, -1(r4)
	stbu	r0, -1(r6)
	bdnz	1b
2:	srwi.	r7, r5, 2
	beq	4f
	mtctr	r7
3:	lwzu	r0, -4(r4)
	stwu	r0, -4(r6)
	bdnz	3b
	rlwinm	r5, r5, 0, 30, 31
4:	cmplwi	r5, 0
	beqlr
	mtctr	r5
5:	lbzu	r0, -1(r4)
	stbu	r0, -1(r6)
	bdnz	5b
	blr
FUNC_END(memmove_backward)

/* Cacheable memory only: destination lines written whole are established
 * with dcbz instead of being read first. */
FUNC_START(cacheable_memcpy)
	/* Overlapping ranges take the plain forward copy. */
	add	r7, r4, r5
	add	r8, r3, r5
	cmplw	r3, r7
	cmplw	cr1, r4, r8
	bge	1f
	blt	cr1, 9f
1:	cmplwi	r5, 2 * L1_CACHE_BYTES
	blt	9f
	mr	r6, r3
	/* Bytes, then words, up to a line-aligned destination. */
2:	andi.	r0, r6, 3
	beq	3f
	lbz	r0, 0(r4)
	addi	r4, r4, 1
	stb	r0, 0(r6)
	addi	r6, r6, 1
	addi	r5, r5, -1
	b	2b
3:	andi.	r0, r6, L1_CACHE_BYTES - 1
	beq	4f
	lwz	r0, 0(r4)
	addi	r4, r4, 4
	stw	r0, 0(r6)
	addi	r6, r6, 4
	addi	r5, r5, -4
	b	3b
4:	srwi	r0, r5, L1_CACHE_SHIFT
	mtctr	r0
	rlwinm	r5, r5, 0, 32 - L1_CACHE_SHIFT, 31
5:	lwz	r7, 0(r4)
	lwz	r8, 4(r4)
	lwz	r9, 8(r4)
	lwz	r10, 12(r4)
	lwz	r11, 16(r4)
	lwz	r12, 20(r4)
	lwz	r0, 24(r4)
	dcbz	0, r6
	stw	r7, 0(r6)
	stw	r8, 4(r6)
	lwz	r7, 28(r4)
	stw	r9, 8(r6)
	stw	r10, 12(r6)
	stw	r11, 16(r6)
	stw	r12, 20(r6)
	stw	r0, 24(r6)
	stw	r7, 28(r6)
	addi	r4, r4, L1_CACHE_BYTES
	addi	r6, r6, L1_CACHE_BYTES
	bdnz	5b
	/* Tail bytes; r3 still holds the destination. */
	cmplwi	r5, 0
	beqlr
	mtctr	r5
6:	lbz	r0, 0(r4)
	addi	r4, r4, 1
	stb	r0, 0(r6)
	addi	r6, r6, 1
	bdnz	6b
	blr
9:	b	memcpy
FUNC_END(cacheable_memcpy)

/* Zeroes with word stores, whole lines with dcbz from 64 bytes on. */
FUNC_START(cacheable_memzero)
	mr	r5, r4
	li	r4, 0
	cmplwi	r5, 2 * L1_CACHE_BYTES
	blt	9f
	mr	r6, r3
1:	andi.	r0, r6, 3
	beq	2f
	stb	r4, 0(r6)
	addi	r6, r6, 1
	addi	r5, r5, -1
	b	1b
2:	andi.	r0, r6, L1_CACHE_BYTES - 1
	beq	3f
	stw	r4, 0(r6)
	addi	r6, r6, 4
	addi	r5, r5, -4
	b	2b
3:	srwi	r0, r5, L1_CACHE_SHIFT
	mtctr	r0
	rlwinm	r5, r5, 0, 32 - L1_CACHE_SHIFT, 31
4:	dcbz	0, r6
	addi	r6, r6, L1_CACHE_BYTES
	bdnz	4b
5:	cmplwi	r5, 4
	blt	6f
	stw	r4, 0(r6)
	addi	r6, r6, 4
	addi	r5, r5, -4
	b	5b
6:	cmplwi	r5, 0
	beqlr
	mtctr	r5
7:	stb	r4, 0(r6)
	addi	r6, r6, 1
	bdnz	7b
	blr
9:	b	memset
FUNC_END(cacheable_memzero)

/* Clears r4 (at least one) whole lines from the line-aligned, cacheable
 * address r3 with dcbz, four a step: the zeroing of slab objects, whose
 * size and alignment are known when their cache is made, so none of
 * memset's tests are left to run. Returns r3. */
FUNC_START(clear_lines)
	mr	r6, r3
	mr	r7, r4
	dcbz_lines 1f
1:	blr
FUNC_END(clear_lines)
