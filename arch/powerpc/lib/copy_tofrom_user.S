/*
 * Copying to, from and clearing user memory. Every instruction that may
 * touch user memory has an exception-table entry; a fault resumes at the
 * routine's fix-up, which sets the result.
 *
 * __copy_tofrom_user keeps r6 (destination), r4 (source) and r5 (bytes
 * left) exact after every completed word or line, so a fault in a word or
 * line step can retry byte by byte from there and stop at the first byte
 * that cannot be touched: the result is exact to the byte. In the
 * multiple-word loops the bytes left are r5 plus CTR whole steps.
 *
 * Whole lines from a word-aligned source move with lmw and stmw, 16 words
 * (two lines) an instruction, four such pairs a step; the source is touched
 * a step ahead and each destination line is established with dcbz once the
 * source words for it are in registers, so a source fault never clears
 * destination bytes. lmw and stmw take an alignment exception on an
 * unaligned address: a source that is not word-aligned once the destination
 * is keeps the loops of single loads and stores. They use r16-r31, which
 * the bulk part keeps in a frame of its own.
 */
#include <asm/asm-func.h>
#include <asm/cache.h>
#include <orvane/errno.h>

#define PREFETCH_AHEAD (4 * L1_CACHE_BYTES)
/* The bulk step: eight lines. */
#define STEP_SHIFT (L1_CACHE_SHIFT + 3)
#define STEP_BYTES (1 << STEP_SHIFT)
/* r16-r31 saved above the back chain and the LR word. */
#define BULK_FRAME 80
#define BULK_SAVE 16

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
	/* Two lines or more from a word-aligned source: the bulk part. Its
	 * head and tail blocks read again bytes a store before them may have
	 * reached when the destination lies less than a line below the
	 * source (a read into a shared mapping of the same page): such a copy
	 * keeps the forward loops, which read every byte before storing it. */
2:	cmplwi	r5, 2 * L1_CACHE_BYTES
	blt	22f
	subf	r0, r6, r4
	cmplwi	r0, L1_CACHE_BYTES
	blt	22f
	andi.	r0, r4, 3
	beq	60f
	/* Words up to a line-aligned destination. */
22:	andi.	r0, r6, L1_CACHE_BYTES - 1
	beq	3f
	cmplwi	r5, 4
	blt	5f
20:	lwz	r0, 0(r4)
21:	stw	r0, 0(r6)
	addi	r4, r4, 4
	addi	r6, r6, 4
	addi	r5, r5, -4
	b	22b
	/* Whole lines by single loads and stores: an unaligned source, or
	 * less than two lines. */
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

	/* The bulk part, from a word-aligned destination: eight words from the
	 * start and on to the line boundary, eight lines a step while they
	 * last, then a line a turn, and the tail words as the eight words
	 * ending at the last of them. The head and tail blocks store again
	 * what a line stores or stored, with the same bytes. */
60:	stwu	r1, -BULK_FRAME(r1)
	stmw	r16, BULK_SAVE(r1)
	andi.	r7, r6, L1_CACHE_BYTES - 1
	beq	62f
54:	lmw	r24, 0(r4)
55:	stmw	r24, 0(r6)
	subfic	r7, r7, L1_CACHE_BYTES
	add	r4, r4, r7
	add	r6, r6, r7
	subf	r5, r7, r5
62:	srwi.	r7, r5, STEP_SHIFT
	beq	65f
	mtctr	r7
	rlwinm	r5, r5, 0, 32 - STEP_SHIFT, 31
	/* Line offsets for the indexed dcbt and dcbz. */
	li	r0, L1_CACHE_BYTES
	li	r3, 2 * L1_CACHE_BYTES
	li	r7, 3 * L1_CACHE_BYTES
	li	r8, 4 * L1_CACHE_BYTES
	li	r9, 5 * L1_CACHE_BYTES
	li	r10, 6 * L1_CACHE_BYTES
	li	r11, 7 * L1_CACHE_BYTES
	addi	r12, r4, STEP_BYTES
61:	dcbt	0, r12
	dcbt	r12, r0
	dcbt	r12, r3
	dcbt	r12, r7
	dcbt	r12, r8
	dcbt	r12, r9
	dcbt	r12, r10
	dcbt	r12, r11
70:	lmw	r16, 0(r4)
71:	dcbz	0, r6
72:	dcbz	r6, r0
73:	stmw	r16, 0(r6)
74:	lmw	r16, 2 * L1_CACHE_BYTES(r4)
75:	dcbz	r6, r3
76:	dcbz	r6, r7
77:	stmw	r16, 2 * L1_CACHE_BYTES(r6)
78:	lmw	r16, 4 * L1_CACHE_BYTES(r4)
79:	dcbz	r6, r8
80:	dcbz	r6, r9
81:	stmw	r16, 4 * L1_CACHE_BYTES(r6)
82:	lmw	r16, 6 * L1_CACHE_BYTES(r4)
83:	dcbz	r6, r10
84:	dcbz	r6, r11
85:	stmw	r16, 6 * L1_CACHE_BYTES(r6)
	addi	r4, r4, STEP_BYTES
	addi	r6, r6, STEP_BYTES
	addi	r12, r12, STEP_BYTES
	bdnz	61b
65:	srwi.	r0, r5, L1_CACHE_SHIFT
	beq	67f
	mtctr	r0
	rlwinm	r5, r5, 0, 32 - L1_CACHE_SHIFT, 31
86:	lmw	r24, 0(r4)
87:	dcbz	0, r6
88:	stmw	r24, 0(r6)
	addi	r4, r4, L1_CACHE_BYTES
	addi	r6, r6, L1_CACHE_BYTES
	bdnz	86b
67:	rlwinm.	r7, r5, 0, 0, 29
	beq	68f
	add	r8, r4, r7
	add	r9, r6, r7
56:	lmw	r24, -L1_CACHE_BYTES(r8)
57:	stmw	r24, -L1_CACHE_BYTES(r9)
	mr	r4, r8
	mr	r6, r9
	subf	r5, r7, r5
68:	lmw	r16, BULK_SAVE(r1)
	addi	r1, r1, BULK_FRAME
	b	5b

	.section .fixup, "ax"
	/* A bulk step faulted: the bytes left are r5 and CTR steps (a head or
	 * tail block: r5); put the registers and the frame back and redo the
	 * step byte by byte. */
92:	li	r0, 0
	b	95f
93:	mfctr	r0
	slwi	r0, r0, STEP_SHIFT
	b	95f
94:	mfctr	r0
	slwi	r0, r0, L1_CACHE_SHIFT
95:	add	r5, r5, r0
	lmw	r16, BULK_SAVE(r1)
	addi	r1, r1, BULK_FRAME
	/* copy_user_fixup: a word or line step faulted; redo it byte by byte. */
96:	cmplwi	r5, 0
	bne	97f
	li	r3, 0
	blr
97:	lbz	r0, 0(r4)
98:	stb	r0, 0(r6)
	addi	r4, r4, 1
	addi	r6, r6, 1
	addi	r5, r5, -1
	b	96b
	/* A byte could not be read or written: r5 bytes were not copied. */
99:	mr	r3, r5
	blr
	.previous

	EX_TABLE(10b, 99b)
	EX_TABLE(11b, 99b)
	EX_TABLE(20b, 96b)
	EX_TABLE(21b, 96b)
	EX_TABLE(31b, 96b)
	EX_TABLE(32b, 96b)
	EX_TABLE(33b, 96b)
	EX_TABLE(34b, 96b)
	EX_TABLE(35b, 96b)
	EX_TABLE(36b, 96b)
	EX_TABLE(37b, 96b)
	EX_TABLE(38b, 96b)
	EX_TABLE(39b, 96b)
	EX_TABLE(40b, 96b)
	EX_TABLE(41b, 96b)
	EX_TABLE(42b, 96b)
	EX_TABLE(43b, 96b)
	EX_TABLE(44b, 96b)
	EX_TABLE(45b, 96b)
	EX_TABLE(46b, 96b)
	EX_TABLE(47b, 96b)
	EX_TABLE(50b, 96b)
	EX_TABLE(51b, 96b)
	EX_TABLE(52b, 99b)
	EX_TABLE(53b, 99b)
	EX_TABLE(54b, 92b)
	EX_TABLE(55b, 92b)
	EX_TABLE(56b, 92b)
	EX_TABLE(57b, 92b)
	EX_TABLE(70b, 93b)
	EX_TABLE(71b, 93b)
	EX_TABLE(72b, 93b)
	EX_TABLE(73b, 93b)
	EX_TABLE(74b, 93b)
	EX_TABLE(75b, 93b)
	EX_TABLE(76b, 93b)
	EX_TABLE(77b, 93b)
	EX_TABLE(78b, 93b)
	EX_TABLE(79b, 93b)
	EX_TABLE(80b, 93b)
	EX_TABLE(81b, 93b)
	EX_TABLE(82b, 93b)
	EX_TABLE(83b, 93b)
	EX_TABLE(84b, 93b)
	EX_TABLE(85b, 93b)
	EX_TABLE(86b, 94b)
	EX_TABLE(87b, 94b)
	EX_TABLE(88b, 94b)
	EX_TABLE(97b, 99b)
	EX_TABLE(98b, 99b)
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
	 * them; four a step, where the bytes left are r4 and CTR steps. */
4:	srwi.	r5, r4, L1_CACHE_SHIFT + 2
	beq	6f
	mtctr	r5
	rlwinm	r4, r4, 0, 32 - (L1_CACHE_SHIFT + 2), 31
	li	r6, L1_CACHE_BYTES
	li	r7, 2 * L1_CACHE_BYTES
	li	r8, 3 * L1_CACHE_BYTES
15:	dcbz	0, r3
16:	dcbz	r3, r6
17:	dcbz	r3, r7
18:	dcbz	r3, r8
	addi	r3, r3, 4 * L1_CACHE_BYTES
	bdnz	15b
	/* The one to three lines left; a fault leaves r4 the bytes not
	 * cleared. */
6:	cmplwi	r4, L1_CACHE_BYTES
	blt	5f
13:	dcbz	0, r3
	addi	r3, r3, L1_CACHE_BYTES
	addi	r4, r4, -L1_CACHE_BYTES
	b	6b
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
	/* A line of a four-line step faulted: the step's lines before it
	 * were cleared. */
95:	li	r0, 0
	b	94f
96:	li	r0, L1_CACHE_BYTES
	b	94f
97:	li	r0, 2 * L1_CACHE_BYTES
	b	94f
98:	li	r0, 3 * L1_CACHE_BYTES
94:	mfctr	r5
	slwi	r5, r5, L1_CACHE_SHIFT + 2
	add	r3, r4, r5
	subf	r3, r0, r3
	blr
	/* clear_user_fixup */
99:	mr	r3, r4
	blr
	.previous
	EX_TABLE(10b, 99b)
	EX_TABLE(11b, 99b)
	EX_TABLE(12b, 99b)
	EX_TABLE(13b, 99b)
	EX_TABLE(14b, 99b)
	EX_TABLE(15b, 95b)
	EX_TABLE(16b, 96b)
	EX_TABLE(17b, 97b)
	EX_TABLE(18b, 98b)
FUNC_END(__clear_user)

/* Copies a string of at most n bytes including its NUL; returns its length
 * without the NUL, n when no NUL was met, or -EFAULT. Bytes up to a
 * word-aligned source, then a word a step while four bytes are left,
 * stopping before a word that holds a zero byte, whose bytes and the last
 * few go one at a time. An aligned word lies in one page, so no byte past
 * the string's own page is read. The test for a zero byte, nonzero exactly
 * when one is there: (w - 0x01010101) & ~w & 0x80808080. */
FUNC_START(__strncpy_from_user)
	mr	r8, r4
	/* The bytes up to a word-aligned source, at most n. */
	neg	r9, r4
	andi.	r9, r9, 3
	cmplw	r9, r5
	ble	1f
	mr	r9, r5
1:	cmplwi	r9, 0
	beq	2f
	mtctr	r9
10:	lbz	r0, 0(r4)
	stb	r0, 0(r3)
	cmpwi	r0, 0
	beq	6f
	addi	r3, r3, 1
	addi	r4, r4, 1
	bdnz	10b
	/* Bytes left: n less what the source moved by. */
2:	subf	r9, r4, r8
	add	r9, r9, r5
	srwi.	r0, r9, 2
	beq	4f
	mtctr	r0
	lis	r6, -0x0102		/* 0xfefefeff: minus 0x01010101 */
	ori	r6, r6, 0xfeff
	lis	r7, -0x7f80		/* 0x80808080 */
	ori	r7, r7, 0x8080
	addi	r3, r3, -4
	addi	r4, r4, -4
11:	lwzu	r0, 4(r4)
	add	r10, r0, r6
	andc	r10, r10, r0
	and.	r10, r10, r7
	bne	3f
	stwu	r0, 4(r3)
	bdnz	11b
	addi	r4, r4, 4
3:	addi	r3, r3, 4
	subf	r9, r4, r8
	add	r9, r9, r5
4:	cmplwi	r9, 0
	beq	5f
	mtctr	r9
12:	lbz	r0, 0(r4)
	stb	r0, 0(r3)
	cmpwi	r0, 0
	beq	6f
	addi	r3, r3, 1
	addi	r4, r4, 1
	bdnz	12b
5:	mr	r3, r5
	blr
6:	subf	r3, r8, r4
	blr
	.section .fixup, "ax"
	/* strncpy_user_fixup */
99:	li	r3, -EFAULT
	blr
	.previous
	EX_TABLE(10b, 99b)
	EX_TABLE(11b, 99b)
	EX_TABLE(12b, 99b)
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
