// The start-up passes on the board: what the command line left for the
// first program, and the start-up call runner's reports.
#include <orvane/startup.h>
#include <orvane/string.h>
#include <orvane/printk.h>
#include <orvane/errno.h>
#include <orvane/ktest.h>
#include <orvane/sched.h>
#include <orvane/kernel.h>

static bool listed(const char *const *list, const char *word)
{
	for (; *list; list++)
		if (strcmp(*list, word) == 0)
			return true;
	return false;
}

// Boot words: "single FOO=bar mod.opt=1 quiet-not-an-option".
static int startup_words(void)
{
	for (int i = 1; init_argv[i]; i++)
		printk(KERN_INFO "init_argv[%d]: %s\n", i, init_argv[i]);
	for (int i = 0; init_envp[i]; i++)
		printk(KERN_INFO "init_envp[%d]: %s\n", i, init_envp[i]);
	if (!listed(init_argv, "single") || !listed(init_envp, "FOO=bar") || !listed(init_envp, "HOME=/"))
		return -ENOENT;
	if (listed(init_envp, "mod.opt=1") || listed(init_envp, "console=ttyS0,115200"))
		return -EINVAL;
	return 0;
}
KTEST(startup_words);

static int first_call(void) { return 0; }
static int second_call(void) { return -EINVAL; }

// Run with "initcall_debug" on the command line.
static int initcall_reports(void)
{
	if (!initcall_debug)
		return -EINVAL;
	initcall_t table[] = {first_call, second_call};
	initcall_run_range(table, table + 2);
	return 0;
}
KTEST(initcall_reports);

// Once the start-up calls have run, in the init thread: it is process 1,
// kthreadd and the threads the start-up made exist, and the boot is still
// in its threads phase.
static int startup_threads(void)
{
	static const char *const wanted[] = {"kthreadd", "events/0", "khelper", "sirq-timer/0", "desched/0"};
	struct task_struct *me = get_current();
	printk(KERN_INFO "startup_threads: running as %s pid %d, system state %d\n", me->comm, me->thread_id,
	       system_state);
	if (me->thread_id != 1 || system_state != SYSTEM_THREADS)
		return -EINVAL;
	int missing = 0;
	for (const char *name : wanted) {
		struct task_struct *found = nullptr;
		read_lock(&tasklist_lock);
		for (struct list_head *l = init_task.all_tasks_link.next; l != &init_task.all_tasks_link; l = l->next) {
			struct task_struct *t = container_of(l, struct task_struct, all_tasks_link);
			if (strcmp(t->comm, name) == 0)
				found = t;
		}
		read_unlock(&tasklist_lock);
		if (found)
			printk(KERN_INFO "startup_threads: %s is pid %d\n", name, found->thread_id);
		else
			printk(KERN_ERR "startup_threads: no %s\n", name), missing++;
	}
	return missing ? -ESRCH : 0;
}
KTEST_LATE(startup_threads);
