// The hung-task detector: "khungtaskd" wakes every period and reports
// tasks that stayed in uninterruptible sleep without one context switch.
#include <orvane/softlockup.h>
#include <orvane/sched.h>
#include <orvane/kthread.h>
#include <orvane/sysctl.h>
#include <orvane/notifier.h>
#include <orvane/kernel.h>
#include <orvane/printk.h>
#include <orvane/timer.h>
#include <orvane/list.h>
#include <orvane/kstrtox.h>
#include <orvane/err.h>
#include <orvane/init.h>

// A kernel thread sleeps for the timeout, then walks the processes and their threads and looks at
// those in uninterruptible sleep. A thread's switch count is compared with the one stored in its
// task at an earlier sighting, so a report needs two passes that see the same count. Writing the
// timeout wakes the thread, which goes back to sleep with the new value. A panic notifier sets a
// flag that makes later passes return at once.
#define PF_FROZEN 0x00010000u
#define PF_HUNG_SKIP 0x40000000u
#define BATCH 1024

extern "C" {

unsigned long hung_task_timeout_secs = 120;
unsigned long hung_task_check_count = 32768;
unsigned long hung_task_warnings = 10;
int hung_task_panic;
int hung_task_did_panic;
struct task_struct *hungtask_thread;

static int __init hung_task_panic_setup(char *str)
{
	// Base 0 lets the prefix choose the radix, so "1" and "0x1" both turn the panic on.
	hung_task_panic = (int)simple_strtoul(str, nullptr, 0);
	return 1;
}
__setup("hung_task_panic=", hung_task_panic_setup);

static void check_hung_task(struct task_struct *t, unsigned long timeout)
{
	u32 switch_count = t->acct.nvcsw + t->acct.nivcsw;
	if (t->process_flags & (PF_FROZEN | PF_HUNG_SKIP))
		return;
	// Never switched: not started yet.
	if (switch_count == 0)
		return;
	// With a timeout of 120, a task that blocks just after a pass has its count stored about 120
	// seconds later and is reported at about 240, if the count is still the same.
	if (switch_count != t->inherited.last_switch_count) {
		t->inherited.last_switch_count = switch_count;
		return;
	}
	// The budget is shared by all tasks. Once it reaches 0, neither a report nor the panic below
	// follows.
	if (!hung_task_warnings)
		return;
	hung_task_warnings--;
	printk(KERN_ERR "INFO: task %s:%d blocked for more than %ld seconds.\n", t->comm, task_pid_nr(t),
	       (long)timeout);
	printk(KERN_ERR "\"echo 0 > /proc/sys/kernel/hung_task_timeout_secs\" disables this message.\n");
	task_state_print(t);
	touch_softlockup_watchdog();
	if (hung_task_panic)
		panic("hung_task: blocked tasks");
}

// Offers the processor away; false when g or t died meanwhile.
static bool rcu_lock_break(struct task_struct *g, struct task_struct *t)
{
	// The references keep both structures valid while other tasks run; the states are read before
	// they are dropped.
	get_task_struct(g);
	get_task_struct(t);
	_cond_resched();
	bool alive = g->run_state != TASK_DEAD && t->run_state != TASK_DEAD;
	put_task_struct(t);
	put_task_struct(g);
	return alive;
}

void hung_task_check(unsigned long timeout)
{
	unsigned long max_count = hung_task_check_count;
	unsigned long batch = BATCH;

	if (test_taint(TAINT_DIE) || hung_task_did_panic)
		return;
	struct list_head *procs = &init_task.all_tasks_link;
	for (struct list_head *pl = procs->next; pl != procs; pl = pl->next) {
		struct task_struct *g = list_entry(pl, struct task_struct, all_tasks_link);
		struct task_struct *t = g;
		do {
			// The limit counts threads, not processes: 32768 lets 32767 be examined before the
			// pass ends.
			if (!--max_count)
				return;
			if (!--batch) {
				batch = BATCH;
				if (!rcu_lock_break(g, t))
					return;
			}
			if (t->run_state == TASK_UNINTERRUPTIBLE)
				check_hung_task(t, timeout);
			t = list_entry(t->thread_link.next, struct task_struct, thread_link);
		} while (t != g);
	}
}

static long timeout_jiffies(unsigned long timeout)
{
	// A timeout of 0 sleeps until woken, which turns the checks off; 120 becomes 120000 ticks.
	return timeout ? (long)(timeout * 1000) : MAX_SCHEDULE_TIMEOUT;
}

int softlockup_thresh_handler(struct sysctl_table *entry, int write, io_buf buffer, size_t *lenp,
			      loff_t *ppos)
{
	// Touch the watchdog: a new threshold starts a fresh measurement.
	softlockup_touch_ts = 0;
	return proc_dointvec_minmax(entry, write, buffer, lenp, ppos);
}

int hung_task_timeout_handler(struct sysctl_table *entry, int write, io_buf buffer, size_t *lenp,
			      loff_t *ppos)
{
	int ret = proc_doulongvec_minmax(entry, write, buffer, lenp, ppos);
	if (ret || !write)
		return ret;
	// The pointer is null until hung_task_init has created the thread, and stays null if that
	// fails.
	if (hungtask_thread)
		wake_up_process(hungtask_thread);
	return 0;
}

static int hung_task_thread(void *)
{
	set_user_nice(get_current(), 0);
	while (!kthread_should_stop()) {
		unsigned long timeout = hung_task_timeout_secs;
		// Woken early by a new setting: sleep again with it.
		while (schedule_timeout_interruptible(timeout_jiffies(timeout))) {
			if (kthread_should_stop())
				return 0;
			timeout = hung_task_timeout_secs;
		}
		hung_task_check(timeout);
	}
	return 0;
}

static int hung_task_panic_event(struct notifier *, unsigned long, void *)
{
	hung_task_did_panic = 1;
	return 0;
}
static struct notifier hung_task_panic_nb = {hung_task_panic_event, nullptr, 0};

int __init hung_task_init(void)
{
	atomic_notifier_chain_register(&panic_notifier_list, &hung_task_panic_nb);
	struct task_struct *t = kthread_create(hung_task_thread, nullptr, "khungtaskd");
	if (!IS_ERR(t)) {
		hungtask_thread = t;
		wake_up_process(t);
	}
	return 0;
}
module_init(hung_task_init);

}
