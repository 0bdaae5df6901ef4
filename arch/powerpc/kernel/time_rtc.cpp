// The battery-backed clock through the machine description's hooks, and
// the time fields of the page shared with user space. Board only: the host
// tests of the time base run without the machine description.
#include <asm/time.h>
#include <asm/machdep.h>
#include <asm/vdso_datapage.h>
#include <orvane/types.h>
#include <orvane/bug.h>
#include <orvane/clocksource.h>
#include <orvane/err.h>
#include <orvane/errno.h>
#include <orvane/export.h>
#include <orvane/init.h>
#include <orvane/platform_device.h>
#include <orvane/string.h>
#include <orvane/time.h>
#include <orvane/timekeeping.h>

extern "C" {
int persistent_clock_write(const struct timespec *now)
{
	if (!ppc_md.rtc_set)
		return 0;
	struct rtc_time tm;
	to_tm((int)(now->tv_sec + 1 + timezone_offset), &tm);
	tm.tm_year -= 1900;
	tm.tm_mon -= 1;
	return ppc_md.rtc_set(&tm);
}

void persistent_clock_read(struct timespec *ts)
{
	static bool first = true;
	ts->tv_nsec = 0;
	if (first) {
		first = false;
		if (ppc_md.time_setup)
			ppc_md.time_setup();
		if (ppc_md.boot_time_get) {
			long sec = (long)ppc_md.boot_time_get() - timezone_offset;
			ts->tv_sec = sec < 0 ? 0 : sec;
			return;
		}
	}
	if (!ppc_md.rtc_get) {
		ts->tv_sec = 0;
		return;
	}
	// A hook may leave the time as it found it: a cleared one reads as 0.
	struct rtc_time tm {};
	if (ppc_md.rtc_get(&tm) != 0) {
		ts->tv_sec = 0;
		return;
	}
	long sec = (long)mktime((u32)tm.tm_year + 1900, (u32)tm.tm_mon + 1, (u32)tm.tm_mday, (u32)tm.tm_hour,
				(u32)tm.tm_min, (u32)tm.tm_sec);
	ts->tv_sec = sec < 0 ? 0 : sec;
}

// Under the time-keeping write sequence; only the time base is readable
// from user space.
void vdso_update_timekeeping(const struct timespec *wall, struct clocksource *clock, u32 mult)
{
	if (!clock || strcmp(clock->name, "timebase") != 0)
		return;
	BUG_ON(wall->tv_nsec > 999999999);
	__atomic_fetch_add(&vdso_data_page.tb_update_count, 1, __ATOMIC_SEQ_CST);
	vdso_data_page.tb_orig_stamp = clock->cycle_last;
	vdso_data_page.stamp_xsec = ((u64)(u32)wall->tv_sec << 20) + (((u64)wall->tv_nsec << 20) / 1000000000u);
	vdso_data_page.tb_to_xs = (u64)mult * 4611686018ull;
	vdso_data_page.wtom_clock_sec = (s32)wall_to_mono.tv_sec;
	vdso_data_page.wtom_clock_nsec = (s32)wall_to_mono.tv_nsec;
	vdso_data_page.stamp_xtime_sec = (s32)wall->tv_sec;
	vdso_data_page.stamp_xtime_nsec = (s32)wall->tv_nsec;
	vdso_data_page.stamp_sec_fraction = (u32)(((u64)wall->tv_nsec << 32) / 1000000000u);
	__atomic_fetch_add(&vdso_data_page.tb_update_count, 1, __ATOMIC_SEQ_CST);
}

void vdso_update_timezone(void)
{
	__atomic_fetch_add(&vdso_data_page.tb_update_count, 1, __ATOMIC_SEQ_CST);
	vdso_data_page.tz_minuteswest = (u32)sys_tz.tz_minuteswest;
	vdso_data_page.tz_dsttime = (u32)sys_tz.tz_dsttime;
	__atomic_fetch_add(&vdso_data_page.tb_update_count, 1, __ATOMIC_SEQ_CST);
}

int rtc_generic_register(void)
{
	if (!ppc_md.rtc_get)
		return -ENODEV;
	struct platform_device *pdev = platform_device_register_simple("rtc-generic", -1, nullptr, 0);
	return IS_ERR(pdev) ? (int)PTR_ERR(pdev) : 0;
}
device_initcall(rtc_generic_register);

}
