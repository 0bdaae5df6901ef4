// orvane:host-build
// The sampling profiler's processor side: the counter model chosen from the
// processor description, the reservation of the counters and their
// interrupt, the per-counter control files and the call-chain walk.
#include <asm/profiler_model.h>
#include <asm/cputable.h>
#include <asm/pmc.h>
#include <asm/pmr-hw.h>
#include <asm/processor.h>
#include <asm/ptrace.h>
#include <orvane/errno.h>
#include <orvane/highmem.h>
#include <orvane/irqflags.h>
#include <orvane/printk.h>
#include <orvane/profiler.h>
#include <orvane/sched.h>
#include <orvane/uaccess.h>
#include <orvane/vsprintf.h>

namespace {

// Binds the generic profiler to a counter model: init picks the model, records its counter count
// and fills in the operations table, through which the remaining entry points are then called.
// Control files write the user's choices into one shared configuration table, which setup, start
// and the interrupt handler pass on to the model. Init must succeed first, since the other entry
// points except shutdown, backtrace and exit dereference the chosen model.
struct pmc_model *model;

// One frame of the walk: records the frame's saved return address unless
// it is the first; the next frame, or 0 where the walk ends.
unsigned long kernel_frame(unsigned long sp, bool first)
{
	// A back chain that leaves the current task's kernel stack ends the walk here, before anything
	// is read through it.
	if (!validate_sp(sp, current, STACK_FRAME_OVERHEAD))
		return 0;
	const u32 *fp = (const u32 *)sp;
	if (!first)
		profiler_add_trace(fp[1]);
	return fp[0];
}

// Same contract as the kernel walk, but the stack pointer is user data, so the two words are
// copied, never dereferenced.
unsigned long user_frame(unsigned long sp, bool first)
{
	u32 frame[2];
	if (!access_ok((const void __user *)sp, sizeof(frame)))
		return 0;
	// With page faults disabled, a page that is not resident makes the copy come up short instead
	// of sleeping, and the walk ends there.
	pagefault_disable();
	unsigned long left = __copy_tofrom_user((void __user *)frame, (const void __user *)sp, sizeof(frame));
	pagefault_enable();
	if (left)
		return 0;
	if (!first)
		profiler_add_trace(frame[1]);
	return frame[0];
}

} // namespace

extern "C" {

struct counter_config ppc_counter_config[PMC_MAX_COUNTERS];
struct profiler_sys_config ppc_sys_config;

void ppc_profiler_interrupt(struct trap_frame *regs) { model->handle_interrupt(regs, ppc_counter_config); }

int ppc_profiler_setup(void)
{
	// Reserved before any counter is programmed; a failure in either later step gives the
	// reservation back.
	int err = reserve_pmc_hardware(ppc_profiler_interrupt);
	if (err)
		return err;
	err = model->reg_setup(ppc_counter_config, &ppc_sys_config, model->num_counters);
	if (!err) {
		irqsave_scope irq;
		err = model->cpu_setup(ppc_counter_config);
	}
	if (err)
		release_pmc_hardware();
	return err;
}

void ppc_profiler_shutdown(void) { release_pmc_hardware(); }

int ppc_profiler_start(void)
{
	// A global start replaces the per-processor one, whereas stopping runs whichever of the two
	// hooks exist, per-processor first.
	if (model->global_start)
		return model->global_start(ppc_counter_config);
	if (!model->start)
		return -EIO;
	irqsave_scope irq;
	return model->start(ppc_counter_config);
}

void ppc_profiler_stop(void)
{
	if (model->stop) {
		irqsave_scope irq;
		model->stop();
	}
	if (model->global_stop)
		model->global_stop();
}

int ppc_profiler_create_files(struct superblock *sb, struct dentry *root)
{
	for (int i = 0; i < model->num_counters; i++) {
		char name[4];
		snprintf(name, sizeof(name), "%d", i);
		struct dentry *dir = profilefs_mkdir(sb, root, name);
		if (!dir)
			return -ENOMEM;
		struct counter_config *c = &ppc_counter_config[i];
		// The first failure skips the remaining files and is returned. A new count takes effect
		// only at the next setup, where the embedded model computes its reload values.
		int err = profilefs_add_ulong(sb, dir, "enabled", &c->enabled);
		if (!err)
			err = profilefs_add_ulong(sb, dir, "event", &c->event);
		if (!err)
			err = profilefs_add_ulong(sb, dir, "count", &c->count);
		if (!err)
			err = profilefs_add_ulong(sb, dir, "kernel", &c->kernel);
		if (!err)
			err = profilefs_add_ulong(sb, dir, "user", &c->user);
		if (!err)
			err = profilefs_add_ulong(sb, dir, "unit_mask", &c->unit_mask);
		if (err)
			return err;
	}
	ppc_sys_config.enable_kernel = 1;
	ppc_sys_config.enable_user = 1;
	int err = profilefs_add_ulong(sb, root, "enable_kernel", &ppc_sys_config.enable_kernel);
	if (!err)
		err = profilefs_add_ulong(sb, root, "enable_user", &ppc_sys_config.enable_user);
	return err;
}

void ppc_profiler_backtrace(struct trap_frame *const regs, unsigned int depth)
{
	unsigned long sp = regs->gpr[1];
	bool first = true;
	if (!user_mode(regs)) {
		// The first frame's return-address slot is for a callee to fill, so it is not recorded:
		// depth 3 visits three frames and records at most two addresses. Depth also bounds a chain
		// that loops.
		while (depth-- && sp) {
			sp = kernel_frame(sp, first);
			first = false;
		}
		return;
	}
	while (depth-- && sp) {
		sp = user_frame(sp, first);
		first = false;
	}
}

int ppc_profiler_arch_init(struct profiler_ops *ops)
{
	const struct cpu_spec *spec = cur_cpu_spec;
	if (!spec || !spec->profiler_cpu_name)
		return -ENODEV;
	switch (spec->profiler_kind) {
	case PROFILER_FSL_EMB:
		model = &emb_pmc_model;
		break;
	default:
		return -ENODEV;
	}
	// No monitor registers (the emulated board): the timer source samples.
	if (!pmr_hw_present())
		return -ENODEV;
	// The count indexes arrays of PMC_MAX_COUNTERS entries, so a larger one is refused. The
	// operations table is untouched on every failure path.
	if (spec->counter_count == 0 || spec->counter_count > PMC_MAX_COUNTERS)
		return -ENODEV;
	model->num_counters = (int)spec->counter_count;
	ops->cpu_type = spec->profiler_cpu_name;
	ops->create_files = ppc_profiler_create_files;
	ops->setup = ppc_profiler_setup;
	ops->shutdown = ppc_profiler_shutdown;
	ops->start = ppc_profiler_start;
	ops->stop = ppc_profiler_stop;
	ops->backtrace = ppc_profiler_backtrace;
	printk(KERN_DEBUG "oprofile: using %s performance monitoring.\n", ops->cpu_type);
	return 0;
}

void ppc_profiler_arch_exit(void) {}
}
