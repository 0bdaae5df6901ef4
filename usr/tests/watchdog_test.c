/* The watchdog device through real system calls: the ioctls, the single
 * open, and strokes by write and by ioctl over a shortened period. (The
 * emulated board's core timer never expires its watchdog, so the reset
 * itself is checked by the host tests' register model only.) */
#include "rt.h"
#include "rt_chardev.h"
#include <orvane/abi/errno.h>
#include <orvane/abi/watchdog.h>

static void nap_ms(long ms)
{
	struct timespec t = {ms / 1000, (ms % 1000) * 1000000};
	nanosleep(&t, 0);
}

int main(void)
{
	ut_begin("watchdog_test");
	SC2(SYS_mkdir, "/dev", 0755);
	rt_mknod("/dev/watchdog", S_IFCHR | 0600, USER_MKDEV(10, 130));
	int fd = open("/dev/watchdog", O_WRONLY, 0);
	int second = open("/dev/watchdog", O_WRONLY, 0);
	int second_errno = errno;
	ut_case("single-open", fd >= 0 && second < 0 && second_errno == EBUSY, "fd=%d second=%d errno=%d", fd, second,
		second_errno);

	struct watchdog_info info;
	memset(&info, 0, sizeof(info));
	int r = (int)SC3(SYS_ioctl, fd, WDIOC_GETSUPPORT, &info);
	int period = 0;
	int g = (int)SC3(SYS_ioctl, fd, WDIOC_GETTIMEOUT, &period);
	int bad = (int)SC3(SYS_ioctl, fd, 0x5700u, 0);
	int bad_errno = errno;
	ut_case("ioctls", r == 0 && info.options == 0x8080 && !strcmp((const char *)info.identity, "PowerPC Book-E Watchdog") &&
				  g == 0 && period == 33 && bad < 0 && bad_errno == ENOTTY,
		"support=%d options=%x id=%s timeout=%d,%d bad=%d/%d", r, info.options, (const char *)info.identity, g, period, bad,
		bad_errno);

	/* A period of 2^28 time-base ticks (0.67 s at 400 MHz); strokes every
	 * 100 ms for 4 s, six periods. */
	period = 28;
	int s = (int)SC3(SYS_ioctl, fd, WDIOC_SETTIMEOUT, &period);
	int kicks = 0;
	for (int i = 0; i < 40; i++) {
		if (i % 2)
			kicks += write(fd, "k", 1) == 1;
		else
			kicks += SC3(SYS_ioctl, fd, WDIOC_KEEPALIVE, 0) == 0;
		nap_ms(100);
	}
	ut_case("strokes", s == 0 && kicks == 40, "settimeout=%d kicks=%d", s, kicks);
	close(fd);
	ut_finish();
}
