/* splice, tee and vmsplice through real system calls on pipes and tmpfs
 * files: a pipe into a file moves only what is asked, a file into a pipe
 * stops at its end, pipe to pipe and tee, vmsplice of the caller's pages
 * into a pipe and out of it into the caller's buffers, the non-blocking
 * and end-of-input answers, and sendfile, which goes file to file through
 * a private pipe. Files whose plain read or write is their own (a proc
 * text file, the memory devices) take the kernel's buffers too. */
#include "rt.h"
#include "rt_pattern.h"
#include <orvane/abi/errno.h>
#include <orvane/abi/ioctl.h>
#include <orvane/abi/splice.h>
#include "rt_chardev.h"

struct seg {
	void *base;
	unsigned long len;
};

static long splice_(int in, long long *off_in, int out, long long *off_out, unsigned long len, unsigned flags)
{
	return rt_call(SYS_splice, in, (long)off_in, out, (long)off_out, (long)len, flags);
}
static long tee_(int in, int out, unsigned long len, unsigned flags) { return SC4(SYS_tee, in, out, len, flags); }
static long vmsplice_(int fd, const struct seg *iov, unsigned long n, unsigned flags)
{
	return SC4(SYS_vmsplice, fd, iov, n, flags);
}
static int pipe_(int fds[2], int flags) { return (int)SC2(SYS_pipe2, fds, flags); }
static int pending(int fd)
{
	int n = -1;
	SC3(SYS_ioctl, fd, FIONREAD, &n);
	return n;
}
static long pread_(int fd, void *buf, unsigned long n, long off) { return rt_call(SYS_pread64, fd, (long)buf, (long)n, 0, 0, off); }
static int err(long r) { return r < 0 ? (int)errno : 0; }

static char buf[70000], got[70000];

int main(void)
{
	ut_begin("splice_test");
	int ok = (int)SC2(SYS_mkdir, "/s", 0755) == 0 && (int)SC4(SYS_mount, "none", "/s", "tmpfs", 0) == 0;
	int p[2], q[2];
	ok = ok && pipe_(p, O_NONBLOCK) == 0 && pipe_(q, O_NONBLOCK) == 0;
	int fd = open("/s/f", O_RDWR | O_CREAT, 0644);
	ut_case("setup", ok && fd >= 0, "errno=%d", errno);

	rt_pattern_fill(buf, 10000, 0);
	write(p[1], buf, 10000);
	long long off = 0;
	long n = splice_(p[0], 0, fd, &off, 4096, 0);
	int left = pending(p[0]);
	long r = pread_(fd, got, sizeof(got), 0);
	ut_case("pipe-into-file",
		n == 4096 && off == 4096 && left == 10000 - 4096 && r == 4096 && rt_pattern_same(got, 4096, 0),
		"n=%ld off=%lld left=%d read=%ld", n, off, left, r);
	while (read(p[0], got, sizeof(got)) > 0)
		;

	rt_pattern_fill(buf, 10000, 0);
	long w = rt_call(SYS_pwrite64, fd, (long)buf, 10000, 0, 0, 0);
	off = 5000;
	n = splice_(fd, &off, p[1], 0, 8000, 0);
	r = read(p[0], got, sizeof(got));
	long end = splice_(fd, &off, p[1], 0, 8000, 0);
	ut_case("file-into-pipe", w == 10000 && n == 5000 && off == 10000 && r == 5000 && rt_pattern_same(got, 5000, 5000) &&
					  end == 0,
		"w=%ld n=%ld off=%lld read=%ld end=%ld", w, n, off, r, end);

	rt_pattern_fill(buf, 3000, 0);
	write(p[1], buf, 3000);
	long part = splice_(p[0], 0, q[1], 0, 1000, 0);
	long rest = splice_(p[0], 0, q[1], 0, 65536, 0);
	r = read(q[0], got, sizeof(got));
	int espipe = err(splice_(p[0], &off, q[1], 0, 10, 0));
	int esame = err(splice_(p[0], 0, p[1], 0, 10, 0));
	int enone = err(splice_(fd, 0, fd, 0, 10, 0));
	ut_case("pipe-to-pipe",
		part == 1000 && rest == 2000 && r == 3000 && rt_pattern_same(got, 3000, 0) && espipe == ESPIPE &&
			esame == EINVAL && enone == EINVAL,
		"part=%ld rest=%ld read=%ld espipe=%d same=%d none=%d", part, rest, r, espipe, esame, enone);

	rt_pattern_fill(buf, 5000, 0);
	write(p[1], buf, 5000);
	long t = tee_(p[0], q[1], 65536, 0);
	int kept = pending(p[0]);
	r = read(q[0], got, sizeof(got));
	int eself = err(tee_(p[0], p[1], 10, 0));
	ut_case("tee", t == 5000 && kept == 5000 && r == 5000 && rt_pattern_same(got, 5000, 0) && eself == EINVAL,
		"tee=%ld kept=%d read=%ld self=%d", t, kept, r, eself);
	while (read(p[0], got, sizeof(got)) > 0)
		;

	/* The caller's own pages go into the pipe. */
	static char page_buf[3 * 4096] __attribute__((aligned(4096)));
	rt_pattern_fill(page_buf, sizeof(page_buf), 7);
	struct seg iov[3] = {{page_buf + 100, 1000}, {page_buf + 4096, 4096}, {page_buf + 8192, 2000}};
	n = vmsplice_(p[1], iov, 3, 0);
	r = read(p[0], got, sizeof(got));
	int ok_in = n == 7096 && r == 7096 && rt_pattern_same(got, 1000, 107) && rt_pattern_same(got + 1000, 4096, 7 + 4096) &&
		    rt_pattern_same(got + 5096, 2000, 7 + 8192);
	int egift = err(vmsplice_(p[1], iov, 1, SPLICE_F_GIFT));
	int emany = err(vmsplice_(p[1], iov, 1025, 0));
	int ebadf = err(vmsplice_(fd, iov, 1, 0));
	ut_case("vmsplice-in", ok_in && egift == EINVAL && emany == EINVAL && ebadf == EBADF,
		"n=%ld read=%ld gift=%d many=%d badf=%d", n, r, egift, emany, ebadf);

	/* Out of the pipe into the caller's segments. */
	rt_pattern_fill(buf, 3000, 0);
	write(p[1], buf, 3000);
	static char a[1000], b[4000];
	struct seg out[2] = {{a, sizeof(a)}, {b, sizeof(b)}};
	n = vmsplice_(p[0], out, 2, 0);
	ut_case("vmsplice-out", n == 3000 && rt_pattern_same(a, 1000, 0) && rt_pattern_same(b, 2000, 1000), "n=%ld", n);

	int eagain = err(splice_(p[0], 0, q[1], 0, 10, SPLICE_F_NONBLOCK));
	close(p[1]);
	long eof = splice_(p[0], 0, q[1], 0, 10, SPLICE_F_NONBLOCK);
	ut_case("empty-input", eagain == EAGAIN && eof == 0, "again=%d eof=%ld", eagain, eof);

	/* sendfile: through the private pipe, never from a pipe. */
	int out_fd = open("/s/out", O_RDWR | O_CREAT, 0644);
	rt_pattern_fill(buf, 70000, 0);
	w = rt_call(SYS_pwrite64, fd, (long)buf, 70000, 0, 0, 0);
	long sent = SC4(SYS_sendfile, out_fd, fd, 0, 70000);
	r = pread_(out_fd, got, sizeof(got), 0);
	int epipe_in = err(SC4(SYS_sendfile, out_fd, p[0], 0, 10));
	ut_case("sendfile", w == 70000 && sent == 70000 && r == 70000 && rt_pattern_same(got, 70000, 0) && epipe_in == EINVAL,
		"w=%ld sent=%ld read=%ld from-pipe=%d", w, sent, r, epipe_in);

	/* Plain operations with kernel buffers: a proc text file spliced into a
	 * pipe reads as read(2) reads it; /dev/zero sent into a file, and a
	 * pipe spliced into /dev/random, which takes the bytes it is given. */
	ok = (int)SC2(SYS_mkdir, "/pr", 0755) == 0 && (int)SC4(SYS_mount, "none", "/pr", "proc", 0) == 0 &&
	     rt_mknod("/s/zero", S_IFCHR | 0666, USER_MKDEV(1, 5)) == 0 &&
	     rt_mknod("/s/random", S_IFCHR | 0666, USER_MKDEV(1, 8)) == 0;
	int v = open("/pr/version", O_RDONLY, 0);
	long plain = read(v, buf, sizeof(buf));
	off = 0;
	int pr[2];
	ok = ok && pipe_(pr, O_NONBLOCK) == 0;
	n = splice_(v, &off, pr[1], 0, 4096, 0);
	r = read(pr[0], got, sizeof(got));
	int text_same = plain > 0 && r == plain;
	for (long i = 0; text_same && i < r; i++)
		text_same = got[i] == buf[i];
	int z = open("/s/zero", O_RDONLY, 0);
	rt_pattern_fill(got, 5000, 0);
	long zs = splice_(z, 0, pr[1], 0, 4000, 0);
	r = read(pr[0], got, sizeof(got));
	int zeros = r == 4000;
	for (int i = 0; zeros && i < 4000; i++)
		zeros = got[i] == 0;
	int rnd = open("/s/random", O_WRONLY, 0);
	rt_pattern_fill(buf, 3000, 0);
	write(pr[1], buf, 3000);
	long into = splice_(pr[0], 0, rnd, 0, 3000, 0);
	ut_case("plain-operations", ok && v >= 0 && n == plain && text_same && zs == 4000 && zeros && into == 3000,
		"ok=%d plain=%ld spliced=%ld same=%d zero-spliced=%ld zeros=%d into-random=%ld", ok, plain, n, text_same,
		zs, zeros, into);
	ut_finish();
}
