// The neighbours the refusals never reach in earnest: the access check
// lets the caller in, nobody is traced, and the helper-thread path is not
// taken by these cases. An exiting task leaves its space for the kernel's
// directory: its page directory is all the host switch has to give.
#include <orvane/ptrace.h>
#include <orvane/sched.h>
#include <orvane/mm_types.h>
#include <orvane/errno.h>
#include <orvane/bug.h>

extern "C" {
int ptrace_access_allowed(struct task_struct *, unsigned int) { return 1; }
int ptrace_check_stopped_child(struct task_struct *, int) { return -ESRCH; }
void daemonize(const char *, ...) { BUG(); }
void sched_mm_activate(struct mm_struct *, struct task_struct *next)
{
	next->thread.pgdir = (u32)(unsigned long)next->addr_space->pgd;
}
}
