// The task state and the wake-up of the scheduler stand-in: both are
// recorded for the test to see.
#include "fake_sched.h"

int fake_runqueue_locked;

extern "C" {
void set_task_state(task_struct *, long state) { fake_task_state = state; }
int wake_up_process(task_struct *tsk)
{
	fake_wakeups++;
	if (tsk == fake_current)
		fake_task_state = 0;
	return 1;
}
// A state-masked wake-up counts like any other.
int task_wake_state(task_struct *tsk, unsigned int) { return wake_up_process(tsk); }
bool task_is_current(const task_struct *p) { return p == fake_current; }
int runqueue_is_locked(void) { return fake_runqueue_locked; }
int sched_oops_release(void)
{
	fake_runqueue_locked = 0;
	return 0;
}
}
