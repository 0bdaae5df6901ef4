// The trace clocks: the scheduler clock as it stands (local), the
// processor clock of processor 0, and a global one that callers can order
// their records by.
#include <orvane/trace_clock.h>
#include <orvane/spinlock.h>
#include <orvane/irqflags.h>
#include <orvane/sched.h>
#include <asm/time.h>

extern "C" {

u64 trace_time_local(void)
{
	irqsave_scope irq;
	return timebase_clock_ns();
}

u64 trace_time_cpu(void) { return cpu_clock(0); }

static raw_spinlock_t trace_clock_lock = __RAW_SPIN_LOCK_UNLOCKED(trace_clock_lock);
static u64 trace_clock_last GUARDED_BY(trace_clock_lock);

// The e500's only interrupts that could break into the lock (critical and
// machine check) never stamp trace records, so there is no NMI case: every
// caller takes the lock, with interrupts off.
u64 trace_time_global(void)
{
	irqsave_scope irq;
	u64 now = cpu_clock(0);
	_raw_spin_lock(&trace_clock_lock);
	if (now <= trace_clock_last)
		now = trace_clock_last + 1;
	trace_clock_last = now;
	_raw_spin_unlock(&trace_clock_lock);
	return now;
}
}
