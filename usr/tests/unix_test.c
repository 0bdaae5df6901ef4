/* Unix-domain sockets through the real calls: connected pairs of the three
 * types, a named stream server with several forked clients, abstract and
 * automatic names, /proc/net/unix, credentials and descriptors passed in
 * control messages, descriptors sent to a closed or full receiver, the
 * nesting limit, and descriptor cycles that only the collector frees (the
 * file count and the socket cache's objects come back to where they were). */
#include "rt_socket.h"
#include "rt_ksysfs.h"
#include "rt_proc.h"
#include <orvane/abi/un.h>
#include <orvane/abi/poll.h>
#include <orvane/abi/ioctl.h>
#include <orvane/abi/termios.h>

static char text[32768];

static void mounts(void)
{
	int r = ks_mkdir("/proc", 0555);
	int ok = (r == 0 || errno == EEXIST) && ks_mount("proc", "/proc", "proc") == 0;
	ut_case("mount", ok, "errno=%d", errno);
}

/* Open files in the system: the first number of file-nr. */
static long open_files(void)
{
	char buf[64];
	if (rt_read_file("/proc/sys/fs/file-nr", buf, sizeof(buf)) <= 0)
		return -1;
	long n = 0;
	for (const char *p = buf; *p >= '0' && *p <= '9'; p++)
		n = n * 10 + (*p - '0');
	return n;
}

/* The column'th number (from 1) of the line of file that starts with
 * "UNIX ", or -1. */
static long unix_column(const char *file, int column)
{
	if (rt_read_file(file, text, sizeof(text)) <= 0)
		return -1;
	for (const char *p = text; p && *p; p = ks_strstr(p, "\n") ? ks_strstr(p, "\n") + 1 : 0) {
		if (strncmp(p, "UNIX ", 5))
			continue;
		p += 5;
		long n = -1;
		for (int c = 0; c < column; c++) {
			while (*p == ' ')
				p++;
			n = 0;
			for (; *p >= '0' && *p <= '9'; p++)
				n = n * 10 + (*p - '0');
		}
		return n;
	}
	return -1;
}

/* Objects of the socket cache "UNIX" in /proc/slabinfo: they may stay
 * cached once freed, so this only must not grow. */
static long unix_objects(void) { return unix_column("/proc/slabinfo", 1); }
/* Unix sockets in use in this namespace (/proc/net/protocols): exact. */
static long unix_in_use(void) { return unix_column("/proc/net/protocols", 2); }

static int sun_make(struct sockaddr_un *a, const char *path, int abstract)
{
	memset(a, 0, sizeof(*a));
	a->sun_family = AF_UNIX;
	size_t n = strlen(path);
	if (abstract) {
		memcpy(a->sun_path + 1, path, n);
		return (int)(2 + 1 + n);
	}
	memcpy(a->sun_path, path, n + 1);
	return (int)(2 + n + 1);
}

static int wait_child(int pid)
{
	int st = -1;
	if (waitpid(pid, &st, 0) != pid)
		return -1;
	return st;
}

/* ---- connected pairs ---- */

static void pairs(void)
{
	int sv[2];
	char buf[64];
	int r = socketpair(AF_UNIX, SOCK_STREAM, 0, sv);
	long w = write(sv[0], "hello", 5);
	long n = read(sv[1], buf, sizeof(buf));
	long w2 = write(sv[1], "back", 4);
	long n2 = read(sv[0], buf + 8, sizeof(buf) - 8);
	ut_case("stream-pair", r == 0 && w == 5 && n == 5 && !memcmp(buf, "hello", 5) && w2 == 4 && n2 == 4 &&
				       !memcmp(buf + 8, "back", 4),
		"r=%d w=%ld n=%ld n2=%ld errno=%d", r, w, n, n2, errno);

	/* Readiness: writable; readable once data waits; input hang-up once
	 * the peer stops sending; hang-up once it is gone. */
	struct pollfd pf = {sv[1], POLLIN | POLLOUT | POLLRDHUP, 0};
	int p0 = (int)SC3(SYS_poll, &pf, 1, 0);
	short ev0 = pf.revents;
	write(sv[0], "z", 1);
	pf.revents = 0;
	SC3(SYS_poll, &pf, 1, 0);
	short ev1 = pf.revents;
	read(sv[1], buf, 1);
	ut_case("poll-stream", p0 == 1 && ev0 == POLLOUT &&
				       (ev1 & POLLIN) && (ev1 & POLLOUT),
		"p0=%d ev0=%x ev1=%x", p0, ev0, ev1);

	/* Send shut on one end: the other reads end of input. */
	int s = shutdown(sv[0], SHUT_WR);
	n = read(sv[1], buf, sizeof(buf));
	w = send(sv[0], "x", 1, MSG_NOSIGNAL);
	int e = errno;
	ut_case("shutdown-send", s == 0 && n == 0 && w < 0 && e == EPIPE, "s=%d n=%ld w=%ld errno=%d", s, n, w, e);
	pf.revents = 0;
	SC3(SYS_poll, &pf, 1, 0);
	short ev2 = pf.revents;
	close(sv[0]);
	pf.revents = 0;
	SC3(SYS_poll, &pf, 1, 0);
	short ev3 = pf.revents;
	ut_case("poll-shutdown", (ev2 & POLLIN) && (ev2 & POLLRDHUP) && !(ev2 & POLLHUP) && (ev3 & POLLHUP),
		"ev2=%x ev3=%x", ev2, ev3);
	close(sv[1]);

	/* Datagrams keep their boundaries; a short buffer truncates. The
	 * input-queue ioctl gives a datagram socket its first packet's size,
	 * a stream socket all its bytes. */
	r = socketpair(AF_UNIX, SOCK_DGRAM, 0, sv);
	send(sv[0], "first", 5, 0);
	send(sv[0], "second", 6, 0);
	int inq = -1, outq = -1, sinq = -1;
	SC3(SYS_ioctl, sv[1], FIONREAD, &inq);
	SC3(SYS_ioctl, sv[0], TIOCOUTQ, &outq);
	int st[2];
	socketpair(AF_UNIX, SOCK_STREAM, 0, st);
	send(st[0], "abc", 3, 0);
	send(st[0], "defgh", 5, 0);
	SC3(SYS_ioctl, st[1], FIONREAD, &sinq);
	close(st[0]);
	close(st[1]);
	ut_case("queue-ioctls", inq == 5 && outq > 11 && sinq == 8, "inq=%d outq=%d stream inq=%d", inq, outq, sinq);
	n = recv(sv[1], buf, sizeof(buf), 0);
	n2 = recv(sv[1], buf + 8, 3, 0);
	ut_case("dgram-pair", r == 0 && n == 5 && !memcmp(buf, "first", 5) && n2 == 3 && !memcmp(buf + 8, "sec", 3),
		"r=%d n=%ld n2=%ld", r, n, n2);
	close(sv[0]);
	close(sv[1]);

	/* Type 3 is a datagram socket. */
	int raw = socket(AF_UNIX, SOCK_RAW, 0);
	int type = 0;
	socklen_t tl = sizeof(type);
	int g = getsockopt(raw, SOL_SOCKET, SO_TYPE, &type, &tl);
	ut_case("raw-is-dgram", raw >= 0 && g == 0 && type == SOCK_DGRAM, "raw=%d g=%d type=%d", raw, g, type);
	close(raw);
	int bad = socket(AF_UNIX, SOCK_RDM, 0);
	int e1 = errno;
	int badp = socket(AF_UNIX, SOCK_STREAM, 7);
	int e2 = errno;
	ut_case("bad-type-protocol", bad < 0 && e1 == ESOCKTNOSUPPORT && badp < 0 && e2 == EPROTONOSUPPORT,
		"errno %d %d", e1, e2);

	/* A sequenced-packet receive after the peer left is end of input,
	 * even without waiting. */
	r = socketpair(AF_UNIX, SOCK_SEQPACKET, 0, sv);
	send(sv[0], "rec", 3, 0);
	close(sv[0]);
	n = recv(sv[1], buf, sizeof(buf), MSG_DONTWAIT);
	n2 = recv(sv[1], buf, sizeof(buf), MSG_DONTWAIT);
	ut_case("seqpacket-eof", r == 0 && n == 3 && n2 == 0, "r=%d n=%ld n2=%ld errno=%d", r, n, n2, errno);
	close(sv[1]);
}

/* ---- a named server with several clients ---- */

enum { CLIENTS = 4 };

static void client(const struct sockaddr_un *a, int alen, int i)
{
	int fd = socket(AF_UNIX, SOCK_STREAM, 0);
	if (fd < 0 || connect(fd, a, alen) < 0)
		_exit(10);
	char msg[16], buf[16];
	int n = snprintf(msg, sizeof(msg), "client %d", i);
	if (write(fd, msg, n) != n)
		_exit(11);
	long got = read(fd, buf, sizeof(buf));
	if (got != n + 1 || buf[0] != '>' || memcmp(buf + 1, msg, n))
		_exit(12);
	/* The peer's credentials are the listener's, recorded at listen. */
	struct ucred cr;
	socklen_t cl = sizeof(cr);
	if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cr, &cl) < 0 || cr.pid != getppid())
		_exit(13);
	close(fd);
	_exit(0);
}

static void server(void)
{
	struct sockaddr_un a, b;
	int alen = sun_make(&a, "/unix-srv", 0);
	int srv = socket(AF_UNIX, SOCK_STREAM, 0);
	int rb = bind(srv, &a, alen);
	int rl = listen(srv, CLIENTS);
	ut_case("bind-listen", srv >= 0 && rb == 0 && rl == 0, "srv=%d bind=%d listen=%d errno=%d", srv, rb, rl, errno);

	/* The path is a socket node now: a second bind finds it taken. */
	int other = socket(AF_UNIX, SOCK_STREAM, 0);
	int r2 = bind(other, &a, alen);
	int e = errno;
	ut_case("bind-in-use", r2 < 0 && e == EADDRINUSE, "r=%d errno=%d", r2, e);
	close(other);

	int pids[CLIENTS];
	for (int i = 0; i < CLIENTS; i++) {
		pids[i] = fork();
		if (pids[i] == 0)
			client(&a, alen, i);
	}
	int served = 0;
	for (int i = 0; i < CLIENTS; i++) {
		socklen_t bl = sizeof(b);
		int c = accept(srv, &b, &bl);
		if (c < 0)
			break;
		char buf[32];
		long n = read(c, buf + 1, sizeof(buf) - 1);
		buf[0] = '>';
		/* The connection's peer credentials are the client's. */
		struct ucred cr = {0, 0, 0};
		socklen_t cl = sizeof(cr);
		int known = 0;
		if (getsockopt(c, SOL_SOCKET, SO_PEERCRED, &cr, &cl) == 0)
			for (int k = 0; k < CLIENTS; k++)
				known |= cr.pid == pids[k];
		if (n > 0 && known && write(c, buf, n + 1) == n + 1)
			served++;
		/* The connection shares the listener's name. */
		struct sockaddr_un me;
		socklen_t ml = sizeof(me);
		if (getsockname(c, &me, &ml) < 0 || ml != (socklen_t)alen || strcmp(me.sun_path, "/unix-srv"))
			served = -100;
		close(c);
	}
	int ok = 1;
	for (int i = 0; i < CLIENTS; i++)
		ok &= wait_child(pids[i]) == 0;
	ut_case("clients", served == CLIENTS && ok, "served=%d children_ok=%d", served, ok);
	close(srv);

	/* The node stays after the socket is gone: nobody listens there. */
	int c = socket(AF_UNIX, SOCK_STREAM, 0);
	int rc = connect(c, &a, alen);
	e = errno;
	ut_case("connect-refused", rc < 0 && e == ECONNREFUSED, "rc=%d errno=%d", rc, e);
	close(c);
	unlink("/unix-srv");

	/* A path of the whole field without a terminator is taken as it is;
	 * one byte more than the record, or only half the family, is not. */
	memset(&b, 0, sizeof(b));
	b.sun_family = AF_UNIX;
	b.sun_path[0] = '/';
	memset(b.sun_path + 1, 'L', UNIX_PATH_MAX - 1);
	int full = socket(AF_UNIX, SOCK_DGRAM, 0);
	int rf = bind(full, &b, sizeof(b));
	e = errno;
	int tx = socket(AF_UNIX, SOCK_DGRAM, 0);
	long ws = sendto(tx, "f", 1, 0, &b, sizeof(b));
	char ch = 0;
	long rr = recv(full, &ch, 1, MSG_DONTWAIT);
	int other2 = socket(AF_UNIX, SOCK_DGRAM, 0);
	int rlong = bind(other2, &b, sizeof(b) + 1);
	int e2 = errno;
	int rshort = bind(other2, &b, 1);
	int e3 = errno;
	ut_case("path-fills-field", rf == 0 && ws == 1 && rr == 1 && ch == 'f' && rlong < 0 && e2 == EINVAL &&
					    rshort < 0 && e3 == EINVAL,
		"rf=%d errno=%d ws=%ld rr=%ld long=%d/%d short=%d/%d", rf, e, ws, rr, rlong, e2, rshort, e3);
	close(full);
	close(tx);
	close(other2);
	char path[UNIX_PATH_MAX + 1];
	memcpy(path, b.sun_path, UNIX_PATH_MAX);
	path[UNIX_PATH_MAX] = 0;
	unlink(path);
}

/* ---- abstract and automatic names, /proc/net/unix ---- */

static void names(void)
{
	struct sockaddr_un a, got;
	int alen = sun_make(&a, "unix-abs", 1);
	int l = socket(AF_UNIX, SOCK_STREAM, 0);
	int rb = bind(l, &a, alen);
	int rl = listen(l, 1);
	int l2 = socket(AF_UNIX, SOCK_STREAM, 0);
	int r2 = bind(l2, &a, alen);
	int e = errno;
	/* The same name with a trailing zero is another name. */
	int r3 = bind(l2, &a, alen + 1);
	ut_case("abstract-bind", rb == 0 && rl == 0 && r2 < 0 && e == EADDRINUSE && r3 == 0,
		"rb=%d rl=%d r2=%d errno=%d r3=%d", rb, rl, r2, e, r3);
	close(l2);

	long n = rt_read_file("/proc/net/unix", text, sizeof(text));
	const char *line = ks_strstr(text, " @unix-abs\n");
	const char *start = line;
	while (start && start > text && start[-1] != '\n')
		start--;
	/* "%p: %08X %08X %08X %04X %02X %5lu": flags, type and state. */
	const char *cols = start ? ks_strstr(start, ": ") : 0;
	int ok = n > 0 && !strncmp(text, "Num       RefCount Protocol Flags    Type St Inode Path\n", 56) && cols &&
		 cols < line && !strncmp(cols + 2 + 9 + 9, "00010000 0001 01 ", 17);
	ut_case("proc-net-unix", ok, "n=%ld line=%d", n, line != 0);

	/* Connecting to the abstract name; the client's peer name is it. */
	int c = socket(AF_UNIX, SOCK_STREAM, 0);
	int rc = connect(c, &a, alen);
	socklen_t gl = sizeof(got);
	int rp = getpeername(c, &got, &gl);
	ut_case("abstract-connect", rc == 0 && rp == 0 && gl == (socklen_t)alen && !memcmp(&got, &a, alen),
		"rc=%d rp=%d len=%u errno=%d", rc, rp, gl, errno);

	/* Backlog 1 with one connection waiting (the queue may hold one more
	 * than the backlog): the third does not wait without blocking. */
	int c2 = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
	int rc2 = connect(c2, &a, alen);
	int c3 = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
	int rc3 = connect(c3, &a, alen);
	int e3 = errno;
	ut_case("listener-full", rc2 == 0 && rc3 < 0 && e3 == EAGAIN, "rc2=%d rc3=%d errno=%d", rc2, rc3, e3);

	/* Releasing the listener resets its unaccepted connections. */
	close(l);
	char buf[4];
	long rr = read(c, buf, sizeof(buf));
	int er = errno;
	ut_case("listener-release-resets", rr < 0 && er == ECONNRESET, "rr=%ld errno=%d", rr, er);
	close(c);
	close(c2);
	close(c3);

	/* The family alone asks for an automatic name: a 0 byte and five hex
	 * digits. */
	int s = socket(AF_UNIX, SOCK_DGRAM, 0);
	struct sockaddr_un fam = {AF_UNIX, {0}};
	int ra = bind(s, &fam, 2);
	gl = sizeof(got);
	int rg = getsockname(s, &got, &gl);
	int hex = 1;
	for (int i = 1; i <= 5; i++) {
		char ch = got.sun_path[i];
		hex &= (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f');
	}
	ut_case("autobind", ra == 0 && rg == 0 && gl == 8 && got.sun_path[0] == 0 && hex, "ra=%d rg=%d len=%u", ra, rg,
		gl);
	close(s);

	/* An unbound datagram socket that passes credentials gets a name on
	 * its first send, and the receiver sees it as the sender. */
	struct sockaddr_un d;
	int dlen = sun_make(&d, "unix-dgram", 1);
	int rx = socket(AF_UNIX, SOCK_DGRAM, 0);
	bind(rx, &d, dlen);
	int tx = socket(AF_UNIX, SOCK_DGRAM, 0);
	int on = 1;
	setsockopt(tx, SOL_SOCKET, SO_PASSCRED, &on, sizeof(on));
	long ws = sendto(tx, "dg", 2, 0, &d, dlen);
	struct sockaddr_un from;
	socklen_t fl = sizeof(from);
	long got_n = recvfrom(rx, buf, sizeof(buf), 0, &from, &fl);
	ut_case("passcred-autobind", ws == 2 && got_n == 2 && fl == 8 && from.sun_path[0] == 0, "ws=%ld n=%ld fl=%u",
		ws, got_n, fl);
	close(tx);
	close(rx);
}

/* A connect to a full listener waits until accept makes room. */
static void backlog_wait(void)
{
	struct sockaddr_un a;
	int alen = sun_make(&a, "unix-backlog0", 1);
	int l = socket(AF_UNIX, SOCK_STREAM, 0);
	bind(l, &a, alen);
	listen(l, 0);
	int first = socket(AF_UNIX, SOCK_STREAM, 0);
	int r1 = connect(first, &a, alen);
	int pid = fork();
	if (pid == 0) {
		int c = socket(AF_UNIX, SOCK_STREAM, 0);
		_exit(connect(c, &a, alen) == 0 ? 0 : 1);
	}
	struct timespec t = {0, 50 * 1000 * 1000};
	nanosleep(&t, NULL);
	int st = -1;
	int waiting = waitpid(pid, &st, WNOHANG) == 0;
	int c1 = accept(l, NULL, NULL);
	int done = wait_child(pid) == 0;
	int c2 = accept(l, NULL, NULL);
	ut_case("backlog-waits", r1 == 0 && waiting && c1 >= 0 && done && c2 >= 0, "r1=%d waiting=%d c1=%d done=%d c2=%d",
		r1, waiting, c1, done, c2);
	close(c1);
	close(c2);
	close(first);
	close(l);
}

/* ---- credentials and descriptors ---- */

static long send_fds(int fd, const int *fds, int nfds, const char *data, int flags)
{
	char cbuf[CMSG_SPACE(sizeof(int) * 8)];
	struct abi_iovec iov = {(uint32_t)(uintptr_t)data, (uint32_t)strlen(data)};
	struct user_msghdr m;
	rt_msghdr_set(&m, NULL, 0, &iov, 1, nfds ? cbuf : NULL, nfds ? CMSG_SPACE(sizeof(int) * nfds) : 0);
	if (nfds) {
		struct cmsghdr *c = (struct cmsghdr *)cbuf;
		c->cmsg_len = CMSG_LEN(sizeof(int) * nfds);
		c->cmsg_level = SOL_SOCKET;
		c->cmsg_type = SCM_RIGHTS;
		memcpy(rt_cmsg_data(c), fds, sizeof(int) * nfds);
	}
	return sendmsg(fd, &m, flags);
}

/* Receives one message; the descriptors it carried go to fds (up to 8),
 * their number to *nfds; the credentials, if any, to *cred. */
static long recv_fds(int fd, char *buf, size_t len, int *fds, int *nfds, struct ucred *cred, int with_control,
		     uint32_t *mflags)
{
	static char cbuf[256];
	struct abi_iovec iov = {(uint32_t)(uintptr_t)buf, (uint32_t)len};
	struct user_msghdr m;
	rt_msghdr_set(&m, NULL, 0, &iov, 1, with_control ? cbuf : NULL, with_control ? sizeof(cbuf) : 0);
	long n = recvmsg(fd, &m, 0);
	*nfds = 0;
	if (mflags)
		*mflags = m.msg_flags;
	if (n < 0)
		return n;
	for (struct cmsghdr *c = rt_cmsg_first(&m); c; c = rt_cmsg_next(&m, c)) {
		if (c->cmsg_level != SOL_SOCKET)
			continue;
		if (c->cmsg_type == SCM_RIGHTS) {
			int k = (int)((c->cmsg_len - CMSG_LEN(0)) / sizeof(int));
			for (int i = 0; i < k && *nfds < 8; i++)
				fds[(*nfds)++] = ((int *)rt_cmsg_data(c))[i];
		} else if (c->cmsg_type == SCM_CREDENTIALS && cred) {
			memcpy(cred, rt_cmsg_data(c), sizeof(*cred));
		}
	}
	return n;
}

static void rights_and_creds(void)
{
	int sv[2];
	socketpair(AF_UNIX, SOCK_STREAM, 0, sv);
	int f = open("/unix-file", O_RDWR | O_CREAT | O_TRUNC, 0600);
	write(f, "contents", 8);
	long base;
	long s = send_fds(sv[0], &f, 1, "fd", 0);
	close(f);
	char buf[32];
	int fds[8], nfds;
	long n = recv_fds(sv[1], buf, sizeof(buf), fds, &nfds, NULL, 1, NULL);
	long rd = -1;
	if (nfds == 1) {
		lseek(fds[0], 0, 0);
		rd = read(fds[0], buf, sizeof(buf));
	}
	ut_case("scm-rights", s == 2 && n == 2 && nfds == 1 && rd == 8 && !memcmp(buf, "contents", 8),
		"s=%ld n=%ld nfds=%d rd=%ld errno=%d", s, n, nfds, rd, errno);
	if (nfds == 1)
		close(fds[0]);

	/* A peek hands out a copy; the packet still carries its own. */
	f = open("/unix-file", O_RDONLY, 0);
	send_fds(sv[0], &f, 1, "pk", 0);
	close(f);
	char cbuf[64];
	struct abi_iovec iov = {(uint32_t)(uintptr_t)buf, sizeof(buf)};
	struct user_msghdr m;
	rt_msghdr_set(&m, NULL, 0, &iov, 1, cbuf, sizeof(cbuf));
	long p = recvmsg(sv[1], &m, MSG_PEEK);
	struct cmsghdr *c = rt_cmsg_first(&m);
	int peeked = c && c->cmsg_type == SCM_RIGHTS ? *(int *)rt_cmsg_data(c) : -1;
	n = recv_fds(sv[1], buf, sizeof(buf), fds, &nfds, NULL, 1, NULL);
	ut_case("peek-rights", p == 2 && peeked >= 0 && n == 2 && nfds == 1 && fds[0] != peeked, "p=%ld peeked=%d n=%ld nfds=%d",
		p, peeked, n, nfds);
	if (peeked >= 0)
		close(peeked);
	if (nfds)
		close(fds[0]);

	/* Descriptors received without a control buffer: truncated, closed. */
	base = open_files();
	f = open("/unix-file", O_RDONLY, 0);
	send_fds(sv[0], &f, 1, "nc", 0);
	close(f);
	uint32_t mflags = 0;
	n = recv_fds(sv[1], buf, sizeof(buf), fds, &nfds, NULL, 0, &mflags);
	ut_case("rights-without-control", n == 2 && (mflags & MSG_CTRUNC) && open_files() == base,
		"n=%ld flags=%x files=%ld base=%ld", n, mflags, open_files(), base);

	/* Credentials: the sender's own, and ones it states itself. */
	int on = 1;
	setsockopt(sv[1], SOL_SOCKET, SO_PASSCRED, &on, sizeof(on));
	send(sv[0], "cr", 2, 0);
	struct ucred cr = {-1, 1234, 1234};
	n = recv_fds(sv[1], buf, sizeof(buf), fds, &nfds, &cr, 1, NULL);
	ut_case("scm-credentials", n == 2 && cr.pid == getpid() && cr.uid == 0 && cr.gid == 0,
		"n=%ld pid=%d/%d uid=%u gid=%u", n, cr.pid, getpid(), cr.uid, cr.gid);

	char cb2[CMSG_SPACE(sizeof(struct ucred))];
	struct abi_iovec iov2 = {(uint32_t)(uintptr_t)"cs", 2};
	rt_msghdr_set(&m, NULL, 0, &iov2, 1, cb2, sizeof(cb2));
	c = (struct cmsghdr *)cb2;
	c->cmsg_len = CMSG_LEN(sizeof(struct ucred));
	c->cmsg_level = SOL_SOCKET;
	c->cmsg_type = SCM_CREDENTIALS;
	struct ucred mine = {getpid(), 0, 0};
	memcpy(rt_cmsg_data(c), &mine, sizeof(mine));
	s = sendmsg(sv[0], &m, 0);
	cr.pid = -1;
	n = recv_fds(sv[1], buf, sizeof(buf), fds, &nfds, &cr, 1, NULL);
	ut_case("scm-credentials-stated", s == 2 && n == 2 && cr.pid == getpid(), "s=%ld n=%ld pid=%d errno=%d", s, n,
		cr.pid, errno);

	/* Bytes of two senders are not merged into one read: a child writes
	 * after us. */
	on = 0;
	setsockopt(sv[1], SOL_SOCKET, SO_PASSCRED, &on, sizeof(on));
	send(sv[0], "aaaa", 4, 0);
	int pid = fork();
	if (pid == 0) {
		send(sv[0], "bbbb", 4, 0);
		_exit(0);
	}
	wait_child(pid);
	long r1 = recv(sv[1], buf, sizeof(buf), 0);
	long r2 = recv(sv[1], buf + 8, sizeof(buf) - 8, 0);
	ut_case("writers-not-merged", r1 == 4 && r2 == 4 && !memcmp(buf, "aaaa", 4) && !memcmp(buf + 8, "bbbb", 4),
		"r1=%ld r2=%ld", r1, r2);

	/* Sent to a closed receiver: refused, and no reference stays behind. */
	close(sv[1]);
	base = open_files();
	f = open("/unix-file", O_RDONLY, 0);
	s = send_fds(sv[0], &f, 1, "gone", MSG_NOSIGNAL);
	int e = errno;
	close(f);
	ut_case("rights-to-closed", s < 0 && e == EPIPE && open_files() == base, "s=%ld errno=%d files=%ld base=%ld",
		s, e, open_files(), base);
	close(sv[0]);
	base = open_files();

	/* The bound on a datagram queue is net.unix.max_dgram_qlen. */
	ut_case("max-dgram-qlen", ks_file_is("/proc/sys/net/unix/max_dgram_qlen", "10\n"), "");

	/* Sent to a full datagram receiver: the eleventh waits (here: EAGAIN),
	 * and closing the receiver returns every queued descriptor. */
	struct sockaddr_un d;
	int dlen = sun_make(&d, "unix-full", 1);
	int rx = socket(AF_UNIX, SOCK_DGRAM, 0);
	bind(rx, &d, dlen);
	int tx = socket(AF_UNIX, SOCK_DGRAM, 0);
	connect(tx, &d, dlen);
	f = open("/unix-file", O_RDONLY, 0);
	long mid = open_files();
	int sent = 0;
	for (int i = 0; i < 20; i++) {
		if (send_fds(tx, &f, 1, "q", MSG_DONTWAIT) < 0)
			break;
		sent++;
	}
	e = errno;
	long held = open_files();
	close(rx);
	close(f);
	long after = open_files();
	ut_case("rights-to-full", sent == 11 && e == EAGAIN && held == mid && after == base + 1,
		"sent=%d errno=%d mid=%ld held=%ld after=%ld base=%ld", sent, e, mid, held, after, base);
	/* The connected sender now finds its peer gone. */
	s = send(tx, "x", 1, MSG_DONTWAIT);
	e = errno;
	ut_case("dgram-peer-gone", s < 0 && e == ECONNREFUSED, "s=%ld errno=%d", s, e);
	close(tx);
	unlink("/unix-file");
}

/* ---- nesting and cycles ---- */

static void nesting(void)
{
	/* Each pass raises the receiving socket's level by one: a socket of
	 * level 4 may still be passed, one of level 5 not. */
	int pairs[7][2];
	for (int i = 0; i < 7; i++)
		socketpair(AF_UNIX, SOCK_DGRAM, 0, pairs[i]);
	long r[6];
	int e = 0;
	for (int i = 0; i < 6; i++) {
		/* pairs[i][0] has level i; it goes to pairs[i + 1][0]. */
		r[i] = send_fds(pairs[i + 1][1], &pairs[i][0], 1, "n", 0);
		if (r[i] < 0)
			e = errno;
	}
	ut_case("nesting-limit", r[0] == 1 && r[4] == 1 && r[5] < 0 && e == ETOOMANYREFS,
		"r0=%ld r4=%ld r5=%ld errno=%d", r[0], r[4], r[5], e);
	for (int i = 0; i < 7; i++) {
		close(pairs[i][0]);
		close(pairs[i][1]);
	}
}

static void cycles(void)
{
	long files0 = open_files(), objs0 = unix_objects(), used0 = unix_in_use();
	ut_case("counters", files0 > 0 && objs0 > 0 && used0 >= 0, "files=%ld objs=%ld used=%ld", files0, objs0,
		used0);

	/* A pair whose first end sits on its own queue: freed when the second
	 * end goes. */
	int a[2];
	socketpair(AF_UNIX, SOCK_STREAM, 0, a);
	long s1 = send_fds(a[1], &a[0], 1, "self", 0);
	close(a[0]);
	close(a[1]);
	long files1 = open_files(), objs1 = unix_objects(), used1 = unix_in_use();
	ut_case("cycle-self", s1 == 4 && files1 == files0 && objs1 <= objs0 && used1 == used0,
		"s=%ld files %ld->%ld objs %ld->%ld used %ld->%ld", s1, files0, files1, objs0, objs1, used0, used1);

	/* Two pairs, each with an end on the other's queue, all closed. */
	int p[2], q[2];
	socketpair(AF_UNIX, SOCK_STREAM, 0, p);
	socketpair(AF_UNIX, SOCK_DGRAM, 0, q);
	long s2 = send_fds(q[1], &p[0], 1, "to-q", 0);
	long s3 = send_fds(p[1], &q[0], 1, "to-p", 0);
	close(p[0]);
	close(q[0]);
	close(p[1]);
	close(q[1]);
	long files2 = open_files(), objs2 = unix_objects(), used2 = unix_in_use();
	ut_case("cycle-two-pairs", s2 == 4 && s3 == 4 && files2 == files0 && objs2 <= objs0 && used2 == used0,
		"s=%ld/%ld files %ld->%ld objs %ld->%ld used %ld->%ld", s2, s3, files0, files2, objs0, objs2, used0, used2);

	/* In flight but on the queue of a socket we hold: never collected,
	 * nor what waits on its own queue. */
	int x[2], y[2];
	socketpair(AF_UNIX, SOCK_STREAM, 0, x);
	socketpair(AF_UNIX, SOCK_STREAM, 0, y);
	send(y[1], "kept", 4, 0);
	long s4 = send_fds(x[1], &y[0], 1, "y", 0);
	close(y[0]);
	close(y[1]);
	/* Any release runs the collector while something is in flight. */
	int probe[2];
	socketpair(AF_UNIX, SOCK_STREAM, 0, probe);
	close(probe[0]);
	close(probe[1]);
	char buf[8];
	int fds[8], nfds;
	long n = recv_fds(x[0], buf, sizeof(buf), fds, &nfds, NULL, 1, NULL);
	long kept = nfds == 1 ? recv(fds[0], buf, sizeof(buf), MSG_DONTWAIT) : -1;
	ut_case("held-not-collected", s4 == 1 && n == 1 && nfds == 1 && kept == 4 && !memcmp(buf, "kept", 4),
		"s=%ld n=%ld nfds=%d kept=%ld errno=%d", s4, n, nfds, kept, errno);
	if (nfds == 1)
		close(fds[0]);
	close(x[0]);
	close(x[1]);
	long files3 = open_files(), objs3 = unix_objects(), used3 = unix_in_use();
	ut_case("no-leak", files3 == files0 && objs3 <= objs0 && used3 == used0, "files %ld->%ld objs %ld->%ld used %ld->%ld",
		files0, files3, objs0, objs3, used0, used3);
}

int main(void)
{
	ut_begin("unix_test");
	mounts();
	pairs();
	server();
	names();
	backlog_wait();
	rights_and_creds();
	nesting();
	cycles();
	ut_finish();
}
