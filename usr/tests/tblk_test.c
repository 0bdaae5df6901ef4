/* The request-based test disk tblk0 (booted with tblk.size_kb=): its
 * scheduler switched through /sys/block/tblk0/queue/scheduler with I/O
 * checked after each switch, and a device error injected on a sector range
 * reaching the writer (direct write, buffered write then fsync) while the
 * sectors around it keep their data and the disk works again once the
 * error is cleared. */
#include "rt_ksysfs.h"
#include "rt_blk.h"

#define SCHED "/sys/block/tblk0/queue/scheduler"
#define PARAMS "/sys/module/tblk/parameters/"
#define AREA 65536 /* bytes of the disk the checks use */

static unsigned char disk_now[AREA] __attribute__((aligned(4096)));
static unsigned char want[AREA];
static unsigned char dbuf[16384] __attribute__((aligned(4096)));

static void fill(unsigned char *p, size_t n, unsigned seed)
{
	for (size_t i = 0; i < n; i++)
		p[i] = (unsigned char)(seed * 131 + i * 7 + (i >> 9));
}

static int put_text(const char *path, const char *text)
{
	return ks_write_file(path, text, strlen(text)) == (long)strlen(text);
}

static long pwrite_at(int fd, long off, const void *p, size_t n)
{
	if (lseek(fd, off, SEEK_SET) != off)
		return -1;
	return write(fd, p, n);
}

/* The device's copy of the area, read past the page cache. */
static int device_area(int dfd)
{
	return lseek(dfd, 0, SEEK_SET) == 0 && read(dfd, disk_now, AREA) == AREA;
}

/* The first differing offset against want, or -1. */
static long area_diff(void)
{
	for (long i = 0; i < AREA; i++)
		if (disk_now[i] != want[i])
			return i;
	return -1;
}

/* A direct write and a buffered write with fsync, both read back from the
 * device. */
static int io_round(int fd, int dfd, unsigned seed)
{
	fill(dbuf, 8192, seed);
	if (pwrite_at(dfd, 8192, dbuf, 8192) != 8192)
		return 0;
	memcpy(want + 8192, dbuf, 8192);
	fill(want + 32768, 4096, seed + 1);
	if (pwrite_at(fd, 32768, want + 32768, 4096) != 4096 || rt_fsync(fd) != 0)
		return 0;
	return device_area(dfd) && area_diff() < 0;
}

/* "MAJOR:MINOR\n" */
static int parse_dev(const char *p, unsigned *major, unsigned *minor)
{
	unsigned *v = major;
	*major = *minor = 0;
	for (; *p && *p != '\n'; p++) {
		if (*p == ':' && v == major)
			v = minor;
		else if (*p >= '0' && *p <= '9')
			*v = *v * 10 + (unsigned)(*p - '0');
		else
			return 0;
	}
	return v == minor;
}

static int set_fail(unsigned start, unsigned count)
{
	char text[16];
	snprintf(text, sizeof(text), "%u", start);
	if (!put_text(PARAMS "fail_start", text))
		return 0;
	snprintf(text, sizeof(text), "%u", count);
	return put_text(PARAMS "fail_count", text);
}

int main(void)
{
	char text[64];
	long r;
	ut_begin("tblk_test");
	ks_mkdir("/sys", 0755);
	ks_mkdir("/dev", 0755);
	ut_case("mount", ks_mount("sysfs", "/sys", "sysfs") == 0, "errno=%d", errno);
	unsigned major = 0, minor = 0;
	int have_dev = ks_read_file("/sys/block/tblk0/dev", text, sizeof(text)) > 0 && parse_dev(text, &major, &minor);
	ut_case("disk", have_dev && ks_file_is("/sys/block/tblk0/size", "8192\n"), "dev='%s'", text);
	ut_case("mknod", rt_mknod("/dev/tblk0", S_IFBLK | 0600, USER_MKDEV(major, minor)) == 0, "errno=%d", errno);
	int fd = open("/dev/tblk0", O_RDWR, 0);
	int dfd = open("/dev/tblk0", O_RDWR | O_DIRECT, 0);
	ut_case("open", fd >= 0 && dfd >= 0, "errno=%d", errno);

	fill(want, AREA, 1);
	ut_case("fill", pwrite_at(fd, 0, want, AREA) == AREA && rt_fsync(fd) == 0 && device_area(dfd) &&
				area_diff() < 0,
		"errno=%d diff=%ld", errno, area_diff());

	/* Switching: the current scheduler in brackets (cfq by default),
	 * each one's files only while it runs, a bad name refused and
	 * nothing changed. */
	ut_case("sched-initial", ks_file_is(SCHED, "noop deadline [cfq] \n"), "errno=%d", errno);
	ut_case("cfq-files", ks_file_is("/sys/block/tblk0/queue/iosched/slice_idle", "8\n") &&
				     ks_file_is("/sys/block/tblk0/queue/iosched/quantum", "4\n") &&
				     ks_read_file("/sys/block/tblk0/queue/iosched/fifo_batch", text, sizeof(text)) < 0,
		"errno=%d", errno);
	struct {
		const char *write, *show;
		int deadline_files;
	} steps[] = {
		{"noop\n", "[noop] deadline cfq \n", 0},
		{"deadline", "noop [deadline] cfq \n", 1},
		{" deadline\n", "noop [deadline] cfq \n", 1}, /* the same one again, white space stripped */
		{"noop\n", "[noop] deadline cfq \n", 0},
		{"deadline\n", "noop [deadline] cfq \n", 1},
	};
	for (unsigned i = 0; i < sizeof(steps) / sizeof(steps[0]); i++) {
		char name[32];
		snprintf(name, sizeof(name), "switch-%u", i);
		int wrote = put_text(SCHED, steps[i].write);
		int files = ks_read_file("/sys/block/tblk0/queue/iosched/fifo_batch", text, sizeof(text)) > 0;
		ut_case(name, wrote && ks_file_is(SCHED, steps[i].show) && files == steps[i].deadline_files,
			"wrote=%d files=%d errno=%d", wrote, files, errno);
		snprintf(name, sizeof(name), "io-after-switch-%u", i);
		ut_case(name, io_round(fd, dfd, 10 + i), "errno=%d diff=%ld", errno, area_diff());
	}
	ut_case("deadline-files", ks_file_is("/sys/block/tblk0/queue/iosched/read_expire", "500\n") &&
					  ks_file_is("/sys/block/tblk0/queue/iosched/write_expire", "5000\n") &&
					  ks_file_is("/sys/block/tblk0/queue/iosched/fifo_batch", "16\n"),
		"errno=%d", errno);
	r = ks_write_file(SCHED, "nosuch", 6);
	ut_case("bad-name", r < 0 && errno == EINVAL && ks_file_is(SCHED, "noop [deadline] cfq \n"), "r=%ld errno=%d", r,
		errno);
	ut_case("io-after-bad-name", io_round(fd, dfd, 20), "errno=%d diff=%ld", errno, area_diff());
	ut_case("back-to-cfq", put_text(SCHED, "cfq\n") && ks_file_is(SCHED, "noop deadline [cfq] \n") &&
				       io_round(fd, dfd, 21),
		"errno=%d diff=%ld", errno, area_diff());

	/* Sectors 40-47 (the 4 KiB at 20480) fail. */
	ut_case("inject", set_fail(40, 8), "errno=%d", errno);
	fill(dbuf, 4096, 30);
	r = pwrite_at(dfd, 20480, dbuf, 4096);
	ut_case("direct-write-eio", r < 0 && errno == EIO, "r=%ld errno=%d", r, errno);
	r = lseek(dfd, 20480, SEEK_SET) == 20480 ? read(dfd, dbuf, 4096) : 0;
	ut_case("direct-read-eio", r < 0 && errno == EIO, "r=%ld errno=%d", r, errno);
	/* A direct write over 16384-28671 meets the range in its middle. */
	fill(dbuf, 12288, 31);
	r = pwrite_at(dfd, 16384, dbuf, 12288);
	ut_case("direct-span-eio", r < 0 && errno == EIO, "r=%ld errno=%d", r, errno);
	/* Buffered: the write lands in the cache, fsync reports the error. */
	fill(dbuf, 8192, 32);
	r = pwrite_at(fd, 16384, dbuf, 8192);
	long s = rt_fsync(fd);
	ut_case("buffered-fsync-eio", r == 8192 && s < 0 && errno == EIO, "r=%ld s=%ld errno=%d", r, s, errno);

	ut_case("clear", set_fail(0, 0), "errno=%d", errno);
	/* Outside 16384-28671 nothing moved; the failed block kept its old
	 * data; the good block of the buffered write reached the disk. */
	int read_ok = device_area(dfd);
	long bad = -1;
	for (long i = 0; read_ok && i < AREA && bad < 0; i++)
		if ((i < 16384 || i >= 28672 || (i >= 20480 && i < 24576)) && disk_now[i] != want[i])
			bad = i;
	ut_case("neighbours-untouched", read_ok && bad < 0, "errno=%d first=%ld", errno, bad);
	ut_case("buffered-good-block", read_ok && !memcmp(disk_now + 16384, dbuf, 4096), "errno=%d", errno);
	memcpy(want + 16384, disk_now + 16384, 12288);
	int round = io_round(fd, dfd, 40);
	fill(dbuf, 4096, 41);
	memcpy(want + 20480, dbuf, 4096);
	r = pwrite_at(dfd, 20480, dbuf, 4096);
	/* The direct write dropped the cached block whose write failed; its
	 * error is reported once more, to the next wait on the cache. */
	rt_fsync(dfd);
	ut_case("usable-after-clear", round && r == 4096 && device_area(dfd) && area_diff() < 0,
		"round=%d r=%ld errno=%d diff=%ld", round, r, errno, area_diff());
	return ut_end();
}
