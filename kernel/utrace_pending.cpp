// Whether the tracing engine asks the current task to take an interruption:
// the signal code's pending test reads it on every recalculation, so it
// lives apart from the report code.
#include <orvane/utrace.h>
#include <orvane/sched.h>

extern "C" bool utrace_interrupt_pending(void)
{
	struct utrace *u = (struct utrace *)current->utrace;
	return u && u->resume == UTRACE_INTERRUPT;
}
