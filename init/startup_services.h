// init/startup_services.h: the calls the start-up sequence makes into
// subsystems whose headers do not have them yet. init/startup_standins.cpp
// stands in (weakly) for those not built yet.
#pragma once
#include <orvane/types.h>
#include <asm/processor.h>

struct task_struct;
struct pid;
struct completion;

extern "C" {
// Immediate values.
void core_imv_update(void);
void imv_mark_boot_complete(void);
void imv_drop_init_text_refs(void *start, void *end);

// Processor masks, the scheduler and its clock.
void cpumask_possible_update(unsigned int cpu, int set);
void cpumask_present_update(unsigned int cpu, int set);
void cpumask_active_update(unsigned int cpu, int set);
void cpumask_online_update(unsigned int cpu, int set);
void sched_setup_runqueues(void);
void sched_clock_mark_running(void);
void sched_tunables_publish(void);
void schedule(void);
void cpu_idle_loop(void) __attribute__((noreturn));

// Tasks, pids and kernel threads.
void pid_hash_table_init(void);
void pid_allocator_init(void);
void cred_cache_init(void);
void task_cache_init(unsigned long pages);
void process_caches_init(void);
void sigqueue_cache_init(void);
void desched_threads_start(void);
int kthreadd(void *unused);
struct task_struct *find_task_by_vpid(int nr);
struct pid *find_get_pid(int nr);
extern struct pid *cad_pid;
// Signals that other tasks send and the task does not handle leave it.
void current_signal_unkillable_set(void);

// Memory.
void vmalloc_boot_init(void);
void anon_vma_cache_init(void);
void writeback_accounting_init(void);
void syspage_init(void);
void tmpfs_boot_init(void);
extern gfp_t gfp_allowed;

// Files and devices.
void vfs_boot_hashes_early(void);
void vfs_boot_caches_init(unsigned long pages);
void buffer_heads_init(void);
void proc_tree_boot_init(void);
void driver_model_boot_init(void);
void root_prepare(void);
long open_syscall(const char *path, int flags, int mode);
long dup_syscall(unsigned int fd);
long access_syscall(const char *path, int mode);
int kernel_exec_program(const char *file, const char *const argv[], const char *const envp[]);

// Kernel services.
void time_init(void);
extern void (*late_time_init)(void);
extern unsigned long loops_per_jiffy;
extern unsigned long tb_ticks_per_jiffy;
int profile_buffer_setup(void);
void console_initcalls_run(void);
void events_queue_init(void);
void khelper_queue_init(void);
void irq_proc_setup(void);
void flush_scheduled_work(void);
void async_synchronize_full(void);
void wait_for_completion(struct completion *x);
void complete(struct completion *x);

// Memory steps already built.
void mem_boot_init(void);
void page_address_table_init(void);
void slab_boot_options(const char *cmdline);
void setup_arch(char **command_line);
}

#define O_RDWR 2
