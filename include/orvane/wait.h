// include/orvane/wait.h: wait queues. A sleeper queues an entry naming its
// task, sets its state and calls schedule; a waker makes the queued tasks
// runnable. Lean until the scheduler brings its own.
#pragma once
#include <orvane/types.h>
#include <orvane/list.h>
#include <orvane/spinlock.h>

extern "C" {
struct task_struct;
struct lock_class_key;

struct waitqueue_head {
	spinlock_t lock;
	struct list_head task_list;
};

struct wait_entry {
	struct task_struct *task;
	struct list_head link;
};

#define TASK_RUNNING 0
#define TASK_INTERRUPTIBLE 2
#define TASK_UNINTERRUPTIBLE 4

void __init_waitqueue_head(struct waitqueue_head *q, struct lock_class_key *key);
// Queues the entry (once) and sets the current task's state.
void prepare_to_wait(struct waitqueue_head *q, struct wait_entry *e, int state);
// Sets the task running and takes the entry off the queue.
void finish_wait(struct waitqueue_head *q, struct wait_entry *e);
// Wakes up to count queued tasks (0: all); each leaves the queue.
void __wake_up(struct waitqueue_head *q, unsigned int mode, int count, void *key);
// Sleeps (state set by the caller) for at most ticks, counted as I/O
// wait; returns the ticks left.
long io_schedule_timeout_wait(long ticks);

void set_task_state(struct task_struct *tsk, long state);
int wake_up_process(struct task_struct *tsk);
void schedule(void);
}

#ifdef ORVANE_TARGET
#include <orvane/sched.h>
#else
extern "C" struct task_struct *get_current(void);
#endif
#define DEFINE_WAIT(name) struct wait_entry name = {get_current(), LIST_HEAD_INIT((name).link)}
#define wake_up(q) __wake_up((q), TASK_INTERRUPTIBLE | TASK_UNINTERRUPTIBLE, 1, nullptr)
#define wake_up_all(q) __wake_up((q), TASK_INTERRUPTIBLE | TASK_UNINTERRUPTIBLE, 0, nullptr)
static inline bool waitqueue_active(const struct waitqueue_head *q) { return !list_empty(&q->task_list); }
