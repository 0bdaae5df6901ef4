// No CPU-time timers: no group timer runs.
#include <orvane/posix-timers.h>

extern "C" {
void group_cputimer_charge(struct task_struct *, u64) {}
}
