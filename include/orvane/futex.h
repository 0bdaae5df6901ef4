// include/orvane/futex.h: fast user-space locks, as far as tasks leaving
// them need them.
#pragma once
#include <orvane/types.h>
#include <orvane/compiler.h>

extern "C" {
struct task_struct;

void futex_exit_robust_list(struct task_struct *tsk);
void futex_exit_pi_records(struct task_struct *tsk);
// Wakes up to nr_wake waiters on the word; the number woken.
int futex_wake_waiters(u32 __user *uaddr, int shared, int nr_wake, u32 bitset);
}
