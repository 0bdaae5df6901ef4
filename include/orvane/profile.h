// include/orvane/profile.h: the kernel profiler (the "profile=" histogram
// of /proc/profile) and the hooks external profilers use: the timer hook
// and the task-exit, unmap and task hand-off notifier chains.
#pragma once
#include <orvane/types.h>
#include <orvane/atomic.h>
#include <orvane/cpumask.h>
#include <asm/immediate.h>

#define CPU_PROFILING 1
#define SCHED_PROFILING 2
#define PROFILE_SLEEP 3
#define KVM_PROFILING 4

// profile_event_register's chains.
#define PROFILE_TASK_EXIT 0
#define PROFILE_MUNMAP 1

extern "C" {
struct task_struct;
struct notifier;
struct trap_frame;

// The profiling mode (0 off, CPU_PROFILING, SCHED_PROFILING,
// PROFILE_SLEEP, KVM_PROFILING): an immediate value, so hot paths test it
// with imv_read(prof_on__imv) at no memory access.
extern unsigned char prof_on__imv;
// Buckets of 2^prof_shift bytes of kernel text, prof_len of them.
extern unsigned int prof_shift;
extern unsigned int prof_len;
extern atomic_t *prof_buffer;
// The processors whose ticks are sampled.
extern struct cpumask prof_cpu_mask;

// Called at every profiling tick with the interrupted frame.
typedef int (*profile_timer_hook_t)(struct trap_frame *regs);
extern profile_timer_hook_t profile_timer_hook;

// The "profile=" option: "sleep", "schedule" or "kvm" with an optional
// ",shift", or a shift alone for tick profiling.
int profile_option(char *str);
// Allocates the counters when a mode is set; -ENOMEM when it cannot.
int profile_buffer_setup(void);
// Creates /proc/profile when a mode is set.
int profile_proc_create(void);
// From the ticks: runs the timer hook and counts a hit at the interrupted
// kernel address (the frame of the interrupt being handled).
void profile_tick(int type);
// Adds nr_hits to the bucket of ip; the caller has tested type against
// the mode.
void profile_hits(int type, void *ip, unsigned int nr_hits);

// At most one hook: -EBUSY when one is registered.
int register_timer_hook(profile_timer_hook_t hook);
// Returns once no tick can still be running the hook.
void unregister_timer_hook(profile_timer_hook_t hook);
// type PROFILE_TASK_EXIT or PROFILE_MUNMAP; -EINVAL for any other.
int profile_event_register(int type, struct notifier *n);
int profile_event_unregister(int type, struct notifier *n);
int task_handoff_register(struct notifier *n);
int task_handoff_unregister(struct notifier *n);
// The task-exit chain, from process exit.
void profile_notify_task_exit(struct task_struct *task);
// Tells the unmap chain that a range at addr is being unmapped.
void profile_notify_munmap(unsigned long addr);
// Offers a dead task to the hand-off chain: 1 when a profiler took it
// (and will free it), else 0 and the caller frees it.
int profile_claim_dead_task(struct task_struct *task);
}
