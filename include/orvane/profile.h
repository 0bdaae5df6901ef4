// include/orvane/profile.h: the kernel profiler.
#pragma once

#define CPU_PROFILING 1
#define SCHED_PROFILING 2
#define PROFILE_SLEEP 3

extern "C" {
struct task_struct;

// The profiling mode (0 off, CPU_PROFILING, SCHED_PROFILING,
// PROFILE_SLEEP, 4 virtual-machine exits) and the bucket shift.
extern unsigned char prof_on__imv;
extern unsigned int prof_shift;
// The "profile=" option: a keyword with an optional ",shift", or a shift.
int profile_option(char *str);
int profile_buffer_setup(void);
// Creates /proc/profile when a mode is set.
int profile_proc_create(void);
void profile_tick(int type);
void profile_hits(int type, void *ip, unsigned int nr_hits);
// The profiler's last look at an exiting task: 1 when it keeps the record.
int profile_handoff_task(struct task_struct *task);
// Tells the profiler's listeners that a range at addr is being unmapped.
void profile_notify_munmap(unsigned long addr);
}
