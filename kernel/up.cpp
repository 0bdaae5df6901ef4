// Cross calls on the one processor: the function runs here, with
// interrupts off as it would in the interrupt of another processor.
#include <orvane/smp.h>
#include <orvane/irqflags.h>

extern "C" int smp_call_function_single(int, void (*fn)(void *), void *arg, int)
{
	unsigned long flags;
	local_irq_save(flags);
	fn(arg);
	local_irq_restore(flags);
	return 0;
}
