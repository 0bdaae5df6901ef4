/* The data page lies a fixed distance past this code: the kernel stores
 * that distance at start-up into __kernel_datapage_offset, and each user
 * adds it to the word's own address. */
#include "vdso.h"

/* r9 = the data page. Clobbers r0 and LR (callers keep their LR). */
	.text
	.balign 4
	.globl __get_datapage
	.hidden __get_datapage
	.type __get_datapage, @function
__get_datapage:
	.cfi_startproc
	mflr	r0
	.cfi_register lr, r0
	bcl	20, 31, 1f
	.globl __kernel_datapage_offset
	.type __kernel_datapage_offset, @object
__kernel_datapage_offset:
	.long	0
	.size __kernel_datapage_offset, 4
1:	mflr	r9
	mtlr	r0
	lwz	r0, 0(r9)
	add	r9, r9, r0
	blr
	.cfi_endproc
	.size __get_datapage, . - __get_datapage

/* unsigned int *__kernel_get_syscall_map(unsigned int *count) */
V_FUNCTION_BEGIN(__kernel_get_syscall_map)
	mflr	r12
	.cfi_register lr, r12
	mr	r11, r3
	bl	__get_datapage
	mtlr	r12
	addi	r3, r9, VDSO_SYSCALL_MAP
	cmplwi	cr0, r11, 0
	beq	1f
	li	r0, NR_syscalls
	stw	r0, 0(r11)
1:	CLEAR_SO
	blr
V_FUNCTION_END(__kernel_get_syscall_map)

/* unsigned long long __kernel_get_tbfreq(void) */
V_FUNCTION_BEGIN(__kernel_get_tbfreq)
	mflr	r12
	.cfi_register lr, r12
	bl	__get_datapage
	mtlr	r12
	lwz	r3, VDSO_TB_TICKS_PER_SEC(r9)
	lwz	r4, VDSO_TB_TICKS_PER_SEC + 4(r9)
	CLEAR_SO
	blr
V_FUNCTION_END(__kernel_get_tbfreq)
