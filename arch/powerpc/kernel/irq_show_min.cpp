// /proc/interrupts until the architecture's listing lands: the count and
// the handlers of every interrupt that has one, and the spurious count.
#include <asm/irq.h>
#include <orvane/irq.h>
#include <orvane/irqdesc.h>
#include <orvane/seq_file.h>
#include <orvane/spinlock.h>

extern "C" int interrupts_show(struct seq_file *p, void *v)
{
	int i = (int)*(loff_t *)v;
	if (i == 0)
		seq_printf(p, "           CPU0\n");
	if (i < nr_irqs) {
		struct irq_desc *desc = irq_to_desc(i);
		if (!desc)
			return 0;
		unsigned long flags;
		spin_lock_irqsave(&desc->lock, flags);
		if (desc->action) {
			seq_printf(p, "%3d: %10u   %s", i, kstat_irqs_cpu(i, 0), desc->action->name ? desc->action->name : "");
			for (struct irq_action_entry *a = desc->action->next; a; a = a->next)
				seq_printf(p, ", %s", a->name ? a->name : "");
			seq_putc(p, '\n');
		}
		spin_unlock_irqrestore(&desc->lock, flags);
	} else if (i == nr_irqs) {
		seq_printf(p, "BAD: %10u\n", spurious_irq_count);
	}
	return 0;
}
