// A program started by the kernel itself (the init program, user-mode
// helpers): the exec builds the program's record straight from kernel
// strings, then the thread leaves for user mode through the exception exit
// with the register frame start_thread made.
#include <orvane/types.h>
#include <orvane/fs.h>
#include <orvane/binfmts.h>
#include <orvane/sched.h>
#include <orvane/export.h>
#include <orvane/errno.h>
#include <asm/copy-thread.h>
#include <asm/processor.h>
#include <asm/ptrace.h>

extern "C" int kernel_exec_program(const char *file, const char *const argv[], const char *const envp[])
{
	// Kernel threads only: any other task's user registers are its own.
	if (current->thread.user_frame)
		return -EINVAL;
	// The frame lies below this function's own, as an exception's from
	// kernel mode would; start_thread marks it as not the stack top's.
	alignas(16) struct stack_trap_frame frame = {};
	frame.marker = STACK_FRAME_REGS_MARKER;
	frame.regs.trap = 0xc00;
	fp_state_sync(current);
	spe_state_sync(current);
	int err = exec_binary_kernel(file, argv, envp, &frame.regs);
	if (err)
		return err;
	// The exception exit loads the whole frame itself; left set, the flag
	// would make the program's first system call drop its result.
	clear_tsk_thread_flag(current, TIF_RESTOREALL);
	kernel_exec_enter_user(&frame.regs);
}
EXPORT_SYMBOL(kernel_exec_program);
