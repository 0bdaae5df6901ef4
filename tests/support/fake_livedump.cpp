// The live dump left out: a request is refused as not built, and no task
// ever takes part in one, so the dispatcher's hooks are never reached.
#include <orvane/livedump.h>
#include <orvane/errno.h>
#include <orvane/slab.h>
#include <orvane/bug.h>

extern "C" {
int ptrace_livedump(struct task_struct *, void __user *) { return -ENOSYS; }
void livedump_release(struct kref *ref) { kfree(container_of(ref, struct livedump_request, refs)); }
int livedump_sigkill_role(struct task_struct *) { return -1; }
void livedump_clone_leader(void) { BUG(); }
void livedump_clone_thread(void) { BUG(); }
void livedump_dump_copy(struct trap_frame *) { BUG(); }
}
