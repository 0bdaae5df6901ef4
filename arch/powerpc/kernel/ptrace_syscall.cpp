// The system-call entry and exit trace hooks: the secure-computing check,
// the tracing engine's reports and the classic tracer's stops.
#include <orvane/ptrace.h>
#include <orvane/utrace.h>
#include <orvane/types.h>
#include <orvane/sched.h>
#include <orvane/signal.h>
#include <orvane/seccomp.h>
#include <asm/ptrace.h>
#include <asm/traps.h>
#include <asm/thread_info.h>
#include <orvane/printk.h>

extern "C" {

// The classic tracer's stop, and a signal it left to be sent.
static void classic_trace_stop(struct task_struct *me)
{
	ptrace_event_stop(SIGTRAP | ((me->trace_flags & 0x4u) ? 0x80 : 0));
	if (me->inherited.exit_status) {
		send_sig((int)me->inherited.exit_status, me, 1);
		me->inherited.exit_status = 0;
	}
}

long syscall_trace_entry_hook(struct trap_frame *f)
{
	struct task_struct *me = current;
	if (test_tsk_thread_flag(me, TIF_SECCOMP))
		seccomp_strict_check((int)f->gpr[0]);
	if (test_tsk_thread_flag(me, TIF_SYSCALL_TRACE)) {
		if ((me->utrace_flags & UTRACE_EVENT_SYSCALL_ENTRY) && utrace_hook_syscall_entry(f))
			return -1;
		if (me->trace_flags & PT_PTRACED)
			classic_trace_stop(me);
	}
	return (long)f->gpr[0];
}

void syscall_trace_exit_hook(struct trap_frame *f)
{
	struct task_struct *me = current;
	bool step = test_tsk_thread_flag(me, TIF_SINGLESTEP);
	if (!step && !test_tsk_thread_flag(me, TIF_SYSCALL_TRACE))
		return;
	if (me->utrace_flags & UTRACE_EVENT_SYSCALL_EXIT)
		utrace_hook_syscall_exit(f);
	if (!(me->trace_flags & PT_PTRACED))
		return;
	if (step) {
		struct siginfo info;
		ptrace_step_siginfo_fill(me, f, &info);
		force_sig_info(SIGTRAP, &info, me);
	} else {
		classic_trace_stop(me);
	}
}

// Debugging aids for the system-call path, called by nobody by default.
void syscall_entry_print(struct trap_frame *f)
{
	printk("syscall %ld(%lx, %lx, %lx, %lx, %lx, %lx) regs=%p current=%p cpu=%d\n", (long)f->gpr[0],
	       (unsigned long)f->gpr[3], (unsigned long)f->gpr[4], (unsigned long)f->gpr[5], (unsigned long)f->gpr[6],
	       (unsigned long)f->gpr[7], (unsigned long)f->gpr[8], f, current, 0);
}

void syscall_exit_print(struct trap_frame *f)
{
	printk(" -> %lx, current=%p cpu=%d\n", (unsigned long)f->gpr[3], current, 0);
}

} // extern "C"
