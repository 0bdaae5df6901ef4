/* The board's lines of /proc/cpuinfo, read through real system calls. */
#include "rt_ksysfs.h"

static int has(const char *text, const char *line)
{
	size_t n = strlen(line);
	for (; *text; text++)
		if (!strncmp(text, line, n))
			return 1;
	return 0;
}

int main(void)
{
	char buf[2048];
	ut_begin("board_test");
	ks_mkdir("/proc", 0555);
	ut_case("mount", ks_mount("proc", "/proc", "proc") == 0, "errno=%d", errno);
	long n = ks_read_file("/proc/cpuinfo", buf, sizeof(buf));
	ut_case("read", n > 0, "n=%ld errno=%d", n, errno);
	if (n < 0)
		buf[0] = 0;
	ut_case("vendor", has(buf, "Vendor\t\t: Freescale Semiconductor\n"), "got '%s'", buf);
	/* The emulated core reports its version; the SoC's system version reads 0. */
	ut_case("pvr", has(buf, "PVR\t\t: 0x80210022\n"), "got '%s'", buf);
	ut_case("svr", has(buf, "SVR\t\t: 0x0\n"), "got '%s'", buf);
	ut_case("pll", has(buf, "PLL setting\t: 0x"), "got '%s'", buf);
	ut_finish();
}
