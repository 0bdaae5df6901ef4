/* The socket calls as user space reaches them: the multiplexer's checks,
 * the creation road's errors, the call number of the several-messages
 * receive, and a socket's descriptor as /proc shows it. */
#include "rt.h"
#include "rt_socket.h"
#include "rt_ksysfs.h"
#include "rt_proc.h"

/* Makes socket calls with arguments that are wrong in one chosen way and checks which errno comes
   back, then opens a working socket and looks at it through /proc. Where two calls share a case,
   the first errno is saved before the second call can overwrite it. The sections share no state,
   and the last one mounts proc for itself. */
static int fails_with(long r, int e) { return r == -1 && errno == e; }

static void creation_errors(void)
{
	long a = socket(NPROTO, SOCK_DGRAM, 0);
	int ea = errno;
	long b = socket(-1, SOCK_DGRAM, 0);
	int eb = errno;
	ut_case("family-range", fails_with(a, EAFNOSUPPORT) && b == -1 && eb == EAFNOSUPPORT, "a=%ld/%d b=%ld/%d",
		a, ea, b, eb);
	long t = socket(AF_UNIX, SOCK_MAX, 0);
	ut_case("type-range", fails_with(t, EINVAL), "r=%ld errno=%d", t, errno);
	/* The extra bit is neither part of a type nor an accepted flag, so the call fails although the
	   type under it is valid. */
	long f = socket(AF_UNIX, SOCK_STREAM | 0x100, 0);
	ut_case("type-flags", fails_with(f, EINVAL), "r=%ld errno=%d", f, errno);
	/* Family 5 has no code in this system: the module request finds none. */
	long m = socket(5, SOCK_DGRAM, 0);
	ut_case("no-family", fails_with(m, EAFNOSUPPORT), "r=%ld errno=%d", m, errno);
}

static void multiplexer(void)
{
	unsigned long args[6] = {0};
	long z = socketcall(0, args);
	int ez = errno;
	long big = socketcall(20, args);
	ut_case("call-number", z == -1 && ez == EINVAL && fails_with(big, EINVAL), "0:%ld/%d 20:%ld/%d", z, ez, big,
		errno);
	/* The call number is good here, so the failure comes from copying the arguments from address
	   8, which is not mapped. */
	long u = socketcall(SYS_SOCKET, (const unsigned long *)8);
	ut_case("args-fault", fails_with(u, EFAULT), "r=%ld errno=%d", u, errno);

	/* A pipe end is an open descriptor that is no socket, giving ENOTSOCK, while 999 is not open
	   at all and gives EBADF. */
	int p[2];
	int pr = pipe(p);
	long l = listen(p[0], 1);
	int el = errno;
	long b = listen(999, 1);
	ut_case("not-socket", pr == 0 && l == -1 && el == ENOTSOCK && fails_with(b, EBADF), "pipe=%d %ld/%d %ld/%d",
		pr, l, el, b, errno);
	/* EINVAL rather than ENOTSOCK shows that the flags are checked before the descriptor; the
	   negative length below works the same way. */
	long ac = accept4(p[0], 0, 0, 1);
	ut_case("accept-flags", fails_with(ac, EINVAL), "r=%ld errno=%d", ac, errno);
	long so = setsockopt(p[0], SOL_SOCKET, SO_DEBUG, &pr, -1);
	ut_case("optlen-negative", fails_with(so, EINVAL), "r=%ld errno=%d", so, errno);

	struct user_mmsghdr mm;
	memset(&mm, 0, sizeof(mm));
	long r1 = recvmmsg(p[0], &mm, 1, 0, NULL);
	int e1 = errno;
	/* Nanoseconds must stay below 1000000000, so this is the first bad value. With descriptor 999,
	   EINVAL instead of EBADF means the timeout is checked first. */
	struct timespec bad = {0, 1000000000};
	long r2 = recvmmsg_mux(999, &mm, 1, 0, &bad);
	ut_case("recvmmsg-call", r1 == -1 && e1 == ENOTSOCK && fails_with(r2, EINVAL), "323:%ld/%d mux:%ld/%d", r1,
		e1, r2, errno);
	close(p[0]);
	close(p[1]);
}

/* The first family the image has: Unix, netlink, packet. */
static int any_socket(void)
{
	static const int tries[][2] = {{AF_UNIX, SOCK_DGRAM}, {AF_NETLINK, SOCK_RAW}, {AF_PACKET, SOCK_DGRAM}};
	for (unsigned i = 0; i < sizeof(tries) / sizeof(tries[0]); i++) {
		int fd = socket(tries[i][0], tries[i][1] | SOCK_CLOEXEC, 0);
		if (fd >= 0)
			return fd;
	}
	return -1;
}

static void descriptor_name(void)
{
	int r = ks_mkdir("/proc", 0555);
	int ok = (r == 0 || errno == EEXIST) && ks_mount("proc", "/proc", "proc") == 0;
	int fd = any_socket();
	char path[40], link[64];
	snprintf(path, sizeof(path), "/proc/self/fd/%d", fd);
	long n = fd >= 0 ? SC3(SYS_readlink, path, link, sizeof(link) - 1) : -1;
	if (n >= 0)
		link[n] = 0;
	else
		link[0] = 0;
	/* The prefix test comes before link[n - 1]: it fails on an empty link, so the index is used
	   only when n is at least 8. */
	ut_case("fd-name", ok && fd >= 0 && !strncmp(link, "socket:[", 8) && link[n - 1] == ']', "proc=%d fd=%d link=%s",
		ok, fd, link);

	char text[256];
	long s = ks_read_file("/proc/net/sockstat", text, sizeof(text));
	/* The first digit must be 1 to 9, since the socket opened above is still open and the count
	   cannot be 0. */
	ut_case("sockstat", s > 0 && !strncmp(text, "sockets: used ", 14) && text[14] >= '1' && text[14] <= '9',
		"n=%ld text=%s", s, s > 0 ? text : "");
	/* A read of zero bytes must return 0 at once, not wait for data that never comes. */
	long rd = fd >= 0 ? read(fd, text, 0) : -1;
	ut_case("read-nothing", rd == 0, "r=%ld errno=%d", rd, errno);
	ut_case("close", fd >= 0 && close(fd) == 0, "fd=%d", fd);
}

int main(void)
{
	ut_begin("socket_calls_test");
	creation_errors();
	multiplexer();
	descriptor_name();
	ut_end();
	ut_finish();
}
