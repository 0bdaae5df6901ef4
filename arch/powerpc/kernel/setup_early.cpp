// The C part of the boot entry's early processor set-up, the initial task
// and its stack. Runs on the initial stack with the 1 GB boot mapping only,
// before the uninitialised data is cleared: nothing here may rely on it
// until memset has run.
#include <orvane/types.h>
#include <orvane/string.h>
#include <orvane/sched.h>
#include <orvane/sched_signal.h>
#include <orvane/pid.h>
#include <orvane/nsproxy.h>
#include <orvane/fs_struct.h>
#include <orvane/fdtable.h>
#include <orvane/mm_lifetime.h>
#include <orvane/compiler.h>
#include <orvane/export.h>
#include <asm/reg.h>
#include <asm/processor.h>
#include <asm/thread_info.h>
#include <asm/cputable.h>
#include <asm/feature-fixups.h>
#include <asm/mmu.h>
#include <asm/pgtable.h>

extern "C" {
extern char __bss_start[], __bss_stop[];

constinit struct init_stack_area init_stack __section(".data.init_task") __aligned(THREAD_SIZE) = {
	.info = { .task = &init_task },
	.end_marker = STACK_END_MAGIC,
};

// The boot task heads the process list, leads its own thread group and
// holds the boot pid and the initial shared records.
constinit struct task_struct init_task = {
	.run_state = TASK_RUNNING,
	.kernel_stack = &init_stack,
	.ref_count = ATOMIC_INIT(2),
	.process_flags = PF_KTHREAD,
	.big_lock_depth = -1,
	INIT_TASK_SCHED(init_task),
	.all_tasks_link = LIST_HEAD_INIT(init_task.all_tasks_link),
	.active_addr_space = &init_mm,
	.birth_parent = &init_task,
	.report_parent = &init_task,
	.child_list = LIST_HEAD_INIT(init_task.child_list),
	.sibling_link = LIST_HEAD_INIT(init_task.sibling_link),
	.thread_group_leader = &init_task,
	.traced_children = LIST_HEAD_INIT(init_task.traced_children),
	.tracer_link = LIST_HEAD_INIT(init_task.tracer_link),
	.pid_links = {{{nullptr, &boot_pid.tasks[PIDTYPE_PID].first}, &boot_pid},
		      {{nullptr, &boot_pid.tasks[PIDTYPE_PGID].first}, &boot_pid},
		      {{nullptr, &boot_pid.tasks[PIDTYPE_SID].first}, &boot_pid}},
	.thread_link = LIST_HEAD_INIT(init_task.thread_link),
	.cpu_timers = {LIST_HEAD_INIT(init_task.cpu_timers[0]), LIST_HEAD_INIT(init_task.cpu_timers[1]),
		       LIST_HEAD_INIT(init_task.cpu_timers[2])},
	.comm = "idle",
	.fs = &initial_fs_context,
	.files = &init_files,
	.namespaces = &boot_nsproxy,
	.group_signals = &init_signals,
	.handlers = &init_sighand,
	.private_pending = {LIST_HEAD_INIT(init_task.private_pending.list), {0, 0}},
	.alloc_lock = __SPIN_LOCK_UNLOCKED(init_task.alloc_lock),
	.pi_lock = __SPIN_LOCK_UNLOCKED(init_task.pi_lock),
	.pi_records = LIST_HEAD_INIT(init_task.pi_records),
};

// The task whose SPE registers are live in the core; null when none.
struct task_struct *spe_owner;

void early_processor_setup(void);

// Assembly routines that modules may call.
void giveup_spe(struct task_struct *task);
void giveup_fpu(struct task_struct *task);
void transfer_to_handler(void);
}

EXPORT_SYMBOL(giveup_spe);
EXPORT_SYMBOL(giveup_fpu);
EXPORT_SYMBOL(transfer_to_handler);

static_assert(offsetof(struct cpu_spec, core_features) == 12);
static_assert(offsetof(struct cpu_spec, mmu_feature_bits) == 20);

extern "C" void early_processor_setup(void)
{
	memset(__bss_start, 0, __bss_stop - __bss_start);

	struct arch_thread_state *t = &init_task.thread;
	t->stack_limit = (u32)(unsigned long)&init_stack + 64;
	t->user_limit = USER_LIMIT_DEFAULT;
	t->pgdir = (u32)(unsigned long)kernel_page_directory;

	cpu_identify(0, mfspr(SPRN_PVR));
	feature_fixups_apply(cur_cpu_spec->core_features, __start___ftr_fixup, __stop___ftr_fixup);
	feature_fixups_apply(cur_cpu_spec->mmu_feature_bits, __start___mmu_ftr_fixup, __stop___mmu_ftr_fixup);
	lwsync_fixups_apply(cur_cpu_spec->core_features, __start___lwsync_fixup, __stop___lwsync_fixup);
	tlb1_entry_count = mfspr(SPRN_TLB1CFG) & 0xfff;
}
