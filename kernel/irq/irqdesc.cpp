// The descriptor table, running a line's actions, and what happens on a line
// nobody set up.
#include <orvane/irq.h>
#include <orvane/interrupt.h>
#include <orvane/slab.h>
#include <orvane/string.h>
#include <orvane/printk.h>
#include <orvane/vsprintf.h>
#include <orvane/bug.h>
#include <orvane/bitops.h>
#include <orvane/export.h>
#include <orvane/kthread.h>
#include <orvane/sched.h>
#include <orvane/wait.h>
#include <orvane/timer.h>
#include <orvane/rcupdate.h>
#include <orvane/random.h>
#include "internals.h"

extern "C" {

// Maps line numbers to descriptors, creates missing ones on demand and runs the chain of actions
// for an interrupt. irq_desc_boot_init must run first, as lookups give null until the table
// exists; it enters the static legacy descriptors, and irq_to_desc_alloc adds the others under
// irq_desc_alloc_lock. A line without a handler has irq_flow_bad and irq_chip_none, which report
// an interrupt instead of serving it. The dynamic init and cleanup functions bring a descriptor
// back to that state.
int nr_irqs = NR_IRQS;
struct irq_desc **irq_desc_table;
DEFINE_SPINLOCK(irq_desc_alloc_lock);

#define IRQ_DESC_TEMPLATE                                                                              \
	{                                                                                              \
		.number = 0xffffffffu, .handle_irq = irq_flow_bad, .chip = &irq_chip_none,             \
		.status = IRQ_DISABLED, .depth = 1, .lock = __SPIN_LOCK_UNLOCKED(desc->lock),          \
	}

// An unused line is disabled with depth 1, and the two belong together. The number is a filler
// until the descriptor gets its place in the table.
static const struct irq_desc irq_desc_template = IRQ_DESC_TEMPLATE;

// Static, so these lines need no allocation; their numbers and counters are filled in at boot.
struct irq_desc irq_desc_legacy[NR_IRQS_LEGACY] = {
	IRQ_DESC_TEMPLATE, IRQ_DESC_TEMPLATE, IRQ_DESC_TEMPLATE, IRQ_DESC_TEMPLATE,
	IRQ_DESC_TEMPLATE, IRQ_DESC_TEMPLATE, IRQ_DESC_TEMPLATE, IRQ_DESC_TEMPLATE,
	IRQ_DESC_TEMPLATE, IRQ_DESC_TEMPLATE, IRQ_DESC_TEMPLATE, IRQ_DESC_TEMPLATE,
	IRQ_DESC_TEMPLATE, IRQ_DESC_TEMPLATE, IRQ_DESC_TEMPLATE, IRQ_DESC_TEMPLATE,
};

EXPORT_SYMBOL(nr_irqs);

struct irq_desc *irq_to_desc(unsigned int irq)
{
	// Covers calls before the table exists and numbers out of range. A slot inside the range may
	// still be null, so callers must check the result.
	if (!irq_desc_table || irq >= (unsigned int)nr_irqs)
		return nullptr;
	return irq_desc_table[irq];
}

struct irq_desc *irq_to_desc_alloc(unsigned int irq, int node)
{
	if (irq >= (unsigned int)nr_irqs) {
		printk("irq (%d) >= nr_irqs (%d) in irq_to_desc_alloc\n", irq, nr_irqs);
		WARN_ON(1);
		return nullptr;
	}
	if (!irq_desc_table)
		return nullptr;
	struct irq_desc *desc = irq_desc_table[irq];
	if (desc)
		return desc;

	spin_irqsave_guard guard(&irq_desc_alloc_lock);
	// Looked up again under the lock, because another processor may have created the descriptor
	// since the first look. Without this, two descriptors could exist for one line.
	desc = irq_desc_table[irq];
	if (desc)
		return desc;
	// The counter comes in the descriptor's own block (descriptors are
	// never freed), and the template writes every field: one allocation,
	// nothing cleared twice.
	struct desc_block {
		struct irq_desc desc;
		u32 count;
	};
	auto *block = (struct desc_block *)kmalloc(sizeof(struct desc_block), GFP_ATOMIC);
	if (!block) {
		printk(KERN_DEBUG "  alloc irq_desc for %d on node %d\n", irq, node);
		printk(KERN_ERR "can not alloc irq_desc\n");
		BUG();
	}
	desc = &block->desc;
	*desc = irq_desc_template;
	// The copy above also brought the template's lock, so it is initialised again in its final
	// place.
	spin_lock_init(&desc->lock);
	desc->number = irq;
	block->count = 0;
	desc->kstat_irqs = &block->count;
	// Both lines in one call: the second takes the first's level, as the
	// log gives each line of a message. Put together without the
	// formatter, as the format gives them, for every node but a negative.
	if (node >= 0) {
		// Without the level prefix the longest text is 21 + 10 + 9 + 10 + 28 + 10 + 1 = 89 bytes,
		// with ten digits for each number. Longer wording needs a larger buffer.
		char line[96];
		char *p = line;
		p = put_text(p, KERN_DEBUG "  alloc irq_desc for ");
		p = put_decimal(p, irq);
		p = put_text(p, " on node ");
		p = put_decimal(p, (u32)node);
		p = put_text(p, "\n  alloc kstat_irqs on node ");
		p = put_decimal(p, (u32)node);
		*p++ = '\n';
		printk_text(line, (size_t)(p - line));
	} else {
		printk(KERN_DEBUG "  alloc irq_desc for %d on node %d\n  alloc kstat_irqs on node %d\n", irq, node,
		       node);
	}
	// Entered only after the descriptor is filled in, since irq_to_desc reads the table without
	// this lock.
	irq_desc_table[irq] = desc;
	return desc;
}

unsigned int kstat_irqs_cpu(unsigned int irq, int cpu)
{
	struct irq_desc *desc = irq_to_desc(irq);
	// There is one counter for each line, so the cpu argument has no effect. An unknown line
	// counts as 0.
	return desc && desc->kstat_irqs ? desc->kstat_irqs[0] : 0;
}

static irqreturn_t irq_call_action(unsigned int irq, struct irq_action_entry *action)
{
	struct irq_desc *desc = irq_to_desc(irq);
	if (!desc || !(desc->status & IRQ_ONE_SHOT))
		return action->handler(irq, action->dev_cookie);
	// One-shot: the primary part runs in the thread, the line stays masked.
	spin_irqsave_guard guard(&desc->lock);
	// Collects the thread bits of the one-shot actions under the lock, as they share the field in
	// the descriptor.
	desc->forced_mask |= action->thread_mask;
	return IRQ_WAKE_THREAD;
}

static void irq_wake_action_thread(struct irq_action_entry *action)
{
	if (test_bit(IRQTF_DIED, &action->thread_flags))
		return;
	// Set before the wake-up, so that a thread which runs at once already finds it.
	set_bit(IRQTF_RUNTHREAD, &action->thread_flags);
	wake_up_process(action->thread);
}

irqreturn_t irq_run_actions(unsigned int irq, struct irq_action_entry *action)
{
	irqreturn_t result = IRQ_NONE;
	u32 flags = 0;

	// Only the first action's flag decides whether the whole chain runs with interrupts enabled.
	if (action && !(action->flags & IRQF_DISABLED))
		local_irq_enable();
	for (; action; action = action->next) {
		irqreturn_t ret = irq_call_action(irq, action);
		if (ret == IRQ_WAKE_THREAD) {
			if (!action->thread_handler) {
				// The bit limits the warning to once for each action. The interrupt still counts
				// as handled, but the action's flags are not collected.
				if (!test_and_set_bit(IRQTF_WARNED, &action->thread_flags))
					printk(KERN_WARNING "IRQ %d device %s returned IRQ_WAKE_THREAD but no thread "
							    "function available.",
					       irq, action->name);
				result |= IRQ_HANDLED;
				continue;
			}
			irq_wake_action_thread(action);
			ret = IRQ_HANDLED;
		}
		if (ret == IRQ_HANDLED) {
			// Flags are gathered only from actions that handled the interrupt, so on a shared line
			// an idle device's IRQF_ENTROPY adds no event.
			flags |= action->flags;
			result |= IRQ_HANDLED;
		} else {
			result |= ret;
		}
	}
	if (flags & IRQF_ENTROPY)
		irq_entropy_event(irq);
	// The flow handlers take the descriptor lock again after this call and expect interrupts to be
	// off, however the actions ran.
	local_irq_disable();
	return result;
}

// Indexed by bit position counted from IRQ_INPROGRESS, so the order must follow the status bits:
// entry 2 is printed for IRQ_INPROGRESS << 2.
static const char *const irq_status_names[] = {
	"IRQ_INPROGRESS", "IRQ_DISABLED", "IRQ_PENDING", "IRQ_REPLAY",  "IRQ_AUTODETECT",
	"IRQ_WAITING",    "IRQ_LEVEL",    "IRQ_MASKED",  "IRQ_PER_CPU", "IRQ_NOPROBE",
	"IRQ_NOREQUEST",  "IRQ_NOAUTOEN",
};

static void irq_print_desc(unsigned int irq, struct irq_desc *desc)
{
	printk("irq %d, desc: %p, depth: %d, count: %d, unhandled: %d\n", irq, desc, desc->depth, desc->count,
	       desc->unhandled);
	printk("->handle_irq():  %p, ", (void *)desc->handle_irq);
	printk("%pS\n", (void *)desc->handle_irq);
	printk("->chip(): %p, ", desc->chip);
	printk("%pS\n", desc->chip);
	printk("->action(): %p\n", desc->action);
	if (desc->action) {
		printk("->action->handler(): %p, ", (void *)desc->action->handler);
		printk("%pS\n", (void *)desc->action->handler);
	}
	for (unsigned i = 0; i < ARRAY_SIZE(irq_status_names); i++)
		if (desc->status & (IRQ_INPROGRESS << i))
			printk("%14s set\n", irq_status_names[i]);
}

void irq_flow_bad(unsigned int irq, struct irq_desc *desc)
{
	irq_print_desc(irq, desc);
	if (desc->kstat_irqs)
		desc->kstat_irqs[0]++;
	printk(KERN_CRIT "unexpected IRQ trap at vector %02x\n", irq);
}

void irq_ack_bad(unsigned int irq)
{
	struct irq_desc *desc = irq_to_desc(irq);
	if (desc)
		irq_print_desc(irq, desc);
	printk(KERN_CRIT "unexpected IRQ trap at vector %02x\n", irq);
}

static void irq_dynamic_reset(unsigned int irq, bool keep_chip_data)
{
	struct irq_desc *desc = irq_to_desc(irq);
	if (!desc) {
		printk(KERN_ERR "Trying to initialize invalid IRQ%d\n", irq);
		WARN_ON(1);
		return;
	}
	spin_irqsave_guard guard(&desc->lock);
	desc->status = IRQ_DISABLED;
	desc->chip = &irq_chip_none;
	desc->handle_irq = irq_flow_bad;
	desc->depth = 1;
	desc->msi = nullptr;
	desc->handler_data = nullptr;
	// The keep variant preserves chip_data for callers that attached it before this reset.
	if (!keep_chip_data)
		desc->chip_data = nullptr;
	desc->action = nullptr;
	desc->count = 0;
	desc->unhandled = 0;
	desc->last_unhandled = 0;
	desc->wake_depth = 0;
	desc->forced_mask = 0;
	if (desc->kstat_irqs)
		desc->kstat_irqs[0] = 0;
}

void irq_dynamic_init(unsigned int irq) { irq_dynamic_reset(irq, false); }
void irq_dynamic_init_keep(unsigned int irq) { irq_dynamic_reset(irq, true); }

static void irq_dynamic_release(unsigned int irq, bool keep_chip_data)
{
	struct irq_desc *desc = irq_to_desc(irq);
	if (!desc) {
		printk(KERN_ERR "Trying to cleanup invalid IRQ%d\n", irq);
		WARN_ON(1);
		return;
	}
	spin_irqsave_guard guard(&desc->lock);
	// With actions still attached the release is refused, and the descriptor keeps all its fields.
	if (desc->action) {
		printk(KERN_ERR "Destroying IRQ%d without calling free_irq\n", irq);
		WARN_ON(1);
		return;
	}
	desc->msi = nullptr;
	desc->handler_data = nullptr;
	if (!keep_chip_data)
		desc->chip_data = nullptr;
	desc->name = nullptr;
	desc->handle_irq = irq_flow_bad;
	desc->chip = &irq_chip_none;
	if (desc->kstat_irqs)
		desc->kstat_irqs[0] = 0;
}

void irq_dynamic_cleanup(unsigned int irq) { irq_dynamic_release(irq, false); }
void irq_dynamic_cleanup_keep(unsigned int irq) { irq_dynamic_release(irq, true); }

// Nothing for the architecture or the platform to add to the table yet.
static int arch_early_irq_init(void) { return 0; }

int irq_desc_boot_init(void)
{
	arch_early_irq_init();
	printk(KERN_INFO "NR_IRQS:%d nr_irqs:%d\n", NR_IRQS, nr_irqs);
	// Keeps the size from overflowing with 4-byte pointers: 0x3fffffff entries take 0xfffffffc
	// bytes, while 0x40000000 would wrap to 0. A negative nr_irqs also fails as a large unsigned
	// value. The table then stays null and lookups find nothing.
	if ((unsigned int)nr_irqs <= 0x3fffffffu)
		irq_desc_table = (struct irq_desc **)kzalloc((size_t)nr_irqs * sizeof(*irq_desc_table), GFP_ATOMIC);
	u32 *counters = (u32 *)kzalloc(NR_IRQS_LEGACY * sizeof(u32), GFP_ATOMIC);
	if (!counters) {
		printk(KERN_ERR "can not alloc kstat_irqs\n");
		BUG();
	}
	// Stops at the smaller of the legacy count and nr_irqs, so a small table is not overrun, and
	// does nothing without a table.
	for (unsigned i = 0; i < NR_IRQS_LEGACY && irq_desc_table && i < (unsigned)nr_irqs; i++) {
		irq_desc_legacy[i].number = i;
		irq_desc_legacy[i].kstat_irqs = &counters[i];
		irq_desc_table[i] = &irq_desc_legacy[i];
	}
	return 0;
}

void irq_lock_class_init_stub(void) {}
}
