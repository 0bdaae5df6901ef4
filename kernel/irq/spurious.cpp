// The spurious-interrupt detector: a line whose handlers keep answering
// "not handled" is stuck; past the threshold it is switched off and polled.
#include <orvane/irq.h>
#include <orvane/irqdesc.h>
#include <orvane/interrupt.h>
#include <orvane/irqflags.h>
#include <orvane/spinlock.h>
#include <orvane/jiffies.h>
#include <orvane/timer.h>
#include <orvane/printk.h>
#include <orvane/kernel.h>
#include <orvane/kallsyms.h>
#include <orvane/init.h>
#include <orvane/moduleparam.h>
#include <orvane/export.h>

// Counts the events of each line that no handler claims and takes a stuck line out of service.
// irq_note_result gets the outcome of an event; with irqfixup set it also offers the event to
// other lines through misrouted_irq. When a window closes with too many unclaimed events, it
// disables the line and starts a timer. From then on irq_poll_spurious calls the shared handlers
// of switched-off lines through irq_try_one, until irq_setup_action adds another sharer and clears
// the mark.
#define SPURIOUS_WINDOW 100000u    // events per check
#define SPURIOUS_THRESHOLD 99900u  // unclaimed events in a window that mark a line stuck
#define UNHANDLED_SPACING 100u     // jiffies after which the unclaimed count restarts
#define POLL_INTERVAL 100u         // jiffies between polls of switched-off lines

extern "C" {

int noirqdebug;
int irqfixup;
// How many more bogus return values get a full report; it keeps a broken handler from flooding the
// log.
int bad_irq_reports = 100;
struct timer spurious_poll_timer;

// Calls the line's shared handlers as if it had fired, and returns 1 if one of them claimed the
// event.
int irq_try_one(unsigned int irq, struct irq_desc *desc)
{
	int ok = 0;

	spin_lock(&desc->lock);
	if (desc->status & IRQ_INPROGRESS) {
		// Already running elsewhere: ask it to run once more.
		if (desc->action && (desc->action->flags & IRQF_SHARED_LINE))
			desc->status |= IRQ_PENDING;
		spin_unlock(&desc->lock);
		return 0;
	}
	// Set before the lock is dropped, so another CPU does not enter the same handlers and
	// synchronize_irq waits for this run.
	desc->status |= IRQ_INPROGRESS;
	struct irq_action_entry *action = desc->action;
	spin_unlock(&desc->lock);

	for (; action; action = action->next)
		if ((action->flags & IRQF_SHARED_LINE) && action->handler((int)irq, action->dev_cookie) == IRQ_HANDLED)
			ok = 1;

	u32 flags;
	local_irq_save(flags);
	spin_lock(&desc->lock);
	// Someone found the line busy while the lock was free and left IRQ_PENDING; the actions run
	// once more for that.
	if ((desc->status & IRQ_PENDING) && desc->action) {
		spin_unlock(&desc->lock);
		irq_run_actions(irq, desc->action);
		spin_lock(&desc->lock);
		desc->status &= ~(IRQ_PENDING | IRQ_INPROGRESS);
		if (desc->chip->end)
			desc->chip->end(irq);
	} else {
		desc->status &= ~IRQ_INPROGRESS;
	}
	spin_unlock(&desc->lock);
	local_irq_restore(flags);
	return ok;
}

// Goes on after a handler has claimed the event, so every other line from 1 up is asked.
static int misrouted_irq(unsigned int irq)
{
	int ok = 0;
	for (unsigned int i = 1; i < (unsigned int)nr_irqs; i++) {
		struct irq_desc *desc = irq_to_desc(i);
		if (!desc || i == irq)
			continue;
		if (irq_try_one(i, desc))
			ok = 1;
	}
	return ok;
}

void irq_poll_spurious(unsigned long)
{
	for (unsigned int i = 1; i < (unsigned int)nr_irqs; i++) {
		struct irq_desc *desc = irq_to_desc(i);
		if (!desc || !(desc->status & IRQ_SPURIOUS_OFF))
			continue;
		u32 flags;
		// irq_try_one takes desc->lock with a plain spin_lock; an interrupt on this CPU that wants
		// the same lock would deadlock.
		local_irq_save(flags);
		irq_try_one(i, desc);
		local_irq_restore(flags);
	}
	mod_timer(&spurious_poll_timer, jiffies + POLL_INTERVAL);
}

static void report_bad_irq(unsigned int irq, struct irq_desc *desc, irqreturn_t result)
{
	if (result != IRQ_NONE && result != IRQ_HANDLED)
		printk(KERN_ERR "irq event %d: bogus return value %x\n", irq, result);
	else
		printk(KERN_ERR "irq %d: nobody cared (try booting with the \"irqpoll\" option)\n", irq);
	dump_stack();
	printk(KERN_ERR "handlers:\n");
	for (struct irq_action_entry *action = desc->action; action; action = action->next) {
		printk(KERN_ERR "[<%p>]", (void *)action->handler);
		char sym[128];
		sprint_symbol(sym, (unsigned long)action->handler);
		printk(" (%s)", sym);
		printk("\n");
	}
}

void irq_note_result(unsigned int irq, struct irq_desc *desc, irqreturn_t result)
{
	if (result != IRQ_HANDLED) {
		// Unclaimed events far apart do not add up: with the last one at jiffy 1000, one at 1100
		// still adds to the count, one at 1101 restarts it at 1.
		if (time_after(jiffies, desc->last_unhandled + UNHANDLED_SPACING))
			desc->unhandled = 1;
		else
			desc->unhandled++;
		desc->last_unhandled = jiffies;
		if (result != IRQ_NONE && bad_irq_reports > 0) {
			bad_irq_reports--;
			report_bad_irq(irq, desc, result);
		}
	}

	if (irqfixup) {
		bool try_all = result == IRQ_NONE ||
			       (irqfixup == 2 && (irq == 0 || (desc->action && (desc->action->flags & IRQF_POLL_FIXUP))));
		if (try_all) {
			int ok = misrouted_irq(irq);
			// Another line took the event, so it is not held against this one. The count was
			// raised just above and cannot drop below 0.
			if (result == IRQ_NONE && ok)
				desc->unhandled--;
		}
	}

	desc->count++;
	if (desc->count < SPURIOUS_WINDOW)
		return;
	desc->count = 0;
	// Of 100000 events, 99901 or more must be unclaimed; at exactly 99900 the line stays on.
	if (desc->unhandled > SPURIOUS_THRESHOLD) {
		report_bad_irq(irq, desc, result);
		printk(KERN_EMERG "Disabling IRQ #%d\n", irq);
		desc->status |= IRQ_DISABLED | IRQ_SPURIOUS_OFF;
		// An extra level, so a driver's own balanced disable_irq and enable_irq pair does not
		// switch the line back on.
		desc->depth++;
		desc->chip->disable(irq);
		// Set up on first use only, since the timer may already be queued for another line.
		if (!spurious_poll_timer.function)
			setup_timer(&spurious_poll_timer, irq_poll_spurious, 0);
		mod_timer(&spurious_poll_timer, jiffies + POLL_INTERVAL);
	}
	desc->unhandled = 0;
}

static int __init noirqdebug_setup(char *)
{
	noirqdebug = 1;
	printk(KERN_INFO "IRQ lockup detection disabled\n");
	return 1;
}
__setup("noirqdebug", noirqdebug_setup);

static int __init irqfixup_setup(char *)
{
	irqfixup = 1;
	printk(KERN_WARNING "Misrouted IRQ fixup support enabled.\n");
	printk(KERN_WARNING "This may impact system performance.\n");
	return 1;
}
__setup("irqfixup", irqfixup_setup);

static int __init irqpoll_setup(char *)
{
	irqfixup = 2;
	printk(KERN_WARNING "Misrouted IRQ fixup and polling support enabled\n");
	printk(KERN_WARNING "This may significantly impact system performance\n");
	return 1;
}
__setup("irqpoll", irqpoll_setup);

module_param_named(noirqdebug, "spurious.noirqdebug", noirqdebug, int, 0644);
module_param_named(irqfixup, "spurious.irqfixup", irqfixup, int, 0644);

// The bit does not stay clear for good: irq_depth_enable sets IRQ_NOPROBE when it enables the
// line.
void __init irq_mark_probeable(unsigned int irq)
{
	struct irq_desc *desc = irq_to_desc(irq);
	if (!desc) {
		printk(KERN_ERR "Trying to mark IRQ%d probeable\n", irq);
		return;
	}
	spin_irqsave_guard guard(&desc->lock);
	desc->status &= ~IRQ_NOPROBE;
}

void __init irq_mark_noprobe(unsigned int irq)
{
	struct irq_desc *desc = irq_to_desc(irq);
	if (!desc) {
		printk(KERN_ERR "Trying to mark IRQ%d non-probeable\n", irq);
		return;
	}
	spin_irqsave_guard guard(&desc->lock);
	desc->status |= IRQ_NOPROBE;
}

}
