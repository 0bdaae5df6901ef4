// Whether a task may lower its nice value: within its RLIMIT_NICE, or
// with CAP_SYS_NICE.
#include <orvane/sched.h>
#include <orvane/sched_signal.h>
#include <orvane/resource.h>
#include <orvane/capability.h>

extern "C" int task_can_nice(const struct task_struct *p, int nice)
{
	u32 limit = p->group_signals->rlimits[RLIMIT_NICE].rlim_cur;
	return (u32)(20 - nice) <= limit || capable(CAP_SYS_NICE);
}
