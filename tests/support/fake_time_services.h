// fake_time_services.h: controls of the host stand-ins that the timer
// wheel and the tick call (fake_time_services.cpp).
#pragma once
#include <cstdint>

struct task_struct;
extern "C" {
extern unsigned char *syspage;
}
struct fake_tick_calls {
	int wall_time_advance, sched_tick;
	int rcu_tick, softlockup_tick, profile_tick, lowres_expire, check_highres, perf, cpu_timers;
	int klog_wake, seq_writes;
};
extern fake_tick_calls fake_tick;
// The slot and times task_syspage_times reports.
extern int fake_task_slot;
extern uint64_t fake_task_utime, fake_task_stime;
extern int fake_time_signal_pending;
extern int fake_hres_capable;
// What the last high-resolution sleep was asked for.
extern int fake_hrtimeout_calls;
extern int64_t fake_hrtimeout_ns;
extern unsigned long fake_hrtimeout_slack;
void fake_time_services_reset();
