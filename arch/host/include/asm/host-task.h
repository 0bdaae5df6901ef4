// asm/host-task.h (host): kernel stacks of host tasks and their first run.
// A host task's stack is HOST_STACK_SIZE bytes aligned to its size, with
// its task_stack_info at the base as on the board; the stack is larger
// than the board's because sanitised code needs more.
#pragma once
#include <orvane/types.h>

extern "C" {
struct task_struct;

#define HOST_STACK_SIZE (256u * 1024u)

// A zeroed stack with its task_stack_info pointing at the task; null when
// out of memory.
void *host_stack_alloc(struct task_struct *p);
void host_stack_free(void *stack);
// Makes the first switch to p run entry(arg) on p's stack, after the
// scheduler's child start-up. entry must not return.
void host_thread_prepare(struct task_struct *p, void (*entry)(void *), void *arg);
}
