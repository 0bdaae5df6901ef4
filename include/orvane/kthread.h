// include/orvane/kthread.h: kernel threads. Each is forked by the creator
// thread kthreadd, starts asleep and runs its function once woken.
#pragma once
#include <orvane/types.h>
#include <orvane/compiler.h>
#include <orvane/sched.h>

extern "C" {
struct task_struct;

// The new thread, not yet running its function, or an error pointer.
[[nodiscard]] struct task_struct *kthread_create(int (*threadfn)(void *data), void *data, const char *namefmt, ...)
	__printf(3, 4);
// 1 once kthread_stop was called for the calling thread.
int kthread_should_stop(void);
// Asks the thread to stop, wakes it and waits; its exit code (-EINTR when
// it never ran its function).
int kthread_stop(struct task_struct *k);
// Body of the creator thread; never returns.
int kthreadd(void *unused);

extern struct task_struct *kthread_creator_task;
}
