/*
 * Internet checksums: ones'-complement sums of big-endian 16-bit words,
 * carried as 32-bit partial sums with end-around carry (adde, then addze
 * at the end). Leaf routines; arguments in r3-r8, result in r3.
 */
#include <asm/asm-func.h>
#include <orvane/errno.h>

/* r3 = ~(r5 + rotl(r5, 16)) >> 16: fold a partial sum and complement it. */
#define FOLD_COMPLEMENT(r) \
	rotlwi	r3, r, 16 ; \
	add	r3, r3, r ; \
	not	r3, r3 ; \
	srwi	r3, r3, 16

/* csum_partial(buffer, length, sum): the new partial sum, not folded. */
FUNC_START(csum_partial)
	addic	r5, r5, 0		/* clears the carry */
	andi.	r0, r3, 2
	beq	1f
	cmplwi	r4, 2
	blt	3f
	lhz	r0, 0(r3)
	addi	r3, r3, 2
	addi	r4, r4, -2
	adde	r5, r5, r0
1:	srwi.	r6, r4, 2
	beq	2f
	mtctr	r6
	addi	r3, r3, -4
11:	lwzu	r0, 4(r3)
	adde	r5, r5, r0
	bdnz	11b
	addi	r3, r3, 4
2:	andi.	r0, r4, 2
	beq	3f
	lhz	r0, 0(r3)
	addi	r3, r3, 2
	adde	r5, r5, r0
3:	andi.	r0, r4, 1
	beq	4f
	lbz	r0, 0(r3)
	slwi	r0, r0, 8
	adde	r5, r5, r0
4:	addze	r3, r5
	blr
FUNC_END(csum_partial)

/*
 * csum_partial_copy_generic(src, dst, length, sum, src_err, dst_err):
 * r3 source, r4 destination, r5 bytes left, r6 partial sum; a unit is
 * added to the sum once it is stored. The carry survives a fault (XER is
 * restored with the frame), so the fix-ups can finish the sum.
 */
FUNC_START(csum_partial_copy_generic)
	addic	r6, r6, 0
	andi.	r0, r3, 2
	beq	1f
	cmplwi	r5, 2
	blt	3f
10:	lhz	r0, 0(r3)
11:	sth	r0, 0(r4)
	adde	r6, r6, r0
	addi	r3, r3, 2
	addi	r4, r4, 2
	addi	r5, r5, -2
1:	cmplwi	r5, 4
	blt	2f
12:	lwz	r0, 0(r3)
13:	stw	r0, 0(r4)
	adde	r6, r6, r0
	addi	r3, r3, 4
	addi	r4, r4, 4
	addi	r5, r5, -4
	b	1b
2:	cmplwi	r5, 2
	blt	3f
14:	lhz	r0, 0(r3)
15:	sth	r0, 0(r4)
	adde	r6, r6, r0
	addi	r3, r3, 2
	addi	r4, r4, 2
	addi	r5, r5, -2
3:	cmplwi	r5, 0
	beq	4f
16:	lbz	r0, 0(r3)
17:	stb	r0, 0(r4)
	slwi	r0, r0, 8
	adde	r6, r6, r0
4:	addze	r3, r6
	blr

	.section .fixup, "ax"
	/* csum_copy_fixup_src: report, then zero what is left of the destination. */
97:	cmplwi	r7, 0
	beq	1f
	li	r0, -EFAULT
	stw	r0, 0(r7)
1:	cmplwi	r5, 0
	beq	3f
	mtctr	r5
	li	r0, 0
2:
18:	stb	r0, 0(r4)
	addi	r4, r4, 1
	bdnz	2b
3:	addze	r3, r6
	blr
	/* csum_copy_fixup_dst */
98:	cmplwi	r8, 0
	beq	1f
	li	r0, -EFAULT
	stw	r0, 0(r8)
1:	addze	r3, r6
	blr
	.previous
	EX_TABLE(10b, 97b)
	EX_TABLE(11b, 98b)
	EX_TABLE(12b, 97b)
	EX_TABLE(13b, 98b)
	EX_TABLE(14b, 97b)
	EX_TABLE(15b, 98b)
	EX_TABLE(16b, 97b)
	EX_TABLE(17b, 98b)
	EX_TABLE(18b, 98b)
FUNC_END(csum_partial_copy_generic)

/* ip_fast_csum(header, words): folded, complemented header checksum. */
FUNC_START(ip_fast_csum)
	mtctr	r4
	addi	r3, r3, -4
	li	r5, 0
	addic	r5, r5, 0
1:	lwzu	r0, 4(r3)
	adde	r5, r5, r0
	bdnz	1b
	addze	r5, r5
	FOLD_COMPLEMENT(r5)
	blr
FUNC_END(ip_fast_csum)

/* csum_tcpudp_magic(source, destination, length, protocol, sum). */
FUNC_START(csum_tcpudp_magic)
	slwi	r6, r6, 16
	addc	r0, r3, r4
	adde	r0, r0, r5
	adde	r0, r0, r6
	adde	r0, r0, r7
	addze	r0, r0
	FOLD_COMPLEMENT(r0)
	blr
FUNC_END(csum_tcpudp_magic)
