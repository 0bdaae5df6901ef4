// Host stand-in for the scheduler in test programs that do not link it
// (see docs/testing.md): state changes and wake-ups are recorded, and
// schedule() runs what the test put in place of the other tasks. The
// running task is the host architecture's (host_current_task).
#include "fake_sched.h"
#include <cstdio>
#include <cstdlib>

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

struct wait_queue_entry;
int wake_up_process(task_struct *tsk);

// The wait-queue entry's task is its second field.
int default_wake_function(wait_queue_entry *e, unsigned int, int, void *)
{
	struct entry_head {
		unsigned flags;
		task_struct *task;
	};
	return wake_up_process(((entry_head *)e)->task);
}

// What the wait-queue walk calls for a default entry, and the futex code
// for its waiters.
int try_wake_up(task_struct *p, unsigned int, int, int) { return wake_up_process(p); }
int try_wake_up_irqs_off(task_struct *p, unsigned int, int) { return wake_up_process(p); }

void schedule(void)
{
	if (++fake_schedules > 1000 || !fake_schedule_hook) {
		std::fprintf(stderr, "fake schedule: the sleeper is never woken\n");
		std::abort();
	}
	fake_schedule_hook();
}

void io_schedule(void) { schedule(); }

long io_schedule_timeout_wait(long ticks)
{
	schedule();
	return 0;
}
}
