// No tracer: the call goes ahead with the number the caller gave, once a
// restricted task's call has passed the secure-computing check.
#include <asm/ptrace.h>
#include <asm/traps.h>
#include <orvane/sched.h>
#include <orvane/seccomp.h>

extern "C" {
long syscall_trace_entry_hook(struct trap_frame *f)
{
	if (test_tsk_thread_flag(current, TIF_SECCOMP))
		seccomp_strict_check((int)f->gpr[0]);
	return (long)f->gpr[0];
}
void syscall_trace_exit_hook(struct trap_frame *f) {}
}
