// In-kernel check of the high-resolution tick: a task that keeps interrupts
// off for 20 ms gets one late tick, which charges it for every interval it
// stood for, not for one.
#include <orvane/types.h>
#include <orvane/printk.h>
#include <orvane/ktest.h>
#include <orvane/errno.h>
#include <orvane/irqflags.h>
#include <orvane/sched.h>
#include <asm/time.h>
#include <asm/time-hw.h>
#include "highres_wait.h"

static void spin_us(u64 us)
{
	u64 start = tb_read();
	while (tb_read() - start < tb_ticks_per_usec * us)
		__asm__ __volatile__("" ::: "memory");
}

static int late_tick_charges_every_interval(void)
{
	if (!highres_wait())
		return -ENODEV;
	struct task_struct *p = current;
	local_irq_disable();
	u64 before = p->acct.utime + p->acct.stime;
	spin_us(20000);
	local_irq_enable();
	spin_us(2000); // the late tick, then a couple on time
	u64 charged = p->acct.utime + p->acct.stime - before;
	printk(KERN_INFO "late_tick: %llu ticks charged for 22 ms\n", (unsigned long long)charged);
	return charged >= 20 ? 0 : -EINVAL;
}
KTEST_LATE(late_tick_charges_every_interval);
