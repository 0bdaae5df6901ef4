// include/orvane/perf_event.h: performance events, as the scheduler and
// the tick drive them.
#pragma once

extern "C" {
struct task_struct;

void perf_task_switch_out(struct task_struct *prev, struct task_struct *next);
void perf_task_switch_in(struct task_struct *task);
void perf_tick_rotate(struct task_struct *task, int cpu);
void perf_boot_init(void);
// Disable or enable every event the calling task owns: 0.
int perf_owned_events_disable(void);
int perf_owned_events_enable(void);
// Pending event work, shared with the tick.
void perf_pending_run(void);
struct vm_area_struct;
// Reports a new executable mapping to the events that ask for it.
void perf_record_mmap(struct vm_area_struct *vma);
// The performance-monitor dump that follows the system-request register
// dump.
void perf_debug_dump_hook(void);
}
