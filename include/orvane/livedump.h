// include/orvane/livedump.h: the parts of a live-dump request that process
// creation reads: its copy leader, its phase and its participants.
#pragma once
#include <orvane/types.h>
#include <orvane/atomic.h>

#define LIVEDUMP_PHASE_CLONING 1

extern "C" {
struct task_struct;

struct livedump_request {
	atomic_t refs;
	u32 phase;
	atomic_t threads_outstanding;
	struct task_struct *copy_leader;
};
}

static inline struct livedump_request *livedump_request_get(struct livedump_request *req)
{
	atomic_inc(&req->refs);
	return req;
}
