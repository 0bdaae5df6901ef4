// The board clock hooks of the board type with a clock on I2C: a read from
// a task gives the chip's time, one from interrupt context is refused; a
// write from interrupt context is done by the worker thread, with the time
// of that moment plus a second.
#include <orvane/types.h>
#include <orvane/printk.h>
#include <orvane/ktest.h>
#include <orvane/errno.h>
#include <orvane/hardirq.h>
#include <orvane/rtc.h>
#include <orvane/string.h>
#include <orvane/timekeeping.h>
#include <orvane/workqueue.h>
#include <asm/machdep.h>
#include "../../arch/powerpc/platforms/85xx/board_rtc.h"

extern "C" {
void persistent_clock_read(struct timespec *ts);
int persistent_clock_write(const struct timespec *now);
}

static long secs_of(struct rtc_time *tm)
{
	unsigned long s = 0;
	return rtc_tm_to_time(tm, &s) ? -1 : (long)s;
}

static int board_rtc_glue(void)
{
	if (ppc_md.rtc_get != vesk_get_rtc_time || ppc_md.rtc_set != board_set_rtc_time || !board_rtc_wq)
		return -ENODEV;
	struct timespec now;
	struct rtc_time tm {};
	int get = ppc_md.rtc_get(&tm);
	getnstimeofday(&now);
	long chip = secs_of(&tm);
	printk(KERN_INFO "board_rtc_glue: get %d, chip %ld, system %ld\n", get, chip, (long)now.tv_sec);
	if (get || chip < now.tv_sec - 2 || chip > now.tv_sec + 2)
		return -EIO;

	// From interrupt context the read is refused and the time left alone.
	struct rtc_time untouched;
	memset(&untouched, 0x5a, sizeof(untouched));
	preempt_count_add(HARDIRQ_OFFSET);
	int irq_get = ppc_md.rtc_get(&untouched);
	int irq_get2 = ppc_md.rtc_get(&untouched);
	preempt_count_add(-HARDIRQ_OFFSET);
	const u8 *b = (const u8 *)&untouched;
	for (unsigned i = 0; i < sizeof(untouched); i++)
		if (b[i] != 0x5a)
			return -EFAULT;
	printk(KERN_INFO "board_rtc_glue: read in interrupt context %d %d\n", irq_get, irq_get2);
	if (irq_get != -EAGAIN || irq_get2 != -EAGAIN)
		return -EINVAL;

	// Move the chip a day off, then have an "interrupt" ask for a write:
	// it is queued, and the worker puts the system time back on the chip.
	struct rtc_time off;
	rtc_time_to_tm((unsigned long)now.tv_sec + 86400, &off);
	if (rtc_set_time(board_rtc_device, &off))
		return -EIO;
	preempt_count_add(HARDIRQ_OFFSET);
	int set = board_set_rtc_time(&off);
	preempt_count_add(-HARDIRQ_OFFSET);
	flush_workqueue(board_rtc_wq);
	getnstimeofday(&now);
	memset(&tm, 0, sizeof(tm));
	int reread = rtc_read_time(board_rtc_device, &tm);
	chip = secs_of(&tm);
	printk(KERN_INFO "board_rtc_glue: deferred set %d, chip %ld, system %ld\n", set, chip, (long)now.tv_sec);
	if (set || reread || chip < now.tv_sec - 1 || chip > now.tv_sec + 2)
		return -EIO;

	// Time keeping's own reads go through the hook.
	struct timespec boot = {0, 1};
	persistent_clock_read(&boot);
	return boot.tv_sec >= now.tv_sec - 2 && boot.tv_sec <= now.tv_sec + 2 && boot.tv_nsec == 0 ? 0 : -ERANGE;
}
KTEST_LATE(board_rtc_glue);
