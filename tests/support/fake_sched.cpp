// Host stand-in for the scheduler: one current task, state changes and
// wake-ups recorded, schedule() runs what the test scheduled in its place.
#include "fake_sched.h"
#include <cstdio>
#include <cstdlib>

// Zeroed and large enough for a whole task record: code reads its fields.
alignas(16) static char fake_task_storage[4096];
task_struct *fake_current = (task_struct *)&fake_task_storage;
long fake_task_state;
int fake_wakeups;
int fake_schedules;
std::function<void()> fake_schedule_hook;

void fake_sched_reset()
{
	fake_task_state = 0;
	fake_wakeups = fake_schedules = 0;
	fake_schedule_hook = nullptr;
}

extern "C" {

__attribute__((weak)) task_struct *get_current(void) { return fake_current; }
__attribute__((weak)) void set_task_state(task_struct *, long state) { fake_task_state = state; }

__attribute__((weak)) int wake_up_process(task_struct *tsk)
{
	fake_wakeups++;
	if (tsk == fake_current)
		fake_task_state = 0;
	return 1;
}

__attribute__((weak)) void schedule(void)
{
	if (++fake_schedules > 1000 || !fake_schedule_hook) {
		std::fprintf(stderr, "fake schedule: the sleeper is never woken\n");
		std::abort();
	}
	fake_schedule_hook();
}

}
