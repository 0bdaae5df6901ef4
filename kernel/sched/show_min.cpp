// A task listing's line without the stack trace.
#include <orvane/sched.h>
#include <orvane/printk.h>

extern "C" void sched_show_task(struct task_struct *p)
{
	printk(KERN_INFO "%-13.13s state %d pid %5d\n", p->comm, (int)p->run_state, task_pid_nr(p));
}
