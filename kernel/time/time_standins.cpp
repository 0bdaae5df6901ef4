// kernel/time/time_standins.cpp: what the timer wheel and the tick call in
// subsystems the image does not have yet: task time accounting and the load
// average, the system page, the interrupt frame pointer, the lockup
// watchdog, profiling, performance events and the high-resolution sleep. Each is weak so the real one replaces it. Target
// image only: the host tests link fakes.
#ifdef ORVANE_TARGET
#include <orvane/compiler.h>
#include <orvane/jiffies.h>
#include <orvane/timer.h>
#include "services.h"

extern "C" {

__weak void tick_account_process_time(struct task_struct *, int) {}
__weak void loadavg_update_global(void) {}
// No task has a slot before process creation assigns them.
__weak int task_syspage_times(struct task_struct *, u64 *utime, u64 *stime)
{
	*utime = *stime = 0;
	return 0;
}
__weak u8 *syspage;
__weak struct trap_frame *__irq_regs;
__weak void softlockup_tick(void) {}
__weak void touch_softlockup_watchdog(void) {}
__weak void profile_tick(int) {}
__weak void perf_pending_run(void) {}
__weak void cpu_timers_tick(struct task_struct *) {}
// Until the high-resolution sleep lands: the same relative sleep in whole
// jiffies, rounded up.
__weak int schedule_hrtimeout_range(ktime_t *expires, unsigned long, int)
{
	s64 ns = ktime_to_ns(*expires);
	schedule_timeout(ns <= 0 ? 0 : (long)((ns + 999999) / 1000000));
	return 0;
}
}
#endif
