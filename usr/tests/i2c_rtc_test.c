/* The board's I2C clock from user space: the boot took the system time from
 * it (close to the host's, passed as hosttime=), /dev/rtc0 reads and sets
 * the chip and is put back, and the controller's monitoring files count
 * the transfers. */
#include "rt_ksysfs.h"
#include "rt_timers.h"
#include "rt_i2c.h"

static long rtc_secs(int fd, struct rtc_time *t)
{
	memset(t, 0, sizeof(*t));
	return rt_ioctl(fd, RTC_RD_TIME, t) == 0 ? i2c_tm_secs(t) : -1;
}

int main(void)
{
	char buf[1024];
	ut_begin("i2c_rtc_test");
	ks_mkdir("/sys", 0755);
	ks_mkdir("/proc", 0555);
	ks_mkdir("/dev", 0755);
	ut_case("mount", ks_mount("sysfs", "/sys", "sysfs") == 0 && ks_mount("proc", "/proc", "proc") == 0,
		"errno=%d", errno);

	/* The wall clock at boot is the host's at boot, give or take QEMU's
	 * start: the time now less the time since boot. */
	long host = i2c_atol(getenv("hosttime"));
	struct timespec mono;
	clock_gettime_(CLOCK_MONOTONIC, &mono);
	long now = i2c_time();
	long boot = now - mono.tv_sec;
	ut_case("boot-time-is-host-time", host > 0 && boot >= host - 3 && boot <= host + 10,
		"host=%ld now=%ld since boot %ld", host, now, (long)mono.tv_sec);

	ut_case("adapter-name", ks_read_file("/sys/bus/i2c/devices/i2c-0/name", buf, sizeof(buf)) > 0 &&
				  !strcmp(buf, "MPC adapter\n"), "got '%s'", buf);
	ut_case("client-name", ks_read_file("/sys/bus/i2c/devices/0-0068/name", buf, sizeof(buf)) > 0 &&
				 !strcmp(buf, "ds1338\n"), "got '%s'", buf);
	ut_case("rtc0-is-the-chip", ks_read_file("/sys/class/rtc/rtc0/name", buf, sizeof(buf)) > 0 &&
				    !strcmp(buf, "ds1338\n"), "got '%s'", buf);

	ut_case("compat-class", ks_read_file("/sys/class/i2c-adapter/i2c-0/name", buf, sizeof(buf)) > 0 &&
				!strcmp(buf, "MPC adapter\n"), "got '%s'", buf);

	/* A client made and deleted from user space; nothing answers there. */
	const char *nd = "/sys/bus/i2c/devices/i2c-0/new_device", *dd = "/sys/bus/i2c/devices/i2c-0/delete_device";
	long w = ks_write_file(nd, "eeprom 0x50 extra\n", 18);
	ut_case("new-device-extra", w < 0 && errno == EINVAL, "w=%ld errno=%d", w, errno);
	w = ks_write_file(nd, "eeprom 0x50\n", 12);
	ut_case("new-device", w == 12 && ks_read_file("/sys/bus/i2c/devices/0-0050/name", buf, sizeof(buf)) > 0 &&
				      !strcmp(buf, "eeprom\n"), "w=%ld errno=%d got '%s'", w, errno, buf);
	w = ks_write_file(nd, "other 0x50\n", 11);
	ut_case("new-device-busy", w < 0 && errno == EEXIST, "w=%ld errno=%d", w, errno);
	w = ks_write_file(dd, "0x68\n", 5);
	ut_case("delete-tree-client", w < 0 && errno == ENOENT, "w=%ld errno=%d", w, errno);
	w = ks_write_file(dd, "0x50\n", 5);
	ut_case("delete-device", w == 5 && ks_read_file("/sys/bus/i2c/devices/0-0050/name", buf, sizeof(buf)) < 0,
		"w=%ld errno=%d", w, errno);

	/* Right after boot nothing has been counted: the client made above
	 * did no transfer. */
	ut_case("monitor-off", ks_read_file("/proc/i2c/i2c-mpc", buf, sizeof(buf)) > 0 &&
			       !strcmp(buf, "Adapter monitoring is off.\n\nAdapter 0\n  No transactions\n"),
		"got '%s'", buf);
	ut_case("monitor-switch-on", ks_read_file("/proc/i2c/i2c-debug", buf, sizeof(buf)) > 0 &&
				     !strcmp(buf, "Adapter monitoring is now on.\n"), "got '%s'", buf);

	unsigned major = 0;
	long n = ks_read_file("/sys/class/rtc/rtc0/dev", buf, sizeof(buf));
	for (const char *p = buf; n > 0 && *p >= '0' && *p <= '9'; p++)
		major = major * 10 + (unsigned)(*p - '0');
	ut_case("mknod", major && rt_mknod("/dev/rtc0", S_IFCHR | 0600, USER_MKDEV(major, 0)) == 0, "errno=%d", errno);
	int fd = open("/dev/rtc0", O_RDWR, 0);
	ut_case("open", fd >= 0, "errno=%d", errno);

	struct rtc_time t;
	long chip = rtc_secs(fd, &t);
	now = i2c_time();
	ut_case("chip-matches-system-time", chip > 0 && chip >= now - 2 && chip <= now + 2, "chip=%ld now=%ld", chip,
		now);

	/* Set a time far from now and read it back from the chip. */
	struct rtc_time set = {30, 45, 13, 15, 5, 131, 0, 0, 0}; /* 2031-06-15 13:45:30 */
	long before = i2c_time();
	ut_case("set-time", rt_ioctl(fd, RTC_SET_TIME, &set) == 0, "errno=%d", errno);
	/* Once more: the emulated chip keeps its weekday register as an offset
	 * from the date it holds when that register is written, which within
	 * one burst is still the old date, so after a single write the weekday
	 * read back depends on the host's day. The second write finds the new
	 * date in place; a real chip gives the same either way. */
	rt_ioctl(fd, RTC_SET_TIME, &set);
	long got = rtc_secs(fd, &t);
	long want = i2c_tm_secs(&set);
	ut_case("read-back", got >= want && got <= want + 2, "got %ld want %ld (%d-%d-%d %d:%d:%d)", got, want,
		t.tm_year, t.tm_mon, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
	ut_case("weekday", got >= 0 && t.tm_wday == 0, "wday=%d", t.tm_wday); /* a Sunday */

	/* Out-of-range values are refused and leave the chip alone. */
	struct rtc_time far = {0, 0, 0, 1, 0, 200, 0, 0, 0}; /* 2100-01-01 */
	int r = rt_ioctl(fd, RTC_SET_TIME, &far);
	ut_case("year-out-of-range", r < 0 && errno == EINVAL, "r=%d errno=%d", r, errno);
	struct rtc_time bad = {0, 61, 0, 1, 0, 125, 0, 0, 0};
	r = rt_ioctl(fd, RTC_SET_TIME, &bad);
	ut_case("minute-out-of-range", r < 0 && errno == EINVAL, "r=%d errno=%d", r, errno);
	got = rtc_secs(fd, &t);
	ut_case("chip-unchanged", got >= want && got <= want + 3, "got %ld want %ld", got, want);

	/* Put the clock back where it was, plus the time spent. */
	struct rtc_time back;
	long restore = chip + (i2c_time() - before);
	i2c_secs_to_tm(restore, &back);
	/* Twice again: the emulated chip normalises the date as each register
	 * lands, so the 31st written while it still holds June becomes the 1st
	 * of the next month. The second write finds the right month in place. */
	rt_ioctl(fd, RTC_SET_TIME, &back);
	r = rt_ioctl(fd, RTC_SET_TIME, &back);
	got = rtc_secs(fd, &t);
	ut_case("restored", r == 0 && got >= restore && got <= restore + 2, "r=%d got %ld want %ld", r, got, restore);
	close(fd);

	/* The transfers above were counted against the clock's address. */
	n = ks_read_file("/proc/i2c/i2c-mpc", buf, sizeof(buf));
	ut_case("monitor-counts", n > 0 && ks_strstr(buf, "Adapter monitoring is on.\nAdapter 0\n") &&
				  ks_strstr(buf, "Last transation: ") && ks_strstr(buf, "device: 0x68"),
		"got '%s'", buf);
	ut_case("monitor-switch-off", ks_read_file("/proc/i2c/i2c-debug", buf, sizeof(buf)) > 0 &&
				      !strcmp(buf, "Adapter monitoring is now off.\n"), "got '%s'", buf);

	/* The chip's battery-backed RAM. */
	ut_case("nvram-write", ks_write_file("/sys/bus/i2c/devices/0-0068/nvram", "orvane", 6) == 6, "errno=%d",
		errno);
	n = ks_read_file("/sys/bus/i2c/devices/0-0068/nvram", buf, sizeof(buf));
	ut_case("nvram-read", n == 56 && !memcmp(buf, "orvane", 6), "n=%ld", n);
	ut_finish();
}
