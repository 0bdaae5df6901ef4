// The system-request task listing: one line per thread (sched_show_task's,
// without the stack trace and the scheduler's debug report after it).
#include <orvane/sched.h>
#include <orvane/printk.h>
#include <orvane/softlockup.h>
#include <orvane/spinlock.h>

extern "C" void task_state_dump_filtered(long mask)
{
	printk(KERN_INFO "  task                PC stack   pid father\n");
	unsigned long flags;
	read_lock_irqsave(&tasklist_lock, flags);
	struct list_head *procs = &init_task.all_tasks_link;
	for (struct list_head *pl = procs->next; pl != procs; pl = pl->next) {
		struct task_struct *g = list_entry(pl, struct task_struct, all_tasks_link);
		struct task_struct *t = g;
		do {
			touch_softlockup_watchdog();
			if (!mask || (t->run_state & mask))
				sched_show_task(t);
			t = list_entry(t->thread_link.next, struct task_struct, thread_link);
		} while (t != g);
	}
	// one processor: its watchdog is all of them
	touch_softlockup_watchdog();
	read_unlock_irqrestore(&tasklist_lock, flags);
}
