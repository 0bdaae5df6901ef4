/* The signal-return trampolines: a handler's plain return lands here
 * (the kernel points its link register at them), with the stack pointer
 * where the kernel left it. The no-op before each keeps an unwinder that
 * looks one instruction back inside the trampoline's record. */
#include "vdso.h"
#include <asm/syscall-nr.h>

	.text
	.balign 4
	nop
	.globl __kernel_sigtramp32
	.type __kernel_sigtramp32, @function
__kernel_sigtramp32:
	.cfi_startproc
	.cfi_signal_frame
	li	r0, __NR_sigreturn
	sc
	.cfi_endproc
	.size __kernel_sigtramp32, . - __kernel_sigtramp32

	nop
	.globl __kernel_sigtramp_rt32
	.type __kernel_sigtramp_rt32, @function
__kernel_sigtramp_rt32:
	.cfi_startproc
	.cfi_signal_frame
	li	r0, __NR_rt_sigreturn
	sc
	.cfi_endproc
	.size __kernel_sigtramp_rt32, . - __kernel_sigtramp_rt32
