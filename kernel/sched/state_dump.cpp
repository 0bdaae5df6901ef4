// The system-request task listing: every thread's lines
// (task_state_print) and the scheduler's debug report after the list.
#include "sched.h"
#include <orvane/printk.h>
#include <orvane/softlockup.h>
#include <orvane/spinlock.h>

extern "C" {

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
