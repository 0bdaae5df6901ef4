// The system page's kernel address (null until it is made) and the times
// the tick exports to it: apart, so that the tick pulls in nothing else.
#include <orvane/syspage.h>
#include <orvane/sched.h>
#include <orvane/sched_signal.h>

extern "C" {
u8 *syspage;
}

extern "C" int task_syspage_times(struct task_struct *tsk, u64 *utime, u64 *stime)
{
	const struct signal_cache *sig = tsk->group_signals;
	*utime = tsk->acct.utime + (sig ? sig->utime : 0);
	*stime = tsk->acct.stime + (sig ? sig->stime : 0);
	return tsk->transient.syspage_slot;
}
