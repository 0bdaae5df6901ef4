/* Calls that change existing mappings: protection, resizing and moving,
 * syncing, locking, advice and residency. */
#include "rt_memcalls.h"

/* The page size the tests count in. Adding 1 to a page address gives the unaligned address that
   several EINVAL cases need. */
#define PG 4096

/* The status of a child that stores to p (or only loads, when store is 0). */
static int in_child_access(volatile char *p, int store)
{
	/* The access runs in a child so that a fault kills the child and the test goes on to read its
	   status. In a private mapping the child's store lands in its own copy, so the parent's byte
	   keeps its value. */
	int pid = fork();
	if (pid == 0) {
		if (store)
			*p = 1;
		else
			(void)*p;
		/* Status 0 therefore means that the access went through. */
		_exit(0);
	}
	int st = -1;
	if (pid < 0 || waitpid(pid, &st, 0) != pid)
		return -1;
	return st;
}

/* The sign check keeps the -1 of a failed fork or wait from being taken apart as if it were a wait
   status. */
static int killed_by_segv(int st) { return st >= 0 && WIFSIGNALED(st) && WTERMSIG(st) == SIGSEGV; }

/* Failure comes back as MAP_FAILED, not NULL, so callers compare with that. */
static void *anon_map(size_t len)
{
	return mmap(NULL, len, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
}

/* Writes whole 256-byte blocks, so len is rounded up to a multiple of 256; one page takes 16
   writes. The file offset is left at the end, and a caller that reads through the descriptor has
   to seek first. */
static int make_file(const char *path, size_t len, int c)
{
	int fd = open(path, O_RDWR | O_CREAT | O_TRUNC, 0600);
	if (fd < 0)
		return -1;
	char buf[256];
	memset(buf, c, sizeof(buf));
	for (size_t done = 0; done < len; done += sizeof(buf))
		if (write(fd, buf, sizeof(buf)) != (long)sizeof(buf))
			return -1;
	return fd;
}

static void protection(void)
{
	char *p = anon_map(3 * PG);
	if (p == MAP_FAILED) {
		ut_case("mprotect-map", 0, "errno=%d", errno);
		return;
	}
	/* Stored before the protection changes, so the later check can show that the page kept its
	   content. */
	p[PG] = 5;
	int r = mprotect(p + PG, PG, PROT_READ);
	/* Only the middle page of three was changed. The store must kill the child, the load must
	   pass, and a store to the page after it must still pass, which shows that the area was split
	   at the right place. */
	int st_w = in_child_access(p + PG, 1);
	int st_r = in_child_access(p + PG, 0);
	int st_n = in_child_access(p + 2 * PG, 1);
	ut_case("mprotect-read-only", r == 0 && killed_by_segv(st_w) && st_r == 0 && st_n == 0 && p[PG] == 5,
		"r=%d write=0x%x read=0x%x neighbour=0x%x", r, st_w, st_r, st_n);
	r = mprotect(p + PG, PG, PROT_READ | PROT_WRITE);
	/* This store runs in the test process itself: were the page still read-only, the whole test
	   would die here. */
	p[PG] = 6;
	ut_case("mprotect-writable-again", r == 0 && p[PG] == 6, "r=%d", r);
	r = mprotect(p, PG, PROT_NONE);
	st_r = in_child_access(p, 0);
	ut_case("mprotect-none", r == 0 && killed_by_segv(st_r), "r=%d read=0x%x", r, st_r);
	munmap(p, 3 * PG);

	/* The range was just unmapped, hence ENOMEM. The next two calls use the same unmapped range
	   yet expect EINVAL, so the flags and the alignment have to be checked before the mapping is
	   looked up. */
	int e1 = mprotect(p, PG, PROT_READ) < 0 ? errno : 0;
	int e2 = mprotect(p, PG, PROT_READ | PROT_GROWSDOWN | PROT_GROWSUP) < 0 ? errno : 0;
	int e3 = mprotect(p + 1, PG, PROT_READ) < 0 ? errno : 0;
	ut_case("mprotect-errors", e1 == ENOMEM && e2 == EINVAL && e3 == EINVAL, "unmapped=%d grow=%d unaligned=%d",
		e1, e2, e3);

	int fd = make_file("/mc-prot", PG, 'p');
	if (fd >= 0)
		close(fd);
	/* Opened again read-only because the mode of the descriptor behind a shared mapping decides
	   whether the mapping may become writable. The descriptor from make_file is read-write and
	   would allow it. */
	fd = open("/mc-prot", O_RDONLY, 0);
	char *f = fd >= 0 ? mmap(NULL, PG, PROT_READ, MAP_SHARED, fd, 0) : MAP_FAILED;
	r = f == MAP_FAILED ? -2 : mprotect(f, PG, PROT_READ | PROT_WRITE);
	/* Saved at once, since later calls may change errno. */
	int err = errno;
	ut_case("mprotect-shared-read-only-file", r < 0 && err == EACCES && f[0] == 'p', "r=%d errno=%d", r, err);
	if (f != MAP_FAILED)
		munmap(f, PG);
	if (fd >= 0)
		close(fd);
	unlink("/mc-prot");
}

/* Compares as char, so c may be given as an int; a length of 0 counts as filled. */
static int filled(const char *p, size_t len, int c)
{
	for (size_t i = 0; i < len; i++)
		if (p[i] != (char)c)
			return 0;
	return 1;
}

/* The stages build on each other: each takes over the address and size that the last one left. The
   area is 4 pages at p, then 8 pages at q, 2 pages at r and finally 1 page, so a changed size has
   to be carried through to the end. */
static void resizing(void)
{
	/* A hole after the area: it grows in place. */
	char *p = anon_map(4 * PG);
	if (p == MAP_FAILED) {
		ut_case("mremap-map", 0, "errno=%d", errno);
		return;
	}
	/* Mapping 4 pages and giving back the upper 2 makes sure that there is free room right behind
	   the area. */
	munmap(p + 2 * PG, 2 * PG);
	memset(p, 'a', 2 * PG);
	char *q = mremap(p, 2 * PG, 4 * PG, 0, NULL);
	/* The old pages must keep their letters and the added ones must read as zero. */
	int ok = q == p && filled(q, 2 * PG, 'a') && q[3 * PG] == 0;
	/* Marks the last byte of the grown area, offset 16383, so that the move below can be checked
	   for the added pages too. */
	if (ok)
		q[4 * PG - 1] = 'z';
	ut_case("mremap-grow-in-place", ok, "p=%p q=%p errno=%d", p, q, errno);

	/* A neighbour right after it: only a move makes room. */
	char *n = mmap(p + 4 * PG, PG, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
	/* Flags of 0 forbid a move, and the page mapped at p + 4 * PG blocks growth in place, so
	   ENOMEM is the one answer expected. */
	q = mremap(p, 4 * PG, 8 * PG, 0, NULL);
	int e = q == MAP_FAILED ? errno : 0;
	ut_case("mremap-blocked-needs-move", n == p + 4 * PG && q == MAP_FAILED && e == ENOMEM, "q=%p errno=%d", q, e);
	q = mremap(p, 4 * PG, 8 * PG, MREMAP_MAYMOVE, NULL);
	ok = q != MAP_FAILED && q != p && filled(q, 2 * PG, 'a') && q[4 * PG - 1] == 'z' && q[7 * PG] == 0;
	/* After a move the old address must no longer be mapped; a load there has to fault. */
	int st = in_child_access(p, 0);
	ut_case("mremap-move-keeps-content", ok && killed_by_segv(st), "q=%p errno=%d old=0x%x", q, errno, st);
	/* Gives the later stages an address to work on even when the move failed. */
	if (q == MAP_FAILED)
		q = p;

	/* Fixed moves: onto an overlapping range refused, elsewhere allowed. */
	char *r = mremap(q, 8 * PG, 8 * PG, MREMAP_MAYMOVE | MREMAP_FIXED, q + 4 * PG);
	int e1 = r == MAP_FAILED ? errno : 0;
	/* The target is 64 pages up and clear of the source, so the missing MREMAP_MAYMOVE is what
	   gets this call refused. The call before it had the flag but aimed at q + 4 * PG, inside the
	   8 source pages. */
	r = mremap(q, 8 * PG, 8 * PG, MREMAP_FIXED, q + 64 * PG);
	int e2 = r == MAP_FAILED ? errno : 0;
	ut_case("mremap-fixed-errors", e1 == EINVAL && e2 == EINVAL, "overlap=%d no-maymove=%d", e1, e2);
	char *target = q + 64 * PG;
	/* Moves and shrinks in one call: of 8 pages the first 2 arrive at the target, the other 6 are
	   dropped, and nothing stays at q. */
	r = mremap(q, 8 * PG, 2 * PG, MREMAP_MAYMOVE | MREMAP_FIXED, target);
	ok = r == target && filled(r, 2 * PG, 'a') && killed_by_segv(in_child_access(q, 0));
	ut_case("mremap-fixed-shrink-move", ok, "r=%p errno=%d", r, errno);

	/* Shrinking in place drops the tail. */
	char *s = mremap(r, 2 * PG, PG, 0, NULL);
	st = in_child_access(r + PG, 0);
	ut_case("mremap-shrink", s == r && r[0] == 'a' && killed_by_segv(st), "s=%p status=0x%x", s, st);
	munmap(r, PG);
	munmap(n, PG);
	/* The page at n was unmapped just above. A new size of 0 must still give EINVAL, while a valid
	   size on the same address gives EFAULT. */
	void *bad = mremap(n, PG, 0, 0, NULL);
	int e3 = bad == MAP_FAILED ? errno : 0;
	bad = mremap(n, PG, 2 * PG, MREMAP_MAYMOVE, NULL);
	int e4 = bad == MAP_FAILED ? errno : 0;
	ut_case("mremap-errors", e3 == EINVAL && e4 == EFAULT, "zero=%d unmapped=%d", e3, e4);
}

/* Runs fn in a child as an ordinary user with the given locked-memory
 * limit; the child's exit status is fn's result. */
static int as_user(unsigned long memlock, int (*fn)(void))
{
	/* The limit and the user id are changed in a child, so the test process keeps its own. */
	int pid = fork();
	if (pid == 0) {
		struct rlimit l = {memlock, memlock};
		/* The limit is set while the child is still privileged, because an ordinary user may not
		   raise a hard limit. Exit status 100 marks a failed setup and stays apart from the small
		   step numbers that fn returns. */
		if (setrlimit(RLIMIT_MEMLOCK, &l) < 0 || mc_setuid(1000) < 0)
			_exit(100);
		_exit(fn());
	}
	int st = -1;
	/* A child that was killed by a signal gives -1, so it cannot pass for a result of fn. */
	if (pid < 0 || waitpid(pid, &st, 0) != pid || !WIFEXITED(st))
		return -1;
	return WEXITSTATUS(st);
}

/* Runs under a limit of two pages. The result is the number of the step that failed, or 0. */
static int lock_within_and_past(void)
{
	char *p = anon_map(4 * PG);
	if (p == MAP_FAILED)
		return 1;
	if (mlock(p, 2 * PG) != 0)
		return 2;
	if (p[0] != 0 || p[PG] != 0)
		return 3;
	/* Four pages exceed the limit of two, so the call fails with ENOMEM. */
	if (mlock(p, 4 * PG) == 0 || errno != ENOMEM)
		return 4;
	/* Locking two other pages works only if munlock gave the first two back to the limit. */
	if (munlock(p, 2 * PG) != 0 || mlock(p + 2 * PG, 2 * PG) != 0)
		return 5;
	/* Locking everything counts the whole address space of the process, which is far more than two
	   pages. */
	if (mlockall(MCL_CURRENT) == 0 || errno != ENOMEM)
		return 6;
	return 0;
}

/* With a limit of 0 an ordinary user may not lock at all, and the error is EPERM instead of the
   ENOMEM for going past a limit. */
static int lock_without_limit(void)
{
	char *p = anon_map(PG);
	if (p == MAP_FAILED)
		return 1;
	if (mlock(p, PG) == 0 || errno != EPERM)
		return 2;
	if (mlockall(MCL_FUTURE) == 0 || errno != EPERM)
		return 3;
	return 0;
}

static void locking(void)
{
	int r = as_user(2 * PG, lock_within_and_past);
	ut_case("mlock-limit", r == 0, "step=%d", r);
	r = as_user(0, lock_without_limit);
	ut_case("mlock-no-limit-eperm", r == 0, "step=%d", r);

	char *p = anon_map(3 * PG);
	/* mlock rounds an unaligned start down to its page, so this succeeds, unlike the unaligned
	   calls to mprotect, madvise and msync in the other tests. */
	int a = mlock(p + 1, PG);
	int b = munlock(p, 3 * PG);
	int e1 = mlockall(0) < 0 ? errno : 0;
	int e2 = mlockall(0x1) < 0 ? errno : 0;
	/* Leaves a hole in the middle page, so locking all three pages must report ENOMEM. */
	munmap(p + PG, PG);
	int e3 = mlock(p, 3 * PG) < 0 ? errno : 0;
	ut_case("mlock-calls", a == 0 && b == 0 && e1 == EINVAL && e2 == EINVAL && e3 == ENOMEM,
		"a=%d b=%d flags0=%d badflag=%d hole=%d", a, b, e1, e2, e3);
	munlockall();
	munmap(p, 3 * PG);

	/* Future mappings come locked and already present. */
	r = mlockall(MCL_CURRENT | MCL_FUTURE);
	/* Nothing touches this mapping before mincore looks at it, so pages that are present can only
	   come from the lock on future mappings. */
	char *f = anon_map(2 * PG);
	unsigned char v[2] = {0, 0};
	int rc = f != MAP_FAILED ? mincore(f, 2 * PG, v) : -1;
	ut_case("mlockall-future", r == 0 && rc == 0 && (v[0] & 1) && (v[1] & 1), "r=%d errno=%d v=%d,%d", r, errno,
		v[0], v[1]);
	/* Also ends the effect of MCL_FUTURE. Otherwise the mappings of the next test would be filled
	   at once and its untouched pages would show as resident. */
	munlockall();
	if (f != MAP_FAILED)
		munmap(f, 2 * PG);
}

static void advice_and_residency(void)
{
	char *p = anon_map(4 * PG);
	if (p == MAP_FAILED) {
		ut_case("madvise-map", 0, "errno=%d", errno);
		return;
	}
	/* Every page is made non-zero first, so zeroes in the middle two can only come from
	   MADV_DONTNEED; the outer two must keep their letters. */
	memset(p, 'd', 4 * PG);
	int r = madvise(p + PG, 2 * PG, MADV_DONTNEED);
	ut_case("madvise-dontneed-zeroes", r == 0 && filled(p + PG, 2 * PG, 0) && p[0] == 'd' && p[3 * PG] == 'd',
		"r=%d errno=%d", r, errno);
	int e1 = madvise(p, PG, 5) < 0 ? errno : 0;
	int e2 = madvise(p + 1, PG, MADV_NORMAL) < 0 ? errno : 0;
	/* WILLNEED reads ahead from a file. An anonymous area has none, and EBADF is expected. */
	int e3 = madvise(p, PG, MADV_WILLNEED) < 0 ? errno : 0;
	/* The second call gives one page in the middle different advice from its surroundings, and the
	   third covers the whole range again. */
	int ok = madvise(p, 4 * PG, MADV_SEQUENTIAL) == 0 && madvise(p + PG, PG, MADV_RANDOM) == 0 &&
		 madvise(p, 4 * PG, MADV_NORMAL) == 0;
	ut_case("madvise-advice", ok && e1 == EINVAL && e2 == EINVAL && e3 == EBADF,
		"ok=%d bad-advice=%d unaligned=%d willneed-anon=%d", ok, e1, e2, e3);

	/* Residency: touched pages 1, the rest 0, and a hole is an error. */
	char *q = anon_map(4 * PG);
	/* Filled with 9 so that an entry mincore fails to write cannot pass for a 0. */
	unsigned char v[4] = {9, 9, 9, 9};
	q[0] = 1;
	q[2 * PG] = 1;
	r = mincore(q, 4 * PG, v);
	ut_case("mincore-anon", r == 0 && (v[0] & 1) && !v[1] && (v[2] & 1) && !v[3], "r=%d v=%d%d%d%d", r, v[0], v[1],
		v[2], v[3]);
	munmap(q + PG, PG);
	int e4 = mincore(q, 4 * PG, v) < 0 ? errno : 0;
	int e5 = mincore(q + 1, PG, v) < 0 ? errno : 0;
	int e6 = mincore(q, PG, (unsigned char *)0xc0000000) < 0 ? errno : 0;
	ut_case("mincore-errors", e4 == ENOMEM && e5 == EINVAL && e6 == EFAULT, "hole=%d unaligned=%d vec=%d", e4, e5,
		e6);
	munmap(q, 4 * PG);
	munmap(p, 4 * PG);

	/* A file's cached pages count even where nothing is mapped in yet. */
	int fd = make_file("/mc-core", 2 * PG, 'c');
	char *f = fd >= 0 ? mmap(NULL, 2 * PG, PROT_READ, MAP_SHARED, fd, 0) : MAP_FAILED;
	unsigned char w[2] = {0, 0};
	/* The mapping has not been read yet; the pages are in the cache because make_file wrote them.
	   A result of -2 stands for a failed mmap. */
	r = f == MAP_FAILED ? -2 : mincore(f, 2 * PG, w);
	ut_case("mincore-file-cached", r == 0 && (w[0] & 1) && (w[1] & 1), "r=%d w=%d%d errno=%d", r, w[0], w[1], errno);
	r = f == MAP_FAILED ? -2 : madvise(f, 2 * PG, MADV_WILLNEED);
	ut_case("madvise-willneed-file", r == 0 && f[PG] == 'c', "r=%d errno=%d", r, errno);
	if (f != MAP_FAILED)
		munmap(f, 2 * PG);
	if (fd >= 0)
		close(fd);
	unlink("/mc-core");
}

static void syncing(void)
{
	int fd = make_file("/mc-sync", 4 * PG, 's');
	char *f = fd >= 0 ? mmap(NULL, 4 * PG, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0) : MAP_FAILED;
	if (f == MAP_FAILED) {
		ut_case("msync-map", 0, "fd=%d errno=%d", fd, errno);
		return;
	}
	f[10] = 'S';
	int a = msync(f, 4 * PG, MS_SYNC);
	int b = msync(f, 4 * PG, MS_ASYNC);
	int c = msync(f, PG, MS_INVALIDATE);
	char buf[16] = {0};
	/* make_file left the offset at the end, so it is set back first. Reading 11 bytes makes
	   buf[10], the byte changed through the mapping, the last one read. */
	long n = lseek(fd, 0, 0) == 0 ? read(fd, buf, 11) : -1;
	ut_case("msync-shared-file", a == 0 && b == 0 && c == 0 && n == 11 && buf[10] == 'S', "a=%d b=%d c=%d n=%ld", a,
		b, c, n);
	/* MS_ASYNC and MS_SYNC exclude each other. */
	int e1 = msync(f, PG, MS_ASYNC | MS_SYNC) < 0 ? errno : 0;
	int e2 = msync(f + 1, PG, MS_SYNC) < 0 ? errno : 0;
	int e3 = msync(f, PG, 0x8) < 0 ? errno : 0;
	/* Unmaps the second of four pages, so the sync over all four meets a hole. */
	munmap(f + PG, PG);
	int e4 = msync(f, 4 * PG, MS_SYNC) < 0 ? errno : 0;
	ut_case("msync-errors", e1 == EINVAL && e2 == EINVAL && e3 == EINVAL && e4 == ENOMEM,
		"both=%d unaligned=%d flag=%d hole=%d", e1, e2, e3, e4);
	char *l = anon_map(PG);
	int locked = mlock(l, PG);
	/* Invalidating a locked page is refused with EBUSY, so the mlock above has to succeed for this
	   case to mean anything. */
	int e5 = msync(l, PG, MS_INVALIDATE) < 0 ? errno : 0;
	ut_case("msync-invalidate-locked", locked == 0 && e5 == EBUSY, "lock=%d errno=%d", locked, e5);
	munlock(l, PG);
	munmap(l, PG);
	munmap(f, PG);
	/* The area is released in two parts, around the page that was already unmapped. */
	munmap(f + 2 * PG, 2 * PG);
	close(fd);
	unlink("/mc-sync");
}

static void file_advice(void)
{
	int fd = make_file("/mc-adv", 4 * PG, 'f');
	int ok = fd >= 0;
	int r[6];
	/* The MADV_ names used here have the same values as the matching POSIX_FADV_ ones. A length of
	   0 means up to the end of the file. */
	r[0] = fadvise(fd, 0, 0, MADV_SEQUENTIAL);
	r[1] = fadvise(fd, 0, 2 * PG, POSIX_FADV_WILLNEED);
	r[2] = fadvise(fd, PG, 2 * PG, POSIX_FADV_DONTNEED);
	r[3] = fadvise(fd, 0, 0, MADV_NORMAL);
	ok = ok && !r[0] && !r[1] && !r[2] && !r[3];
	char buf[8] = {0};
	/* Reads from the fourth page, offset 12288, to see that the advice left the data readable. */
	ok = ok && lseek(fd, 3 * PG, 0) == 3 * PG && read(fd, buf, 4) == 4 && buf[3] == 'f';
	ut_case("fadvise-file", ok, "r=%d,%d,%d,%d errno=%d", r[0], r[1], r[2], r[3], errno);
	r[4] = fadvise(fd, 0, 0, 6) < 0 ? errno : 0;
	r[5] = fadvise(99, 0, 0, MADV_NORMAL) < 0 ? errno : 0;
	int p[2];
	/* The result is 0 when the pipe could not be made, so that fails the case as well. A pipe has
	   no file positions, hence ESPIPE. */
	int e = SC1(SYS_pipe, p) == 0 && fadvise(p[0], 0, 0, MADV_NORMAL) < 0 ? errno : 0;
	ut_case("fadvise-errors", r[4] == EINVAL && r[5] == EBADF && e == ESPIPE, "advice=%d fd=%d pipe=%d", r[4], r[5],
		e);
	/* The 64-bit call takes the length's high word too: lengths above 4 GB
	 * are good, one that is negative as 64 bits is refused. */
	long long big = (1LL << 32) + PG;
	int w[4];
	/* This call takes the advice before the offset and length, unlike fadvise above. The length 4
	   GB + 4096 has 1 in its high word and 4096 in its low word. */
	w[0] = fadvise64_64(fd, POSIX_FADV_DONTNEED, PG, big) < 0 ? errno : 0;
	w[1] = fadvise64_64(fd, MADV_NORMAL, 1LL << 32, 1LL << 33) < 0 ? errno : 0;
	/* The low word of this length is 0, which alone would be a good length, so only a call that
	   looks at the high word can refuse it. */
	w[2] = fadvise64_64(fd, MADV_NORMAL, 0, (long long)(1ULL << 63)) < 0 ? errno : 0;
	w[3] = fadvise64_64(fd, MADV_NORMAL, 0, -1) < 0 ? errno : 0;
	ut_case("fadvise64_64-length-high-word", !w[0] && !w[1] && w[2] == EINVAL && w[3] == EINVAL,
		"above4g=%d far=%d neg=%d minus1=%d", w[0], w[1], w[2], w[3]);
	if (fd >= 0)
		close(fd);
	unlink("/mc-adv");
}

int main(void)
{
	ut_begin("memcalls");
	protection();
	resizing();
	locking();
	advice_and_residency();
	syncing();
	file_advice();
	ut_finish();
}
