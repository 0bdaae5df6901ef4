// include/orvane/iocontext.h: per-process I/O context of the block layer,
// as far as process creation uses it.
#pragma once
#include <orvane/types.h>
#include <orvane/atomic.h>
#include <orvane/gfp.h>

#define IOPRIO_CLASS_SHIFT 13
#define IOPRIO_PRIO_CLASS(prio) ((prio) >> IOPRIO_CLASS_SHIFT)

extern "C" {
struct task_struct;

struct io_context {
	atomic_t refcount; // never raised again once it reached 0
	atomic_t nr_tasks;
	u16 ioprio;
	unsigned long last_waited; // request batching: when it last slept for one
	int nr_batch_requests;     // requests left in its batch
};

struct io_context *io_context_alloc(gfp_t flags, int node);
// The current task's context, made and attached when it has none.
struct io_context *io_context_current(gfp_t flags, int node);
void io_context_exit_task(struct task_struct *task);
int get_task_ioprio(struct task_struct *task);
int set_task_ioprio(struct task_struct *task, int ioprio);
}
