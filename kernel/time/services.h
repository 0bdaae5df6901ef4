// kernel/time/services.h: what the timer wheel and the tick call in the
// scheduler, the system page, profiling, RCU, the lockup watchdog and
// performance events, declared here until their owners' headers exist.
// kernel/time/time_standins.cpp stands in for those not built yet in the
// image; the host tests link fakes.
#pragma once
#include <orvane/types.h>
#include <orvane/sched.h>

struct trap_frame;

extern "C" {
#ifndef ORVANE_TARGET
struct task_struct *get_current(void);
#endif
void set_task_state(struct task_struct *tsk, long state);
void schedule(void);
int wake_up_process(struct task_struct *tsk);
int signal_pending(struct task_struct *tsk);
// A reschedule is requested for the running task.
int need_resched(void);
// The running task is one of the softirq threads.
int softirq_thread_running(void);
void sched_tick(void);
void tick_account_process_time(struct task_struct *tsk, int user_tick);
void loadavg_update_global(void);
// The task's system-page slot (0: none) and its user and system times in
// ticks, each with the thread group's exited threads' times added.
int task_syspage_times(struct task_struct *tsk, u64 *utime, u64 *stime);

// Null until the page is set up.
extern u8 *syspage;

// The interrupted frame while an interrupt is handled, else null.
extern struct trap_frame *__irq_regs;

void wall_time_advance(void);
void klog_wake_check(void);
void rcu_tick_check(int cpu, int user_tick);
void softlockup_tick(void);
void touch_softlockup_watchdog(void);
void profile_tick(int type);
// Pending performance-event work, and the running task's CPU-time timers.
void perf_pending_run(void);
void cpu_timers_tick(struct task_struct *tsk);

void hrtimer_lowres_expire(void);
void hrtimer_softirq_check_highres(void);
}

extern "C" void dump_stack(void);

#include <orvane/ktime.h>
extern "C" {
ktime_t ktime_get(void);
// Whether the time-keeping clock source can drive one-shot operation.
int timekeeping_hres_capable(void);
// The write side of the time-keeping sequence lock, which guards jiffies
// and the tick bookkeeping; readers of the latter run with interrupts off
// on this one processor, so they need no retry loop of their own.
void time_seqlock_write_begin(unsigned long *flags);
void time_seqlock_write_end(unsigned long flags);
// Sleeps (state set by the caller) until *expires, give or take delta ns.
int schedule_hrtimeout_range(ktime_t *expires, unsigned long delta, int mode);
}
