// The C part of the boot entry's early processor set-up, the initial task
// and its stack. Runs on the initial stack with the 1 GB boot mapping only,
// after the entry has cleared the uninitialised data.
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

constinit struct init_stack_area init_stack __section(".data.init_task") __aligned(THREAD_SIZE) = {
	.info = { .task = &init_task },
	.end_marker = STACK_END_MAGIC,
};

// The boot task heads the process list, leads its own thread group and
// holds the boot pid and the initial shared records.
#define INIT_TASK_BOOT_PID_LINKS                                          \
	{{{nullptr, &boot_pid.tasks[PIDTYPE_PID].first}, &boot_pid},      \
	 {{nullptr, &boot_pid.tasks[PIDTYPE_PGID].first}, &boot_pid},     \
	 {{nullptr, &boot_pid.tasks[PIDTYPE_SID].first}, &boot_pid}}
constinit struct task_struct init_task = INIT_TASK(init_task, PF_KTHREAD, &init_mm, INIT_TASK_BOOT_PID_LINKS,
						   &initial_fs_context, &init_files, &boot_nsproxy, &init_signals,
						   &init_sighand);

// The task whose SPE registers are live in the core; null when none.
struct task_struct *spe_owner;

void early_processor_setup(void);

// Assembly routines that modules may call (giveup_spe and giveup_fpu:
// asm/processor.h).
void transfer_to_handler(void);
}

EXPORT_SYMBOL(giveup_spe);
EXPORT_SYMBOL(giveup_fpu);
EXPORT_SYMBOL(transfer_to_handler);

// The fork clears these records of a new task by the cache line where
// they start on one (record_clear_lines), as they do in the task cache's
// records: a field added or dropped before them must keep it so.
static_assert(offsetof(struct task_struct, acct) % 32 == 0);
static_assert(offsetof(struct task_struct, transient) % 32 == 0);
static_assert(offsetof(struct cpu_spec, core_features) == 12);
static_assert(offsetof(struct cpu_spec, mmu_feature_bits) == 20);

extern "C" void early_processor_setup(void)
{
	struct arch_thread_state *t = &init_task.thread;
	t->stack_limit = (u32)(unsigned long)&init_stack + 64;
	t->pgdir = (u32)(unsigned long)kernel_page_directory;

	cpu_identify(0, mfspr(SPRN_PVR));
	feature_fixups_apply(cur_cpu_spec->core_features, __start___ftr_fixup, __stop___ftr_fixup);
	feature_fixups_apply(cur_cpu_spec->mmu_feature_bits, __start___mmu_ftr_fixup, __stop___mmu_ftr_fixup);
	lwsync_fixups_apply(cur_cpu_spec->core_features, __start___lwsync_fixup, __stop___lwsync_fixup);
	tlb1_entry_count = mfspr(SPRN_TLB1CFG) & 0xfff;
}
