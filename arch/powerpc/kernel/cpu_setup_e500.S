/*
 * Per-core set-up named by the CPU table: switch the L1 caches on, then
 * program the core's vector offsets (the ivor_setup_* routines of the boot
 * code). Called from C with a stack; the cache enables are leaf routines
 * that return the previous enable bit in r3.
 */
#include <asm/asm-func.h>
#include <asm/reg.h>

#define L1CSR_ENABLE_BITS 0x00010103	/* parity, lock-bits clear, flash invalidate, enable */

FUNC_START(l1_icache_enable)
	mfspr	r3, SPRN_L1CSR1
	andi.	r4, r3, L1CSR1_ICE
	bne	1f
	oris	r3, r3, L1CSR_ENABLE_BITS@h
	ori	r3, r3, L1CSR_ENABLE_BITS@l
	mtspr	SPRN_L1CSR1, r3
	isync
1:	mr	r3, r4
	blr
FUNC_END(l1_icache_enable)

/* Caches already on are left alone: invalidating them would lose data. */
FUNC_START(l1_dcache_enable)
	mfspr	r3, SPRN_L1CSR0
	andi.	r4, r3, L1CSR0_DCE
	bne	2f
	msync
	isync
	li	r0, 0
	mtspr	SPRN_L1CSR0, r0
	isync
	li	r0, L1CSR0_CLFC | L1CSR0_DCFI
	mtspr	SPRN_L1CSR0, r0
	isync
1:	mfspr	r3, SPRN_L1CSR0
	andi.	r0, r3, L1CSR0_CLFC
	bne	1b
	oris	r3, r3, (L1CSR0_CPE | L1CSR0_DCE)@h
	ori	r3, r3, (L1CSR0_CPE | L1CSR0_DCE)@l
	msync
	isync
	mtspr	SPRN_L1CSR0, r3
	isync
2:	mr	r3, r4
	blr
FUNC_END(l1_dcache_enable)

#define CACHES_ON_THEN(vectors) \
	mflr	r0 ; \
	stw	r0, 4(r1) ; \
	stwu	r1, -16(r1) ; \
	bl	l1_icache_enable ; \
	bl	l1_dcache_enable ; \
	addi	r1, r1, 16 ; \
	lwz	r0, 4(r1) ; \
	mtlr	r0 ; \
	b	vectors

/* e500 v1 and v2. */
FUNC_START(cpu_setup_e500)
	CACHES_ON_THEN(ivor_setup_e500)
FUNC_END(cpu_setup_e500)

/* e500mc, and both the set-up and the restore routine of e5500. */
FUNC_START(cpu_setup_e500mc)
	CACHES_ON_THEN(ivor_setup_e500mc)
FUNC_END(cpu_setup_e500mc)

/* Debug interrupts at their own level (HID0[DBG_LEVEL]); named by no row. */
FUNC_START(hid0_bit8_setup)
	mfspr	r3, SPRN_HID0
	ori	r3, r3, HID0_DBG_LEVEL
	mtspr	SPRN_HID0, r3
	isync
	b	ivor_setup_e500_debuglevel
FUNC_END(hid0_bit8_setup)
