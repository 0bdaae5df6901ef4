// include/orvane/livedump.h: a live core dump of a running process. Every
// thread of the target clones itself into a stopped copy; the copy's leader
// writes the core file and the copy leaves without a trace.
#pragma once
#include <orvane/types.h>
#include <orvane/atomic.h>
#include <orvane/compiler.h>
#include <orvane/completion.h>
#include <orvane/kref.h>
#include <orvane/abi/ptrace.h>

#define LIVEDUMP_PHASE_LEADER 0
#define LIVEDUMP_PHASE_CLONING 1
#define LIVEDUMP_PHASE_DUMP 2

extern "C" {
struct task_struct;
struct trap_frame;

struct livedump_request {
	struct kref refs;
	struct task_struct *target_leader;
	struct task_struct *copy_leader;
	atomic_t threads_outstanding;
	struct completion cloned_done;
	struct completion dumped_done;
	struct completion helper_done;
	struct livedump_settings settings;
	u32 livedump_phase;
	int result;
};

// The ptrace request of a live core dump of task; settings is the user
// record or null. 0 or a negative error.
int ptrace_livedump(struct task_struct *task, void __user *settings);
int livedump_start(struct livedump_request *req);
int livedump_helper_thread(void *req);
struct task_struct *livedump_clone_task(const struct livedump_settings *settings, unsigned long clone_flags,
					struct trap_frame *regs);
// The signal dispatcher's hooks on SIGKILL: the target's leader in phase 0,
// its other threads in phase 1, the copy's leader in phase 2.
void livedump_clone_leader(void);
void livedump_clone_thread(void);
void livedump_dump_copy(struct trap_frame *regs);
void livedump_release(struct kref *ref);
// Which hook a SIGKILL dequeued by t runs: the phase whose hook t takes
// part in, or -1 when the signal keeps its normal meaning.
int livedump_sigkill_role(struct task_struct *t);
}

static inline struct livedump_request *livedump_request_get(struct livedump_request *req)
{
	kref_get(&req->refs);
	return req;
}

static inline void livedump_request_put(struct livedump_request *req)
{
	kref_put(&req->refs, livedump_release);
}
