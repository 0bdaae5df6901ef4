// The rescheduling point for programs without the scheduler: it counts
// the points offered.
#include "fake_irq_context.h"
#include <orvane/spinlock_types.h>

extern "C" {
int _cond_resched(void)
{
	fake_cond_resched_calls++;
	return 0;
}
// Bottom-half-disabled code offers it through this.
int __cond_resched_softirq(void)
{
	fake_cond_resched_calls++;
	return 0;
}
// The console's output offers it through this.
void console_conditional_schedule(void) { fake_cond_resched_calls++; }
// Lock holders offer the processor through this; nobody else wants it.
int __cond_resched_lock(spinlock_t *)
{
	fake_cond_resched_calls++;
	return 0;
}
}
