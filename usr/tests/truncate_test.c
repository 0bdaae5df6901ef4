/* A file mapped shared while it shrinks and grows again: pages past the
 * new end fault with SIGBUS, the cut page reads zeros past the end, and
 * growth brings back zeros, through the mapping and through read. */
#include "rt.h"

#define PG 4096

static int touch_in_child(volatile char *p)
{
	int pid = fork();
	if (pid == 0) {
		(void)*p;
		_exit(0);
	}
	int st = -1;
	if (pid < 0 || waitpid(pid, &st, 0) != pid)
		return -1;
	return st;
}

static char pattern(long i) { return (char)('A' + i % 23); }

/* 1 when bytes [from, to) of the file read as zeros through read(). */
static int file_zero(int fd, long from, long to)
{
	char buf[512];
	if (lseek(fd, from, 0) != from)
		return 0;
	for (long at = from; at < to;) {
		long want = to - at < (long)sizeof(buf) ? to - at : (long)sizeof(buf);
		if (read(fd, buf, want) != want)
			return 0;
		for (long i = 0; i < want; i++)
			if (buf[i])
				return 0;
		at += want;
	}
	return 1;
}

int main(void)
{
	ut_begin("truncate");
	int fd = open("/truncate-data", O_RDWR | O_CREAT | O_TRUNC, 0600);
	char buf[PG];
	int ok = fd >= 0;
	for (long pg = 0; ok && pg < 3; pg++) {
		for (long i = 0; i < PG; i++)
			buf[i] = pattern(pg * PG + i);
		ok = write(fd, buf, PG) == PG;
	}
	ut_case("create", ok, "fd=%d errno=%d", fd, errno);
	if (!ok)
		ut_finish();
	char *p = mmap(NULL, 3 * PG, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
	ut_case("map", p != MAP_FAILED, "errno=%d", errno);
	if (p == MAP_FAILED)
		ut_finish();
	/* fault every page in before the cut */
	ok = p[0] == pattern(0) && p[PG + 1000] == pattern(PG + 1000) && p[2 * PG + 5] == pattern(2 * PG + 5);
	ut_case("mapped-reads-file", ok, "p[0]=%c", p[0]);

	ut_case("shrink", ftruncate(fd, 5000) == 0, "errno=%d", errno);
	int st = touch_in_child(p + 2 * PG);
	ut_case("past-end-sigbus", WIFSIGNALED(st) && WTERMSIG(st) == SIGBUS, "status=0x%x", st);
	st = touch_in_child(p + 2 * PG + PG - 1);
	ut_case("past-end-sigbus-last-byte", WIFSIGNALED(st) && WTERMSIG(st) == SIGBUS, "status=0x%x", st);
	ok = p[4999] == pattern(4999) && p[0] == pattern(0);
	ut_case("kept-bytes-stay", ok, "p[4999]=%d", p[4999]);
	ok = 1;
	for (long i = 5000; i < 2 * PG; i++)
		ok &= p[i] == 0;
	ut_case("cut-page-zero-past-end", ok, "p[5000]=%d p[8191]=%d", p[5000], p[2 * PG - 1]);
	ok = lseek(fd, 4990, 0) == 4990 && read(fd, buf, 100) == 10;
	ut_case("read-stops-at-end", ok, "errno=%d", errno);

	ut_case("grow", ftruncate(fd, 3 * PG) == 0, "errno=%d", errno);
	ok = p[2 * PG] == 0 && p[3 * PG - 1] == 0 && p[5000] == 0 && p[4999] == pattern(4999);
	ut_case("grown-map-zero", ok, "p[8192]=%d p[5000]=%d", p[2 * PG], p[5000]);
	ut_case("grown-read-zero", file_zero(fd, 5000, 3 * PG), "errno=%d", errno);
	/* the mapping works again past the old end */
	p[2 * PG + 7] = 'Z';
	char c = 0;
	ok = lseek(fd, 2 * PG + 7, 0) == 2 * PG + 7 && read(fd, &c, 1) == 1 && c == 'Z';
	ut_case("grown-shared-write", ok, "c=%d", c);

	munmap(p, 3 * PG);
	close(fd);
	unlink("/truncate-data");
	ut_finish();
}
