// Host stand-ins for the interrupt-context tests and the rescheduling
// point, until the interrupt core and the scheduler provide them. Tests set
// the context flags and count the rescheduling points offered.
#include "fake_irq_context.h"

bool fake_in_irq, fake_in_softirq;
int fake_cond_resched_calls;

extern "C" {
__attribute__((weak)) bool in_irq(void) { return fake_in_irq; }
__attribute__((weak)) bool in_softirq(void) { return fake_in_softirq; }
__attribute__((weak)) int _cond_resched(void)
{
	fake_cond_resched_calls++;
	return 0;
}
}
