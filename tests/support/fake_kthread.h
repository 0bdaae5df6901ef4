// Host stand-in for kernel threads: a created thread runs only when a test
// calls fake_kthread_run, on the test's own stack, until it sleeps
// (schedule) or returns. The next run starts its function afresh, which is
// equivalent for thread loops that keep their state outside the stack.
#pragma once
#include <orvane/sched.h>
#include <functional>

struct fake_kthread {
	struct task_struct task; // first: the task pointer is the record's
	int (*fn)(void *);
	void *data;
	bool woken, stop, exited;
	int exit_code;
	int refs;
	int policy, priority;
	int bound_cpu;
	int runs;
	int wakeups;
	int preempt_count;
};

// The thread record behind a task, or null for a task this fake did not make.
fake_kthread *fake_kthread_of(struct task_struct *t);
// Runs the thread once; returns true when it returned from its function.
bool fake_kthread_run(struct task_struct *t);
void fake_kthread_reset();
extern int fake_kthread_created;
extern fake_kthread *fake_kthread_last; // the most recently created
// An error to return from the next kthread_create (0: none).
extern int fake_kthread_fail_next;
extern int fake_rcu_bh_quiescent;
extern int fake_entropy_events;
// The count used while no fake thread runs.
extern "C" int fake_preempt_count;
