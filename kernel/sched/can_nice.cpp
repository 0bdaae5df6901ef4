// Whether a task may take a nice value: apart from the policy calls, so
// the attribute calls can ask without the scheduler core.
#include <orvane/sched.h>
#include <orvane/sched_signal.h>
#include <orvane/cred.h>
#include <orvane/capability.h>

extern "C" int task_can_nice(struct task_struct *p, int nice)
{
	u32 want = (u32)(20 - nice);
	return want <= p->group_signals->rlimits[RLIMIT_NICE].rlim_cur || capable(CAP_SYS_NICE);
}
