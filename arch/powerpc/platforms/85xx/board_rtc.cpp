// The board clock hooks. Time keeping may ask from contexts that cannot
// sleep, while the clock sits on I2C: reads there are refused, writes are
// handed to a worker thread of their own.
#include "board_rtc.h"
#include <asm/machdep.h>
#include <asm/board_cpld.h>
#include <asm/time.h>
#include <orvane/rtc.h>
#include <orvane/workqueue.h>
#include <orvane/hardirq.h>
#include <orvane/timekeeping.h>
#include <orvane/printk.h>
#include <orvane/errno.h>
#include <orvane/bug.h>
#include <orvane/init.h>

extern "C" {
struct rtc_device *board_rtc_device;
struct workqueue *board_rtc_wq;
struct work board_rtc_work = {0, LIST_HEAD_INIT(board_rtc_work.entry), board_rtc_set_work};

void vesk_open_rtc(void) { board_rtc_device = rtc_class_open("rtc0"); }

void board_rtc_set_work(struct work *)
{
	if (in_interrupt())
		return;
	struct timespec now;
	getnstimeofday(&now);
	struct rtc_time tm {};
	to_tm((int)(now.tv_sec + timezone_offset + 1), &tm);
	tm.tm_year -= 1900;
	tm.tm_mon -= 1;
	if (!board_rtc_device)
		vesk_open_rtc();
	if (!board_rtc_device)
		return;
	(void)rtc_set_time(board_rtc_device, &tm);
}

// The clock always takes the system time of the moment it is written.
int board_set_rtc_time(struct rtc_time *)
{
	if (in_interrupt()) {
		if (board_rtc_wq)
			(void)queue_work(board_rtc_wq, &board_rtc_work);
		return 0;
	}
	board_rtc_set_work(&board_rtc_work);
	return 0;
}

int vesk_get_rtc_time(struct rtc_time *tm)
{
	if (in_interrupt()) {
		printk("Brisal: vesk_get_rtc_time called from incorrect context\n");
		WARN_ON_ONCE(1);
		return -EAGAIN;
	}
	if (!board_rtc_device)
		vesk_open_rtc();
	if (!board_rtc_device)
		return 0;
	int err = rtc_read_time(board_rtc_device, tm);
	return err ? err : rtc_valid_tm(tm);
}

int board_rtc_init(void)
{
	if (drev_bdtype != BOARD_TYPE_I2C_RTC)
		return 0;
	ppc_md.rtc_get = vesk_get_rtc_time;
	ppc_md.rtc_set = board_set_rtc_time;
	board_rtc_wq = create_singlethread_workqueue("vesk-rtc-wq");
	return 0;
}
late_initcall(board_rtc_init);
}
