// The system-request task listing: one line per thread with its state,
// saved user address and family, its call trace, and the scheduler's
// debug report after the list.
#include "sched.h"
#include <orvane/printk.h>
#include <orvane/softlockup.h>
#include <orvane/spinlock.h>
#include <asm/ptrace.h>
#include <asm/traps.h>

extern "C" {

void task_state_print(struct task_struct *p)
{
	long state = p->run_state;
	printk(KERN_INFO "%-13.13s %c", p->comm, task_state_letter(state));
	if (!state) {
		printk(KERN_CONT " running  ");
	} else {
		unsigned long pc = p->thread.user_frame ? instruction_pointer(p->thread.user_frame) : 0;
		printk(KERN_CONT " %08lx ", pc);
	}
	// The free stack is not measured: 0.
	struct task_struct *parent = p->birth_parent;
	printk(KERN_CONT "%5lu %5d %6d 0x%08lx\n", 0ul, task_pid_nr(p), parent ? task_pid_nr(parent) : 0,
	       (unsigned long)task_stack_info_of(p)->work_flags);
	print_call_trace(p, 0);
}

void task_state_dump_filtered(long mask)
{
	printk(KERN_INFO "  task                PC stack   pid father\n");
	unsigned long flags;
	read_lock_irqsave(&tasklist_lock, flags);
	struct task_struct *g;
	for_each_process(g) {
		struct task_struct *t = g;
		do {
			touch_softlockup_watchdog();
			if (!mask || (t->run_state & mask))
				task_state_print(t);
			t = list_entry(t->thread_link.next, struct task_struct, thread_link);
		} while (t != g);
	}
	// One processor: its watchdog is all of them.
	touch_softlockup_watchdog();
	sched_debug_show(nullptr, nullptr);
	read_unlock_irqrestore(&tasklist_lock, flags);
}
}
