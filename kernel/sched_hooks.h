// kernel/sched_hooks.h: what the scheduler calls in its neighbours (RCU,
// performance events, the address-space records, the fair class's
// tunables). Inside the scheduler only.
#pragma once
#include <orvane/types.h>
#include <orvane/atomic.h>
#include <orvane/sched_tunables.h>
#include <orvane/rcupdate.h>

extern "C" {
struct task_struct;
struct mm_struct;
struct trap_frame;
struct file_operations;

void perf_task_switch_out(struct task_struct *prev, struct task_struct *next);
void perf_task_switch_in(struct task_struct *task);
void perf_tick_rotate(struct task_struct *task, int cpu);
void perf_boot_init(void);
void oops_list_modules(void);
void dump_stack(void);
void show_regs(struct trap_frame *frame);
extern struct trap_frame *__irq_regs;
int in_lock_functions(unsigned long addr);
int smp_call_function_single(int cpu, void (*fn)(void *), void *arg, int wait);
extern int console_may_schedule_flag;

// Address spaces in the switch: a kernel thread borrows the previous
// one (get), the borrowed one is dropped after the switch (put; the last
// reference goes to mm_defer_drop, never freed here), and a task with its
// own space loads it (activate, the architecture's: page directory and MMU
// context).
void sched_mm_get(struct mm_struct *mm);
void sched_mm_put_deferred(struct mm_struct *mm);
void sched_mm_activate(struct mm_struct *prev_active, struct task_struct *next);
void mm_defer_drop(struct mm_struct *mm);
// Read-copy-update's view of the processor.
void set_need_resched(void);
int cpu_is_idle(void);
unsigned long runqueue_nr_switches(void);

// Registers and stack; returns the task that ran before on the new stack.
struct task_struct *arch_switch_task(struct task_struct *prev, struct task_struct *next);

u64 timebase_clock_ns(void);
u64 sched_clock_now(int cpu);

// The fair class's tunables and feature switches are the classes' own.
extern unsigned int sysctl_sched_features;

// The load average's global active count and next update.
extern atomic_t load_active_total;
extern u32 load_global_due;

// The statistics files' operations.
extern const struct file_operations sched_features_fops;
extern const struct file_operations schedstat_fops;
extern const struct file_operations sched_debug_fops;
}

#define SCHED_FEAT_SYNC_WAKEUPS 0x400u
#define SCHED_FEAT_HRTICK 0x40000u
#define LOAD_SAMPLE_TICKS 5001
#define PF_FREEZING 0x4000u

static inline void cpu_relax(void) { __asm__ __volatile__("" ::: "memory"); }
