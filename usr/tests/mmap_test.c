/* Mappings: anonymous, a file shared and private, munmap in the middle of
 * an area, and a file mapped past its end. */
#include "rt.h"

static int in_child_touch(volatile char *p)
{
	/* The child takes the fault, so the test can go on and read from the wait status which signal
	   it was. */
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

static int make_file(const char *path, size_t len)
{
	int fd = open(path, O_RDWR | O_CREAT | O_TRUNC, 0600);
	if (fd < 0)
		return -1;
	char buf[256];
	/* The byte at offset k is 'a' + k % 26, whatever the block size. Offset 4097 gives 4097 % 26 =
	   15, the letter 'p', which lets a test tell whether the right page was mapped. */
	for (size_t done = 0; done < len;) {
		/* The last block may be shorter, so the file gets exactly len bytes. */
		size_t n = len - done < sizeof(buf) ? len - done : sizeof(buf);
		for (size_t i = 0; i < n; i++)
			buf[i] = (char)('a' + (done + i) % 26);
		if (write(fd, buf, n) != (long)n)
			return -1;
		done += n;
	}
	return fd;
}

static void anon(void)
{
	char *p = mmap(NULL, 3 * 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	int ok = p != MAP_FAILED;
	if (ok) {
		ok = p[0] == 0 && p[3 * 4096 - 1] == 0;
		p[4096] = 9;
		ok &= p[4096] == 9;
	}
	ut_case("anon", ok, "p=%p errno=%d", p, errno);
	if (p == MAP_FAILED)
		return;
	/* Removes the middle of three pages. The child must fault there, while the pages on both sides
	   stay readable. */
	int r = munmap(p + 4096, 4096);
	int st = in_child_touch(p + 4096);
	ut_case("munmap-middle", r == 0 && WIFSIGNALED(st) && WTERMSIG(st) == SIGSEGV && p[0] == 0 &&
		p[2 * 4096] == 0, "r=%d status=0x%x", r, st);
	/* Covers the hole again, which munmap accepts. */
	munmap(p, 3 * 4096);
}

static void file_maps(void)
{
	int fd = make_file("/mmap-data", 2 * 4096);
	ut_case("file-create", fd >= 0, "errno=%d", errno);
	if (fd < 0)
		return;
	char *sh = mmap(NULL, 2 * 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
	char *pr = mmap(NULL, 2 * 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE, fd, 0);
	ut_case("file-map", sh != MAP_FAILED && pr != MAP_FAILED && sh[0] == 'a' && pr[4096 + 1] == 'a' + (4097 % 26),
		"sh=%p pr=%p", sh, pr);
	if (sh == MAP_FAILED || pr == MAP_FAILED)
		return;
	sh[10] = 'X';
	char c = 0;
	/* The file is read through the descriptor, so the value comes from the file and not from the
	   mapping. */
	lseek(fd, 10, 0);
	read(fd, &c, 1);
	ut_case("shared-write-reaches-file", c == 'X', "file has %c", c);
	/* The store must stay in the private copy: the file and the shared mapping both keep 'a' + 20,
	   the letter 'u'. */
	pr[20] = 'Y';
	lseek(fd, 20, 0);
	read(fd, &c, 1);
	ut_case("private-write-stays", c == 'a' + 20 % 26 && pr[20] == 'Y' && sh[20] == c, "file has %c", c);
	munmap(sh, 2 * 4096);
	munmap(pr, 2 * 4096);

	/* one page and a half of file under three pages of mapping */
	ftruncate(fd, 4096 + 2048);
	/* The file now has 6144 bytes: the first page is full, the second holds data in its first
	   half, and the third lies wholly past the end. */
	char *p = mmap(NULL, 3 * 4096, PROT_READ, MAP_SHARED, fd, 0);
	ut_case("past-end-map", p != MAP_FAILED, "errno=%d", errno);
	if (p != MAP_FAILED) {
		ut_case("past-end-tail-zero", p[4096 + 2048] == 0 && p[4096 + 4095] == 0, "tail not zero");
		/* The address is mapped but has no file page behind it, so the signal must be SIGBUS and
		   not SIGSEGV. */
		int st = in_child_touch(p + 2 * 4096);
		ut_case("past-end-sigbus", WIFSIGNALED(st) && WTERMSIG(st) == SIGBUS, "status=0x%x", st);
		munmap(p, 3 * 4096);
	}
	close(fd);
	unlink("/mmap-data");
}

static void allocator(void)
{
	/* One small and one large block; writing each in full and reading its last byte shows that the
	   whole size is usable. */
	char *small = malloc(100), *big = malloc(200000);
	int ok = small && big;
	if (ok) {
		memset(small, 1, 100);
		memset(big, 2, 200000);
		ok = small[99] == 1 && big[199999] == 2;
	}
	free(small);
	free(big);
	ut_case("malloc", ok, "small=%p big=%p", small, big);
}

int main(void)
{
	ut_begin("mmap");
	anon();
	file_maps();
	allocator();
	ut_finish();
}
