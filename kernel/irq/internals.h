// kernel/irq/internals.h: what the interrupt core's files share.
#pragma once
#include <orvane/irqdesc.h>

static inline void irq_count_event(struct irq_desc *desc)
{
	if (desc->kstat_irqs)
		desc->kstat_irqs[0]++;
}
