// A minimal first-in first-out class for the scheduler's tests: tasks run
// in queue order, a voluntary pass moves the running task to the back, and
// the preemption check and tick are the test's to steer.
#pragma once
#include "../../kernel/sched/sched.h"

extern const struct sched_policy_class test_fifo_class;

struct fifo_class_state {
	struct list_head queue;
	int enqueues, dequeues, ticks, preempt_checks;
	int last_wake_flags;
	// Wake-ups of this task preempt the running one.
	struct task_struct *urgent;
	// Every this many ticks the running task is told to give way (0: never).
	int slice_ticks;
};
extern fifo_class_state fifo;
void fifo_class_reset();
