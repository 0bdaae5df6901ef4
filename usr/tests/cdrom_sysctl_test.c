/*
 * The CD-ROM layer's /proc/sys/dev/cdrom entries on a board without disc
 * drives: the "info" report with its rows and no drive columns, the five
 * settings at their boot values (lockdoor off from the command line), a
 * write stored and read back, the report refused for writing, and a report
 * read in parts that ends after the first part.
 */
#include "rt_ksysfs.h"

static const char *const labels[] = {
	"drive name:\t", "drive speed:\t", "drive # of slots:", "Can close tray:\t", "Can open tray:\t",
	"Can lock tray:\t", "Can change speed:", "Can select disk:", "Can read multisession:",
	"Can read MCN:\t", "Reports media changed:", "Can play audio:\t", "Can write CD-R:\t",
	"Can write CD-RW:", "Can read DVD:\t", "Can write DVD-R:", "Can write DVD-RAM:", "Can read MRW:\t",
	"Can write MRW:\t", "Can write RAM:\t",
};

static int reads(const char *path, const char *want)
{
	char buf[64];
	long n = ks_read_file(path, buf, sizeof(buf));
	return n > 0 && !strcmp(buf, want);
}

int main(void)
{
	static char want[1200], got[1200];
	ut_begin("cdrom_sysctl_test");
	ks_mkdir("/proc", 0555);
	ut_case("mount", ks_mount("proc", "/proc", "proc") == 0, "errno=%d", errno);

	size_t w = (size_t)snprintf(want, sizeof(want), "CD-ROM information, Id: cdrom 3.20 2003/12/17\n");
	for (unsigned i = 0; i < sizeof(labels) / sizeof(labels[0]); i++)
		w += (size_t)snprintf(want + w, sizeof(want) - w, "\n%s", labels[i]);
	snprintf(want + w, sizeof(want) - w, "\n\n\n");
	long n = ks_read_file("/proc/sys/dev/cdrom/info", got, sizeof(got));
	ut_case("info", n > 0 && !strcmp(got, want), "n=%ld got '%s'", n, n > 0 ? got : "");

	ut_case("autoclose", reads("/proc/sys/dev/cdrom/autoclose", "1\n"), "boot value");
	ut_case("autoeject", reads("/proc/sys/dev/cdrom/autoeject", "0\n"), "boot value");
	ut_case("debug", reads("/proc/sys/dev/cdrom/debug", "0\n"), "boot value");
	ut_case("lock", reads("/proc/sys/dev/cdrom/lock", "0\n"), "cdrom.lockdoor=0 on the command line");
	ut_case("check_media", reads("/proc/sys/dev/cdrom/check_media", "0\n"), "boot value");

	ut_case("write", rt_write_text("/proc/sys/dev/cdrom/autoeject", "5\n") == 0, "errno=%d", errno);
	ut_case("written", reads("/proc/sys/dev/cdrom/autoeject", "5\n"), "the integer is kept");
	ut_case("restore", rt_write_text("/proc/sys/dev/cdrom/autoeject", "0\n") == 0, "errno=%d", errno);

	int fd = open("/proc/sys/dev/cdrom/info", O_WRONLY, 0);
	ut_case("info-read-only", fd < 0 && errno == EACCES, "fd=%d errno=%d", fd, errno);
	if (fd >= 0)
		close(fd);

	/* The report is made for a read from its start only. */
	fd = open("/proc/sys/dev/cdrom/info", O_RDONLY, 0);
	long first = fd >= 0 ? read(fd, got, 16) : -1;
	long second = fd >= 0 ? read(fd, got, sizeof(got)) : -1;
	ut_case("partial-reads", first == 16 && second == 0, "first=%ld second=%ld errno=%d", first, second, errno);
	if (fd >= 0)
		close(fd);
	ut_finish();
}
