// Kernel threads on the board that block on a mutex, a semaphore and a
// completion, and wake one another: the order they got through must be the
// order they queued in. Needs kthreadd and the scheduler running. And a new
// thread's name and its fresh record: it starts with its own counts, not
// those of kthreadd it was forked from.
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
	up(&st.sem);
	up(&st.sem);
	for (int i = 0; i < 2; i++)
		wait_for_completion(&st.finished);

	printk(KERN_INFO "kthread_order: %s\n", st.log);
	return strcmp(st.log, "ABCDE") ? -EINVAL : 0;
}

int stopped_early(void *) { return 0; }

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
		if (t->se.nr_wakeups || t->se.wait_count > 1 || t->nvcsw > 1 || t->sched_info.arrival_count > 1 ||
		    k->se.nr_wakeups == 0 || k->se.wait_count < 2 || k->nvcsw < 2 || k->sched_info.arrival_count < 2) {
			printk(KERN_ERR "kthread_fresh: counts %llu %u %u, kthreadd %llu %u\n", t->se.nr_wakeups,
			       t->nvcsw, t->sched_info.arrival_count, k->se.nr_wakeups, k->sched_info.arrival_count);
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
	printk(KERN_INFO "kthread_fresh: %s\n", err ? "FAIL" : "ok");
	return err;
}
}
KTEST_LATE(kthread_order);
KTEST_LATE(kthread_fresh);
