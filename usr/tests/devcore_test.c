/* The driver model from user space: the top of /sys, a class device with
 * its number, and a device of the kernel check "device_model" unbound and
 * bound again through its driver's files. */
#include "rt_ksysfs.h"
#include <orvane/abi/errno.h>

static long readlink_(const char *p, char *buf, size_t n) { return SC3(SYS_readlink, p, buf, n); }

/* Compares the whole text, so the final newline counts: "1" does not match "1\n". A failed read
   gives 0 as well. */
static int is_file(const char *path, const char *text)
{
	char buf[128];
	return ks_read_file(path, buf, sizeof(buf)) >= 0 && !strcmp(buf, text);
}

/* The open follows symbolic links, so a link whose target is gone counts as absent. Directories
   pass too, as they open read-only. */
static int exists(const char *path)
{
	int fd = open(path, O_RDONLY, 0);
	if (fd < 0)
		return 0;
	close(fd);
	return 1;
}

static void top(void)
{
	static const char *const dirs[] = {
		"/sys/devices", "/sys/dev/block", "/sys/dev/char", "/sys/bus", "/sys/class",
		"/sys/firmware", "/sys/devices/platform", "/sys/bus/platform", "/sys/devices/system",
	};
	for (unsigned i = 0; i < sizeof(dirs) / sizeof(dirs[0]); i++)
		ut_case(dirs[i], exists(dirs[i]), "errno=%d", errno);
	ut_case("platform-autoprobe", is_file("/sys/bus/platform/drivers_autoprobe", "1\n"), "errno=%d", errno);
}

static void class_device(void)
{
	char link[128];
	ut_case("mem-null-dev", is_file("/sys/class/mem/null/dev", "1:3\n"), "errno=%d", errno);
	long n = readlink_("/sys/dev/char/1:3", link, sizeof(link) - 1);
	/* readlink adds no terminator. The expected target has 20 characters, so link[20] becomes 0; a
	   result of -1 ends the string at index 0 and the comparison fails. */
	link[n > 0 ? n : 0] = 0;
	ut_case("dev-char-link", !strcmp(link, "../../class/mem/null"), "got '%s'", link);
	char buf[256];
	/* A substring match: other lines may surround these three, but they must be adjacent and in
	   this order. */
	ut_case("mem-null-uevent",
		ks_read_file("/sys/class/mem/null/uevent", buf, sizeof(buf)) > 0 &&
			ks_strstr(buf, "MAJOR=1\nMINOR=3\nDEVNAME=null\n"),
		"got '%s'", buf);
}

static void module_links(void)
{
	char link[128];
	long n = readlink_("/sys/bus/ktbus/drivers/ktdrv/module", link, sizeof(link) - 1);
	link[n > 0 ? n : 0] = 0;
	/* Four steps up from the ktdrv directory reach /sys, so the target is /sys/module/kernel. */
	ut_case("driver-module-link", !strcmp(link, "../../../../module/kernel"), "got '%s'", link);
	n = readlink_("/sys/module/kernel/drivers/ktbus:ktdrv", link, sizeof(link) - 1);
	link[n > 0 ? n : 0] = 0;
	ut_case("module-drivers-link", !strcmp(link, "../../../bus/ktbus/drivers/ktdrv"), "got '%s'", link);
}

/* The steps depend on their order, since each starts from the binding the last one left. The
   counters are compared exactly and end at probes=2 removes=1, so a second run without a fresh
   device would fail its first case. */
static void bind_unbind(void)
{
	ut_case("bound-at-start",
		exists("/sys/devices/ktdev0/driver") && exists("/sys/bus/ktbus/drivers/ktdrv/ktdev0") &&
			is_file("/sys/devices/ktdev0/events", "probes=1 removes=0\n"),
		"errno=%d", errno);
	/* The length 7 includes the newline; the bind below sends 6 bytes without one, so both forms
	   are exercised. */
	long r = ks_write_file("/sys/bus/ktbus/drivers/ktdrv/unbind", "ktdev0\n", 7);
	ut_case("unbind", r == 7 && !exists("/sys/devices/ktdev0/driver") &&
			  is_file("/sys/devices/ktdev0/events", "probes=1 removes=1\n"),
		"r=%ld errno=%d", r, errno);
	r = ks_write_file("/sys/bus/ktbus/drivers/ktdrv/unbind", "ktdev0\n", 7);
	ut_case("unbind-unbound", r < 0 && errno == ENODEV, "r=%ld errno=%d", r, errno);
	r = ks_write_file("/sys/bus/ktbus/drivers/ktdrv/bind", "ktdev0", 6);
	ut_case("bind", r == 6 && exists("/sys/devices/ktdev0/driver") &&
			is_file("/sys/devices/ktdev0/events", "probes=2 removes=1\n"),
		"r=%ld errno=%d", r, errno);
	r = ks_write_file("/sys/bus/ktbus/drivers/ktdrv/bind", "ktdev0", 6);
	ut_case("bind-bound", r < 0 && errno == ENODEV, "r=%ld errno=%d", r, errno);
	r = ks_write_file("/sys/bus/ktbus/drivers_probe", "nosuch", 6);
	ut_case("probe-unknown", r < 0 && errno == ENODEV, "r=%ld errno=%d", r, errno);
}

int main(void)
{
	ut_begin("devcore_test");
	/* The result is ignored because the directory may already exist; the mount case shows whether
	   it is usable. */
	ks_mkdir("/sys", 0755);
	ut_case("mount", ks_mount("sysfs", "/sys", "sysfs") == 0, "errno=%d", errno);
	top();
	class_device();
	module_links();
	bind_unbind();
	ut_finish();
}
