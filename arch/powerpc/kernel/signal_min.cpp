// No signal delivery: a pending-work flag would repeat the exit loop
// forever, so it is reported and cleared.
#include <orvane/types.h>
#include <orvane/printk.h>
#include <orvane/sched.h>
#include <asm/ptrace.h>
#include <asm/traps.h>

extern "C" void notify_resume_work(struct trap_frame *f, unsigned long flags)
{
	printk(KERN_WARNING "notify_resume_work: no signal delivery yet (flags %#lx)\n", flags);
	__atomic_and_fetch(&stack_info_of((unsigned long)__builtin_frame_address(0))->work_flags,
			   ~(TIF_SIGPENDING | TIF_NOTIFY_RESUME), __ATOMIC_SEQ_CST);
}
