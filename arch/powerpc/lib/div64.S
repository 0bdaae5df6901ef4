/*
 * __div64_32(dividend, divisor): divides the 64-bit value at r3 in place by
 * the 32-bit divisor in r4 and returns the remainder.
 *
 * Once the high word is below the divisor the quotient fits 32 bits. While
 * the remainder R has a non-zero high word, shift R right by k bits so it
 * fits a word, and divide by the divisor shifted right by k rounded up:
 * the estimate can only be too small, and is at least 1, so subtracting
 * estimate * divisor keeps R non-negative and shrinks it.
 * r5:r6 remainder, r7:r8 quotient.
 */
#include <asm/asm-func.h>

FUNC_START(__div64_32)
	lwz	r5, 0(r3)
	lwz	r6, 4(r3)
	li	r7, 0
	li	r8, 0
	cmplw	r5, r4
	blt	1f
	divwu	r7, r5, r4
	mullw	r0, r7, r4
	subf	r5, r0, r5
1:	cmpwi	r5, 0
	beq	3f
	cntlzw	r0, r5			/* c; k = 32 - c */
	subfic	r9, r0, 32
	slw	r10, r5, r0
	srw	r11, r6, r9
	or	r10, r10, r11		/* R >> k */
	srw	r11, r4, r9
	slw	r12, r4, r0		/* non-zero when the divisor loses bits */
	cmpwi	r12, 0
	beq	2f
	addi	r11, r11, 1
2:	divwu	r10, r10, r11
	mullw	r11, r10, r4
	mulhwu	r12, r10, r4
	subfc	r6, r11, r6
	subfe	r5, r12, r5
	add	r8, r8, r10
	b	1b
3:	divwu	r10, r6, r4
	mullw	r11, r10, r4
	subf	r6, r11, r6
	add	r8, r8, r10
	stw	r7, 0(r3)
	stw	r8, 4(r3)
	mr	r3, r6
	blr
FUNC_END(__div64_32)
