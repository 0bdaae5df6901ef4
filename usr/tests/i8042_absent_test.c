/* On a board whose firmware tree declares no keyboard controller the
 * i8042 driver is linked but idle: its parameters are there (the boot
 * options set them), yet it made no device and claimed no ports. */
#include "rt_ksysfs.h"

static char text[8192];

int main(void)
{
	ut_begin("i8042_absent_test");
	int r1 = ks_mkdir("/sys", 0755);
	int ok1 = (r1 == 0 || errno == EEXIST) && ks_mount("sysfs", "/sys", "sysfs") == 0;
	int r2 = ks_mkdir("/proc", 0555);
	int ok2 = (r2 == 0 || errno == EEXIST) && ks_mount("proc", "/proc", "proc") == 0;
	ut_case("mount", ok1 && ok2, "sysfs=%d proc=%d errno=%d", ok1, ok2, errno);

	long n = ks_read_file("/sys/module/i8042/parameters/panicblink", text, sizeof(text));
	ut_case("panicblink", n > 0 && !strcmp(text, "500\n"), "n=%ld text=%s", n, n > 0 ? text : "");
	n = ks_read_file("/sys/module/i8042/parameters/debug", text, sizeof(text));
	ut_case("debug-from-boot", n > 0 && !strcmp(text, "Y\n"), "n=%ld text=%s", n, n > 0 ? text : "");
	n = ks_read_file("/sys/module/i8042/parameters/noaux", text, sizeof(text));
	int e = errno;
	ut_case("no-file-for-mode-0", n < 0 && e == ENOENT, "n=%ld errno=%d", n, e);

	n = ks_read_file("/sys/bus/platform/devices/i8042/uevent", text, sizeof(text));
	e = errno;
	ut_case("no-device", n < 0 && e == ENOENT, "n=%ld errno=%d", n, e);
	n = ks_read_file("/proc/ioports", text, sizeof(text));
	ut_case("no-ports", n >= 0 && !ks_strstr(text, "i8042"), "n=%ld", n);
	ut_end();
	ut_finish();
}
