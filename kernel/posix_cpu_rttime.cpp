// kernel/posix_cpu_rttime.cpp: the limit of real-time run time without a
// sleep, which the real-time class counts against.
#include <orvane/posix-timers.h>
#include <orvane/sched.h>
#include <orvane/sched_signal.h>
#include <orvane/resource.h>

extern "C" void task_rttime_limits(struct task_struct *p, u32 *soft, u32 *hard)
{
	// An exiting thread keeps running, and taking ticks, after its release
	// has cleared its group records: no limit is left to count against.
	const struct signal_cache *sig = READ_ONCE(p->group_signals);
	if (!sig) {
		*soft = *hard = RLIM_INFINITY;
		return;
	}
	const struct rlimit *r = &sig->rlimits[RLIMIT_RTTIME];
	*soft = r->rlim_cur;
	*hard = r->rlim_max;
}
