// include/orvane/profile.h: the kernel profiler.
#pragma once

#define CPU_PROFILING 1
#define SCHED_PROFILING 2
#define PROFILE_SLEEP 3

extern "C" {
struct task_struct;

int profile_buffer_setup(void);
void profile_tick(int type);
void profile_hits(int type, void *ip, unsigned int nr_hits);
// The profiler's last look at an exiting task: 1 when it keeps the record.
int profile_handoff_task(struct task_struct *task);
// Tells the profiler's listeners that a range at addr is being unmapped.
void profile_notify_munmap(unsigned long addr);
}
