// One scheduling pass of a sleeping lock; here that is schedule.
#include "fake_sched.h"

extern "C" {
void schedule(void);
// The mutex sleeps through one pass; here that is schedule.
void sched_run_pass(void) { schedule(); }
// A completion's uninterruptible sleep: the same pass.
void sched_run_pass_uninterruptible(void) { sched_run_pass(); }
// The exit's last pass: schedule, as the exit made it before.
void sched_run_pass_dead(void) { schedule(); }
// Giving way: the other tasks run only when a test stands in for them.
void yield(void)
{
	if (fake_schedule_hook)
		schedule();
}
}
