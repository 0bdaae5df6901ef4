/*
 * Cache maintenance: the only code that issues the cache-block
 * instructions. 32-byte lines, 4096-byte pages (128 lines). Leaf routines;
 * arguments in r3-r4, scratch r0 and r5-r12.
 */
#include <asm/asm-func.h>
#include <asm/cache.h>
#include <asm/cputable.h>
#include <asm/feature-fixups.h>
#include <asm/reg.h>

#define L1CSR1_ICLFR 0x00000100

/* r5 = lines in [r3 rounded down, r4), r3 rounded down; returns (blr) when
 * the range is empty. Leaves CTR = r5. */
#define RANGE_LINES \
	cmplw	r4, r3 ; \
	blelr ; \
	rlwinm	r3, r3, 0, 0, 31 - L1_CACHE_SHIFT ; \
	subf	r5, r3, r4 ; \
	addi	r5, r5, L1_CACHE_BYTES - 1 ; \
	srwi	r5, r5, L1_CACHE_SHIFT ; \
	mtctr	r5

FUNC_START(__flush_icache_range)
BEGIN_FTR_SECTION
	blr
END_FTR_SECTION_IFSET(CPU_FTR_COHERENT_ICACHE)
	RANGE_LINES
	mr	r6, r3
1:	dcbst	0, r3
	addi	r3, r3, L1_CACHE_BYTES
	bdnz	1b
	sync
	mtctr	r5
2:	icbi	0, r6
	addi	r6, r6, L1_CACHE_BYTES
	bdnz	2b
	sync
	isync
	blr
FUNC_END(__flush_icache_range)

/* Flash-invalidates the instruction cache; the enable bit is kept. */
FUNC_START(flush_instruction_cache)
BEGIN_FTR_SECTION
	mfspr	r3, SPRN_L1CSR0
	ori	r3, r3, L1CSR0_CLFC | L1CSR0_DCFI
	mtspr	SPRN_L1CSR0, r3
	isync
	blr
END_FTR_SECTION_IFSET(CPU_FTR_UNIFIED_ID_CACHE)
	mfspr	r3, SPRN_L1CSR1
	ori	r3, r3, L1CSR1_ICLFR | L1CSR1_ICFI
	mtspr	SPRN_L1CSR1, r3
	isync
	blr
FUNC_END(flush_instruction_cache)

FUNC_START(clean_dcache_range)
	RANGE_LINES
1:	dcbst	0, r3
	addi	r3, r3, L1_CACHE_BYTES
	bdnz	1b
	sync
	blr
FUNC_END(clean_dcache_range)

FUNC_START(flush_dcache_range)
	RANGE_LINES
1:	dcbf	0, r3
	addi	r3, r3, L1_CACHE_BYTES
	bdnz	1b
	sync
	blr
FUNC_END(flush_dcache_range)

FUNC_START(invalidate_dcache_range)
	RANGE_LINES
1:	dcbi	0, r3
	addi	r3, r3, L1_CACHE_BYTES
	bdnz	1b
	sync
	blr
FUNC_END(invalidate_dcache_range)

#define PAGE_DCACHE_ICACHE \
	rlwinm	r3, r3, 0, 0, 19 ; \
	li	r5, PAGE_LINES ; \
	mtctr	r5 ; \
	mr	r6, r3 ; \
1:	dcbst	0, r3 ; \
	addi	r3, r3, L1_CACHE_BYTES ; \
	bdnz	1b ; \
	sync ; \
	mtctr	r5 ; \
2:	icbi	0, r6 ; \
	addi	r6, r6, L1_CACHE_BYTES ; \
	bdnz	2b ; \
	sync ; \
	isync

FUNC_START(flush_dcache_icache_page)
BEGIN_FTR_SECTION
	blr
END_FTR_SECTION_IFSET(CPU_FTR_COHERENT_ICACHE)
	PAGE_DCACHE_ICACHE
	blr
FUNC_END(flush_dcache_icache_page)

/* The same with data translation switched off (MSR[DS] cleared). */
FUNC_START(flush_dcache_icache_phys)
BEGIN_FTR_SECTION
	blr
END_FTR_SECTION_IFSET(CPU_FTR_COHERENT_ICACHE)
	mfmsr	r10
	rlwinm	r0, r10, 0, 28, 26
	mtmsr	r0
	isync
	PAGE_DCACHE_ICACHE
	mtmsr	r10
	isync
	blr
FUNC_END(flush_dcache_icache_phys)

/* clear_pages(address, order): dcbz over 128 << order lines from offsets
 * held in registers, a whole page per turn (sixteen runs of eight lines,
 * the base stepped after each), so the loop's own work is one branch and
 * sixteen additions a page. */
FUNC_START(clear_pages)
	li	r0, 1
	slw	r0, r0, r4
	mtctr	r0
	li	r5, L1_CACHE_BYTES
	li	r6, 2 * L1_CACHE_BYTES
	li	r7, 3 * L1_CACHE_BYTES
	li	r8, 4 * L1_CACHE_BYTES
	li	r9, 5 * L1_CACHE_BYTES
	li	r10, 6 * L1_CACHE_BYTES
	li	r11, 7 * L1_CACHE_BYTES
1:
	.rept	PAGE_LINES / 8
	dcbz	0, r3
	dcbz	r5, r3
	dcbz	r6, r3
	dcbz	r7, r3
	dcbz	r8, r3
	dcbz	r9, r3
	dcbz	r10, r3
	dcbz	r11, r3
	addi	r3, r3, 8 * L1_CACHE_BYTES
	.endr
	bdnz	1b
	blr
FUNC_END(clear_pages)

/* One line: establish the destination, then copy eight words. */
#define COPY_LINE \
	dcbz	0, r3 ; \
	lwz	r5, 0(r4) ; \
	lwz	r6, 4(r4) ; \
	lwz	r7, 8(r4) ; \
	lwz	r8, 12(r4) ; \
	lwz	r9, 16(r4) ; \
	lwz	r10, 20(r4) ; \
	lwz	r12, 24(r4) ; \
	lwz	r0, 28(r4) ; \
	stw	r5, 0(r3) ; \
	stw	r6, 4(r3) ; \
	stw	r7, 8(r3) ; \
	stw	r8, 12(r3) ; \
	stw	r9, 16(r3) ; \
	stw	r10, 20(r3) ; \
	stw	r12, 24(r3) ; \
	stw	r0, 28(r3) ; \
	addi	r3, r3, L1_CACHE_BYTES ; \
	addi	r4, r4, L1_CACHE_BYTES

/* copy_page(to, from): the source is touched 4 lines ahead; the last 4
 * lines are copied without further touches. */
FUNC_START(copy_page)
	li	r11, 4 * L1_CACHE_BYTES
	li	r0, PAGE_LINES - 4
	mtctr	r0
1:	dcbt	r4, r11
	COPY_LINE
	bdnz	1b
	li	r0, 4
	mtctr	r0
2:	COPY_LINE
	bdnz	2b
	blr
FUNC_END(copy_page)

FUNC_START(atomic_mask_clear)
1:	lwarx	r5, 0, r4
	andc	r5, r5, r3
	stwcx.	r5, 0, r4
	bne-	1b
	blr
FUNC_END(atomic_mask_clear)

FUNC_START(atomic_mask_set)
1:	lwarx	r5, 0, r4
	or	r5, r5, r3
	stwcx.	r5, 0, r4
	bne-	1b
	blr
FUNC_END(atomic_mask_set)

FUNC_START(mask_and_or_msr)
	mfmsr	r0
	andc	r0, r0, r3
	or	r0, r0, r4
	mtmsr	r0
	isync
	blr
FUNC_END(mask_and_or_msr)

/* mulhdu(a in r3:r4, b in r5:r6): the high 64 bits of the product. */
FUNC_START(mulhdu)
	mulhwu	r7, r4, r6		/* high(al * bl) */
	mullw	r8, r3, r6		/* low(ah * bl) */
	mulhwu	r9, r3, r6		/* high(ah * bl) */
	mullw	r10, r4, r5		/* low(al * bh) */
	mulhwu	r11, r4, r5		/* high(al * bh) */
	mullw	r12, r3, r5		/* low(ah * bh) */
	mulhwu	r0, r3, r5		/* high(ah * bh) */
	addc	r7, r7, r8
	addze	r9, r9
	addc	r7, r7, r10
	addze	r11, r11
	addc	r4, r12, r9
	addze	r3, r0
	addc	r4, r4, r11
	addze	r3, r3
	blr
FUNC_END(mulhdu)
