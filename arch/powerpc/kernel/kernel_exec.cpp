// execve issued by the kernel itself (the init program, user-mode helpers):
// a system call from kernel mode, so that a successful exec leaves through
// the ordinary system-call exit straight into the new program.
#include <orvane/types.h>
#include <orvane/fs.h>
#include <orvane/sched.h>
#include <orvane/export.h>
#include <orvane/errno.h>
#include <asm/syscall.h>
#include <asm/processor.h>

extern "C" int kernel_exec_program(const char *file, const char *const argv[], const char *const envp[])
{
	// The names and vectors are kernel memory: the user copies must reach
	// them. A successful exec sets the user limit of the new program.
	struct arch_thread_state *t = &current->thread;
	// Kernel threads only: the system-call entry parks registers in the
	// stack top's frame before it knows the caller's mode, and only a
	// kernel thread keeps that frame free (kernel_thread.S); in any other
	// task it holds the user registers.
	if (t->user_frame)
		return -EINVAL;
	u32 saved = t->user_limit;
	t->user_limit = 0xffffffffu;
	register unsigned long r0 __asm__("r0") = __NR_execve;
	register unsigned long r3 __asm__("r3") = (unsigned long)file;
	register unsigned long r4 __asm__("r4") = (unsigned long)argv;
	register unsigned long r5 __asm__("r5") = (unsigned long)envp;
	__asm__ __volatile__("sc\n\t"
			     "bns+ 1f\n\t"
			     "neg %1, %1\n"
			     "1:"
			     : "+r"(r0), "+r"(r3), "+r"(r4), "+r"(r5)
			     :
			     : "r6", "r7", "r8", "r9", "r10", "r11", "r12", "cr0", "ctr", "xer", "memory");
	t->user_limit = saved;
	return (int)r3;
}
EXPORT_SYMBOL(kernel_exec_program);
