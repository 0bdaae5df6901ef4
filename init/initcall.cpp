// The runner of start-up calls, with the "initcall_debug" reports.
#include <orvane/startup.h>
#include <orvane/printk.h>
#include <orvane/hardirq.h>
#include <orvane/irqflags.h>
#include <orvane/timekeeping.h>
#include <orvane/string.h>
#include <orvane/vsprintf.h>
#include <orvane/errno.h>
#include <orvane/sched.h>

extern "C" {

int initcall_run_one(initcall_t fn)
{
	// Depth on entry, against which the call's own balance is checked; a call that returns with
	// another depth has it put back.
	s32 count = (s32)preempt_count();
	ktime_t start = {};
	if (initcall_debug) {
		printk("calling  %pF @ %i\n", (void *)fn, get_current() ? (int)get_current()->thread_id : 0);
		start = ktime_get();
	}
	int ret = fn();
	if (initcall_debug) {
		s64 ns = ktime_to_ns(ktime_sub(ktime_get(), start));
		// Shifting by 10 divides by 1024, so the figure is approximate: 1,000,000 ns prints as
		// 976.
		printk("initcall %pF returned %d after %Ld usecs\n", (void *)fn, ret, (long long)(ns >> 10));
	}

	char msg[64];
	msg[0] = 0;
	// An error code is reported only under initcall_debug, and -ENODEV not even then; the two
	// faults below are reported and put right in either case.
	if (ret && ret != -ENODEV && initcall_debug)
		snprintf(msg, sizeof(msg), "error code %d ", ret);
	if ((s32)preempt_count() != count) {
		strlcat(msg, "preemption imbalance ", sizeof(msg));
		*preempt_count_ptr() = count;
	}
	if (irqs_disabled()) {
		strlcat(msg, "disabled interrupts ", sizeof(msg));
		local_irq_enable();
	}
	if (msg[0])
		printk("initcall %pF returned with %s\n", (void *)fn, msg);
	return ret; // a failed call does not stop the boot
}

void initcall_run_range(initcall_t *start, initcall_t *end)
{
	for (initcall_t *fn = start; fn < end; fn++)
		initcall_run_one(*fn);
}

}
