// The live dump left out: a request is refused as not built, and no task
// ever takes part in one, so no request is released and the dispatcher's
// hooks are never reached.
#include <orvane/livedump.h>
#include <orvane/errno.h>
#include <orvane/bug.h>

extern "C" {
int ptrace_livedump(struct task_struct *, void __user *) { return -ENOSYS; }
void livedump_release(struct kref *) { BUG(); }
int livedump_sigkill_role(struct task_struct *) { return -1; }
void livedump_clone_leader(void) { BUG(); }
void livedump_clone_thread(void) { BUG(); }
void livedump_dump_copy(struct trap_frame *) { BUG(); }
}
