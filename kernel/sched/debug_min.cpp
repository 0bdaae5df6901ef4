// Until the scheduler's debugging output lands: the per-task statistics
// that /proc/<pid>/sched shows, in its "name : value" form.
#include <orvane/sched.h>
#include <orvane/seq_file.h>
#include <orvane/string.h>

// Prints one task's scheduling figures to a seq_file and resets the statistics kept in se.stats.
// The two functions share nothing but the task's own fields, and neither takes a lock here. After
// a reset se.wait_sum and se.nr_wakeups count again from 0, while run time and switch counts carry
// on, since they live outside se.stats.
extern "C" void sched_task_show(struct task_struct *p, struct seq_file *m)
{
	seq_printf(m, "%s (%d)\n", p->comm, p->thread_id);
	seq_puts(m, "---------------------------------------------------------\n");
	seq_printf(m, "%-35s:%21llu\n", "se.sum_exec_runtime", (unsigned long long)p->se.sum_exec_runtime);
	seq_printf(m, "%-35s:%21llu\n", "se.wait_sum", (unsigned long long)p->se.stats.wait_sum);
	seq_printf(m, "%-35s:%21llu\n", "se.nr_wakeups", (unsigned long long)p->se.stats.nr_wakeups);
	// The cast applies to the first count, so the sum is made in 64 bits: 4294967295 + 1 prints
	// 4294967296 instead of wrapping to 0.
	seq_printf(m, "%-35s:%21llu\n", "nr_switches", (unsigned long long)p->acct.nvcsw + p->acct.nivcsw);
	seq_printf(m, "%-35s:%21u\n", "nr_voluntary_switches", p->acct.nvcsw);
	seq_printf(m, "%-35s:%21u\n", "nr_involuntary_switches", p->acct.nivcsw);
	seq_printf(m, "%-35s:%21d\n", "prio", p->prio);
	seq_printf(m, "%-35s:%21u\n", "policy", p->policy);
}

extern "C" void sched_task_stats_clear(struct task_struct *p)
{
	p->se.stats.wait_max = p->se.stats.wait_count = p->se.stats.wait_sum = 0;
	p->se.stats.iowait_count = p->se.stats.iowait_sum = 0;
	p->se.stats.sleep_max = p->se.stats.sum_sleep = p->se.stats.block_max = 0;
	p->se.stats.exec_max = p->se.stats.slice_max = 0;
	p->se.stats.nr_wakeups = p->se.stats.nr_wakeups_sync = p->se.stats.nr_wakeups_migrate = 0;
	p->se.stats.nr_wakeups_local = p->se.stats.nr_wakeups_remote = p->se.stats.nr_wakeups_affine = 0;
	p->se.stats.nr_wakeups_affine_attempts = p->se.stats.nr_wakeups_passive = p->se.stats.nr_wakeups_idle = 0;
}
