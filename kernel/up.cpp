// Cross calls on the one processor: the function runs here, with
// interrupts off as it would in the interrupt of another processor.
#include <orvane/smp.h>
#include <orvane/irqflags.h>
#include <orvane/bug.h>

// Unlike a plain enable afterwards, the caller's interrupt state is kept:
// callers that hold interrupts off stay that way.
extern "C" int smp_call_function_single(int cpu, void (*fn)(void *), void *arg, int)
{
	WARN_ON(cpu != 0);
	unsigned long flags;
	local_irq_save(flags);
	fn(arg);
	local_irq_restore(flags);
	return 0;
}
