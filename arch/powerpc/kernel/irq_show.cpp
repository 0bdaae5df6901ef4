// /proc/interrupts: the header, one line per interrupt with a handler
// (count, chip, trigger and the actions' names) and the spurious count.
#include <asm/irq.h>
#include <orvane/irq.h>
#include <orvane/irqdesc.h>
#include <orvane/seq_file.h>
#include <orvane/spinlock.h>

// Prints one position of the listing per call, taken from v: zero puts the header before its own
// interrupt, nr_irqs gives the spurious count and anything higher prints nothing. An interrupt
// without a descriptor or a handler leaves no line.
extern "C" int interrupts_show(struct seq_file *p, void *v)
{
	int i = (int)*(loff_t *)v;
	if (i == 0)
		seq_printf(p, "           CPU%d       \n", 0);
	if (i == nr_irqs) {
		seq_printf(p, "BAD: %10u\n", spurious_irq_count);
		return 0;
	}
	if (i > nr_irqs)
		return 0;
	struct irq_desc *desc = irq_to_desc(i);
	if (!desc)
		return 0;
	unsigned long flags;
	// Held for the whole line, so the action list stays put while its names are read.
	spin_lock_irqsave(&desc->lock, flags);
	struct irq_action_entry *action = desc->action;
	if (action && action->handler) {
		seq_printf(p, "%3d: %10u ", i, kstat_irqs_cpu(i, 0));
		if (desc->chip)
			seq_printf(p, " %s ", desc->chip->name ? desc->chip->name : "");
		else
			seq_puts(p, "  None      ");
		seq_puts(p, (desc->status & IRQ_LEVEL) ? "Level " : "Edge  ");
		seq_printf(p, "    %s", action->name ? action->name : "");
		for (action = action->next; action; action = action->next)
			seq_printf(p, ", %s", action->name ? action->name : "");
		seq_putc(p, '\n');
	}
	spin_unlock_irqrestore(&desc->lock, flags);
	return 0;
}
