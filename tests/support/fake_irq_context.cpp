// Host stand-ins for interrupt context and the rescheduling point, until
// the scheduler provides them: tests enter and leave contexts through the
// preemption count and count the rescheduling points offered.
#include "fake_irq_context.h"
#include <orvane/hardirq.h>

fake_context_flag fake_in_irq{HARDIRQ_OFFSET, false}, fake_in_softirq{SOFTIRQ_OFFSET, false};
int fake_cond_resched_calls;

fake_context_flag &fake_context_flag::operator=(bool v)
{
	if (v != on)
		preempt_count_add(v ? bits : -bits);
	on = v;
	return *this;
}

extern "C" {
// Softirq code offers the processor through this; no softirq threads here.
int cond_resched_softirq_context(void) { return 0; }
}
