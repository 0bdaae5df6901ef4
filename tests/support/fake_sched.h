// Host stand-in for the scheduler calls a sleeping remover makes.
#pragma once
#include <functional>

struct task_struct;
extern task_struct *fake_current;
extern long fake_task_state;
extern int fake_wakeups;
extern int fake_schedules;
// Runs at each schedule(), standing for the other tasks; a sleeper that is
// never woken fails the test instead of spinning.
extern std::function<void()> fake_schedule_hook;
void fake_sched_reset();
