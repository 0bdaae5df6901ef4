// Controller tables, attaching chips, types and data to lines, and the flow
// handlers that talk to the controller around a line's actions.
#include <orvane/irq.h>
#include <orvane/interrupt.h>
#include <orvane/printk.h>
#include <orvane/bug.h>
#include <orvane/errno.h>
#include <orvane/kthread.h>
#include <orvane/sched.h>
#include <orvane/wait.h>
#include <orvane/timer.h>
#include <orvane/rcupdate.h>
#include <orvane/random.h>
#include <orvane/pci.h> // the interrupt field of an MSI entry
#include "internals.h"

extern "C" {

// A line is set up here by giving its descriptor a chip, a trigger type, data and a flow handler.
// set_irq_chip fills a chip's empty enable, disable, startup, shutdown and end callbacks, so these
// can be called without a test. When the line fires, its flow handler acknowledges or masks it at
// the controller and runs the actions. Apart from the per-CPU flow, the handlers change
// desc->status under desc->lock and drop the lock while actions run; the in-progress, pending and
// masked bits carry what happened meanwhile.
static int chip_noop_startup(unsigned int irq) { return 0; }
static void chip_noop(unsigned int irq) {}

// Stands for "no chip": set_irq_chip installs it for a null chip, and __set_irq_handler recognises
// it by address. Its ack reports an unexpected interrupt, where that of irq_chip_dummy does
// nothing.
struct irq_chip irq_chip_none = {
	.name = "none",
	.startup = chip_noop_startup,
	.shutdown = chip_noop,
	.enable = chip_noop,
	.disable = chip_noop,
	.ack = irq_ack_bad,
	.end = chip_noop,
};

struct irq_chip irq_chip_dummy = {
	.name = "dummy",
	.startup = chip_noop_startup,
	.shutdown = chip_noop,
	.enable = chip_noop,
	.disable = chip_noop,
	.ack = chip_noop,
	.mask = chip_noop,
	.unmask = chip_noop,
	.end = chip_noop,
};

static void irq_chip_default_enable(unsigned int irq)
{
	struct irq_desc *desc = irq_to_desc(irq);
	if (desc->chip->unmask)
		desc->chip->unmask(irq);
	desc->status &= ~IRQ_MASKED;
}

// Leaves the line unmasked at the controller. If an interrupt still arrives while IRQ_DISABLED is
// set, the edge, level and fast-EOI flows mask the line then.
static void irq_chip_default_disable(unsigned int irq) {}

static int irq_chip_default_startup(unsigned int irq)
{
	struct irq_desc *desc = irq_to_desc(irq);
	desc->status &= ~IRQ_MASKED;
	desc->chip->enable(irq);
	return 0;
}

static void irq_chip_default_shutdown(unsigned int irq)
{
	struct irq_desc *desc = irq_to_desc(irq);
	if (desc->chip->mask)
		desc->chip->mask(irq);
	desc->status |= IRQ_MASKED;
}

void irq_chip_set_defaults(struct irq_chip *chip)
{
	if (!chip->enable)
		chip->enable = irq_chip_default_enable;
	if (!chip->disable)
		chip->disable = irq_chip_default_disable;
	if (!chip->startup)
		chip->startup = irq_chip_default_startup;
	// A chip's own disable doubles as its shutdown. The empty default would leave the line live,
	// so in that case the masking shutdown is used. This test relies on disable having been filled
	// in above.
	if (!chip->shutdown)
		chip->shutdown = chip->disable != irq_chip_default_disable ? chip->disable : irq_chip_default_shutdown;
	if (!chip->name)
		chip->name = chip->type_name;
	if (!chip->end)
		chip->end = chip_noop;
}

int set_irq_chip(unsigned int irq, struct irq_chip *chip)
{
	struct irq_desc *desc = irq_to_desc(irq);
	if (!desc) {
		printk(KERN_ERR "Trying to install chip for IRQ%d\n", irq);
		WARN_ON(1);
		return -EINVAL;
	}
	if (!chip)
		chip = &irq_chip_none;
	spin_irqsave_guard guard(&desc->lock);
	// The defaults are written into the chip itself and so serve every line that shares it; a
	// repeated call finds the fields set and changes nothing. This happens before the descriptor
	// points to the chip.
	irq_chip_set_defaults(chip);
	desc->chip = chip;
	return 0;
}

int irq_set_trigger(struct irq_desc *desc, unsigned int irq, unsigned long type)
{
	struct irq_chip *chip = desc->chip;
	if (!chip || !chip->set_type)
		return 0;
	type &= IRQ_TYPE_SENSE_MASK;
	int ret = chip->set_type(irq, (unsigned int)type);
	if (ret) {
		printk(KERN_ERR "setting trigger mode %d for irq %u failed (%pF)\n", (int)type, irq,
		       (void *)chip->set_type);
		return ret;
	}
	// The status changes only after the controller has accepted the type, so a failure keeps the
	// old trigger. IRQ_LEVEL repeats the type as one bit, which irq_check_resend tests.
	desc->status &= ~(IRQ_TYPE_SENSE_MASK | IRQ_LEVEL);
	desc->status |= (u32)type;
	if (type & IRQ_TYPE_LEVEL_MASK)
		desc->status |= IRQ_LEVEL;
	// The set_type callback may have put another chip on the line, and that one needs its defaults
	// too.
	if (chip != desc->chip)
		irq_chip_set_defaults(desc->chip);
	return 0;
}

int set_irq_type(unsigned int irq, unsigned int type)
{
	struct irq_desc *desc = irq_to_desc(irq);
	if (!desc) {
		printk(KERN_ERR "Trying to set irq type for IRQ%d\n", irq);
		return -ENODEV;
	}
	type &= IRQ_TYPE_SENSE_MASK;
	// No type given means keep the present trigger, and counts as success.
	if (type == IRQ_TYPE_NONE)
		return 0;
	spin_irqsave_guard guard(&desc->lock);
	return irq_set_trigger(desc, irq, type);
}

int set_irq_data(unsigned int irq, void *data)
{
	struct irq_desc *desc = irq_to_desc(irq);
	if (!desc) {
		printk(KERN_ERR "Trying to install controller data for IRQ%d\n", irq);
		return -EINVAL;
	}
	spin_irqsave_guard guard(&desc->lock);
	desc->handler_data = data;
	return 0;
}

int set_irq_chip_data(unsigned int irq, void *data)
{
	struct irq_desc *desc = irq_to_desc(irq);
	if (!desc) {
		printk(KERN_ERR "Trying to install chip data for IRQ%d\n", irq);
		return -EINVAL;
	}
	if (!desc->chip) {
		printk(KERN_ERR "BUG: bad set_irq_chip_data(IRQ#%d)\n", irq);
		return -EINVAL;
	}
	spin_irqsave_guard guard(&desc->lock);
	desc->chip_data = data;
	return 0;
}

int irq_attach_msi(unsigned int irq, struct msi_entry *msi)
{
	struct irq_desc *desc = irq_to_desc(irq);
	if (!desc) {
		printk(KERN_ERR "Trying to install msi data for IRQ%d\n", irq);
		return -EINVAL;
	}
	spin_irqsave_guard guard(&desc->lock);
	desc->msi = msi;
	// A null entry detaches the old one without touching its irq field.
	if (msi)
		msi->irq = irq;
	return 0;
}

void set_irq_nested_thread(unsigned int irq, int on)
{
	struct irq_desc *desc = irq_to_desc(irq);
	if (!desc)
		return;
	spin_irqsave_guard guard(&desc->lock);
	if (on)
		desc->status |= IRQ_NESTED;
	else
		desc->status &= ~IRQ_NESTED;
}

void irq_mask_ack(struct irq_desc *desc, unsigned int irq)
{
	struct irq_chip *chip = desc->chip;
	if (chip->mask_ack) {
		chip->mask_ack(irq);
	} else {
		// Masking comes first, so the line cannot fire again between the acknowledgement and the
		// mask.
		if (chip->mask)
			chip->mask(irq);
		if (chip->ack)
			chip->ack(irq);
	}
}

void __set_irq_handler(unsigned int irq, irq_flow_handler_t handler, int is_chained, const char *name)
{
	struct irq_desc *desc = irq_to_desc(irq);
	if (!desc) {
		printk(KERN_ERR "Trying to install type control for IRQ%d\n", irq);
		return;
	}
	if (!handler) {
		// A null handler means uninstall. irq_flow_bad then serves as the marker below: the line
		// is masked, disabled and given depth 1.
		handler = irq_flow_bad;
	} else if (desc->chip == &irq_chip_none) {
		printk(KERN_WARNING "Trying to install %sinterrupt handler for IRQ%d\n", is_chained ? "chained " : "",
		       irq);
		desc->chip = &irq_chip_dummy;
	}

	// Read after the possible switch to irq_chip_dummy, and kept so that the lock and unlock
	// callbacks come from the same chip. Both run outside desc->lock.
	struct irq_chip *chip = desc->chip;
	if (chip->bus_lock)
		chip->bus_lock(irq);
	{
		spin_irqsave_guard guard(&desc->lock);
		if (handler == irq_flow_bad) {
			if (desc->chip != &irq_chip_none)
				irq_mask_ack(desc, irq);
			desc->status |= IRQ_DISABLED;
			desc->depth = 1;
		}
		desc->handle_irq = handler;
		desc->name = name;
		// A chained handler has no requested action that would start the line later, so it is
		// started here. Requests and probing are barred, and depth 0 matches the cleared
		// IRQ_DISABLED.
		if (handler != irq_flow_bad && is_chained) {
			desc->status &= ~IRQ_DISABLED;
			desc->status |= IRQ_NOREQUEST | IRQ_NOPROBE;
			desc->depth = 0;
			desc->chip->startup(irq);
		}
	}
	if (chip->bus_sync_unlock)
		chip->bus_sync_unlock(irq);
}

void irq_install_chip_and_flow(unsigned int irq, struct irq_chip *chip, irq_flow_handler_t handler)
{
	set_irq_chip(irq, chip);
	__set_irq_handler(irq, handler, 0, nullptr);
}

void irq_install_chip_flow_named(unsigned int irq, struct irq_chip *chip, irq_flow_handler_t handler,
				 const char *name)
{
	set_irq_chip(irq, chip);
	__set_irq_handler(irq, handler, 0, name);
}

// Runs the actions with the descriptor lock dropped.
static void irq_flow_run(unsigned int irq, struct irq_desc *desc) REQUIRES(desc->lock)
{
	// The head of the chain is read while the lock is held. Once it is dropped, the same line can
	// enter its flow handler on another processor, which is why callers set IRQ_INPROGRESS first.
	struct irq_action_entry *action = desc->action;
	spin_unlock(&desc->lock);
	irqreturn_t ret = irq_run_actions(irq, action);
	if (!noirqdebug)
		irq_note_result(irq, desc, ret);
	spin_lock(&desc->lock);
}

void irq_flow_edge(unsigned int irq, struct irq_desc *desc)
{
	spin_guard guard(&desc->lock);
	desc->status &= ~(IRQ_REPLAY | IRQ_WAITING | IRQ_ONE_SHOT);
	// The edge cannot be handled now and would not repeat by itself, so it is remembered as
	// pending and the line is masked.
	if ((desc->status & (IRQ_INPROGRESS | IRQ_DISABLED)) || !desc->action) {
		desc->status |= IRQ_PENDING | IRQ_MASKED;
		irq_mask_ack(desc, irq);
		return;
	}
	irq_count_event(desc);
	if (desc->chip->ack)
		desc->chip->ack(irq);
	desc->status |= IRQ_INPROGRESS;
	// Suppose a second edge arrives during the actions: its handler sees IRQ_INPROGRESS, sets
	// pending and masked, and returns. This loop then unmasks the line and runs the actions once
	// more.
	do {
		if (!desc->action) {
			if (desc->chip->mask)
				desc->chip->mask(irq);
			return;
		}
		// Another edge came in while the actions ran and masked the line.
		if ((desc->status & (IRQ_PENDING | IRQ_MASKED | IRQ_DISABLED)) == (IRQ_PENDING | IRQ_MASKED)) {
			if (desc->chip->unmask)
				desc->chip->unmask(irq);
			desc->status &= ~IRQ_MASKED;
		}
		// Cleared before the run, so that an edge arriving during it sets the bit anew and is not
		// lost.
		desc->status &= ~IRQ_PENDING;
		irq_flow_run(irq, desc);
	} while ((desc->status & (IRQ_PENDING | IRQ_DISABLED)) == IRQ_PENDING);
	desc->status &= ~IRQ_INPROGRESS;
}

// The common start of the level, fast-EOI and simple flows: count the event
// and say whether the actions may run.
static bool irq_flow_accept(struct irq_desc *desc)
{
	desc->status &= ~(IRQ_REPLAY | IRQ_WAITING);
	irq_count_event(desc);
	return desc->action && !(desc->status & IRQ_DISABLED);
}

static void irq_flow_run_busy(unsigned int irq, struct irq_desc *desc) REQUIRES(desc->lock)
{
	desc->status |= IRQ_INPROGRESS;
	irq_flow_run(irq, desc);
	desc->status &= ~IRQ_INPROGRESS;
}

void handle_level_irq(unsigned int irq, struct irq_desc *desc)
{
	spin_guard guard(&desc->lock);
	// A level line stays asserted until its device is served, so it is masked before anything
	// else, or it would fire again as soon as interrupts are enabled.
	irq_mask_ack(desc, irq);
	if ((desc->status & IRQ_INPROGRESS) || !irq_flow_accept(desc))
		return;
	irq_flow_run_busy(irq, desc);
	// A one-shot line stays masked after the actions, and IRQ_MASKED records that. A line disabled
	// during the run also stays masked.
	if (desc->status & IRQ_ONE_SHOT)
		desc->status |= IRQ_MASKED;
	else if (!(desc->status & IRQ_DISABLED) && desc->chip->unmask)
		desc->chip->unmask(irq);
}

void irq_flow_fasteoi(unsigned int irq, struct irq_desc *desc)
{
	spin_guard guard(&desc->lock);
	if (!(desc->status & IRQ_INPROGRESS)) {
		if (!irq_flow_accept(desc)) {
			desc->status |= IRQ_PENDING;
			if (desc->chip->mask)
				desc->chip->mask(irq);
		} else {
			// Marked masked so the thread unmasks the line after its run;
			// otherwise it would stay masked until the thread exits.
			if ((desc->status & IRQ_ONE_SHOT) && desc->chip->mask) {
				desc->chip->mask(irq);
				desc->status |= IRQ_MASKED;
			}
			desc->status &= ~IRQ_PENDING;
			irq_flow_run_busy(irq, desc);
		}
	}
	// Sent on every path, also when the line was busy or disabled. The callback is not tested, so
	// a chip used with this flow must supply eoi.
	desc->chip->eoi(irq);
}

void handle_simple_irq(unsigned int irq, struct irq_desc *desc)
{
	spin_guard guard(&desc->lock);
	if ((desc->status & IRQ_INPROGRESS) || !irq_flow_accept(desc))
		return;
	irq_flow_run_busy(irq, desc);
}

void irq_flow_percpu(unsigned int irq, struct irq_desc *desc)
{
	// Takes no lock and leaves desc->status alone, unlike the other flows.
	irq_count_event(desc);
	if (desc->chip->ack)
		desc->chip->ack(irq);
	irqreturn_t ret = irq_run_actions(irq, desc->action);
	if (!noirqdebug)
		irq_note_result(irq, desc, ret);
	if (desc->chip->eoi)
		desc->chip->eoi(irq);
}

void handle_nested_irq(unsigned int irq)
{
	struct irq_desc *desc = irq_to_desc(irq);
	if (!desc)
		return;
	spin_lock_irq(&desc->lock);
	irq_count_event(desc);
	struct irq_action_entry *action = desc->action;
	if (!action || (desc->status & IRQ_DISABLED)) {
		spin_unlock_irq(&desc->lock);
		return;
	}
	desc->status |= IRQ_INPROGRESS;
	spin_unlock_irq(&desc->lock);
	// The thread handler is called directly in the caller's context, with the lock released and
	// interrupts on. Only the first action runs, and it must have a thread_handler.
	irqreturn_t ret = action->thread_handler(action->irq, action->dev_cookie);
	if (!noirqdebug)
		irq_note_result(irq, desc, ret);
	spin_lock_irq(&desc->lock);
	desc->status &= ~IRQ_INPROGRESS;
	spin_unlock_irq(&desc->lock);
}

void irq_check_resend(struct irq_desc *desc, unsigned int irq)
{
	// Sampled before the line is enabled, since an interrupt may change the status right after.
	// Pending alone is replayed; pending with IRQ_LEVEL is not, because an asserted level line
	// raises itself again.
	u32 status = desc->status;
	desc->chip->enable(irq);
	if ((status & (IRQ_PENDING | IRQ_REPLAY | IRQ_LEVEL)) == IRQ_PENDING) {
		desc->status = (desc->status & ~IRQ_PENDING) | IRQ_REPLAY;
		if (desc->chip->retrigger)
			desc->chip->retrigger(irq);
	}
}
}
