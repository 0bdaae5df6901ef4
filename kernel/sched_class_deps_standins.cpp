// Weak stand-ins for what the scheduling classes call in neighbours that
// have not landed (profiling, thread-group CPU timers and limits), so the
// image and the host programs that reach the scheduler's tunables link. Each goes when its owner's definition arrives; the
// scheduler core's own helpers are real (kernel/sched.cpp), with host
// stand-ins in tests/support/fake_sched_core.cpp.
#include "sched_core.h"

extern "C" {

__attribute__((weak)) void profile_hits(int type, void *ip, unsigned int nr_hits) {}
// No CPU timers yet: no group timer runs and no real-time limit is read.
__attribute__((weak)) void group_cputimer_charge(struct task_struct *p, u64 ns) {}
__attribute__((weak)) void task_rttime_limits(struct task_struct *p, u32 *soft, u32 *hard)
{
	*soft = *hard = ~0u;
}

}
