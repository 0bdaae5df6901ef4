/* The sync calls on a tmpfs file: sync, fsync, fdatasync and
 * sync_file_range return once the data is written and leave it intact, bad
 * descriptors, flags and ranges are refused, and the writeback threads show
 * in the per-process /proc files. */
#include "rt_sync.h"

static int mkdir_(const char *p, int mode) { return (int)SC2(SYS_mkdir, p, mode); }
static int mount_(const char *src, const char *dst, const char *type)
{
	return (int)rt_call(SYS_mount, (long)src, (long)dst, (long)type, 0, 0, 0);
}
static int pipe_(int fds[2]) { return (int)SC1(SYS_pipe, fds); }

/* Filled once in file_calls and never changed after that, so content_ok can compare the file with
   it at any later point, even from settings. */
static char data[8192];

/* Opens the file afresh and expects one read to return all 8192 bytes, so a short file fails as
   well as a changed one. Any error counts as a mismatch. */
static int content_ok(const char *path)
{
	static char back[sizeof(data)];
	int fd = open(path, O_RDONLY, 0);
	if (fd < 0)
		return 0;
	long n = read(fd, back, sizeof(back));
	close(fd);
	return n == (long)sizeof(data) && memcmp(back, data, sizeof(data)) == 0;
}

static void file_calls(void)
{
	int made = mkdir_("/t", 0755);
	/* errno is looked at only when mkdir_ failed, so a directory that already exists is accepted. */
	int ok = (made == 0 || errno == EEXIST) && mount_("tmpfs", "/t", "tmpfs") == 0;
	ut_case("mount-tmpfs", ok, "errno=%d", errno);
	for (unsigned i = 0; i < sizeof(data); i++)
		data[i] = (char)(i * 13 + 1);
	int fd = open("/t/f", O_RDWR | O_CREAT | O_TRUNC, 0644);
	ok = fd >= 0 && write(fd, data, sizeof(data)) == (long)sizeof(data);
	ut_case("write", ok, "fd=%d errno=%d", fd, errno);

	/* All three calls run even if an earlier one fails, so the message can show each result. */
	int r1 = rt_fsync(fd), r2 = rt_fdatasync(fd), r3 = rt_sync();
	ut_case("fsync-fdatasync-sync", r1 == 0 && r2 == 0 && r3 == 0 && content_ok("/t/f"),
		"fsync=%d fdatasync=%d sync=%d errno=%d", r1, r2, r3, errno);

	/* The whole file (length 0), one page in the middle, and a range past
	 * what the page cache can index, which succeeds without effect. */
	int all = SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER;
	r1 = rt_sync_file_range(fd, 0, 0, all);
	r2 = rt_sync_file_range(fd, 4096, 4096, SYNC_FILE_RANGE_WRITE);
	/* With 4096-byte pages, offset 1LL << 44 is page 2^32, one more than a 32-bit page index can
	   hold. */
	r3 = rt_sync_file_range(fd, 1LL << 44, 4096, all);
	ut_case("sync-file-range", r1 == 0 && r2 == 0 && r3 == 0 && content_ok("/t/f"), "r=%d,%d,%d errno=%d", r1,
		r2, r3, errno);

	/* Each row spoils one argument. In the last, 0x7fffffffffffff00 + 0x1000 would be
	   0x8000000000000f00, beyond the largest signed 64-bit offset. */
	static const struct {
		const char *name;
		long long off, len;
		unsigned flags;
		int want;
	} bad[] = {
		{"flag-8", 0, 0, 8, EINVAL},
		{"negative-offset", -1, 10, SYNC_FILE_RANGE_WRITE, EINVAL},
		{"negative-length", 100, -10, SYNC_FILE_RANGE_WRITE, EINVAL},
		{"end-overflows", 0x7fffffffffffff00LL, 0x1000, SYNC_FILE_RANGE_WRITE, EINVAL},
	};
	for (unsigned i = 0; i < sizeof(bad) / sizeof(bad[0]); i++) {
		/* Cleared so that an EINVAL left by the previous row cannot pass for this one's. */
		errno = 0;
		int r = rt_sync_file_range(fd, bad[i].off, bad[i].len, bad[i].flags);
		ut_case(bad[i].name, r < 0 && errno == bad[i].want, "r=%d errno=%d", r, errno);
	}
	/* The number in fd is used again below as a closed descriptor. Nothing may be opened in
	   between, or the number could become valid again. */
	close(fd);

	errno = 0;
	r1 = rt_fsync(-1);
	int e1 = errno;
	errno = 0;
	r2 = rt_fdatasync(fd); /* closed */
	int e2 = errno;
	errno = 0;
	r3 = rt_sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
	int e3 = errno;
	ut_case("bad-descriptor", r1 < 0 && e1 == EBADF && r2 < 0 && e2 == EBADF && r3 < 0 && e3 == EBADF,
		"errno=%d,%d,%d", e1, e2, e3);

	int fds[2];
	if (pipe_(fds) != 0) {
		ut_case("pipe", 0, "errno=%d", errno);
		return;
	}
	errno = 0;
	/* A pipe has nothing to sync, which fsync reports as EINVAL, while the range call reports
	   ESPIPE because a pipe has no offsets. */
	r1 = rt_fsync(fds[0]);
	e1 = errno;
	errno = 0;
	r2 = rt_sync_file_range(fds[1], 0, 0, SYNC_FILE_RANGE_WRITE);
	e2 = errno;
	ut_case("pipe-refused", r1 < 0 && e1 == EINVAL && r2 < 0 && e2 == ESPIPE, "fsync errno=%d range errno=%d",
		e1, e2);
	close(fds[0]);
	close(fds[1]);
}


/* The match is exact, including the newline that /proc puts after the number; a failed read gives
   0 too. */
static int value_is(const char *path, const char *text)
{
	char buf[32];
	return rt_read_file(path, buf, sizeof(buf)) >= 0 && strcmp(buf, text) == 0;
}

/* The dirty limits come as a ratio or in bytes: setting one clears the
 * other; out-of-range values change nothing. */
static void settings(void)
{
	const char *ratio = "/proc/sys/vm/dirty_ratio", *bytes = "/proc/sys/vm/dirty_bytes";
	/* The defaults have to be checked before the writes below change them. */
	int ok = value_is(ratio, "20\n") && value_is(bytes, "0\n") && value_is("/proc/sys/vm/dirty_background_ratio", "10\n") &&
		 value_is("/proc/sys/vm/dirty_writeback_centisecs", "500\n") &&
		 value_is("/proc/sys/vm/dirty_expire_centisecs", "3000\n");
	ut_case("vm-defaults", ok, "errno=%d", errno);
	ok = rt_write_text(bytes, "16777216\n") == 0 && value_is(bytes, "16777216\n") && value_is(ratio, "0\n");
	ut_case("bytes-clear-ratio", ok, "errno=%d", errno);
	ok = rt_write_text(ratio, "25\n") == 0 && value_is(ratio, "25\n") && value_is(bytes, "0\n");
	ut_case("ratio-clears-bytes", ok, "errno=%d", errno);
	/* Below the byte minimum the value is skipped, so nothing changes; an
	 * integer out of its range is refused. */
	rt_write_text(bytes, "4096\n");
	/* The result of the write of 4096 is not looked at; the test is that bytes still reads 0 and
	   ratio still 25 afterwards. */
	errno = 0;
	int r2 = rt_write_text("/proc/sys/vm/dirty_background_ratio", "101\n");
	int e2 = errno;
	ok = r2 < 0 && e2 == EINVAL && value_is(ratio, "25\n") && value_is(bytes, "0\n") &&
	     value_is("/proc/sys/vm/dirty_background_ratio", "10\n");
	ut_case("out-of-range-refused", ok, "errno=%d", e2);
	ok = rt_write_text("/proc/sys/vm/laptop_mode", "5\n") == 0 && value_is("/proc/sys/vm/laptop_mode", "5\n") &&
	     rt_write_text("/proc/sys/vm/laptop_mode", "0\n") == 0;
	ut_case("laptop-mode-seconds", ok, "errno=%d", errno);
	/* Writing 3 drops clean page cache and reclaimable slab objects. The pages of a tmpfs file are
	   its only copy, so they must survive. */
	ok = rt_write_text("/proc/sys/vm/drop_caches", "3\n") == 0 && rt_sync() == 0 && content_ok("/t/f");
	ut_case("drop-caches", ok, "errno=%d", errno);
	/* Puts back the default ratio, which also leaves dirty_bytes at 0. */
	rt_write_text(ratio, "20\n");
}

static char stat_buf[512];

/* Whether some process's stat names the thread "(name)". */
static int thread_listed(const char *name)
{
	char want[40], path[32];
	snprintf(want, sizeof(want), "(%s)", name);
	size_t wl = strlen(want);
	/* Process numbers have gaps and a process may exit during the scan, so a failed open or read
	   just moves on to the next. Threads numbered 400 or above are not found. */
	for (int pid = 1; pid < 400; pid++) {
		snprintf(path, sizeof(path), "/proc/%d/stat", pid);
		int fd = open(path, O_RDONLY, 0);
		if (fd < 0)
			continue;
		/* One byte is held back for the terminator that the search below stops at. */
		long n = read(fd, stat_buf, sizeof(stat_buf) - 1);
		close(fd);
		if (n <= 0)
			continue;
		stat_buf[n] = 0;
		for (char *p = stat_buf; *p; p++)
			if (!strncmp(p, want, wl))
				return 1;
	}
	return 0;
}

static void threads(void)
{
	int made = mkdir_("/proc", 0555);
	int ok = (made == 0 || errno == EEXIST) && mount_("proc", "/proc", "proc") == 0;
	ut_case("mount-proc", ok, "errno=%d", errno);
	ut_case("forker-listed", thread_listed("bdi-default"), "no bdi-default thread");
	ut_case("sync-supers-listed", thread_listed("sync_supers"), "no sync_supers thread");
}

int main(void)
{
	ut_begin("sync_test");
	file_calls();
	/* Must come before settings, which needs the /proc mounted here as well as the /t/f written by
	   file_calls. */
	threads();
	settings();
	ut_finish();
}
