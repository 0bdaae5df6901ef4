// The system call a task is in, read from its saved user register frame
// (for /proc's per-process "syscall" view and the tracers).
#include <orvane/sched.h>
#include <orvane/errno.h>
#include <orvane/bug.h>
#include <orvane/export.h>
#include <asm/ptrace.h>

namespace {

constexpr unsigned MAX_SYSCALL_ARGS = 6;

void syscall_collect(struct task_struct *task, long *callno, unsigned long *args, unsigned maxargs,
		     unsigned long *sp, unsigned long *pc)
{
	const struct trap_frame *frame = task->thread.user_frame;
	*sp = user_stack_pointer(frame);
	*pc = instruction_pointer(frame);
	if (!trap_is_syscall(frame)) {
		*callno = -1;
		return;
	}
	*callno = syscall_get_nr(frame);
	if (*callno == -1)
		return;
	BUG_ON(maxargs > MAX_SYSCALL_ARGS);
	for (unsigned i = 0; i < maxargs; i++)
		args[i] = syscall_get_arg(frame, i);
}

} // namespace

extern "C" int task_current_syscall(struct task_struct *task, long *callno, unsigned long args[6],
				    unsigned int maxargs, unsigned long *sp, unsigned long *pc)
{
	if (maxargs > MAX_SYSCALL_ARGS)
		return -EINVAL;
	// One processor: a task other than the caller that is running cannot be
	// read consistently, and one that is not running stays put.
	if (task != current && task->run_state == TASK_RUNNING)
		return -EAGAIN;
	if (!task->thread.user_frame)
		return -EAGAIN;
	syscall_collect(task, callno, args, maxargs, sp, pc);
	return 0;
}
EXPORT_SYMBOL(task_current_syscall);
