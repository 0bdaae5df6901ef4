// Stand-ins for the subsystems the start-up sequence and read-copy-update
// call but that are not built yet (see docs/status.md). All weak: the real
// code replaces them as it lands. Target image only; the host tests have
// their own fakes.
#ifdef ORVANE_TARGET
#include <orvane/types.h>
#include <orvane/compiler.h>
#include <orvane/errno.h>
#include <orvane/printk.h>
#include <orvane/irqflags.h>
#include <orvane/init.h>
#include <orvane/sched.h>
#include "startup_services.h"
#include "../kernel/rcu_services.h"

extern "C" {

// Immediate values: nothing is patched yet.
__weak void core_imv_update(void) {}
__weak void imv_mark_boot_complete(void) {}
__weak void imv_drop_init_text_refs(void *, void *) {}

// The scheduler: the boot task is the only task.
__weak void cpumask_possible_update(unsigned int, int) {}
__weak void cpumask_present_update(unsigned int, int) {}
__weak void cpumask_active_update(unsigned int, int) {}
__weak void cpumask_online_update(unsigned int, int) {}
__weak void sched_setup_runqueues(void) {}
__weak void sched_clock_mark_running(void) {}
__weak void sched_tunables_publish(void) {}
__weak void idle_task_class_set(struct task_struct *) {}

static int idle_loop_running;

// Polls with interrupts on; there is nobody to reschedule to.
__weak void cpu_idle_loop(void)
{
	idle_loop_running = 1;
	local_irq_enable();
	for (;;)
		barrier();
}

__weak void set_need_resched(void) { stack_info_of((unsigned long)__builtin_frame_address(0))->work_flags |= TIF_NEED_RESCHED; }
__weak int cpu_is_idle(void) { return idle_loop_running; }
__weak unsigned long runqueue_nr_switches(void) { return 0; }
__weak void synchronize_sched_expedited(void) {}

// Tasks and kernel threads: no task creation yet.
__weak void pid_hash_table_init(void) {}
__weak void pid_allocator_init(void) {}
__weak void cred_cache_init(void) {}
__weak void task_cache_init(unsigned long) {}
__weak void process_caches_init(void) {}
__weak void sigqueue_cache_init(void) {}
__weak void desched_threads_start(void) {}
__weak int kthreadd(void *) { return 0; }
__weak struct task_struct *find_task_by_vpid(int) { return nullptr; }
__weak struct pid *find_get_pid(int) { return nullptr; }
__weak struct pid *cad_pid;
__weak void current_signal_unkillable_set(void) {}

// Memory management still to come.
__weak void vmalloc_boot_init(void) {}
__weak void anon_vma_cache_init(void) {}
__weak void writeback_accounting_init(void) {}
__weak void syspage_init(void) {}
__weak void tmpfs_boot_init(void) {}

// No file systems or device model: nothing to open or execute.
__weak void vfs_boot_hashes_early(void) {}
__weak void vfs_boot_caches_init(unsigned long) {}
__weak void buffer_heads_init(void) {}
__weak void proc_tree_boot_init(void) {}
__weak void driver_model_boot_init(void) {}
__weak void root_prepare(void) {}
__weak long open_syscall(const char *, int, int) { return -ENOENT; }
__weak long dup_syscall(unsigned int) { return -EBADF; }
__weak long access_syscall(const char *, int) { return -ENOENT; }
__weak int kernel_exec_program(const char *, const char *const[], const char *const[]) { return -ENOENT; }

// Kernel services still to come.
__weak void time_init(void) {}
__weak void (*late_time_init)(void);
__weak unsigned long loops_per_jiffy;
__weak unsigned long tb_ticks_per_jiffy = 125000; // the default 125 MHz time base
__weak int profile_buffer_setup(void) { return 0; }
__weak void events_queue_init(void) {}
__weak void khelper_queue_init(void) {}
__weak void irq_proc_setup(void) {}
__weak void flush_scheduled_work(void) {}
__weak void async_synchronize_full(void) {}

// The console start-up calls, without a line discipline yet.
extern initcall_t __con_initcall_start[], __con_initcall_end[];
__weak void console_initcalls_run(void)
{
	for (initcall_t *call = __con_initcall_start; call < __con_initcall_end; call++)
		(*call)();
}

}
#endif
