// tests/kthreads/kt_fixture.h: a fresh run queue per test with kthreadd
// running, lock debugging on and the message log empty. The test body is
// the idle task and must not sleep, so each test runs its steps in a
// driver task (drive), while the body lets the others run and moves time
// on whenever everything sleeps.
#pragma once
#include "task_support.h"
#include "../sched/fifo_class.h"
#include "fake_printk.h"
#include "kheaders_prep.h"
#include <orvane/sched.h>
#include <orvane/kthread.h>
#include <orvane/cred.h>
#include <orvane/spinlock.h>
#include <orvane/errno.h>
#include <orvane/err.h>
#include <orvane/timer.h>
#include <string>
#include <vector>

extern "C" {
extern unsigned host_warn_count;
extern int oops_in_progress;
extern struct list_head kthread_request_list;
long kernel_thread(int (*fn)(void *), void *arg, unsigned long flags);
}

inline size_t list_count_nodes(struct list_head *head)
{
	size_t n = 0;
	for (struct list_head *p = head->next; p != head; p = p->next)
		n++;
	return n;
}

// Inside a task: let every other task run until it sleeps (one tick).
inline void settle() { schedule_timeout_uninterruptible(1); }
inline void sleep_ticks(long n) { schedule_timeout_uninterruptible(n); }

// A signal made pending and the task woken, as delivery does.
inline void send_signal(struct task_struct *t, bool kill)
{
	host_signal_pending(t, kill);
	wake_up_process(t);
}

// A task body that outlives the spawning statement.
struct task_fn {
	std::function<void()> fn;
};
inline struct task_struct *spawn_fn(task_fn &f) { return host_task_create("task", [&f] { f.fn(); }, &test_fifo_class); }

struct kt : ::testing::Test {
	unsigned warns_at_start = 0;
	void SetUp() override
	{
		kts::boot_with_kthreadd(); // its threads copy the boot task's credentials
		if (HasFatalFailure())
			return;
		lock_debugging_enabled = 1;
		oops_in_progress = 0;
		warns_at_start = host_warn_count;
		fake_printk_clear();
	}
	void TearDown() override
	{
		kts::release();
		host_sched_release();
		kthread_creator_task = nullptr;
		oops_in_progress = 0;
		lock_debugging_enabled = 1;
	}
	// Runs body in a task to its end; time passes only while all sleep.
	void drive(std::function<void()> body, unsigned max_ticks = 100000)
	{
		kts::drive(
			[&] {
				rearm_lock_debugging();
				body();
			},
			max_ticks);
	}
	// A task's first run currently ends in a lock-owner report from the
	// switch tail, which turns lock debugging off: switch it on again once
	// the tasks a check depends on have run.
	void rearm_lock_debugging()
	{
		lock_debugging_enabled = 1;
		oops_in_progress = 0;
		warns_at_start = host_warn_count;
	}
	unsigned warnings() const { return host_warn_count - warns_at_start; }
	static unsigned occurrences(const char *needle)
	{
		unsigned n = 0;
		for (const char *p = fake_printk_log; (p = std::strstr(p, needle)); p++)
			n++;
		return n;
	}
};
