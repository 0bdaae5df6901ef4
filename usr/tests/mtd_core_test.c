/* The MTD core as the boot leaves it: /proc/mtd with its header, the class
 * "mtd" in sysfs and the three backing devices that say how devices map. */
#include "rt_ksysfs.h"

static void count_name(const char *name, void *data)
{
	(void)name;
	(*(int *)data)++;
}

int main(void)
{
	char buf[4096];
	ut_begin("mtd_core_test");
	ks_mkdir("/proc", 0555);
	ks_mkdir("/sys", 0555);
	ut_case("mount_proc", ks_mount("proc", "/proc", "proc") == 0, "errno=%d", errno);
	ut_case("mount_sysfs", ks_mount("sysfs", "/sys", "sysfs") == 0, "errno=%d", errno);

	long n = ks_read_file("/proc/mtd", buf, sizeof(buf));
	ut_case("proc_mtd", n >= 31, "n=%ld errno=%d", n, errno);
	if (n < 0)
		buf[0] = 0;
	ut_case("header", !strncmp(buf, "dev:    size   erasesize  name\n", 31), "got '%s'", buf);

	int entries = 0;
	ut_case("class", ks_list("/sys/class/mtd", count_name, &entries) >= 0, "errno=%d", errno);
	ut_case("bdi_unmap", ks_file_is("/sys/class/bdi/mtd-unmap/read_ahead_kb", "0\n"), "errno=%d", errno);
	ut_case("bdi_romap", ks_file_is("/sys/class/bdi/mtd-romap/read_ahead_kb", "0\n"), "errno=%d", errno);
	ut_case("bdi_rwmap", ks_file_is("/sys/class/bdi/mtd-rwmap/read_ahead_kb", "0\n"), "errno=%d", errno);
	ut_finish();
}
