// No signal delivery: a pending-work flag would repeat the exit loop
// forever, so it is reported and cleared. A task with a fault's signal
// pending (forced by the page-fault handler) would only fault again: it
// ends here, as the default action would end it.
#include <orvane/types.h>
#include <orvane/printk.h>
#include <orvane/sched.h>
#include <orvane/signal.h>
#include <asm/ptrace.h>
#include <asm/traps.h>

extern "C" void notify_resume_work(struct trap_frame *f, unsigned long flags)
{
	struct task_struct *tsk = current;
	static constexpr int fatal[] = {SIGKILL, SIGSEGV, SIGBUS};
	for (int sig : fatal) {
		if (tsk->private_pending.signal[0] & (1u << (sig - 1))) {
			printk(KERN_WARNING "%s[%d]: killed by signal %d\n", tsk->comm, tsk->thread_id, sig);
			do_exit(sig);
		}
	}
	printk(KERN_WARNING "notify_resume_work: no signal delivery yet (flags %#lx)\n", flags);
	__atomic_and_fetch(&stack_info_of((unsigned long)__builtin_frame_address(0))->work_flags,
			   ~(TIF_SIGPENDING | TIF_NOTIFY_RESUME), __ATOMIC_SEQ_CST);
}
