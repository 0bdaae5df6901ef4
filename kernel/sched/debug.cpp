// The scheduler's debugging text: /proc/sched_debug (tunables, the run
// queue, both sub-queues and the runnable tasks) and the per-task
// /proc/<pid>/sched with its reset. Without a file the same lines go to
// the console (the system-request task listing prints them so).
#include "sched.h"
#include <orvane/errno.h>
#include <orvane/jiffies.h>
#include <orvane/printk.h>
#include <orvane/proc_fs.h>
#include <orvane/sched_signal.h>
#include <orvane/seq_file.h>
#include <orvane/signal.h>
#include <orvane/spinlock.h>
#include <orvane/timekeeping.h>
#include <orvane/utsname.h>
#include <orvane/vsprintf.h>
#include <orvane/pid.h>
#include <orvane/fs.h>

extern "C" {

// The whole milliseconds of a nanosecond value, with its sign; ns_split_rem gives the rest without
// one. -1500000 gives -1 and 500000, printed as -1.500000. The magnitude is taken in unsigned
// arithmetic, since negating the smallest s64 would overflow.
s64 ns_split_ms(s64 ns)
{
	u64 mag = ns < 0 ? 0 - (u64)ns : (u64)ns;
	s64 q = (s64)(mag / 1000000);
	return ns < 0 ? -q : q;
}

long ns_split_rem(s64 ns)
{
	u64 mag = ns < 0 ? 0 - (u64)ns : (u64)ns;
	return (long)(mag % 1000000);
}

}

namespace {

// One formatted piece to the file, or to the console without one. The
// longest piece is a runnable task's line (about 110 characters).
__printf(2, 3) void sched_out(struct seq_file *m, const char *fmt, ...)
{
	// Longer text is cut to 191 characters, so a new line format has to be checked against this
	// size.
	char line[192];
	va_list args;
	va_start(args, fmt);
	vsnprintf(line, sizeof(line), fmt, args);
	va_end(args);
	// The finished line goes out as data, through seq_puts or "%s": a percent sign in a task name
	// is not read as a conversion.
	if (m)
		seq_puts(m, line);
	else
		printk("%s", line);
}

// Expands to two arguments, for a %Ld.%06ld pair, and evaluates v twice, so v must have no side
// effects. The zero padding matters: 5000042 has to print as 5.000042.
#define SPLIT(v) (long long)ns_split_ms((s64)(v)), ns_split_rem((s64)(v))

void print_tunable_split(struct seq_file *m, const char *name, s64 v)
{
	sched_out(m, "  .%-40s: %Ld.%06ld\n", name, SPLIT(v));
}

void print_rq_split(struct seq_file *m, const char *name, s64 v)
{
	sched_out(m, "  .%-30s: %Ld.%06ld\n", name, SPLIT(v));
}

void print_rq_plain(struct seq_file *m, const char *name, s64 v) { sched_out(m, "  .%-30s: %Ld\n", name, (long long)v); }

// Takes no lock. cpu only goes into the heading; the numbers come from the one run queue whatever
// it says.
void print_cpu(struct seq_file *m, int cpu)
{
	struct run_queue *rq = &runqueue;
	sched_out(m, "\ncpu#%d\n", cpu);
	print_rq_plain(m, "nr_running", runqueue_unlocked_read(&rq->nr_running));
	sched_out(m, "  .%-30s: %lu\n", "load", (unsigned long)runqueue_unlocked_read(&rq->load.weight));
	print_rq_plain(m, "nr_switches", (s64)runqueue_unlocked_read(&rq->nr_switches));
	print_rq_plain(m, "nr_load_updates", rq->nr_load_updates);
	print_rq_plain(m, "nr_uninterruptible", rq->nr_uninterruptible);
	print_rq_split(m, "next_balance", rq->next_balance);
	// Read once, so that the null test and the process number concern the same task. No current
	// task prints as 0.
	struct task_struct *curr = rq->curr;
	print_rq_plain(m, "curr->pid", curr ? task_pid_nr(curr) : 0);
	print_rq_split(m, "clock", (s64)runqueue_unlocked_read(&rq->clock));
	static const char *const load_names[5] = {"cpu_load[0]", "cpu_load[1]", "cpu_load[2]", "cpu_load[3]",
						  "cpu_load[4]"};
	for (int i = 0; i < 5; i++)
		print_rq_plain(m, load_names[i], rq->cpu_load[i]);
	// Keeps each label beside its counter; the values are copied here, before the first of them is
	// printed.
	const struct {
		const char *name;
		u32 value;
	} counts[] = {{"yld_count", rq->yld_count},	 {"sched_switch", rq->sched_switch},
		      {"sched_count", rq->sched_count},	 {"sched_goidle", rq->sched_goidle},
		      {"ttwu_count", rq->ttwu_count},	 {"ttwu_local", rq->ttwu_local},
		      {"bkl_count", rq->bkl_count}};
	for (const auto &c : counts)
		sched_out(m, "  .%-30s: %d\n", c.name, (int)c.value);
}

// One queued task's line; R marks the running one.
void print_task(struct seq_file *m, struct run_queue *rq, struct task_struct *p)
{
	// vruntime fills two columns, tree-key and exec-runtime. The switch counts are widened before
	// they are added, so the sum does not wrap at 32 bits. The widths have to follow the heading
	// in print_runnable_tasks.
	sched_out(m, "%s%15s %5d %9Ld.%06ld %9Ld %5d %9Ld.%06ld %9Ld.%06ld %9Ld.%06ld\n", p == rq->curr ? "R" : " ",
		  p->comm, task_pid_nr(p), SPLIT(p->se.vruntime), (long long)((u64)p->acct.nvcsw + p->acct.nivcsw), p->prio,
		  SPLIT(p->se.vruntime), SPLIT(p->se.sum_exec_runtime), SPLIT(p->se.stats.sum_sleep));
}

void print_runnable_tasks(struct seq_file *m, struct run_queue *rq)
{
	sched_out(m, "\nrunnable tasks:\n");
	sched_out(m, "            task   PID         tree-key  switches  prio     exec-runtime         sum-exec        sum-sleep\n");
	sched_out(m, "------------------------------------------------------------------------------------------------------"
		     "----\n");
	// Held until the function returns, so the task lists stay whole during the walk. It does not
	// stop the run queue: a task may be queued or taken off while the list is printed.
	tasklist_read_guard guard;
	struct task_struct *g;
	for_each_process(g) {
		struct task_struct *t = g;
		do {
			// The mark task_enqueue sets and task_dequeue clears. Being picked to run does not
			// clear it in either, so the running task can appear here and get its R.
			if (t->se.queued)
				print_task(m, rq, t);
			t = list_entry(t->thread_link.next, struct task_struct, thread_link);
		} while (t != g);
	}
}

} // namespace

extern "C" {

void fair_runqueue_print(struct seq_file *m, int cpu, struct cfs_rq *cfs)
{
	sched_out(m, "\ncfs_rq[%d]:\n", cpu);
	print_rq_split(m, "exec_clock", (s64)cfs->exec_clock);
	// -1 stands for an empty tree. It splits into 0 and 1, so it shows as 0.000001.
	s64 min_left = -1, max_right = -1, min_vruntime, spread0_base;
	unsigned long flags;
	// The leftmost entity and the rb_last walk follow tree links, which a wake-up could change
	// midway. Only copies are taken under the lock; the printing waits until it is released, so
	// slow output does not keep interrupts off.
	spin_lock_irqsave(&runqueue.lock, flags);
	if (cfs->leftmost)
		min_left = (s64)entity_of(cfs->leftmost)->vruntime;
	if (struct rbtree_node *last = rb_last(&cfs->timeline))
		max_right = (s64)entity_of(last)->vruntime;
	min_vruntime = (s64)cfs->min_vruntime;
	// Processor 0's own queue: the one there is.
	spread0_base = (s64)runqueue.fair_queue.min_vruntime;
	spin_unlock_irqrestore(&runqueue.lock, flags);
	print_rq_split(m, "MIN_vruntime", min_left);
	print_rq_split(m, "min_vruntime", min_vruntime);
	print_rq_split(m, "max_vruntime", max_right);
	// With an empty tree both ends are -1 and the spread is 0, as it is with a single entity. Ends
	// at 5000000 and 8000000 give 3.000000.
	print_rq_split(m, "spread", max_right - min_left);
	// Always 0 when cfs is the run queue's own fair queue, as in sched_debug_show.
	print_rq_split(m, "spread0", min_vruntime - spread0_base);
	sched_out(m, "  .%-30s: %ld\n", "nr_running", (long)cfs->nr_running);
	sched_out(m, "  .%-30s: %ld\n", "load", (long)cfs->load.weight);
	sched_out(m, "  .%-30s: %d\n", "nr_spread_over", (int)cfs->nr_spread_over);
}

void rt_runqueue_print(struct seq_file *m, int cpu, struct rt_rq *rt)
{
	sched_out(m, "\nrt_rq[%d]:\n", cpu);
	print_rq_plain(m, "rt_nr_running", rt->rt_nr_running);
	print_rq_plain(m, "rt_throttled", rt->rt_throttled);
	print_rq_split(m, "rt_time", (s64)rt->rt_time);
	// sched_setup_runqueues stores ~0ULL for a negative sysctl_sched_rt_runtime; the cast turns
	// that into -1.
	print_rq_split(m, "rt_runtime", (s64)rt->rt_runtime);
}

// The dump reads the run queue without its lock but for the fair tree's
// ends: a snapshot whose lines may disagree with each other.
int sched_debug_show(struct seq_file *m, void *)
{
	const struct new_utsname *uts = uts_name_record();
	int vlen = 0;
	// Counts the first word of the version text, up to a space or the end, and the %.*s below
	// prints just that much.
	while (uts->version[vlen] && uts->version[vlen] != ' ')
		vlen++;
	sched_out(m, "Sched Debug Version: v0.09, %s %.*s\n", uts->release, vlen, uts->version);
	// One reading serves both halves; two could straddle a millisecond and print a time that never
	// was.
	s64 now = ktime_to_ns(ktime_get());
	sched_out(m, "now at %Lu.%06ld msecs\n", (unsigned long long)ns_split_ms(now), ns_split_rem(now));
	sched_out(m, "  .%-40s: %Ld\n", "jiffies", (long long)jiffies);
	print_tunable_split(m, "sysctl_sched_latency", sysctl_sched_latency);
	print_tunable_split(m, "sysctl_sched_min_granularity", sysctl_sched_min_granularity);
	print_tunable_split(m, "sysctl_sched_wakeup_granularity", sysctl_sched_wakeup_granularity);
	print_tunable_split(m, "sysctl_sched_child_runs_first", sysctl_sched_child_runs_first);
	sched_out(m, "  .%-40s: %Ld\n", "sysctl_sched_features", (long long)feat_word());
	print_cpu(m, 0);
	fair_runqueue_print(m, 0, &runqueue.fair_queue);
	rt_runqueue_print(m, 0, &runqueue.rt_queue);
	print_runnable_tasks(m, &runqueue);
	sched_out(m, "\n");
	return 0;
}

int sched_debug_open(struct inode *, struct file *filp) { return single_open(filp, sched_debug_show, nullptr); }

// single_release belongs with the single_open in sched_debug_open: it frees what that call
// allocated.
constinit const struct file_operations sched_debug_fops = {
	.llseek = seq_lseek,
	.read = seq_read,
	.open = sched_debug_open,
	.release = single_release,
};

void sched_task_show(struct task_struct *p, struct seq_file *m)
	// task_sighand_lock takes the lock of the record it returns
	NO_THREAD_SAFETY_ANALYSIS
{
	// An exiting task's table may be gone: it counts as one thread.
	int threads = 1;
	u32 flags;
	// With the lock held the group's signal record can be read. A null return leaves threads at 1,
	// and there is then nothing to unlock.
	if (struct sighand_cache *sh = task_sighand_lock(p, &flags)) {
		threads = atomic_read(&p->group_signals->live_threads);
		spin_unlock_irqrestore(&sh->siglock, flags);
	}
	sched_out(m, "%s (%d, #threads: %d)\n", p->comm, task_pid_nr(p), threads);
	sched_out(m, "---------------------------------------------------------\n");
	const struct task_sched_entity *se = &p->se;
	// split selects the format: true for nanoseconds shown as milliseconds, false for plain
	// counts. Both come out 21 characters wide (14 + 1 + 6), so the columns line up. A new
	// statistic needs an entry here and, if it should be resettable, a line in
	// sched_task_stats_clear.
	const struct {
		const char *name;
		u64 value;
		bool split;
	} fields[] = {
		{"se.exec_start", se->exec_start, true},
		{"se.vruntime", se->vruntime, true},
		{"se.sum_exec_runtime", se->sum_exec_runtime, true},
		{"se.avg_overlap", se->avg_overlap, true},
		{"se.avg_wakeup", se->avg_wakeup, true},
		{"se.avg_running", se->avg_running, true},
		{"se.wait_start", se->stats.wait_start, true},
		{"se.sleep_start", se->stats.sleep_start, true},
		{"se.block_start", se->stats.block_start, true},
		{"se.sleep_max", se->stats.sleep_max, true},
		{"se.block_max", se->stats.block_max, true},
		{"se.exec_max", se->stats.exec_max, true},
		{"se.slice_max", se->stats.slice_max, true},
		{"se.wait_max", se->stats.wait_max, true},
		{"se.wait_sum", se->stats.wait_sum, true},
		{"se.wait_count", se->stats.wait_count, false},
		{"se.iowait_sum", se->stats.iowait_sum, true},
		{"se.iowait_count", se->stats.iowait_count, false},
		{"sched_info.bkl_count", p->sched_info.bkl_count, false},
		{"se.nr_migrations", se->nr_migrations, false},
		{"se.nr_migrations_cold", se->stats.nr_migrations_cold, false},
		{"se.nr_failed_migrations_affine", se->stats.nr_failed_migrations_affine, false},
		{"se.nr_failed_migrations_running", se->stats.nr_failed_migrations_running, false},
		{"se.nr_failed_migrations_hot", se->stats.nr_failed_migrations_hot, false},
		{"se.nr_forced_migrations", se->stats.nr_forced_migrations, false},
		{"se.nr_forced2_migrations", se->stats.nr_forced2_migrations, false},
		{"se.nr_wakeups", se->stats.nr_wakeups, false},
		{"se.nr_wakeups_sync", se->stats.nr_wakeups_sync, false},
		{"se.nr_wakeups_migrate", se->stats.nr_wakeups_migrate, false},
		// One processor: every wake-up is local.
		{"se.nr_wakeups_local", se->stats.nr_wakeups, false},
		{"se.nr_wakeups_remote", se->stats.nr_wakeups_remote, false},
		{"se.nr_wakeups_affine", se->stats.nr_wakeups_affine, false},
		{"se.nr_wakeups_affine_attempts", se->stats.nr_wakeups_affine_attempts, false},
		{"se.nr_wakeups_passive", se->stats.nr_wakeups_passive, false},
		{"se.nr_wakeups_idle", se->stats.nr_wakeups_idle, false},
	};
	for (const auto &f : fields) {
		if (f.split)
			sched_out(m, "%-35s:%14Ld.%06ld\n", f.name, SPLIT(f.value));
		else
			sched_out(m, "%-35s:%21Ld\n", f.name, (long long)f.value);
	}
	u64 switches = (u64)p->acct.nvcsw + p->acct.nivcsw;
	// Average run time per switch: 9000000 ns over 4 switches is 2250000, printed as 2.250000. A
	// task that has never switched gets -1 instead of a division by zero; the average per
	// migration below follows the same rule.
	s64 avg_atom = switches ? (s64)(se->sum_exec_runtime / switches) : -1;
	s64 avg_per_cpu = se->nr_migrations ? (s64)(se->sum_exec_runtime / se->nr_migrations) : -1;
	sched_out(m, "%-35s:%14Ld.%06ld\n", "avg_atom", SPLIT(avg_atom));
	sched_out(m, "%-35s:%14Ld.%06ld\n", "avg_per_cpu", SPLIT(avg_per_cpu));
	const struct {
		const char *name;
		s64 value;
	} tail[] = {
		{"nr_switches", (s64)switches},
		{"nr_voluntary_switches", p->acct.nvcsw},
		{"nr_involuntary_switches", p->acct.nivcsw},
		{"se.load.weight", se->load.weight},
		{"policy", p->policy},
		{"prio", p->prio},
	};
	for (const auto &f : tail)
		sched_out(m, "%-35s:%21Ld\n", f.name, (long long)f.value);
	// Two readings back to back: the difference is roughly what one reading of the clock costs, in
	// nanoseconds.
	u64 t0 = cpu_clock(0);
	u64 t1 = cpu_clock(0);
	sched_out(m, "%-35s:%21Ld\n", "clock-delta", (long long)(t1 - t0));
}

// The statistics only: the run time and the switch counts stay, since the
// CPU-time clocks and timers, getrusage and the hung-task check read
// them and must not see them go back.
void sched_task_stats_clear(struct task_struct *p)
{
	struct task_sched_entity *se = &p->se;
	// The start stamps wait_start, sleep_start and block_start are left as they are: they mark
	// moments and are not totals.
	se->stats.wait_max = se->stats.wait_sum = se->stats.wait_count = 0;
	se->stats.iowait_sum = se->stats.iowait_count = 0;
	se->stats.sleep_max = se->stats.sum_sleep = se->stats.block_max = 0;
	se->stats.exec_max = se->stats.slice_max = 0;
	// nr_migrations is also the divisor of avg_per_cpu, so after a reset that line falls back to
	// its -1 until the count rises again.
	se->nr_migrations = se->stats.nr_migrations_cold = 0;
	se->stats.nr_failed_migrations_affine = se->stats.nr_failed_migrations_running = se->stats.nr_failed_migrations_hot = 0;
	se->stats.nr_forced_migrations = se->stats.nr_forced2_migrations = 0;
	// Also resets the se.nr_wakeups_local line, which sched_task_show prints from nr_wakeups.
	se->stats.nr_wakeups = se->stats.nr_wakeups_sync = se->stats.nr_wakeups_migrate = 0;
	se->stats.nr_wakeups_remote = se->stats.nr_wakeups_affine = 0;
	se->stats.nr_wakeups_affine_attempts = se->stats.nr_wakeups_passive = se->stats.nr_wakeups_idle = 0;
	p->sched_info.bkl_count = 0;
}

}
