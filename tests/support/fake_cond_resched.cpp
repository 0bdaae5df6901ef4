// The rescheduling point for programs without the scheduler: it counts
// the points offered.
#include "fake_irq_context.h"

extern "C" {
int _cond_resched(void)
{
	fake_cond_resched_calls++;
	return 0;
}
}
