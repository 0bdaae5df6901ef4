/*
 * Copying to, from and clearing user memory. Every instruction that may
 * touch user memory has an exception-table entry; a fault resumes at the
 * routine's fix-up, which sets the result.
 *
 * __copy_tofrom_user keeps r6 (destination), r4 (source) and r5 (bytes
 * left) exact after every completed word or line, so a fault in a word or
 * line step can retry byte by byte from there and stop at the first byte
 * that cannot be touched: the result is exact to the byte.
 */
#include <asm/asm-func.h>
#include <asm/cache.h>
#include <orvane/errno.h>

#define PREFETCH_AHEAD (4 * L1_CACHE_BYTES)

FUNC_START(__copy_tofrom_user)
	mr	r6, r3
	/* Bytes up to a word-aligned destination. */
1:	cmplwi	r5, 0
	beq	90f
	andi.	r0, r6, 3
	beq	2f
10:	lbz	r0, 0(r4)
11:	stb	r0, 0(r6)
	addi	r4, r4, 1
	addi	r6, r6, 1
	addi	r5, r5, -1
	b	1b
	/* Words up to a line-aligned destination. */
2:	andi.	r0, r6, L1_CACHE_BYTES - 1
	beq	3f
	cmplwi	r5, 4
	blt	5f
20:	lwz	r0, 0(r4)
21:	stw	r0, 0(r6)
	addi	r4, r4, 4
	addi	r6, r6, 4
	addi	r5, r5, -4
	b	2b
	/* Whole lines: prefetch the source, establish the destination line. */
3:	srwi.	r0, r5, L1_CACHE_SHIFT
	beq	4f
	mtctr	r0
30:	addi	r7, r4, PREFETCH_AHEAD
	dcbt	0, r7
31:	lwz	r7, 0(r4)
32:	lwz	r8, 4(r4)
33:	lwz	r9, 8(r4)
34:	lwz	r10, 12(r4)
35:	lwz	r11, 16(r4)
36:	lwz	r12, 20(r4)
37:	lwz	r0, 24(r4)
38:	lwz	r3, 28(r4)
39:	dcbz	0, r6
40:	stw	r7, 0(r6)
41:	stw	r8, 4(r6)
42:	stw	r9, 8(r6)
43:	stw	r10, 12(r6)
44:	stw	r11, 16(r6)
45:	stw	r12, 20(r6)
46:	stw	r0, 24(r6)
47:	stw	r3, 28(r6)
	addi	r4, r4, L1_CACHE_BYTES
	addi	r6, r6, L1_CACHE_BYTES
	addi	r5, r5, -L1_CACHE_BYTES
	bdnz	30b
	/* Tail words, then bytes. */
4:	cmplwi	r5, 4
	blt	5f
50:	lwz	r0, 0(r4)
51:	stw	r0, 0(r6)
	addi	r4, r4, 4
	addi	r6, r6, 4
	addi	r5, r5, -4
	b	4b
5:	cmplwi	r5, 0
	beq	90f
52:	lbz	r0, 0(r4)
53:	stb	r0, 0(r6)
	addi	r4, r4, 1
	addi	r6, r6, 1
	addi	r5, r5, -1
	b	5b
90:	li	r3, 0
	blr

	.section .fixup, "ax"
	/* copy_user_fixup: a word or line step faulted; redo it byte by byte. */
80:	cmplwi	r5, 0
	bne	81f
	li	r3, 0
	blr
81:	lbz	r0, 0(r4)
82:	stb	r0, 0(r6)
	addi	r4, r4, 1
	addi	r6, r6, 1
	addi	r5, r5, -1
	b	80b
	/* A byte could not be read or written: r5 bytes were not copied. */
99:	mr	r3, r5
	blr
	.previous

	EX_TABLE(10b, 99b)
	EX_TABLE(11b, 99b)
	EX_TABLE(20b, 80b)
	EX_TABLE(21b, 80b)
	EX_TABLE(31b, 80b)
	EX_TABLE(32b, 80b)
	EX_TABLE(33b, 80b)
	EX_TABLE(34b, 80b)
	EX_TABLE(35b, 80b)
	EX_TABLE(36b, 80b)
	EX_TABLE(37b, 80b)
	EX_TABLE(38b, 80b)
	EX_TABLE(39b, 80b)
	EX_TABLE(40b, 80b)
	EX_TABLE(41b, 80b)
	EX_TABLE(42b, 80b)
	EX_TABLE(43b, 80b)
	EX_TABLE(44b, 80b)
	EX_TABLE(45b, 80b)
	EX_TABLE(46b, 80b)
	EX_TABLE(47b, 80b)
	EX_TABLE(50b, 80b)
	EX_TABLE(51b, 80b)
	EX_TABLE(52b, 99b)
	EX_TABLE(53b, 99b)
	EX_TABLE(81b, 99b)
	EX_TABLE(82b, 99b)
FUNC_END(__copy_tofrom_user)

/* Zeroes user memory; returns the bytes not cleared. */
FUNC_START(__clear_user)
	li	r0, 0
	/* Bytes up to a word boundary. */
1:	cmplwi	r4, 0
	beq	9f
	andi.	r5, r3, 3
	beq	2f
10:	stb	r0, 0(r3)
	addi	r3, r3, 1
	addi	r4, r4, -1
	b	1b
	/* Words up to a cache-line boundary. */
2:	andi.	r5, r3, L1_CACHE_BYTES - 1
	beq	4f
	cmplwi	r4, 4
	blt	3f
11:	stw	r0, 0(r3)
	addi	r3, r3, 4
	addi	r4, r4, -4
	b	2b
	/* Whole lines by dcbz: one instruction zeroes 32 bytes without reading
	 * them. A fault leaves r4 the bytes not cleared. */
4:	cmplwi	r4, L1_CACHE_BYTES
	blt	5f
13:	dcbz	0, r3
	addi	r3, r3, L1_CACHE_BYTES
	addi	r4, r4, -L1_CACHE_BYTES
	b	4b
	/* The tail: words, then bytes. */
5:	cmplwi	r4, 4
	blt	3f
14:	stw	r0, 0(r3)
	addi	r3, r3, 4
	addi	r4, r4, -4
	b	5b
3:	cmplwi	r4, 0
	beq	9f
12:	stb	r0, 0(r3)
	addi	r3, r3, 1
	addi	r4, r4, -1
	b	3b
9:	li	r3, 0
	blr
	.section .fixup, "ax"
	/* clear_user_fixup */
99:	mr	r3, r4
	blr
	.previous
	EX_TABLE(10b, 99b)
	EX_TABLE(11b, 99b)
	EX_TABLE(12b, 99b)
	EX_TABLE(13b, 99b)
	EX_TABLE(14b, 99b)
FUNC_END(__clear_user)

/* Copies a string of at most n bytes including its NUL; returns its length
 * without the NUL, n when no NUL was met, or -EFAULT. */
FUNC_START(__strncpy_from_user)
	cmplwi	r5, 0
	beq	3f
	mtctr	r5
	mr	r8, r4
1:
10:	lbz	r0, 0(r4)
	stb	r0, 0(r3)
	cmpwi	r0, 0
	beq	2f
	addi	r3, r3, 1
	addi	r4, r4, 1
	bdnz	1b
	mr	r3, r5
	blr
2:	subf	r3, r8, r4
	blr
3:	li	r3, 0
	blr
	.section .fixup, "ax"
	/* strncpy_user_fixup */
99:	li	r3, -EFAULT
	blr
	.previous
	EX_TABLE(10b, 99b)
FUNC_END(__strncpy_from_user)

/* Length of a user string including its NUL, searching at most n bytes and
 * not past top (inclusive): n + 1 when no NUL lies within n bytes, 0 when
 * top ends the search first or on a fault. */
FUNC_START(__strnlen_user)
	cmplw	r3, r5
	bgt	8f
	subf	r6, r3, r5
	addi	r6, r6, 1
	cmplw	r6, r4
	li	r7, 0
	blt	1f
	mr	r6, r4
	addi	r7, r4, 1
1:	cmplwi	r6, 0
	beq	7f
	mtctr	r6
	mr	r8, r3
2:
10:	lbz	r0, 0(r8)
	addi	r8, r8, 1
	cmpwi	r0, 0
	bdnzf	2, 2b
	beq	5f
7:	mr	r3, r7
	blr
5:	subf	r3, r3, r8
	blr
8:	li	r3, 0
	blr
	.section .fixup, "ax"
99:	li	r3, 0
	blr
	.previous
	EX_TABLE(10b, 99b)
FUNC_END(__strnlen_user)
