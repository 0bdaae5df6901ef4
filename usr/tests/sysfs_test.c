/* sysfs from user space: mounted on /sys, listed, and its attribute,
 * binary, group and link files read and written through system calls.
 * The kernel check "sysfs_objects" (ktest=) made /sys/ktest_sysfs. */
#include "rt.h"
#include <orvane/abi/dirent.h>
#include <orvane/abi/errno.h>
#include <orvane/abi/poll.h>

static int mkdir_(const char *p, int mode) { return (int)SC2(SYS_mkdir, p, mode); }
static int mount_(const char *src, const char *dst, const char *type)
{
	return (int)SC6(SYS_mount, src, dst, type, 0, 0, 0);
}
static long getdents64_(int fd, void *buf, size_t n) { return SC3(SYS_getdents64, fd, buf, n); }
static long readlink_(const char *p, char *buf, size_t n) { return SC3(SYS_readlink, p, buf, n); }
static int poll_(struct pollfd *fds, int n, int ms) { return (int)SC3(SYS_poll, fds, n, ms); }
static long pread_(int fd, void *buf, size_t n, long off)
{
	/* The 64-bit offset goes in an aligned register pair. */
	return rt_call(SYS_pread64, fd, (long)buf, (long)n, 0, 0, off);
}

/* Whether name is among the entries of a directory (a small buffer makes
 * getdents64 come back several times); -1 when it cannot be listed. */
static int listed(const char *dir, const char *name, int *count)
{
	int fd = open(dir, O_RDONLY | O_DIRECTORY, 0);
	if (fd < 0)
		return -1;
	char buf[64];
	long n;
	int found = 0;
	*count = 0;
	while ((n = getdents64_(fd, buf, sizeof(buf))) > 0) {
		for (long off = 0; off < n;) {
			struct user_dirent64 *d = (struct user_dirent64 *)(buf + off);
			off += d->d_reclen;
			if (strcmp(d->d_name, ".") && strcmp(d->d_name, ".."))
				(*count)++;
			if (!strcmp(d->d_name, name))
				found = 1;
		}
	}
	close(fd);
	return n < 0 ? -1 : found;
}

/* The file's text from position 0 (NUL-terminated in buf). */
static long read_text(int fd, char *buf, size_t size)
{
	if (lseek(fd, 0, 0) < 0)
		return -1;
	long n = read(fd, buf, size - 1);
	buf[n > 0 ? n : 0] = 0;
	return n;
}

static int file_is(const char *path, const char *text)
{
	char buf[64];
	int fd = open(path, O_RDONLY, 0);
	if (fd < 0)
		return 0;
	long n = read_text(fd, buf, sizeof(buf));
	close(fd);
	return n >= 0 && !strcmp(buf, text);
}

static void mount_and_list(void)
{
	int r = mkdir_("/sys", 0755);
	int ok = (r == 0 || errno == EEXIST) && mount_("sysfs", "/sys", "sysfs") == 0;
	ut_case("mount", ok, "errno=%d", errno);
	int count;
	int fs = listed("/sys", "fs", &count);
	int ours = listed("/sys", "ktest_sysfs", &count);
	ut_case("list-sys", fs == 1 && ours == 1, "fs=%d ktest_sysfs=%d entries=%d errno=%d", fs, ours, count, errno);
	/* The driver model's tree: the platform bus's root and the system
	 * devices are there from start-up. */
	int platform = listed("/sys/devices", "platform", &count);
	int dev_count = count;
	int system = listed("/sys/devices", "system", &count);
	ut_case("list-devices", platform == 1 && system == 1 && dev_count >= 2,
		"platform=%d system=%d entries=%d errno=%d", platform, system, dev_count, errno);
	int sub = listed("/sys/ktest_sysfs", "grp", &count);
	ut_case("list-object", sub == 1 && count == 6, "grp=%d entries=%d", sub, count);
}

static void attributes(void)
{
	ut_case("read", file_is("/sys/ktest_sysfs/value", "0\n") && file_is("/sys/ktest_sysfs/grp/a", "fixed\n"),
		"errno=%d", errno);
	int fd = open("/sys/ktest_sysfs/value", O_RDWR, 0);
	long n = write(fd, "42\n", 3);
	ut_case("write", fd >= 0 && n == 3 && file_is("/sys/ktest_sysfs/value", "42\n"), "fd=%d n=%ld errno=%d", fd,
		n, errno);
	n = write(fd, "junk", 4);
	int refused = n < 0 && errno == EINVAL;
	ut_case("write-refused", refused && file_is("/sys/ktest_sysfs/value", "42\n"), "n=%ld errno=%d", n, errno);
	static char big[5000];
	memset(big, '7', sizeof(big));
	n = write(fd, big, sizeof(big));
	ut_case("write-beyond-page", n < 0 && errno == E2BIG && file_is("/sys/ktest_sysfs/value", "42\n"),
		"n=%ld errno=%d", n, errno);
	close(fd);
	fd = open("/sys/ktest_sysfs/fixed", O_WRONLY, 0);
	ut_case("read-only", fd < 0 && errno == EACCES, "fd=%d errno=%d", fd, errno);
	if (fd >= 0)
		close(fd);
}

static void notify_and_poll(void)
{
	char buf[32];
	int fd = open("/sys/ktest_sysfs/value", O_RDONLY, 0);
	read_text(fd, buf, sizeof(buf));
	struct pollfd p = {fd, POLLIN | POLLPRI, 0};
	int r = poll_(&p, 1, 0);
	int quiet = r == 1 && p.revents == POLLIN;
	int nfd = open("/sys/ktest_sysfs/notify", O_WRONLY, 0);
	long n = write(nfd, "1", 1);
	close(nfd);
	p.revents = 0;
	r = poll_(&p, 1, 1000);
	int changed = r == 1 && (p.revents & (POLLPRI | POLLERR)) == (POLLPRI | POLLERR);
	read_text(fd, buf, sizeof(buf));
	p.revents = 0;
	poll_(&p, 1, 0);
	int again = p.revents == POLLIN;
	close(fd);
	ut_case("poll-notify", quiet && n == 1 && changed && again, "quiet=%d n=%ld changed=%d again=%d revents=0x%x",
		quiet, n, changed, again, p.revents);
}

static void binary_and_link(void)
{
	unsigned char buf[16];
	int fd = open("/sys/ktest_sysfs/blob", O_RDONLY, 0);
	long n = pread_(fd, buf, 10, 60);
	long end = pread_(fd, buf + 8, 4, 65);
	ut_case("binary", fd >= 0 && n == 4 && buf[0] == 60 && buf[3] == 63 && end == 0, "n=%ld end=%ld b0=%d errno=%d",
		n, end, buf[0], errno);
	close(fd);
	char link[64];
	n = readlink_("/sys/ktest_sysfs/peer", link, sizeof(link) - 1);
	link[n > 0 ? n : 0] = 0;
	int count;
	int through = listed("/sys/ktest_sysfs/peer/", "x", &count);
	ut_case("link", n > 0 && !strcmp(link, "../ktest_peer") && through == 0, "text='%s' through=%d errno=%d",
		link, through, errno);
}

static int contains(const char *text, const char *part)
{
	for (size_t n = strlen(part); *text; text++)
		if (!strncmp(text, part, n))
			return 1;
	return 0;
}

static int trigger_event(void)
{
	int fd = open("/sys/ktest_events/ktest_ev/trigger", O_WRONLY, 0);
	int ok = fd >= 0 && write(fd, "1", 1) == 1;
	if (fd >= 0)
		close(fd);
	return ok;
}

/* A change event of /sys/ktest_events/ktest_ev reaches the helper program
 * named by kernel.hotplug, with the event's variables in its environment.
 * The program is missing at the first event and put in place by a link
 * before the second: only the second runs it. */
static void uevent_helper(void)
{
	mkdir_("/proc", 0755);
	int ok = mount_("proc", "/proc", "proc") == 0;
	int fd = open("/proc/sys/kernel/hotplug", O_WRONLY, 0);
	ok = ok && fd >= 0 && write(fd, "/helpers/record\n", 16) == 16;
	if (fd >= 0)
		close(fd);
	ok = ok && mkdir_("/helpers", 0755) == 0;
	/* The event of a missing program fails its write with ENOENT. */
	int missing = !trigger_event() && errno == ENOENT;
	ok = ok && (int)SC2(SYS_symlink, "/tests/uevent_record", "/helpers/record") == 0;
	ok = ok && trigger_event();
	static char log[2048];
	long n = 0;
	for (int tries = 0; ok && tries < 40; tries++) {
		struct timespec ts = {0, 50 * 1000 * 1000};
		nanosleep(&ts, NULL);
		fd = open("/uevent.log", O_RDONLY, 0);
		if (fd < 0)
			continue;
		n = read(fd, log, sizeof(log) - 1);
		close(fd);
		log[n > 0 ? n : 0] = 0;
		if (contains(log, "\n\n"))
			break;
	}
	ut_case("uevent-helper",
		ok && missing && contains(log, "ARG=ktest_events\n") && contains(log, "ACTION=change\n") &&
			contains(log, "DEVPATH=/ktest_events/ktest_ev\n") && contains(log, "SUBSYSTEM=ktest_events\n") &&
			contains(log, "SEQNUM=") && contains(log, "HOME=/\n"),
		"ok=%d missing=%d log='%s'", ok, missing, log);
}

int main(void)
{
	ut_begin("sysfs_test");
	mount_and_list();
	attributes();
	notify_and_poll();
	binary_and_link();
	uevent_helper();
	ut_finish();
}
