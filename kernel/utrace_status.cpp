// The engine's line of /proc/<pid>/status: the task's event mask.
#include <orvane/utrace.h>
#include <orvane/seq_file.h>
#include <orvane/sched.h>

extern "C" void utrace_status_show(struct seq_file *m, struct task_struct *task)
{
	seq_printf(m, "Utrace:\t%lx\n", (unsigned long)task->utrace_flags);
}
