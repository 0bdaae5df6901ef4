// Installing and removing a line's actions, their threads, the disable
// depth, wake-up enabling and waiting for running handlers.
#include <orvane/irq.h>
#include <orvane/interrupt.h>
#include <orvane/hardirq.h>
#include <orvane/slab.h>
#include <orvane/printk.h>
#include <orvane/bug.h>
#include <orvane/bitops.h>
#include <orvane/errno.h>
#include <orvane/err.h>
#include <orvane/export.h>
#include <orvane/kthread.h>
#include <orvane/sched.h>
#include <orvane/wait.h>
#include <orvane/timer.h>
#include <orvane/rcupdate.h>
#include <orvane/random.h>
#include "internals.h"

namespace {

// A line's chip bus lock, held for a scope (a no-op for chips without one).
struct irq_bus_guard {
	// Kept from construction, so the unlock goes to the chip that was locked even if desc->chip
	// changes within the scope.
	struct irq_chip *chip;
	unsigned int irq;
	// Declare it before a guard on desc->lock: destructors run in reverse, so the spinlock is
	// dropped before bus_sync_unlock is called.
	irq_bus_guard(struct irq_desc *desc, unsigned int i) : chip(desc->chip), irq(i)
	{
		if (chip->bus_lock)
			chip->bus_lock(irq);
	}
	~irq_bus_guard()
	{
		if (chip->bus_sync_unlock)
			chip->bus_sync_unlock(irq);
	}
	// A copy would unlock the bus a second time.
	irq_bus_guard(const irq_bus_guard &) = delete;
	irq_bus_guard &operator=(const irq_bus_guard &) = delete;
};

// Lives on the stack of the task waiting in synchronize_irq, which must unlink it before
// returning.
struct waitq_entry {
	struct list_head link;
	struct task_struct *task;
};

void waitq_init(struct waitqueue_head *q) { INIT_LIST_HEAD(&q->waiter_list); }

// A zeroed head that waitq_init has not touched has a null next pointer and counts as empty.
bool waitq_active(struct waitqueue_head *q) { return q->waiter_list.next && !list_empty(&q->waiter_list); }

// Wakes the waiters but leaves their entries linked; each waiter tests its condition again and
// removes itself. Interrupts stay off for the walk, as they do where synchronize_irq adds and
// deletes entries.
void waitq_wake_all(struct waitqueue_head *q)
{
	irqsave_scope irqs;
	if (waitq_active(q)) {
		waitq_entry *e;
		list_for_each_entry(e, &q->waiter_list, link)
			wake_up_process(e->task);
	}
}

} // namespace

extern "C" {

// Stands in when request_threaded_irq gets a thread handler only: it does no work itself and asks
// for the thread.
static irqreturn_t irq_default_primary(int irq, void *dev_cookie) { return IRQ_WAKE_THREAD; }

// irq_setup_action puts this in place of whatever primary handler the caller gave for an
// IRQ_NESTED line, so a direct call shows up as a warning.
static irqreturn_t irq_nested_primary(int irq, void *dev_cookie)
{
	printk("Primary handler called for nested irq %d\n", irq);
	WARN_ON(1);
	return IRQ_NONE;
}

// Runs while a one-shot line's thread may unmask it.
static void irq_thread_unmask(struct irq_desc *desc, unsigned int irq)
{
	irq_bus_guard bus(desc, irq);
	spin_lock_irq(&desc->lock);
	// Acts only if the line is masked and not disabled. If disable_irq ran while the thread
	// handler was working, both bits are set and the line stays masked.
	if ((desc->status & (IRQ_MASKED | IRQ_DISABLED)) == IRQ_MASKED) {
		desc->status &= ~IRQ_MASKED;
		if (desc->chip->unmask)
			desc->chip->unmask(irq);
	}
	spin_unlock_irq(&desc->lock);
}

// Last step of an exiting thread: gives up its bit in forced_mask so that a one-shot line does not
// stay masked on its behalf. With forced_mask 0b11 and thread_mask 0b01 the result is 0b10, so the
// line stays masked for the other thread; only the change to 0 unmasks it.
static void irq_thread_leave(struct irq_desc *desc, struct irq_action_entry *action)
{
	if (!(desc->status & IRQ_ONE_SHOT))
		return;
	spin_lock_irq(&desc->lock);
	while (desc->status & IRQ_INPROGRESS) {
		// The lock has to be released between checks, because IRQ_INPROGRESS is cleared under it
		// (see irq_try_one).
		spin_unlock_irq(&desc->lock);
		spin_lock_irq(&desc->lock);
	}
	if (!test_bit(IRQTF_RUNTHREAD, &action->thread_flags)) {
		u32 before = desc->forced_mask;
		desc->forced_mask &= ~action->thread_mask;
		if (before && !desc->forced_mask && !(desc->status & IRQ_DISABLED) && desc->chip->unmask)
			desc->chip->unmask(action->irq);
	}
	spin_unlock_irq(&desc->lock);
}

// Body of an action's thread. It sleeps until IRQTF_RUNTHREAD is set, runs the thread handler once
// for it, and ends when kthread_stop is called. The action must therefore outlive the thread,
// which irq_thread_release ensures by stopping it first.
static int irq_thread_main(void *data)
{
	struct irq_action_entry *action = (struct irq_action_entry *)data;
	struct irq_desc *desc = irq_to_desc(action->irq);
	static const struct sched_param param = {.sched_priority = 50};

	sched_setscheduler_kernel(get_current(), SCHED_FIFO, &param);
	for (;;) {
		// Set before the flag is tested: a wake-up that comes between the test and schedule()
		// makes the task runnable again instead of being lost.
		set_current_state(TASK_INTERRUPTIBLE);
		if (kthread_should_stop())
			break;
		// Requests are a flag, not a count: several that arrive before the thread gets here lead
		// to one handler call.
		if (!test_and_clear_bit(IRQTF_RUNTHREAD, &action->thread_flags)) {
			schedule();
			continue;
		}
		set_current_state(TASK_RUNNING);
		// Counted around the handler and the unmasking, so synchronize_irq can wait for both; the
		// thread that brings the count to 0 wakes the waiters.
		atomic_inc(&desc->threads_active);
		action->thread_handler(action->irq, action->dev_cookie);
		if (desc->status & IRQ_ONE_SHOT)
			irq_thread_unmask(desc, action->irq);
		if (atomic_dec_and_test(&desc->threads_active))
			waitq_wake_all(&desc->thread_waitq);
	}
	set_current_state(TASK_RUNNING);
	clear_bit(IRQTF_RUNTHREAD, &action->thread_flags);
	irq_thread_leave(desc, action);
	return 0;
}

// Actions that have a thread: while there are none, an exiting task cannot
// be one and its exit skips the search through every descriptor.
int irq_threads_alive;

// Undoes the thread part of irq_setup_action: the alive count, the running thread and the task
// reference. Does nothing for an action without a thread.
static void irq_thread_release(struct irq_action_entry *action)
{
	struct task_struct *t = action->thread;
	if (!t)
		return;
	action->thread = nullptr;
	__atomic_fetch_sub(&irq_threads_alive, 1, __ATOMIC_RELAXED);
	// irq_thread_exit_check sets IRQTF_DIED when the thread is already exiting by itself, and then
	// there is nothing left to stop.
	if (!test_bit(IRQTF_DIED, &action->thread_flags))
		kthread_stop(t);
	put_task_struct(t);
}

// Adds nw at the end of the line's action list and, for the first action, configures and starts
// the line. Returns 0 or a negative error; on error the thread is gone again but nw still belongs
// to the caller.
static int irq_setup_action(unsigned int irq, struct irq_desc *desc, struct irq_action_entry *nw)
{
	if (!desc)
		return -EINVAL;
	if (desc->chip == &irq_chip_none)
		return -ENOSYS;

	if (desc->status & IRQ_NESTED) {
		if (!nw->thread_handler)
			return -EINVAL;
		nw->handler = irq_nested_primary;
	} else if (nw->thread_handler) {
		nw->irq = irq;
		// Created before desc->lock is taken, since kthread_create can sleep. The new thread does
		// not run until the wake-up at the end.
		struct task_struct *t = kthread_create(irq_thread_main, nw, "irq/%d-%s", irq, nw->name);
		if (IS_ERR(t))
			return (int)PTR_ERR(t);
		// Keeps the task structure valid for irq_thread_release even if the thread has exited by
		// then.
		get_task_struct(t);
		nw->thread = t;
		__atomic_fetch_add(&irq_threads_alive, 1, __ATOMIC_RELAXED);
	}

	int ret = 0;
	{
		spin_irqsave_guard guard(&desc->lock);
		struct irq_action_entry *old = desc->action;
		// Points at the pointer to fill in: the list head for the first action, the last next
		// field for a shared one, so one store serves both.
		struct irq_action_entry **link = &desc->action;
		bool shared = old != nullptr;
		if (shared) {
			// Both sides must agree to share, and the XOR is non-zero if their trigger or per-CPU
			// flags differ in even one bit.
			if (!(old->flags & nw->flags & IRQF_SHARED_LINE) ||
			    ((old->flags ^ nw->flags) & (IRQF_TRIGGER_MASK | IRQF_PER_CPU))) {
				ret = -EBUSY;
				goto out;
			}
			u32 used = 0;
			while (*link) {
				used |= (*link)->thread_mask;
				link = &(*link)->next;
			}
			// Picks the lowest free bit: used 0b101 gives 0b010. With all 32 bits taken the mask
			// is 0, tested first because __builtin_ctz(0) is undefined.
			nw->thread_mask = ~used ? 1u << __builtin_ctz(~used) : 0;
			u32 requested = nw->flags & IRQF_TRIGGER_MASK;
			u32 current_type = desc->status & IRQ_TYPE_SENSE_MASK;
			if (requested && requested != current_type)
				printk(KERN_WARNING "IRQ %d uses trigger mode %d; requested %d\n", irq, current_type,
				       requested);
		} else {
			nw->thread_mask = 1;
			irq_chip_set_defaults(desc->chip);
			waitq_init(&desc->thread_waitq);
			if (nw->flags & IRQF_TRIGGER_MASK) {
				ret = irq_set_trigger(desc, irq, nw->flags & IRQF_TRIGGER_MASK);
				if (ret)
					goto out;
			} else if (desc->handle_irq == irq_flow_bad) {
				desc->handle_irq = nullptr;
			}
			if (nw->flags & IRQF_PER_CPU)
				desc->status |= IRQ_PER_CPU;
			// Drops what the previous user of the line left behind. One-shot mode then follows the
			// flags of this first action; later sharers do not change it.
			desc->status &= ~(IRQ_AUTODETECT | IRQ_WAITING | IRQ_ONE_SHOT | IRQ_INPROGRESS |
					  IRQ_SPURIOUS_OFF);
			if (nw->flags & IRQF_ONE_SHOT)
				desc->status |= IRQ_ONE_SHOT;
			if (desc->msi)
				nw->flags |= IRQF_DISABLED;
			if (!(desc->status & IRQ_NOAUTOEN)) {
				desc->depth = 0;
				desc->status &= ~IRQ_DISABLED;
				desc->chip->startup(irq);
			} else {
				// The line stays off, and depth 1 lets a single enable_irq turn it on.
				desc->depth = 1;
			}
			if (nw->flags & IRQF_NO_BALANCE)
				desc->status |= IRQ_NO_BALANCE;
		}
		nw->irq = irq;
		*link = nw;
		// Unclaimed events from before must not count against the new set of handlers.
		desc->count = 0;
		desc->unhandled = 0;
		// The new handler may be the one that claims the events, so the line gets another chance.
		// This takes back the depth that irq_note_result added when it switched the line off.
		if (shared && (desc->status & IRQ_SPURIOUS_OFF)) {
			desc->status &= ~IRQ_SPURIOUS_OFF;
			irq_depth_enable(desc, irq, false);
		}
	}
	// Only now is the action linked and complete, so the thread may start.
	if (nw->thread)
		wake_up_process(nw->thread);
	// Done outside the spinlock, and in this order, because the action's directory is created
	// inside the line's.
	irq_proc_register(irq, desc);
	irq_proc_register_handler(irq, nw);
	return 0;

out:
	// The goto has left the guard's scope, so desc->lock is free when kthread_stop waits here.
	irq_thread_release(nw);
	return ret;
}

// The caller provides the action and must keep it in place until remove_irq, which does not free
// it.
int setup_irq(unsigned int irq, struct irq_action_entry *action)
{
	return irq_setup_action(irq, irq_to_desc(irq), action);
}

int request_threaded_irq(unsigned int irq, irq_handler_t handler, irq_handler_t thread_handler,
			 unsigned long flags, const char *name, void *dev_cookie)
{
	if ((flags & (IRQF_SHARED_LINE | IRQF_DISABLED)) == (IRQF_SHARED_LINE | IRQF_DISABLED))
		printk(KERN_WARNING "IRQ %d/%s: IRQF_DISABLED is not guaranteed on shared IRQs\n", irq, name);
	// irq_remove_action finds an action by its cookie alone, so sharers need one to be told apart.
	if ((flags & IRQF_SHARED_LINE) && !dev_cookie)
		return -EINVAL;
	struct irq_desc *desc = irq_to_desc(irq);
	if (!desc || (desc->status & IRQ_NOREQUEST))
		return -EINVAL;
	if (!handler) {
		if (!thread_handler)
			return -EINVAL;
		handler = irq_default_primary;
	}
	// The line's timings feed the entropy pool: it needs its timing record.
	if (flags & IRQF_ENTROPY)
		irq_entropy_state_alloc(irq);
	// Zeroed memory matters: irq_setup_action never writes next or, without a thread, thread, and
	// both must be null.
	struct irq_action_entry *action = (struct irq_action_entry *)kzalloc(sizeof(*action), GFP_KERNEL);
	if (!action)
		return -ENOMEM;
	action->handler = handler;
	action->thread_handler = thread_handler;
	action->flags = (u32)flags;
	// Only the pointer is kept, so the string must live as long as the action.
	action->name = name;
	action->dev_cookie = dev_cookie;

	int ret;
	{
		irq_bus_guard bus(desc, irq);
		ret = irq_setup_action(irq, desc, action);
	}
	if (ret)
		kfree(action);
	return ret;
}
EXPORT_SYMBOL(request_threaded_irq);

// Unlinks the action with this cookie, waits until nobody uses it and stops its thread. Returns it
// for the caller to free, or null if there was none.
static struct irq_action_entry *irq_remove_action(unsigned int irq, void *dev_cookie)
{
	if (in_interrupt()) {
		printk("Trying to free IRQ %d from IRQ context!\n", irq);
		WARN_ON(1);
	}
	struct irq_desc *desc = irq_to_desc(irq);
	if (!desc)
		return nullptr;
	struct irq_action_entry *action;
	{
		spin_irqsave_guard guard(&desc->lock);
		struct irq_action_entry **link = &desc->action;
		while (*link && (*link)->dev_cookie != dev_cookie)
			link = &(*link)->next;
		action = *link;
		if (!action) {
			printk("Trying to free already-free IRQ %d\n", irq);
			WARN_ON(1);
			return nullptr;
		}
		*link = action->next;
		if (!desc->action) {
			desc->status |= IRQ_DISABLED;
			if (desc->chip->shutdown)
				desc->chip->shutdown(irq);
			else if (desc->chip->disable)
				desc->chip->disable(irq);
		}
	}
	irq_proc_remove_handler(irq, action);
	// The action is off the list, so later interrupts cannot find it, but a handler that started
	// earlier may still use it. This wait can sleep and takes desc->lock, so it comes after the
	// guard's scope.
	synchronize_irq(irq);
	irq_thread_release(action);
	return action;
}

void free_irq(unsigned int irq, void *dev_cookie)
{
	struct irq_desc *desc = irq_to_desc(irq);
	if (!desc)
		return;
	irq_bus_guard bus(desc, irq);
	// A null result, when no action matched, is fine for kfree.
	kfree(irq_remove_action(irq, dev_cookie));
}
EXPORT_SYMBOL(free_irq);

void remove_irq(unsigned int irq, struct irq_action_entry *action)
{
	irq_remove_action(irq, action->dev_cookie);
}

// Call with desc->lock held. Disables nest: only the step from 0 to 1 touches the chip, so two
// disables need two enables. For a suspend, the flag records that this line was really switched
// off, which irq_depth_enable checks on resume.
void irq_depth_disable(struct irq_desc *desc, unsigned int irq, bool suspend)
{
	if (suspend) {
		if (!desc->action || (desc->action->flags & IRQF_NO_SUSPEND))
			return;
		desc->status |= IRQ_SUSPEND_OFF;
	}
	if (!desc->depth++) {
		desc->status |= IRQ_DISABLED;
		desc->chip->disable(irq);
	}
}

void irq_depth_enable(struct irq_desc *desc, unsigned int irq, bool resume)
{
	if (resume) {
		if (desc->status & IRQ_SUSPEND_OFF) {
			desc->status &= ~IRQ_SUSPEND_OFF;
		} else {
			if (!desc->action || !(desc->action->flags & IRQF_FORCE_RESUME))
				return;
			// The line was not switched off by the suspend, so a level is added for the switch
			// below to take away: depth 0 becomes 1 and ends at 0, enabled.
			desc->depth++;
			desc->status &= ~IRQ_SUSPEND_OFF;
		}
	}
	switch (desc->depth) {
	case 0:
	unbalanced:
		printk(KERN_WARNING "Unbalanced enable for IRQ %d\n", irq);
		WARN_ON(1);
		break;
	case 1:
		// The one remaining level belongs to the suspend, and an ordinary enable may not take it.
		if (desc->status & IRQ_SUSPEND_OFF)
			goto unbalanced;
		desc->status &= ~IRQ_DISABLED;
		desc->status |= IRQ_NOPROBE;
		if (!desc->forced_mask)
			irq_check_resend(desc, irq);
		desc->depth = 0;
		break;
	default:
		desc->depth--;
	}
}

// Does not wait, so a handler on another CPU may still be running on return.
void disable_irq_nosync(unsigned int irq)
{
	struct irq_desc *desc = irq_to_desc(irq);
	if (!desc)
		return;
	irq_bus_guard bus(desc, irq);
	spin_irqsave_guard guard(&desc->lock);
	irq_depth_disable(desc, irq, false);
}
EXPORT_SYMBOL(disable_irq_nosync);

// Must not be called from the line's own handler: synchronize_irq would wait for that handler to
// finish.
void disable_irq(unsigned int irq)
{
	struct irq_desc *desc = irq_to_desc(irq);
	if (!desc)
		return;
	disable_irq_nosync(irq);
	if (desc->action)
		synchronize_irq(irq);
}
EXPORT_SYMBOL(disable_irq);

void enable_irq(unsigned int irq)
{
	struct irq_desc *desc = irq_to_desc(irq);
	if (!desc)
		return;
	irq_bus_guard bus(desc, irq);
	spin_irqsave_guard guard(&desc->lock);
	irq_depth_enable(desc, irq, false);
}
EXPORT_SYMBOL(enable_irq);

// Waits first for the primary handlers by spinning, then for running thread handlers by sleeping,
// so callers must be able to sleep and hold no desc->lock.
void synchronize_irq(unsigned int irq)
{
	struct irq_desc *desc = irq_to_desc(irq);
	if (!desc)
		return;
	bool again;
	do {
		while (__atomic_load_n(&desc->status, __ATOMIC_RELAXED) & IRQ_INPROGRESS)
			barrier();
		// The loop above reads without the lock; this look under it confirms that the handler's
		// side has finished its update.
		spin_irqsave_guard guard(&desc->lock);
		again = desc->status & IRQ_INPROGRESS;
	} while (again);

	if (!atomic_read(&desc->threads_active))
		return;
	waitq_entry self = {{nullptr, nullptr}, get_current()};
	{
		irqsave_scope irqs;
		if (!desc->thread_waitq.waiter_list.next)
			waitq_init(&desc->thread_waitq);
		list_add_tail(&self.link, &desc->thread_waitq.waiter_list);
	}
	for (;;) {
		// Set before the count is read, so a wake-up from the last thread in between is not lost.
		set_current_state(TASK_UNINTERRUPTIBLE);
		if (!atomic_read(&desc->threads_active))
			break;
		schedule();
	}
	set_current_state(TASK_RUNNING);
	irqsave_scope irqs;
	list_del(&self.link);
}
EXPORT_SYMBOL(synchronize_irq);

// Wake requests nest like disables: only the first "on" and the last "off" reach the chip. If the
// chip refuses, the count goes back to 1 or 0 as before, so the call can be repeated.
int set_irq_wake(unsigned int irq, unsigned int on)
{
	struct irq_desc *desc = irq_to_desc(irq);
	if (!desc)
		return -EINVAL;
	spin_irqsave_guard guard(&desc->lock);
	int ret = 0;
	if (on) {
		if (desc->wake_depth++ == 0) {
			ret = desc->chip->set_wake ? desc->chip->set_wake(irq, 1) : -ENXIO;
			if (ret)
				desc->wake_depth = 0;
			else
				desc->status |= IRQ_WAKE_ARMED;
		}
	} else {
		if (desc->wake_depth == 0) {
			printk("Unbalanced IRQ %d wake disable\n", irq);
			WARN_ON(1);
		} else if (--desc->wake_depth == 0) {
			ret = desc->chip->set_wake ? desc->chip->set_wake(irq, 0) : -ENXIO;
			if (ret)
				desc->wake_depth = 1;
			else
				desc->status &= ~IRQ_WAKE_ARMED;
		}
	}
	return ret;
}
EXPORT_SYMBOL(set_irq_wake);

// Takes no lock and compares only the sharing flag, so a later request can still fail, for example
// on a different trigger type.
int irq_can_request(unsigned int irq, unsigned long flags)
{
	struct irq_desc *desc = irq_to_desc(irq);
	if (!desc || (desc->status & IRQ_NOREQUEST))
		return 0;
	if (!desc->action)
		return 1;
	return (desc->action->flags & flags & IRQF_SHARED_LINE) ? 1 : 0;
}

// The task's interrupt-action field does not exist yet, so the dying
// thread's action is found by its task.
void irq_thread_exit_check(void)
{
	if (!__atomic_load_n(&irq_threads_alive, __ATOMIC_RELAXED))
		return;
	struct task_struct *self = get_current();
	for (unsigned int irq = 0; irq < (unsigned int)nr_irqs; irq++) {
		struct irq_desc *desc = irq_to_desc(irq);
		if (!desc)
			continue;
		for (struct irq_action_entry *a = desc->action; a; a = a->next) {
			if (a->thread != self)
				continue;
			printk(KERN_ERR "exiting task \"%s\" (%d) is an active IRQ thread (irq %d)\n", self->comm,
			       self->thread_id, irq);
			// Tells irq_thread_release not to call kthread_stop on a task that is already leaving.
			set_bit(IRQTF_DIED, &a->thread_flags);
			return;
		}
	}
}
}
