// fs/exec_internal.h: what the exec files share among themselves.
#pragma once
#include <orvane/sched.h>
#include <orvane/signal.h>

struct binprm;

// Allows writing to the exec's file again, releases it and clears file.
void release_bprm_file(struct binprm *bprm);

// The kernel address limit for reading into kernel buffers.
struct kernel_limit_scope {
	u32 saved;
	kernel_limit_scope() : saved(current->thread.user_limit) { current->thread.user_limit = 0xffffffffu; }
	~kernel_limit_scope() { current->thread.user_limit = saved; }
};

// A SIGKILL waits for the caller: long copies stop for it.
static inline bool fatal_signal_pending_now()
{
	struct task_struct *t = current;
	return task_signal_pending(t) && (t->private_pending.signal[0] & (1u << (SIGKILL - 1)));
}
