/* The system devices and the firmware class from user space: the cpu class
 * with its masks and cpu0 with its crash notes, the time-keeping classes,
 * and the firmware class's "timeout" file. The kernel check firmware_load
 * has already had its requests answered by /tests/fw_helper. */
#include "rt_ksysfs.h"

static int is_file(const char *path, const char *text)
{
	char buf[128];
	return ks_read_file(path, buf, sizeof(buf)) >= 0 && !strcmp(buf, text);
}

static int exists(const char *path)
{
	int fd = open(path, O_RDONLY, 0);
	if (fd < 0)
		return 0;
	close(fd);
	return 1;
}

static void cpu_files(void)
{
	static const struct {
		const char *path, *text;
	} files[] = {
		{"/sys/devices/system/cpu/online", "0\n"},
		{"/sys/devices/system/cpu/possible", "0\n"},
		{"/sys/devices/system/cpu/present", "0\n"},
		{"/sys/devices/system/cpu/kernel_max", "0\n"},
		{"/sys/devices/system/cpu/offline", "\n"},
	};
	char buf[128];
	for (unsigned i = 0; i < sizeof(files) / sizeof(files[0]); i++) {
		long n = ks_read_file(files[i].path, buf, sizeof(buf));
		ut_case(files[i].path, n >= 0 && !strcmp(buf, files[i].text), "n=%ld errno=%d", n, errno);
	}
	ut_case("cpu0", exists("/sys/devices/system/cpu/cpu0"), "errno=%d", errno);
	ut_case("cpu1-absent", !exists("/sys/devices/system/cpu/cpu1"), "");
	long n = ks_read_file("/sys/devices/system/cpu/cpu0/crash_notes", buf, sizeof(buf));
	int hex = n > 1 && buf[n - 1] == '\n';
	for (long i = 0; hex && i < n - 1; i++)
		hex = (buf[i] >= '0' && buf[i] <= '9') || (buf[i] >= 'a' && buf[i] <= 'f');
	ut_case("crash_notes", hex, "n=%ld got '%s'", n, n > 0 ? buf : "");
	ut_case("clocksource0", exists("/sys/devices/system/clocksource/clocksource0"), "errno=%d", errno);
	ut_case("timekeeping0", exists("/sys/devices/system/timekeeping/timekeeping0"), "errno=%d", errno);
}

static void firmware_class(void)
{
	ut_case("timeout", is_file("/sys/class/firmware/timeout", "60\n"), "errno=%d", errno);
	long r = ks_write_file("/sys/class/firmware/timeout", "-5", 2);
	ut_case("timeout-negative", r == 2 && is_file("/sys/class/firmware/timeout", "0\n"), "r=%ld", r);
	r = ks_write_file("/sys/class/firmware/timeout", "60", 2);
	ut_case("timeout-restored", r == 2 && is_file("/sys/class/firmware/timeout", "60\n"), "r=%ld", r);
	ut_case("requests-ended", !exists("/sys/class/firmware/fwtest"), "");
}

int main(void)
{
	ut_begin("firmware_test");
	ks_mkdir("/sys", 0755);
	/* The firmware agent may have mounted it already. */
	int m = ks_mount("sysfs", "/sys", "sysfs");
	ut_case("mount", m == 0 || errno == 16, "errno=%d", errno);
	cpu_files();
	firmware_class();
	ut_finish();
}
