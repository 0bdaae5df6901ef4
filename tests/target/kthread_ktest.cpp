// Kernel threads on the board that block on a mutex, a semaphore and a
// completion, and wake one another: the order they got through must be the
// order they queued in. Needs kthreadd and the scheduler running. And a new
// thread's name and its fresh record: it starts with its own counts, not
// those of kthreadd it was forked from, with its scheduling entity cleared
// the same in a line-aligned record (by lines) and in one that is not. And
// kernel_thread called inside a system call leaves that call's one-shot
// flags as they were. And a completion's waiter shows the wait's caller as
// its wait channel in every round of its wait.
#include <orvane/printk.h>
#include <orvane/ktest.h>
#include <orvane/kthread.h>
#include <orvane/mutex.h>
#include <orvane/semaphore.h>
#include <orvane/completion.h>
#include <orvane/timer.h>
#include <orvane/err.h>
#include <orvane/errno.h>
#include <orvane/string.h>
#include <orvane/sched.h>
#include <orvane/sched_signal.h>
#include <orvane/pid.h>
#include <orvane/sched_tunables.h>
#include "../../kernel/sched/sched.h"
#include <asm/processor.h>
#include <asm/thread_info.h>

namespace {
struct order_state {
	struct mutex m;
	struct counting_semaphore sem;
	struct completion finished;
	char log[16];
	int len;
};
order_state st;

struct runner {
	char name;
	bool use_sem;
};
runner runners[] = {{'A', false}, {'B', false}, {'C', false}, {'D', true}, {'E', true}};

int order_thread(void *arg)
{
	auto *r = static_cast<runner *>(arg);
	if (r->use_sem) {
		down(&st.sem);
		st.log[st.len++] = r->name;
	} else {
		mutex_lock(&st.m);
		st.log[st.len++] = r->name;
		mutex_unlock(&st.m);
	}
	complete(&st.finished);
	return 0;
}

unsigned queued(struct list_head *queue)
{
	unsigned n = 0;
	for (struct list_head *p = queue->next; p != queue; p = p->next)
		n++;
	return n;
}

int kthread_order(void)
{
	mutex_init(&st.m, "st.m");
	sema_init(&st.sem, 0);
	init_completion(&st.finished);
	st.len = 0;
	memset(st.log, 0, sizeof(st.log));

	mutex_lock(&st.m);
	for (auto &r : runners) {
		struct task_struct *t = kthread_create(order_thread, &r, "order%c", r.name);
		if (IS_ERR(t)) {
			printk(KERN_ERR "kthread_order: create failed (%ld)\n", PTR_ERR(t));
			mutex_unlock(&st.m); // the threads already made may go on
			return (int)PTR_ERR(t);
		}
		// Let it run up to its wait before the next one queues: a tick's
		// sleep alone is not enough on a busy host, where the tick can end
		// before the new thread has had the processor.
		struct list_head *queue = r.use_sem ? &st.sem.waiters : &st.m.waiters;
		unsigned before = queued(queue);
		wake_up_process(t);
		while (queued(queue) == before)
			schedule_timeout_uninterruptible(1);
	}
	mutex_unlock(&st.m);
	for (int i = 0; i < 3; i++)
		wait_for_completion(&st.finished);
	// One unit at a time: each must go to the first thread still queued.
	// Two at once would wake both, and which of them logs first is the
	// scheduler's choice, not the semaphore's order.
	for (int i = 0; i < 2; i++) {
		up(&st.sem);
		wait_for_completion(&st.finished);
	}

	printk(KERN_INFO "kthread_order: %s\n", st.log);
	return strcmp(st.log, "ABCDE") ? -EINVAL : 0;
}

int stopped_early(void *) { return 0; }

int note_arg(void *arg)
{
	complete(static_cast<struct completion *>(arg));
	return 0;
}

// The one-shot flags of the system call the caller may be in (a restart
// without the error convention, a full register restore) are that call's:
// forking a kernel thread must not clear them.
int kernel_thread_keeps_flags(void)
{
	struct completion ran;
	init_completion(&ran);
	struct k_sigaction saved = current->handlers->action[SIGCHLD - 1];
	sighand_actions_private(current->handlers)[SIGCHLD - 1].handler = 1; // reaps itself
	constexpr u32 oneshot = TIF_NOERROR | TIF_RESTOREALL;
	u32 before = task_stack_info_of(current)->work_flags & oneshot;
	set_tsk_thread_flag(current, oneshot);
	long pid = kernel_thread(note_arg, &ran, SIGCHLD);
	u32 kept = task_stack_info_of(current)->work_flags & oneshot;
	clear_tsk_thread_flag(current, oneshot & ~before);
	int err = 0;
	if (pid <= 0) {
		err = -EINVAL;
	} else {
		wait_for_completion(&ran);
		for (int i = 0; i < 20 && find_task_by_vpid((s32)pid); i++)
			schedule_timeout_uninterruptible(1);
	}
	sighand_actions_private(current->handlers)[SIGCHLD - 1] = saved;
	if (kept != oneshot) {
		printk(KERN_ERR "kthread_fresh: kernel_thread left the caller's flags %#x\n", kept);
		err = -EINVAL;
	}
	return err;
}

// sched_entity_reset on a record full of garbage, at each offset in a
// line a record may start at: from nr_migrations to the entity's end
// every word is zero but the wake-up average, and the words just outside
// (the virtual time before, the real-time link's counts after) are kept.
alignas(32) char reset_area[sizeof(struct task_struct) + 32];

int entity_reset_clears(void)
{
	int err = 0;
	for (size_t off = 0; off < 32; off += 8) {
		auto *p = (struct task_struct *)(reset_area + off);
		memset(reset_area, 0xa5, sizeof(reset_area));
		sched_entity_reset(p);
		const auto *w = (const u32 *)&p->se.nr_migrations, *end = (const u32 *)(&p->se + 1);
		for (const u32 *v = w; v < end; v++) {
			const u32 *avg = (const u32 *)&p->se.avg_wakeup;
			u32 want = v == avg ? 0 : v == avg + 1 ? sysctl_sched_wakeup_granularity : 0;
			if (*v != want) {
				printk(KERN_ERR "kthread_fresh: reset at %u: word %d is %#x\n", (unsigned)off,
				       (int)(v - w), *v);
				err = -EINVAL;
			}
		}
		if (p->se.vruntime != 0xa5a5a5a5a5a5a5a5ull || p->rt.rt_watchdog_ticks != 0xa5a5a5a5u ||
		    p->se.queued || p->se.exec_start || p->se.sum_exec_runtime || p->se.avg_overlap ||
		    !list_empty(&p->se.list_node)) {
			printk(KERN_ERR "kthread_fresh: reset at %u: the entity's head\n", (unsigned)off);
			err = -EINVAL;
		}
	}
	return err;
}

noinline int completion_waiter(void *arg)
{
	wait_for_completion(static_cast<struct completion *>(arg));
	return 0;
}

// Sleeps until t sleeps uninterruptibly again, then 0 when its wait
// channel lies in completion_waiter, the wait's caller.
int waits_in_waiter(struct task_struct *t, const char *round)
{
	while (t->run_state != TASK_UNINTERRUPTIBLE)
		schedule_timeout_uninterruptible(1);
	unsigned long at = task_wait_address(t), fn = (unsigned long)&completion_waiter;
	if (at - fn < 0x100)
		return 0;
	printk(KERN_ERR "kthread_fresh: %s round waits at %lx, the waiter starts at %lx\n", round, at, fn);
	return -EINVAL;
}

// A wake-up without a count sends a completion's waiter round again; its
// wait channel stays the wait's caller in every round.
int wait_channel_in_rounds(void)
{
	struct completion c;
	init_completion(&c);
	struct task_struct *t = kthread_create(completion_waiter, &c, "wchan");
	if (IS_ERR(t))
		return (int)PTR_ERR(t);
	wake_up_process(t);
	int err = waits_in_waiter(t, "first");
	wake_up_process(t);
	err |= waits_in_waiter(t, "second");
	complete(&c);
	kthread_stop(t);
	return err;
}

int kthread_fresh(void)
{
	static const struct {
		const char *fmt;
		const char *want;
	} names[] = {
		{"plain", "plain"},
		{"exactly15chars_", "exactly15chars_"},
		{"a-plain-name-too-long", "a-plain-name-to"},
		{"fmt%d", "fmt7"},
		{"long-name-%d-formatted", "long-name-7-for"},
	};
	int err = 0;
	for (auto &n : names) {
		struct task_struct *t = kthread_create(stopped_early, nullptr, n.fmt, 7);
		if (IS_ERR(t))
			return (int)PTR_ERR(t);
		if (strcmp(t->comm, n.want)) {
			printk(KERN_ERR "kthread_fresh: \"%s\" named \"%s\"\n", n.fmt, t->comm);
			err = -EINVAL;
		}
		// kthreadd was woken for every request and ran for each: the
		// new thread ran once, up to its first sleep, and was never woken.
		struct task_struct *k = kthread_creator_task;
		if (t->se.stats.nr_wakeups || t->se.stats.wait_count > 1 || t->acct.nvcsw > 1 ||
		    t->sched_info.arrival_count > 1 || k->se.stats.nr_wakeups == 0 || k->se.stats.wait_count < 2 ||
		    k->acct.nvcsw < 2 || k->sched_info.arrival_count < 2) {
			printk(KERN_ERR "kthread_fresh: counts %llu %u %u, kthreadd %llu %u\n", t->se.stats.nr_wakeups,
			       t->acct.nvcsw, t->sched_info.arrival_count, k->se.stats.nr_wakeups, k->sched_info.arrival_count);
			err = -EINVAL;
		}
		if (kthread_stop(t) != -EINTR)
			err = -EINVAL;
	}
	// A thread forked while kthreadd runs real-time still runs normally.
	static const struct sched_param rt = {.sched_priority = 1}, normal = {.sched_priority = 0};
	struct task_struct *k = kthread_creator_task;
	if (sched_setscheduler_kernel(k, SCHED_FIFO, &rt))
		return -EINVAL;
	struct task_struct *t = kthread_create(stopped_early, nullptr, "from-rt");
	sched_setscheduler_kernel(k, SCHED_NORMAL, &normal);
	if (IS_ERR(t))
		return (int)PTR_ERR(t);
	if (t->policy != SCHED_NORMAL || t->rt_priority_value || t->prio != t->static_nice_prio ||
	    t->normal_prio_value != t->static_nice_prio) {
		printk(KERN_ERR "kthread_fresh: policy %u prio %d\n", t->policy, t->prio);
		err = -EINVAL;
	}
	kthread_stop(t);
	if (kernel_thread_keeps_flags())
		err = -EINVAL;
	if (entity_reset_clears())
		err = -EINVAL;
	if (wait_channel_in_rounds())
		err = -EINVAL;
	printk(KERN_INFO "kthread_fresh: %s\n", err ? "FAIL" : "ok");
	return err;
}
}
KTEST_LATE(kthread_order);
KTEST_LATE(kthread_fresh);
