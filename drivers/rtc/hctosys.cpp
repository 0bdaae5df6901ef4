// drivers/rtc/hctosys.cpp: at the end of start-up the system clock takes
// the time of "rtc0".
#include <orvane/rtc.h>
#include <orvane/init.h>
#include <orvane/printk.h>
#include <orvane/timekeeping.h>
#include <orvane/errno.h>

extern "C" {

int rtc_hctosys(void)
{
	struct rtc_device *rtc = rtc_class_open("rtc0");
	if (!rtc) {
		printk("%s: unable to open rtc device (%s)\n", "drivers/rtc/hctosys", "rtc0");
		return -ENODEV;
	}
	struct device *parent = rtc->dev.parent;
	const char *drv = parent ? dev_driver_string(parent) : "";
	const char *pname = parent ? dev_name(parent) : "";
	struct rtc_time tm;
	int err = rtc_read_time(rtc, &tm);
	if (err)
		printk(KERN_ERR "%s %s: hctosys: unable to read the hardware clock\n", drv, pname);
	else if ((err = rtc_valid_tm(&tm)) != 0)
		printk(KERN_ERR "%s %s: hctosys: invalid date/time\n", drv, pname);
	else {
		unsigned long secs;
		rtc_tm_to_time(&tm, &secs);
		// Half a second: the clock's second began on average that long ago.
		struct timespec ts = {(s32)secs, 500000000};
		err = do_settimeofday(&ts);
		printk(KERN_INFO "%s %s: setting system clock to %d-%02d-%02d %02d:%02d:%02d UTC (%u)\n", drv, pname,
		       tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, (unsigned)secs);
	}
	rtc_class_close(rtc);
	return err;
}
late_initcall(rtc_hctosys);
}
