/* The clock class from user space: the model clock of the kernel check
 * "rtc_model" as /dev/rtc0, set and read back, an impossible date refused
 * and not stored, single open, and its sysfs and /proc views. */
#include "rt_ksysfs.h"
#include "rt_rtc.h"

/* Only the six date and time fields count. The weekday and day of the year stay out because the
   dates set below pass them as 0, while the clock reports its own values for them. */
static int same_time(const struct rtc_time *a, const struct rtc_time *b)
{
	return a->tm_sec == b->tm_sec && a->tm_min == b->tm_min && a->tm_hour == b->tm_hour && a->tm_mday == b->tm_mday &&
	       a->tm_mon == b->tm_mon && a->tm_year == b->tm_year;
}

int main(void)
{
	char buf[512];
	ut_begin("rtc_test");
	ks_mkdir("/sys", 0755);
	ks_mkdir("/proc", 0555);
	ks_mkdir("/dev", 0755);
	ut_case("mount", ks_mount("sysfs", "/sys", "sysfs") == 0 && ks_mount("proc", "/proc", "proc") == 0,
		"errno=%d", errno);

	/* Minor starts at 1 so that an attribute that can't be read, or has no colon, can't pass for
	   minor 0. */
	unsigned major = 0, minor = 1;
	long n = ks_read_file("/sys/class/rtc/rtc0/dev", buf, sizeof(buf));
	const char *colon = n > 0 ? ks_strstr(buf, ":") : 0;
	if (colon) {
		for (const char *p = buf; p < colon; p++)
			major = major * 10 + (unsigned)(*p - '0');
		minor = (unsigned)(colon[1] - '0');
	}
	ut_case("class-device", colon && major && minor == 0, "got '%s'", buf);
	ut_case("name", ks_read_file("/sys/class/rtc/rtc0/name", buf, sizeof(buf)) > 0 && !strcmp(buf, "ktrtc\n"),
		"got '%s'", buf);
	ut_case("mknod", rt_mknod("/dev/rtc0", S_IFCHR | 0600, USER_MKDEV(major, 0)) == 0, "errno=%d", errno);

	int fd = open("/dev/rtc0", O_RDWR, 0);
	ut_case("open", fd >= 0, "errno=%d", errno);
	/* The first descriptor is still open here, and that is what must make this second open fail
	   with EBUSY. */
	int again = open("/dev/rtc0", O_RDONLY, 0);
	ut_case("single-open", again < 0 && errno == EBUSY, "fd=%d errno=%d", again, errno);

	/* Months count from 0 and years from 1900, so 1 and 112 mean February 2012. The read-back
	   expects weekday 3, a Wednesday counted from Sunday as 0, and day 60, which is 31 + 29
	   counted from 1. */
	struct rtc_time set = {5, 4, 3, 29, 1, 112, 0, 0, 0}; /* 2012-02-29 03:04:05 */
	ut_case("set-time", rt_ioctl(fd, RTC_SET_TIME, &set) == 0, "errno=%d", errno);
	struct rtc_time got;
	memset(&got, 0, sizeof(got));
	int r = rt_ioctl(fd, RTC_RD_TIME, &got);
	ut_case("read-back", r == 0 && same_time(&got, &set) && got.tm_wday == 3 && got.tm_yday == 60,
		"r=%d %d-%d-%d %d:%d:%d wday=%d yday=%d", r, got.tm_year, got.tm_mon, got.tm_mday, got.tm_hour, got.tm_min, got.tm_sec,
		got.tm_wday, got.tm_yday);

	/* 2011 is not a leap year, so its February has no 29th. */
	struct rtc_time bad = {0, 0, 0, 29, 1, 111, 0, 0, 0}; /* 2011-02-29 */
	r = rt_ioctl(fd, RTC_SET_TIME, &bad);
	ut_case("bad-date-refused", r < 0 && errno == EINVAL, "r=%d errno=%d", r, errno);
	/* Cleared first, so a match with the earlier date can only come from this read. */
	memset(&got, 0, sizeof(got));
	r = rt_ioctl(fd, RTC_RD_TIME, &got);
	ut_case("bad-date-not-stored", r == 0 && same_time(&got, &set), "r=%d mday=%d mon=%d year=%d", r, got.tm_mday,
		got.tm_mon, got.tm_year);
	/* Nothing is mapped at address 16, so copying the time out has to fail with EFAULT. */
	r = rt_ioctl(fd, RTC_RD_TIME, (void *)16);
	ut_case("bad-buffer", r < 0 && errno == EFAULT, "r=%d errno=%d", r, errno);

	ut_case("sysfs-date", ks_read_file("/sys/class/rtc/rtc0/date", buf, sizeof(buf)) > 0 &&
				      !strcmp(buf, "2012-02-29\n"),
		"got '%s'", buf);
	ut_case("sysfs-time", ks_read_file("/sys/class/rtc/rtc0/time", buf, sizeof(buf)) > 0 &&
				      !strcmp(buf, "03:04:05\n"),
		"got '%s'", buf);
	ut_case("proc", ks_read_file("/proc/driver/rtc", buf, sizeof(buf)) > 0 &&
				ks_strstr(buf, "rtc_time\t: 03:04:05\nrtc_date\t: 2012-02-29\n") &&
				ks_strstr(buf, "24hr\t\t: yes\n"),
		"got '%s'", buf);
	close(fd);
	/* This open succeeds only if the close above gave up the exclusive hold. */
	again = open("/dev/rtc0", O_RDONLY, 0);
	ut_case("reopen", again >= 0, "errno=%d", errno);
	close(again);
	ut_finish();
}
