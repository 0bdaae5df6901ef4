// In-kernel check of the tick on the board: the boot has switched time
// keeping to the time base, the first timer softirq after that has moved
// the tick to high resolution, and jiffies keep 1000 Hz against the time
// base.
#include <orvane/types.h>
#include <orvane/printk.h>
#include <orvane/ktest.h>
#include <orvane/errno.h>
#include <orvane/irqflags.h>
#include <orvane/jiffies.h>
#include <orvane/clocksource.h>
#include <orvane/timekeeping.h>
#include <orvane/hrtimer.h>
#include <orvane/tick.h>
#include <asm/time.h>
#include <asm/time-hw.h>
#include <asm/vdso_datapage.h>
#include "highres_wait.h"

static void spin_until(u64 tb) { while (tb_read() < tb) __asm__ __volatile__("" ::: "memory"); }

static int tick_rate(void)
{
	int hres = highres_wait();
	struct tick_device *td = tick_device_get(0);
	printk(KERN_INFO "tick_rate: clock %s, tick device %s, one-shot %d, high resolution %d\n",
	       timekeeper.clock ? timekeeper.clock->name : "none", td->evtdev ? td->evtdev->name : "none",
	       td->mode == TICKDEV_MODE_ONESHOT, hres);
	if (timekeeper.clock != &timebase_clocksource || td->evtdev != &decrementer_cpu0 || !hres)
		return -ENODEV;

	// Count from a tick edge over 200 ms of time base.
	u32 j = jiffies;
	while (jiffies == j)
		__asm__ __volatile__("" ::: "memory");
	local_irq_disable();
	u32 j0 = jiffies;
	u64 t0 = tb_read();
	local_irq_enable();
	spin_until(t0 + tb_ticks_per_sec / 5);
	local_irq_disable();
	u32 counted = jiffies - j0;
	local_irq_enable();
	printk(KERN_INFO "tick_rate: %u jiffies in 200 ms of time base\n", counted);
	return counted >= 199 && counted <= 201 ? 0 : -ERANGE;
}
KTEST_LATE(tick_rate);

// The shared time page follows time keeping once the time base is its
// clock; the board has no battery-backed clock, so the boot time reads 0,
// writing it is a no-op and no generic RTC device is announced.
extern "C" {
void persistent_clock_read(struct timespec *ts);
int persistent_clock_write(const struct timespec *now);
int rtc_generic_register(void);
}

static int time_page(void)
{
	u32 before = __atomic_load_n(&vdso_data_page.tb_update_count, __ATOMIC_SEQ_CST);
	struct timespec wall;
	getnstimeofday(&wall);
	// A few ticks' worth, or longer while the host holds the board back.
	u64 give_up = tb_read() + 100 * tb_ticks_per_jiffy;
	spin_until(tb_read() + 3 * tb_ticks_per_jiffy);
	while (__atomic_load_n(&vdso_data_page.tb_update_count, __ATOMIC_SEQ_CST) == before && tb_read() < give_up)
		__asm__ __volatile__("" ::: "memory");
	u32 after = __atomic_load_n(&vdso_data_page.tb_update_count, __ATOMIC_SEQ_CST);
	while ((after & 1) && tb_read() < give_up)
		after = __atomic_load_n(&vdso_data_page.tb_update_count, __ATOMIC_SEQ_CST);
	printk(KERN_INFO "time_page: updates %u -> %u, ticks/s %llu, stamp %d s (wall %ld s), factor %llx\n", before,
	       after, (unsigned long long)vdso_data_page.tb_ticks_per_sec, vdso_data_page.stamp_xtime_sec, (long)wall.tv_sec,
	       (unsigned long long)vdso_data_page.tb_to_xs);
	if ((before & 1) || (after & 1) || after <= before || vdso_data_page.tb_ticks_per_sec != tb_ticks_per_sec)
		return -EINVAL;
	if (vdso_data_page.stamp_xtime_sec < wall.tv_sec || vdso_data_page.stamp_xtime_sec > wall.tv_sec + 1)
		return -ERANGE;
	if (vdso_data_page.tb_to_xs != (u64)timekeeper.mult * 4611686018ull)
		return -EINVAL;
	struct timespec boot = {1, 1};
	persistent_clock_read(&boot);
	int wr = persistent_clock_write(&wall);
	int rtc = rtc_generic_register();
	printk(KERN_INFO "time_page: boot time %ld.%09ld, write %d, rtc-generic %d\n", (long)boot.tv_sec,
	       (long)boot.tv_nsec, wr, rtc);
	return boot.tv_sec == 0 && boot.tv_nsec == 0 && wr == 0 && rtc == -ENODEV ? 0 : -EIO;
}
KTEST_LATE(time_page);
