// kernel/posix_cpu_rttime.cpp: the limit of real-time run time without a
// sleep, which the real-time class counts against.
#include <orvane/posix-timers.h>
#include <orvane/sched.h>
#include <orvane/sched_signal.h>
#include <orvane/resource.h>

extern "C" void task_rttime_limits(struct task_struct *p, u32 *soft, u32 *hard)
{
	const struct rlimit *r = &p->group_signals->rlimits[RLIMIT_RTTIME];
	*soft = r->rlim_cur;
	*hard = r->rlim_max;
}
