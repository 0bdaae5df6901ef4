// Stand-ins for what the scheduler calls in subsystems that have not landed
// (weak: the real ones replace them). Each keeps the system consistent with
// nothing of its owner present.
#include "sched_core.h"
#include "sched_hooks.h"
#include <orvane/fs.h>

extern "C" {

// Performance events: nothing tracks them yet.
__weak void perf_task_switch_out(struct task_struct *, struct task_struct *) {}
__weak void perf_task_switch_in(struct task_struct *) {}
__weak void perf_tick_rotate(struct task_struct *, int) {}
__weak void perf_boot_init(void) {}
// No loadable modules.
__weak void oops_list_modules(void) {}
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


// The load average folds the active count here.
__weak atomic_t load_active_total;
__weak u32 load_global_due;

// Neither tickless idle nor the debug file system exists yet.
__weak u32 nohz_cpu_mask_word;
struct dentry;
__weak struct dentry *debugfs_create_file(const char *, umode_t, struct dentry *, void *,
					  const struct file_operations *)
{
	return nullptr;
}

// The statistics files have no operations yet: they read empty.
extern __weak const struct file_operations sched_features_fops = {};
extern __weak const struct file_operations schedstat_fops = {};
extern __weak const struct file_operations sched_debug_fops = {};
}
