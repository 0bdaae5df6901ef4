/* Asynchronous I/O through real system calls on a tmpfs file: context
 * set-up and its ring header, reads, writes and vectored reads with their
 * events, the ring's free-slot limit, the argument checks, eventfd
 * notification, io_getevents without sleeping, and an exit with a context
 * still set up. */
#include "rt.h"
#include <orvane/abi/aio.h>
#include <orvane/abi/errno.h>

struct ts {
	long sec, nsec;
};
struct seg {
	void *base;
	unsigned long len;
};

static long setup_(unsigned n, unsigned *ctx) { return SC2(SYS_io_setup, n, ctx); }
static long destroy_(unsigned ctx) { return SC1(SYS_io_destroy, ctx); }
static long submit_(unsigned ctx, long n, struct iocb **v) { return SC3(SYS_io_submit, ctx, n, v); }
static long getevents_(unsigned ctx, long min, long max, struct io_event *ev, struct ts *t)
{
	return rt_call(SYS_io_getevents, ctx, min, max, (long)ev, (long)t, 0);
}
static long cancel_(unsigned ctx, struct iocb *cb, struct io_event *ev) { return SC3(SYS_io_cancel, ctx, cb, ev); }
static int err(long r) { return r < 0 ? (int)errno : 0; }

static void prep(struct iocb *cb, int op, int fd, void *buf, unsigned long n, long long off, unsigned long long data)
{
	memset(cb, 0, sizeof(*cb));
	cb->aio_lio_opcode = (unsigned short)op;
	cb->aio_fildes = (unsigned)fd;
	cb->aio_buf = (unsigned long)buf;
	cb->aio_nbytes = n;
	cb->aio_offset = off;
	cb->aio_data = data;
}

static char wbuf[8192], rbuf[8192], r2[3000];
static struct iocb cbs[130];
static struct iocb *ptrs[130];
static struct io_event evs[130];

int main(void)
{
	ut_begin("aio_test");
	int ok = (int)SC2(SYS_mkdir, "/a", 0755) == 0 && (int)SC4(SYS_mount, "none", "/a", "tmpfs", 0) == 0;
	int fd = open("/a/f", O_RDWR | O_CREAT, 0644);
	ut_case("setup", ok && fd >= 0, "errno=%d", errno);

	unsigned ctx = 5;
	int e_nonzero = err(setup_(1, &ctx));
	ctx = 0;
	int e_zero = err(setup_(0, &ctx));
	int e_huge = err(setup_(1864136, &ctx));
	int e_limit = err(setup_(70000, &ctx)); /* above aio-max-nr */
	ut_case("setup-arguments", e_nonzero == EINVAL && e_zero == EINVAL && e_huge == EINVAL && e_limit == EAGAIN,
		"nonzero=%d zero=%d huge=%d limit=%d", e_nonzero, e_zero, e_huge, e_limit);

	/* The ring is mapped at the context id: capacity and header words. */
	unsigned c1 = 0, c2 = 0;
	long s1 = setup_(125, &c1), s2 = setup_(126, &c2);
	unsigned *h1 = (unsigned *)(unsigned long)c1, *h2 = (unsigned *)(unsigned long)c2;
	ut_case("ring-header", s1 == 0 && s2 == 0 && h1[0] == c1 && h1[1] == 127 && h1[2] == 0 && h1[3] == 0 &&
				       h1[4] == 0xa10a10a1u && h1[5] == 1 && h1[7] == 32 && h2[1] == 255,
		"s=%ld,%ld id=%x nr=%u,%u magic=%x", s1, s2, h1 ? h1[0] : 0, h1 ? h1[1] : 0, h2 ? h2[1] : 0,
		h1 ? h1[4] : 0);
	destroy_(c2);

	/* A write, then a read and a vectored read of it. */
	for (int i = 0; i < 8192; i++)
		wbuf[i] = (char)('a' + i % 23);
	prep(&cbs[0], IOCB_CMD_PWRITE, fd, wbuf, 8192, 0, 11);
	ptrs[0] = &cbs[0];
	long n = submit_(c1, 1, ptrs);
	long got = getevents_(c1, 1, 4, evs, 0);
	int wr_ok = n == 1 && got == 1 && evs[0].data == 11 && evs[0].obj == (unsigned long)&cbs[0] && evs[0].res == 8192;
	struct seg v[2] = {{r2, 1000}, {r2 + 1000, 2000}};
	prep(&cbs[0], IOCB_CMD_PREAD, fd, rbuf, 4096, 4096, 21);
	prep(&cbs[1], IOCB_CMD_PREADV, fd, v, 2, 100, 22);
	ptrs[1] = &cbs[1];
	n = submit_(c1, 2, ptrs);
	got = getevents_(c1, 2, 4, evs, 0);
	int rd_ok = n == 2 && got == 2 && evs[0].data == 21 && evs[0].res == 4096 && evs[1].data == 22 &&
		    evs[1].res == 3000 && !memcmp(rbuf, wbuf + 4096, 4096) && !memcmp(r2, wbuf + 100, 3000);
	ut_case("read-write-events", wr_ok && rd_ok, "wr=%d n=%ld got=%ld res=%lld,%lld", wr_ok, n, got, evs[0].res,
		evs[1].res);

	/* Argument checks, one control block at a time. */
	prep(&cbs[0], IOCB_CMD_PREAD, fd, rbuf, 10, 0, 0);
	cbs[0].aio_reserved1 = 1;
	int e_res = err(submit_(c1, 1, ptrs));
	prep(&cbs[0], 6, fd, rbuf, 10, 0, 0);
	int e_op = err(submit_(c1, 1, ptrs));
	prep(&cbs[0], IOCB_CMD_PREAD, 99, rbuf, 10, 0, 0);
	int e_fd = err(submit_(c1, 1, ptrs));
	prep(&cbs[0], IOCB_CMD_FSYNC, fd, 0, 0, 0, 0);
	int e_sync = err(submit_(c1, 1, ptrs));
	int e_neg = err(submit_(c1, -1, ptrs));
	int e_ctx = err(submit_(12345, 1, ptrs));
	int e_destroy = err(destroy_(12345));
	ut_case("submit-arguments", e_res == EINVAL && e_op == EINVAL && e_fd == EBADF && e_sync == EINVAL &&
					    e_neg == EINVAL && e_ctx == EINVAL && e_destroy == EINVAL,
		"res=%d op=%d fd=%d fsync=%d neg=%d ctx=%d destroy=%d", e_res, e_op, e_fd, e_sync, e_neg, e_ctx,
		e_destroy);

	/* A ring of 127 slots takes 126 requests before one is consumed. */
	for (int i = 0; i < 128; i++) {
		prep(&cbs[i], IOCB_CMD_PREAD, fd, rbuf, 16, 0, (unsigned long long)i);
		ptrs[i] = &cbs[i];
	}
	n = submit_(c1, 128, ptrs);
	int e_full = err(submit_(c1, 1, ptrs));
	got = getevents_(c1, 0, 130, evs, 0);
	int order = got == 126;
	for (long i = 0; i < got && order; i++)
		order = evs[i].data == (unsigned long long)i && evs[i].res == 16;
	ut_case("ring-limit", n == 126 && e_full == EAGAIN && order, "n=%ld full=%d got=%ld", n, e_full, got);

	/* Nothing there: minimum 0, and a time-out of 0, come back at once. */
	struct ts zero = {0, 0};
	long none = getevents_(c1, 0, 4, evs, 0);
	long tzero = getevents_(c1, 1, 4, evs, &zero);
	int e_minmax = err(getevents_(c1, 3, 2, evs, 0));
	prep(&cbs[0], IOCB_CMD_PREAD, fd, rbuf, 16, 0, 0);
	submit_(c1, 1, ptrs);
	getevents_(c1, 1, 1, evs, 0);
	int e_cancel = err(cancel_(c1, &cbs[0], evs)); /* already complete */
	ut_case("no-sleep", none == 0 && tzero == 0 && e_minmax == EINVAL && e_cancel == EINVAL,
		"none=%ld tzero=%ld minmax=%d cancel=%d", none, tzero, e_minmax, e_cancel);

	/* Completion announced on an eventfd. */
	int efd = (int)SC2(SYS_eventfd2, 0, 0);
	prep(&cbs[0], IOCB_CMD_PREAD, fd, rbuf, 16, 0, 0);
	cbs[0].aio_flags = IOCB_FLAG_RESFD;
	cbs[0].aio_resfd = (unsigned)efd;
	n = submit_(c1, 1, ptrs);
	unsigned long long count = 0;
	long r = read(efd, &count, 8);
	getevents_(c1, 1, 1, evs, 0);
	ut_case("eventfd", efd >= 0 && n == 1 && r == 8 && count == 1, "efd=%d n=%ld read=%ld count=%llu", efd, n, r,
		count);
	int e_gone = err(destroy_(c1)) == 0 && err(getevents_(c1, 0, 1, evs, 0)) == EINVAL;
	ut_case("destroy", e_gone, "");

	/* A child exits with a context and requests still there. */
	int pid = fork();
	if (pid == 0) {
		unsigned c = 0;
		if (setup_(8, &c))
			_exit(2);
		prep(&cbs[0], IOCB_CMD_PREAD, fd, rbuf, 16, 0, 0);
		ptrs[0] = &cbs[0];
		_exit(submit_(c, 1, ptrs) == 1 ? 0 : 3);
	}
	int st = -1;
	waitpid(pid, &st, 0);
	/* The child's charge comes back once its context's last reference and
	 * a grace period are gone, which may be just after it is reaped. */
	unsigned c3 = 0;
	long again = -1;
	for (int tries = 0; tries < 50; tries++) {
		c3 = 0;
		again = setup_(65536, &c3);
		if (again == 0 || errno != EAGAIN)
			break;
		struct timespec pause = {0, 10 * 1000 * 1000};
		nanosleep(&pause, 0);
	}
	ut_case("exit-with-context", st == 0 && again == 0, "status=0x%x setup=%ld errno=%d", st, again, errno);
	ut_finish();
}
