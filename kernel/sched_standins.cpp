// Stand-ins for what the scheduler calls in subsystems that have not landed
// (weak: the real ones replace them). Each keeps the system consistent with
// nothing of its owner present.
#include "sched_core.h"
#include "sched_hooks.h"
#include <orvane/bug.h>
#include <orvane/fs.h>
#include <orvane/proc_fs.h>

extern "C" {

// RCU and performance events: nothing tracks passes or events yet.
__weak void rcu_note_sched_quiescent(void) {}
__weak void perf_task_switch_out(struct task_struct *, struct task_struct *) {}
__weak void perf_task_switch_in(struct task_struct *) {}
__weak void perf_tick_rotate(struct task_struct *, int) {}
__weak void perf_boot_init(void) {}
// No loadable modules, no register dump outside the board's traps.
__weak void oops_list_modules(void) {}
__weak void show_regs(struct trap_frame *) {}
// No lock functions section yet.
__weak int in_lock_functions(unsigned long) { return 0; }
// One processor: run it here, with interrupts off.
__weak int smp_call_function_single(int, void (*fn)(void *), void *arg, int)
{
	unsigned long flags;
	local_irq_save(flags);
	fn(arg);
	local_irq_restore(flags);
	return 0;
}
__weak int console_may_schedule_flag;

// Address-space records have no reference counts or MMU contexts yet: no
// task owns a user address space.
__weak void sched_mm_get(struct mm_struct *) {}
__weak void sched_mm_put_deferred(struct mm_struct *) {}
__weak void sched_mm_activate(struct mm_struct *, struct task_struct *) {}

// Task records are not allocated yet: the last reference frees nothing.
__weak void __put_task_struct(struct task_struct *) {}
__weak rwlock_t tasklist_lock;

// The load average folds the active count here.
__weak atomic_t load_active_total;
__weak u32 load_global_due;

// Neither tickless idle nor the debug and proc file systems exist yet.
__weak u32 nohz_cpu_mask_word;
struct dentry;
__weak struct dentry *debugfs_create_file(const char *, umode_t, struct dentry *, void *,
					  const struct file_operations *)
{
	return nullptr;
}
__weak struct proc_dir_entry *proc_create_data(const char *, umode_t, struct proc_dir_entry *,
					       const struct file_operations *, void *)
{
	return nullptr;
}

// The statistics files have no operations yet: they read empty.
extern __weak const struct file_operations sched_features_fops = {};
extern __weak const struct file_operations schedstat_fops = {};
extern __weak const struct file_operations sched_debug_fops = {};

#ifdef ORVANE_TARGET
// The board's context switch comes with the thread state; no second task
// exists before it does.
__weak struct task_struct *arch_switch_task(struct task_struct *, struct task_struct *) { BUG(); }
// The time base clock comes with the decrementer code: until then the
// scheduler's clock stands still.
__weak u64 timebase_clock_ns(void) { return 0; }
#endif
}
