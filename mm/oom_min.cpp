// Until the out-of-memory killer lands: a task's badness is its mapped
// size, scaled by its adjustment as the killer will scale it.
#include <orvane/oom.h>
#include <orvane/sched.h>
#include <orvane/sched_signal.h>
#include <orvane/mm_types.h>

extern "C" unsigned long oom_task_badness(struct task_struct *p, unsigned long)
{
	struct mm_struct *mm = p->addr_space;
	if (!mm)
		return 0;
	unsigned long points = mm->total_vm;
	s32 adj = p->group_signals ? p->group_signals->oom_adj : 0;
	if (adj == OOM_DISABLE)
		return 0;
	if (adj > 0)
		points = points ? points << adj : 1;
	else if (adj < 0)
		points >>= -adj;
	return points;
}
