// The neighbours the refusals never reach in earnest: the access check
// lets the caller in, nobody is traced, and the helper-thread and
// address-space switch paths are not taken by these cases.
#include <orvane/ptrace.h>
#include <orvane/sched.h>
#include <orvane/errno.h>
#include <orvane/bug.h>

extern "C" {
int ptrace_access_allowed(struct task_struct *, unsigned int) { return 1; }
int ptrace_check_stopped_child(struct task_struct *, int) { return -ESRCH; }
void daemonize(const char *, ...) { BUG(); }
void sched_mm_activate(struct mm_struct *, struct task_struct *) { BUG(); }
}
