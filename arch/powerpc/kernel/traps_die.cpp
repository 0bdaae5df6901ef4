// orvane:host-build
// die: the oops report of a kernel fault, then the end of the task or a
// panic. Reports are serialised by die_lock; a report that faults again on
// the same processor may nest once, and a third level prints only a line,
// so a fault inside the report cannot loop.
#include <asm/traps.h>
#include <asm/ptrace.h>
#include <asm/machdep.h>
#include <asm/mmu_context.h>
#include <orvane/kernel.h>
#include <orvane/printk.h>
#include <orvane/console.h>
#include <orvane/spinlock.h>
#include <orvane/irqflags.h>
#include <orvane/hardirq.h>
#include <orvane/extable.h>
#include <orvane/module.h>
#include <orvane/kexec.h>
#include <orvane/sched.h>
#include <orvane/signal.h>
#include <orvane/export.h>

extern "C" {
s32 die_counter;
int (*__debugger)(struct trap_frame *f);
EXPORT_SYMBOL(__debugger);
}

namespace {

struct die_lock_state {
	spinlock_t lock;
	int owner; // processor holding the lock, -1 when free
	int depth; // nesting of reports on the owner
};
constinit die_lock_state die_lock = {__SPIN_LOCK_UNLOCKED(die_lock.lock), -1, 0};

constexpr int this_cpu = 0;

} // namespace

extern "C" int die(const char *msg, struct trap_frame *f, long sig)
	// a nested oops on the owning processor does not retake die_lock but releases it: the task ends
	NO_THREAD_SAFETY_ANALYSIS
{
	if (__debugger && __debugger(f))
		return 1;
	oops_begin_report();

	unsigned long flags;
	if (die_lock.owner != this_cpu) {
		if (console_loglevel)
			console_loglevel = 15;
		spin_lock_irqsave(&die_lock.lock, flags);
		die_lock.owner = this_cpu;
		die_lock.depth = 0;
		console_lock_bust(1);
	} else {
		local_irq_save(flags);
	}

	if (++die_lock.depth > 2) {
		printk("Recursive die() failure, output suppressed\n");
	} else {
		die_counter++;
		printk("Oops: %s, sig: %ld [#%d]\n", msg, sig, die_counter);
		printk("%s\n", ppc_md.name ? ppc_md.name : "");
		oops_list_modules();
		show_regs(f);
	}

	console_lock_bust(0);
	die_lock.owner = -1;
	add_taint(TAINT_DIE);
	spin_unlock_irqrestore(&die_lock.lock, flags);
	// The report is whole before any ending: a panic or a crash kernel
	// would leave it without its last line.
	oops_finish_report();

	if (&crash_kexec_wanted && &crash_kexec && crash_kexec_wanted(current))
		crash_kexec(f);
	if (in_interrupt())
		panic("Fatal exception in interrupt");
	if (panic_on_oops) {
		printk("Brisal. panic on oops.\n");
		panic("Fatal exception");
	}
	// The task ends without finishing what it was doing; the locks the rest
	// of the system cannot run without are let go (inner first), or its
	// exit, and every switch after it, would wait on them for ever.
	mmu_context_oops_release();
	if (sched_oops_release())
		panic("Fatal exception in the switch path");
	console_oops_release();
	if (irqs_disabled())
		local_irq_enable();
	do_exit(sig);
}

extern "C" void kernel_stack_overflow(struct trap_frame *f)
{
	printk(KERN_CRIT "Kernel stack overflow in process %p, r1=%lx\n", current, (unsigned long)f->gpr[1]);
	if (__debugger)
		__debugger(f);
	show_regs(f);
	panic("kernel stack overflow");
}

extern "C" void nonrecoverable_exception(struct trap_frame *f)
{
	printk(KERN_ERR "Non-recoverable exception at PC=%lx MSR=%lx\n", (unsigned long)f->nip,
	       (unsigned long)f->msr);
	if (__debugger)
		__debugger(f);
	die("nonrecoverable exception", f, SIGKILL);
}
