// host_tasks.h: real tasks for host tests of code that sleeps and wakes.
// Each task runs a function on its own kernel stack; the test body runs as
// the boot task, which is the idle task, so "the system is idle" is "the
// test body runs again". Programs that use it link the real scheduler
// (KLIBS_<dir> in cmake/host.cmake).
#pragma once
#include <orvane/sched.h>
#include <functional>

struct sched_policy_class;

// Sets the run queue up as the boot does, with the scheduler clock at 0 and
// running, and the boot task (the caller) as the idle task. highest, when
// given, is where the pass starts asking classes (a test class chain that
// ends in the idle class). Frees the tasks of an earlier boot.
void host_sched_boot(const struct sched_policy_class *highest = nullptr);

// Frees the tasks of the last boot (call from the boot task, at the end of
// a test); a task that had not exited is simply dropped.
void host_sched_release(void);

// A new task, created as fork creates one (child prepare, then wake) as a
// child of the running task, in cls when given. It runs fn when first
// picked and exits when fn returns. nice is its nice value.
struct task_struct *host_task_create(const char *name, std::function<void()> fn,
				     const struct sched_policy_class *cls = nullptr, int nice = 0);

// Runs the scheduler from the boot task until nothing but the idle task is
// runnable; false when that takes more than max_passes passes.
bool host_sched_run_until_idle(int max_passes = 10000);

// True once the task's function has returned.
bool host_task_exited(const struct task_struct *p);

// The scheduler clock in ns: it moves only when a test moves it.
extern u64 host_clock_ns;
void host_clock_advance(u64 ns);

// One timer interrupt: with interrupts off jiffies advance by one and the
// scheduler tick runs; then the timer softirq runs the expired timers.
void host_timer_tick(void);
// Only the scheduler tick, with interrupts off.
void host_sched_tick(void);

// Marks a signal pending for the task (with SIGKILL when kill is set), as
// the signal code will.
void host_signal_pending(struct task_struct *p, bool kill = false);
