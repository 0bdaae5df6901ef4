// asm/sched-fastpath.h (host): the scheduler's fast path takes its values
// as they are.
#pragma once

template <typename T> static inline T *sched_fast_pinned(T *p) { return p; }

// The running task p's stack record: the task's own (host stacks are not
// aligned to their size).
#define sched_running_stack_info(p) task_stack_info_of(p)
