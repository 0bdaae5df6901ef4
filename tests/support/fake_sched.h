// Host stand-in for the scheduler calls a sleeping remover makes, in test
// programs that do not link the scheduler.
#pragma once
#include <functional>
#include <asm/current.h>

struct task_struct;
// The running task: the host architecture's variable, which tests may point
// at a record of their own for a while.
#define fake_current host_current_task
extern long fake_task_state;
extern int fake_wakeups;
extern int fake_schedules;
// What runqueue_is_locked answers.
extern int fake_runqueue_locked;
// Runs at each schedule(), standing for the other tasks; a sleeper that is
// never woken fails the test instead of spinning.
extern std::function<void()> fake_schedule_hook;
void fake_sched_reset();
