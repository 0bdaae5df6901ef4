// include/orvane/kernel_stat.h: time accounting of the processor and of
// tasks, in ticks.
#pragma once
#include <orvane/types.h>

extern "C" {
struct task_struct;
struct run_queue;

// Processor 0's time by kind, in ticks.
struct cpu_times {
	u64 user, nice, system, softirq, irq, idle, iowait, steal, guest;
};
extern struct cpu_times cpustat;

// One tick of the running task, in user or system time.
void tick_account_process_time(struct task_struct *tsk, int user_tick);
void task_account_user_time(struct task_struct *p, u64 t, u64 scaled);
// offset: the hard-interrupt level the charge is made from (one level
// when the tick itself is the only interrupt).
void task_account_system_time(struct task_struct *p, u32 offset, u64 t, u64 scaled);
void cpustat_account_idle(u64 t);
void cpustat_account_idle_ticks(unsigned long ticks);
void cpustat_account_steal(u64 t);
void cpustat_account_steal_ticks(unsigned long ticks);

// User and system ticks scaled to the precise run time; they never go
// backwards from one call to the next.
void task_times_scaled(struct task_struct *p, u64 *ut, u64 *st);
u64 task_utime_scaled(struct task_struct *p);
u64 task_stime_scaled(struct task_struct *p);
// The same for the task's whole thread group.
void signal_times_scaled(struct task_struct *p, u64 *ut, u64 *st);
u64 task_guest_time(struct task_struct *p);

// a * b / c, exact while the operands fit 32 bits, dropping low bits
// otherwise.
u64 mul_div_u64(u64 a, u64 b, u64 c);

// Run time of a running task since its slice started, in ns; the caller
// holds the run-queue lock.
u64 task_slice_delta(struct task_struct *p, struct run_queue *rq);
u64 task_slice_runtime_now(struct task_struct *p);
u64 task_sched_runtime_now(struct task_struct *p);
u64 group_sched_runtime_now(struct task_struct *p);
}
