// The out-of-memory killer's score of a process: its size plus half of
// each child's with its own address space, less for long-running and
// CPU-heavy work and for privileged tasks, more for niced ones, then
// shifted by the user's adjustment. All of it in 32-bit unsigned steps.
#include <orvane/oom.h>
#include "oom_internal.h"
#include <orvane/sched.h>
#include <orvane/sched_signal.h>
#include <orvane/mm_types.h>
#include <orvane/posix-timers.h>
#include <orvane/capability.h>
#include <orvane/cred.h>
#include <orvane/bitops.h>
#include <orvane/spinlock.h>
#include <orvane/list.h>

namespace {
inline bool task_has_cap(struct task_struct *t, int cap) { return capability_check_effective(t, t->cred, cap, 0) == 0; }
} // namespace

extern "C" {

struct task_struct *task_lock_with_mm(struct task_struct *p)
	// returns holding alloc_lock of the thread it returns
	NO_THREAD_SAFETY_ANALYSIS
{
	struct task_struct *t = p;
	do {
		spin_lock(&t->alloc_lock);
		if (t->addr_space)
			return t;
		spin_unlock(&t->alloc_lock);
		t = next_thread(t);
	} while (t != p);
	return nullptr;
}

unsigned long oom_task_badness(struct task_struct *p, unsigned long uptime)
	// task_lock_with_mm takes the lock of the thread it returns
	NO_THREAD_SAFETY_ANALYSIS
{
	s32 adj = task_oom_adj(p);
	if (adj == OOM_DISABLE)
		return 0;
	struct task_struct *t = task_lock_with_mm(p);
	if (!t)
		return 0;
	struct mm_struct *mm = t->addr_space;
	u32 points = (u32)mm->total_vm;
	spin_unlock(&t->alloc_lock);
	if (t->process_flags & TASK_OOM_ORIGIN)
		return ~0ul;

	// Killing a parent takes its children's memory with it.
	struct task_struct *thread = t;
	do {
		struct task_struct *c;
		list_for_each_entry(c, &thread->child_list, sibling_link) {
			struct task_struct *cm = task_lock_with_mm(c);
			if (!cm)
				continue;
			if (cm->addr_space != mm)
				points += (u32)cm->addr_space->total_vm / 2 + 1;
			spin_unlock(&cm->alloc_lock);
		}
		thread = next_thread(thread);
	} while (thread != t);

	struct task_cputime times = {};
	group_cpu_times_total(t, &times);
	u32 cpu = ((u32)times.utime + (u32)times.stime) >> 13;
	if (cpu > 0)
		points /= (u32)int_sqrt(cpu);
	u32 start = (u32)t->start_monotonic.tv_sec;
	u32 run = (u32)uptime >= start ? ((u32)uptime - start) >> 10 : 0;
	if (run > 0)
		points /= (u32)int_sqrt(int_sqrt(run));
	if (task_nice(t) > 0)
		points *= 2;
	// Privileged tasks are less likely to be runaways, and killing one
	// holding hardware may leave it in a bad state.
	if (task_has_cap(t, CAP_SYS_ADMIN) || task_has_cap(t, CAP_SYS_RESOURCE))
		points /= 4;
	if (task_has_cap(t, CAP_SYS_RAWIO))
		points /= 4;
	if (adj > 0) {
		if (!points)
			points = 1;
		points <<= adj;
	} else if (adj < 0) {
		points >>= -adj;
	}
	return points;
}
}
