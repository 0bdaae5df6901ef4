/* Making stored instructions visible to instruction fetch, with the block
 * sizes of the data page. */
#include "vdso.h"

/* int __kernel_sync_dicache(unsigned long start, unsigned long end) */
V_FUNCTION_BEGIN(__kernel_sync_dicache)
	mflr	r12
	.cfi_register lr, r12
	bl	__get_datapage
	mtlr	r12
	mr	r10, r3
	mr	r11, r4
	cmplw	cr0, r11, r10
	ble	3f
	/* write back every data block of [start, end) */
	lwz	r7, VDSO_DCACHE_BLOCK_SIZE(r9)
	lwz	r8, VDSO_DCACHE_LOG_BLOCK_SIZE(r9)
	addi	r5, r7, -1
	andc	r6, r10, r5
	subf	r4, r6, r11
	add	r4, r4, r5
	srw	r4, r4, r8
	mtctr	r4
	mr	r3, r6
1:	dcbst	0, r3
	add	r3, r3, r7
	bdnz	1b
	sync
	/* then invalidate every instruction block */
	lwz	r7, VDSO_ICACHE_BLOCK_SIZE(r9)
	lwz	r8, VDSO_ICACHE_LOG_BLOCK_SIZE(r9)
	addi	r5, r7, -1
	andc	r6, r10, r5
	subf	r4, r6, r11
	add	r4, r4, r5
	srw	r4, r4, r8
	mtctr	r4
	mr	r3, r6
2:	icbi	0, r3
	add	r3, r3, r7
	bdnz	2b
	isync
	li	r3, 0
	CLEAR_SO
	blr
3:	sync
	isync
	li	r3, 0
	CLEAR_SO
	blr
V_FUNCTION_END(__kernel_sync_dicache)

/* For cores whose instruction fetch sees data stores. */
V_FUNCTION_BEGIN(__kernel_sync_dicache_p5)
	sync
	isync
	li	r3, 0
	CLEAR_SO
	blr
V_FUNCTION_END(__kernel_sync_dicache_p5)
