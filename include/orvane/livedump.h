// include/orvane/livedump.h: the parts of a live-dump request that process
// creation reads: its copy leader, its phase and its participants.
#pragma once
#include <orvane/types.h>
#include <orvane/atomic.h>
#include <orvane/compiler.h>

#define LIVEDUMP_PHASE_CLONING 1

extern "C" {
struct task_struct;

struct livedump_request {
	atomic_t refs;
	u32 phase;
	atomic_t threads_outstanding;
	struct task_struct *copy_leader;
};

// The ptrace request of a live core dump of task; settings is the user
// record or null. 0 or a negative error.
int ptrace_livedump(struct task_struct *task, void __user *settings);
}

static inline struct livedump_request *livedump_request_get(struct livedump_request *req)
{
	atomic_inc(&req->refs);
	return req;
}
