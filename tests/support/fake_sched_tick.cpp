// The scheduler's tick and flags for programs without the scheduler: the
// tick is counted, nothing needs rescheduling and the signal test answers
// what the test set.
#include "fake_time_services.h"

struct task_struct;

extern "C" {
int signal_pending(task_struct *) { return fake_time_signal_pending; }
int need_resched(void) { return 0; }
void sched_tick(void) { fake_tick.sched_tick++; }
}
