// The kernel keeps the processor for seconds without scheduling: the tick
// must report the starved watchdog thread once.
#include <orvane/printk.h>
#include <orvane/ktest.h>
#include <orvane/softlockup.h>
#include <orvane/startup.h>
#include <orvane/jiffies.h>
#include <orvane/irqflags.h>
#include <asm/time.h>

namespace {
int softlockup_report(void)
{
	if (!softlockup_task)
		return -1;
	enum system_states saved_state = system_state;
	system_state = SYSTEM_RUNNING;
	softlockup_thresh = 2;
	touch_softlockup_watchdog();
	local_irq_enable();
	u32 start = jiffies;
	while (jiffies - start < 6000 && softlockup_print_ts == 0)
		udelay(1000);
	u32 reported = softlockup_print_ts;
	// The stamp stays put: no second report for the same period.
	u32 again = jiffies;
	while (jiffies - again < 1500)
		udelay(1000);
	softlockup_thresh = 60;
	touch_softlockup_watchdog();
	system_state = saved_state;
	if (!reported)
		return -2;
	return softlockup_print_ts == reported ? 0 : -3;
}
} // namespace
KTEST_LATE(softlockup_report);
