/* Time without a system call: the time base against the stamp the kernel
 * left in the data page, under its update count. Clocks other than real
 * time and monotonic go to the kernel. */
#include "vdso.h"
#include <asm/syscall-nr.h>

/* int __kernel_gettimeofday(struct timeval *tv, struct timezone *tz) */
V_FUNCTION_BEGIN(__kernel_gettimeofday)
	mflr	r12
	.cfi_register lr, r12
	mr	r10, r3
	mr	r11, r4
	bl	__get_datapage
	cmplwi	cr0, r10, 0
	beq	1f
	bl	__do_get_time
	lis	r5, 1000000@ha
	addi	r5, r5, 1000000@l
	mulhwu	r4, r4, r5		/* microseconds */
	stw	r3, 0(r10)
	stw	r4, 4(r10)
1:	cmplwi	cr0, r11, 0
	beq	2f
	lwz	r4, VDSO_TZ_MINUTESWEST(r9)
	lwz	r5, VDSO_TZ_DSTTIME(r9)
	stw	r4, 0(r11)
	stw	r5, 4(r11)
2:	mtlr	r12
	li	r3, 0
	CLEAR_SO
	blr
V_FUNCTION_END(__kernel_gettimeofday)

/* int __kernel_clock_gettime(clockid_t clock, struct timespec *ts) */
V_FUNCTION_BEGIN(__kernel_clock_gettime)
	cmplwi	cr0, r3, 0
	cmplwi	cr1, r3, 1
	cror	2, 2, 6			/* cr0.eq: real time or monotonic */
	bne	cr0, 99f
	mflr	r12
	.cfi_register lr, r12
	mr	r11, r4
	bl	__get_datapage
	bl	__do_get_time
	lis	r7, 1000000000@ha
	addi	r7, r7, 1000000000@l
	mulhwu	r4, r4, r7		/* nanoseconds */
	bne	cr1, 2f
	/* monotonic: add the wall-to-monotonic offset, then carry */
	add	r3, r3, r5
	add	r4, r4, r6
	cmpw	cr0, r4, r7
	blt	1f
	subf	r4, r7, r4
	addi	r3, r3, 1
1:	cmpwi	cr0, r4, 0
	bge	2f
	add	r4, r4, r7
	addi	r3, r3, -1
2:	stw	r3, 0(r11)
	stw	r4, 4(r11)
	mtlr	r12
	li	r3, 0
	CLEAR_SO
	blr
99:	li	r0, __NR_clock_gettime
	sc
	blr
V_FUNCTION_END(__kernel_clock_gettime)

/* int __kernel_clock_getres(clockid_t clock, struct timespec *res) */
V_FUNCTION_BEGIN(__kernel_clock_getres)
	cmplwi	cr0, r3, 0
	cmplwi	cr1, r3, 1
	cror	2, 2, 6
	bne	cr0, 99f
	cmplwi	cr0, r4, 0
	beq	1f
	li	r3, 0
	li	r5, 1
	stw	r3, 0(r4)
	stw	r5, 4(r4)
1:	li	r3, 0
	CLEAR_SO
	blr
99:	li	r0, __NR_clock_getres
	sc
	blr
V_FUNCTION_END(__kernel_clock_getres)

/*
 * One consistent reading, for r9 = the data page: r3 = wall seconds,
 * r4 = their fraction in 2^-32 s, r5:r6 = the wall-to-monotonic seconds
 * and nanoseconds of the same update. Clobbers r0, r7, r8 and cr0.
 * The address dependencies on the count (and on the results) order the
 * loads against the kernel's writes without a barrier.
 */
	.text
	.balign 4
	.type __do_get_time, @function
__do_get_time:
	.cfi_startproc
1:	lwz	r8, VDSO_TB_UPDATE_COUNT(r9)
	andi.	r0, r8, 1
	bne-	1b
	xor	r0, r8, r8
	add	r9, r9, r0
	lwz	r5, VDSO_TB_ORIG_STAMP(r9)
	lwz	r6, VDSO_TB_ORIG_STAMP + 4(r9)
2:	mfspr	r3, 269			/* time base upper */
	mfspr	r4, 268			/* lower */
	mfspr	r0, 269
	cmplw	cr0, r0, r3
	bne-	2b
	subfc	r4, r6, r4		/* r3:r4 = ticks since the stamp */
	subfe	r3, r5, r3
	slwi	r3, r3, 12		/* << 12 */
	rlwimi	r3, r4, 12, 20, 31
	slwi	r4, r4, 12
	lwz	r5, VDSO_TB_TO_XS(r9)	/* the factor's high word */
	mulhwu	r6, r4, r5		/* (r3:r4 x r5) >> 32 */
	mullw	r7, r3, r5
	mulhwu	r3, r3, r5
	addc	r4, r7, r6
	addze	r3, r3
	lwz	r5, VDSO_STAMP_XTIME_SEC(r9)
	lwz	r6, VDSO_STAMP_SEC_FRACTION(r9)
	addc	r4, r4, r6		/* seconds:fraction at the stamp + elapsed */
	adde	r3, r3, r5
	lwz	r5, VDSO_WTOM_CLOCK_SEC(r9)
	lwz	r6, VDSO_WTOM_CLOCK_NSEC(r9)
	or	r0, r3, r4
	or	r0, r0, r5
	or	r0, r0, r6
	xor	r0, r0, r0
	add	r9, r9, r0
	lwz	r0, VDSO_TB_UPDATE_COUNT(r9)
	cmplw	cr0, r0, r8
	bne-	1b
	blr
	.cfi_endproc
	.size __do_get_time, . - __do_get_time
