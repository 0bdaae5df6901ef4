// Reports raised where the report itself used to deadlock: a warning and a
// bad kernel access under the run-queue lock, under the MMU context lock
// (as the switch path holds it, with the run-queue lock), under the console
// lock, and from an interrupt handler. Each report must reach the console
// whole; then a warning goes on, a faulting thread ends and the system
// carries on (panic_on_oops 0), or the kernel panics as its policy says.
#include <orvane/types.h>
#include <orvane/printk.h>
#include <orvane/console.h>
#include <orvane/ktest.h>
#include <orvane/errno.h>
#include <orvane/bug.h>
#include <orvane/irq.h>
#include <orvane/irqdesc.h>
#include <orvane/interrupt.h>
#include <orvane/hardirq.h>
#include <orvane/irqflags.h>
#include <orvane/spinlock.h>
#include <orvane/sched.h>
#include <orvane/sched_signal.h>
#include <orvane/signal.h>
#include <orvane/pid.h>
#include <orvane/uaccess.h>
#include <orvane/kthread.h>
#include <orvane/err.h>
#include <asm/mmu_context.h>
#include "../../kernel/sched/sched.h"

namespace {

enum class held { runqueue, context, console, interrupt };

const char *held_name(held h)
{
	switch (h) {
	case held::runqueue:
		return "run-queue lock";
	case held::context:
		return "context lock";
	case held::console:
		return "console lock";
	case held::interrupt:
		return "interrupt";
	}
	return "?";
}

// The injected event: a warning trap, or a read of an address nothing maps
// (no fix-up: an oops).
noinline void oops_event(bool fault)
{
	if (!fault) {
		volatile int one = 1;
		WARN_ON(one);
		return;
	}
	u32 v = *(volatile u32 *)0x10000010;
	printk(KERN_ERR "oops_event: read %08x and continued\n", (unsigned)v);
}

// An interrupt line of a chip of our own, delivered by hand as the vector
// would.
void soft_irq_noop(unsigned int) {}
struct irq_chip soft_chip = {
	.name = "oops-test",
	.ack = soft_irq_noop,
	.mask = soft_irq_noop,
	.unmask = soft_irq_noop,
	.eoi = soft_irq_noop,
};
constexpr unsigned SOFT_IRQ = 400;
bool soft_irq_fault;

irqreturn_t soft_irq_handler(int, void *)
{
	oops_event(soft_irq_fault);
	return IRQ_HANDLED;
}

int raise_in_interrupt(bool fault)
{
	if (!irq_to_desc_alloc(SOFT_IRQ, 0))
		return -ENOMEM;
	irq_install_chip_and_flow(SOFT_IRQ, &soft_chip, handle_level_irq);
	static int cookie;
	int ret = request_irq(SOFT_IRQ, soft_irq_handler, IRQF_DISABLED, "oops-test", &cookie);
	if (ret)
		return ret;
	soft_irq_fault = fault;
	unsigned long flags;
	local_irq_save(flags);
	hardirq_enter();
	irq_to_desc(SOFT_IRQ)->handle_irq(SOFT_IRQ, irq_to_desc(SOFT_IRQ));
	hardirq_exit();
	local_irq_restore(flags);
	free_irq(SOFT_IRQ, &cookie);
	return 0;
}

int console_waiter(void *)
{
	acquire_console_mutex();
	release_console_mutex();
	return 0;
}

// A thread that waited for the console lock, woken by its release but not
// yet run: it is still the lock's waiter, so the next release (the
// report's first line) wakes it again.
void leave_console_waiter(void)
{
	acquire_console_mutex();
	struct task_struct *t = kthread_create(console_waiter, nullptr, "console-waiter");
	if (!IS_ERR(t)) {
		wake_up_process(t);
		schedule_timeout_uninterruptible(2);
	}
	release_console_mutex();
}

// Raises the event with h held; returns (after a warning) with it released.
int raise_under(held h, bool fault) NO_THREAD_SAFETY_ANALYSIS
{
	unsigned long flags;
	printk(KERN_INFO "oops_ktest: %s under the %s\n", fault ? "fault" : "warning", held_name(h));
	if (h == held::runqueue || h == held::context)
		leave_console_waiter();
	switch (h) {
	case held::runqueue:
		spin_lock_irqsave(&runqueue.lock, flags);
		oops_event(fault);
		spin_unlock_irqrestore(&runqueue.lock, flags);
		return 0;
	case held::context:
		// The switch path's nesting: the context lock inside the run queue's.
		spin_lock_irqsave(&runqueue.lock, flags);
		spin_lock(&mmu_context_lock);
		oops_event(fault);
		spin_unlock(&mmu_context_lock);
		spin_unlock_irqrestore(&runqueue.lock, flags);
		return 0;
	case held::console:
		acquire_console_mutex();
		oops_event(fault);
		release_console_mutex();
		return 0;
	case held::interrupt:
		return raise_in_interrupt(fault);
	}
	return -EINVAL;
}

// Takes and drops h again: after the report nothing may still hold it.
void take_again(held h) NO_THREAD_SAFETY_ANALYSIS
{
	unsigned long flags;
	switch (h) {
	case held::runqueue:
	case held::context:
		spin_lock_irqsave(&runqueue.lock, flags);
		spin_lock(&mmu_context_lock);
		spin_unlock(&mmu_context_lock);
		spin_unlock_irqrestore(&runqueue.lock, flags);
		break;
	case held::console:
		acquire_console_mutex();
		release_console_mutex();
		break;
	case held::interrupt:
		break;
	}
}

constexpr held every_lock[] = {held::runqueue, held::context, held::console, held::interrupt};
constexpr held task_locks[] = {held::runqueue, held::context, held::console};

// A warning in each place: reported whole, then the code goes on and lets
// its lock go.
int oops_warn_locks(void)
{
	for (held h : every_lock) {
		int err = raise_under(h, false);
		if (err)
			return err;
		take_again(h);
		printk(KERN_INFO "oops_ktest: after the warning under the %s\n", held_name(h));
	}
	return 0;
}
KTEST_LATE(oops_warn_locks);

held child_lock;
int fault_child(void *)
{
	raise_under(child_lock, true);
	return 0; // not reached: the fault ends the thread
}

// A bad access in a thread of its own under each lock, with panic_on_oops
// off: the thread ends with SIGSEGV, and the lock is free again afterwards.
int oops_fault_locks(void)
{
	int saved_policy = panic_on_oops;
	panic_on_oops = 0;
	struct k_sigaction saved = current->handlers->action[SIGCHLD - 1];
	sighand_actions_private(current->handlers)[SIGCHLD - 1] = {};
	int err = 0;
	for (held h : task_locks) {
		child_lock = h;
		long pid = kernel_thread(fault_child, nullptr, SIGCHLD);
		int status = -1;
		long got = pid > 0 ? kernel_wait4((s32)pid, &status, 0) : pid;
		spin_lock_irq(&current->handlers->siglock);
		current->group_signals->group_pending.signal[0] &= ~(1u << (SIGCHLD - 1));
		recalc_sigpending();
		spin_unlock_irq(&current->handlers->siglock);
		take_again(h);
		printk(KERN_INFO "oops_ktest: the thread under the %s ended with status %#x, system continues\n",
		       held_name(h), status);
		if (got != pid || status != SIGSEGV)
			err = -EIO;
	}
	sighand_actions_private(current->handlers)[SIGCHLD - 1] = saved;
	panic_on_oops = saved_policy;
	return err;
}
KTEST_LATE(oops_fault_locks);

// panic_on_oops as at boot: the report, then the panic, from inside the
// switch path's two locks.
int oops_fault_panic(void)
{
	raise_under(held::context, true);
	return -EINVAL;
}
KTEST_LATE(oops_fault_panic);

// A fault in an interrupt handler can end no task: the report, then the
// panic whatever the policy.
int oops_fault_interrupt(void)
{
	panic_on_oops = 0;
	raise_under(held::interrupt, true);
	return -EINVAL;
}
KTEST_LATE(oops_fault_interrupt);

} // namespace
