/* Network block devices, one step per run, named by the first argument:
 *   io PORT EXPORT BYTES   /dev/nbd0 on a host server's export
 *          (tests/guest/nbd_*_io.test) through /bin/nbdattach: the size,
 *          a marker the host put in the image, writes of the volume
 *          pattern (whole pages and a piece of one) read back after the
 *          cache is dropped, the whole device's digest (the host compares
 *          it with its image afterwards), then the disconnect
 *   fs PORT EXPORT         an ext3 volume the host made, mounted over
 *          the device: a file read, a file and a directory written, then
 *          unmounted and disconnected (the host checks the image)
 *   kill PORT EXPORT       the server is stopped, a read is left
 *          waiting, then the server is killed: the read fails with EIO and
 *          the device is cleared
 *   bad    no network: servers of our own on socket pairs that answer with
 *          bad magic, unknown handles, errors, short data, duplicates or
 *          not at all, and the control requests' errors
 * The servers are at 10.0.2.100 (the harness's guestfwd on the user-mode
 * network; an address on the command line would be taken for a
 * parameter). Where the host must act the program prints "UHOST NAME" and waits for
 * the test file's line (host_steps.h). */
#include "host_steps.h"
#include "vol.h"
#include "rt_inet.h"
#include <orvane/abi/nbd.h>

#define MARK_OFF (3L * 1048576 + 512)
#define MARK "nbd-mark"
#define NBD_SYS(n, attr) "/sys/block/nbd" #n "/" attr

static unsigned char want[262144], got[262144];

static long sys_number(const char *path)
{
	char t[32];
	unsigned long v;
	if (ks_read_file(path, t, sizeof(t)) <= 0)
		return -1;
	char *nl = strchr(t, '\n');
	if (nl)
		*nl = 0;
	return rt_parse_num(t, 0xffffffffUL, &v) ? -1 : (long)v;
}

/* The child's exit status, waiting at most ms; -1 when it is still there. */
static int reap(int pid, int ms)
{
	for (int waited = 0;; waited += 20) {
		int st = 0;
		int r = waitpid(pid, &st, WNOHANG);
		if (r == pid)
			return (st & 0x7f) ? 128 + (st & 0x7f) : (st >> 8) & 0xff;
		if (r < 0 || waited >= ms)
			return -1;
		sleep_ms(20);
	}
}

/* Waits until the device's "pid" attribute names pid; 1 when it did. */
static int serving(const char *attr, int pid, int ms)
{
	for (int waited = 0; waited < ms; waited += 20, sleep_ms(20))
		if (sys_number(attr) == pid)
			return 1;
	return 0;
}

/* /bin/nbdattach serving the export on /dev/nbd0: its pid, or -1. */
static int attach(const char *addr, const char *export)
{
	int pid = fork();
	if (pid == 0) {
		char *argv[] = {"/bin/nbdattach", (char *)addr, (char *)export, "/dev/nbd0", NULL};
		char *envp[] = {NULL};
		execve(argv[0], argv, envp);
		_exit(127);
	}
	int ok = pid > 0 && serving(NBD_SYS(0, "pid"), pid, 30000);
	ut_case("attach", ok, "nbdattach %s %s: pid %d, attribute %ld", addr, export, pid, sys_number(NBD_SYS(0, "pid")));
	return ok ? pid : -1;
}

static int pread_all(int fd, long off, void *buf, size_t n)
{
	return lseek(fd, off, SEEK_SET) == off && read(fd, buf, n) == (long)n;
}

static int pwrite_all(int fd, long off, const void *buf, size_t n)
{
	return lseek(fd, off, SEEK_SET) == off && write(fd, buf, n) == (long)n;
}

static void pattern(unsigned seed, void *out, size_t n)
{
	struct vol_pattern p;
	vol_pattern_start(&p, seed);
	vol_pattern_fill(&p, out, n);
}

/* The disconnect, and the client's end: the device cleared. */
static void detach(int client)
{
	int rc = run("/bin/nbdattach -d /dev/nbd0");
	ut_case("disconnect", rc == 0, "rc %d: %s", rc, clip(text, 120));
	int st = reap(client, 30000);
	ut_case("serve-ends", st == 0, "nbdattach exit %d", st);
	long size = sys_number(NBD_SYS(0, "size"));
	int gone = open(NBD_SYS(0, "pid"), O_RDONLY, 0) < 0;
	ut_case("cleared", size == 0 && gone, "size %ld, pid attribute %s", size, gone ? "gone" : "still there");
}

static void io_step(const char *addr, const char *export, long bytes)
{
	int client = attach(addr, export);
	if (client < 0)
		return;
	long sectors = sys_number(NBD_SYS(0, "size"));
	ut_case("size", sectors * 512 == bytes, "%ld sectors for %ld bytes", sectors, bytes);
	int fd = open("/dev/nbd0", O_RDWR, 0);
	char mark[sizeof(MARK)] = {0};
	int ok = fd >= 0 && pread_all(fd, MARK_OFF, mark, sizeof(MARK) - 1);
	ut_case("read", ok && !memcmp(mark, MARK, sizeof(MARK) - 1), "fd %d, errno %d, marker '%s'", fd, errno, mark);
	/* Whole pages, and a piece of one the cache fills in from the server. */
	pattern(7, want, sizeof(want));
	ok = pwrite_all(fd, 1048576, want, sizeof(want));
	pattern(9, want, 1536);
	ok = ok && pwrite_all(fd, 2 * 1048576 + 1536, want, 1536) && rt_fsync(fd) == 0;
	ut_case("write", ok, "errno %d", errno);
	/* Read back from the server, not the cache. */
	ok = rt_ioctl(fd, BLKFLSBUF, 0) == 0;
	pattern(7, want, sizeof(want));
	ok = ok && pread_all(fd, 1048576, got, sizeof(got)) && !memcmp(got, want, sizeof(want));
	pattern(9, want, 1536);
	ok = ok && pread_all(fd, 2 * 1048576 + 1536, got, 1536) && !memcmp(got, want, 1536);
	ut_case("read-back", ok, "errno %d", errno);
	ok = rt_ioctl(fd, BLKFLSBUF, 0) == 0;
	close(fd);
	ut_case("digest", ok && vol_digest("all", "/dev/nbd0", 0, -1) == 0, "errno %d", errno);
	detach(client);
}

static void fs_step(const char *addr, const char *export)
{
	int client = attach(addr, export);
	if (client < 0)
		return;
	int r = (int)SC6(SYS_mount, "/dev/nbd0", "/mnt", "ext3", 0, 0, 0);
	ut_case("mount", r == 0, "errno %d", errno);
	if (r)
		return;
	char t[128];
	long n = ks_read_file("/mnt/hello.txt", t, sizeof(t));
	ut_case("file-read", n > 0 && !strcmp(t, "hello over the wire\n"), "%ld bytes: %s", n, clip(t, 60));
	int ok = vol_write_pattern("/mnt/new.bin", 102400, 5) == 0 && ks_mkdir("/mnt/made", 0755) == 0;
	ut_case("file-written", ok, "errno %d", errno);
	r = rt_umount("/mnt");
	ut_case("umount", r == 0, "errno %d", errno);
	detach(client);
}

static void kill_step(const char *addr, const char *export)
{
	int client = attach(addr, export);
	if (client < 0)
		return;
	int fd = open("/dev/nbd0", O_RDONLY, 0);
	ut_case("read", fd >= 0 && pread_all(fd, 0, got, 4096), "errno %d", errno);
	close(fd);
	if (!wait_host("stall"))
		return;
	int reader = fork();
	if (reader == 0) {
		int f = open("/dev/nbd0", O_RDONLY, 0);
		_exit(f >= 0 && pread_all(f, 2 * 1048576, got, 4096) ? 0 : errno ? errno : 255);
	}
	sleep_ms(1500);
	ut_case("read-waits", reap(reader, 0) == -1, "the reader ended before the server died");
	if (!wait_host("kill"))
		return;
	int st = reap(reader, 30000);
	ut_case("pending-read-fails", st == EIO, "reader exit %d", st);
	st = reap(client, 30000);
	ut_case("serve-ends", st >= 0, "nbdattach exit %d", st);
	long size = sys_number(NBD_SYS(0, "size"));
	fd = open("/dev/nbd0", O_RDONLY, 0);
	long n = fd >= 0 ? read(fd, got, 4096) : -1;
	close(fd);
	ut_case("cleared", size == 0 && n == 0, "size %ld, read %ld", size, n);
}

/* ---- bad: servers of our own ---- */

enum fault { F_MAGIC, F_HANDLE, F_TAIL, F_ERROR, F_SHORT, F_DUP, F_STALL, F_DISC, F_HUNG, F_NONE };

struct bad_case {
	const char *name;
	enum fault fault;
	int read_err;  /* the reader's exit: 0 or an errno */
	int serve_err; /* NBD_SERVE's errno; -1: killed */
};

static const struct bad_case bad_cases[] = {
	{"wrong-magic", F_MAGIC, EIO, EPROTO},
	{"unknown-handle", F_HANDLE, EIO, EBADR},
	{"handle-tail", F_TAIL, EIO, EBADR},
	{"error-reply", F_ERROR, EIO, EPIPE},
	{"short-data", F_SHORT, EIO, EPIPE},
	{"duplicate-reply", F_DUP, 0, EBADR},
	{"stall", F_STALL, EIO, -1},
	{"disconnect", F_DISC, 0, EPIPE},
	{"hung-send", F_HUNG, EIO, EPIPE},
};

static unsigned char byte_at(uint64_t off) { return (unsigned char)(off * 7 + (off >> 9)); }

static int sock_get(int fd, void *buf, size_t n)
{
	unsigned char *p = buf;
	while (n) {
		long r = read(fd, p, n);
		if (r <= 0)
			return 0;
		p += r;
		n -= (size_t)r;
	}
	return 1;
}

static int sock_put(int fd, const void *buf, size_t n) { return write(fd, buf, n) == (long)n; }

static int reply(int fd, uint32_t magic, uint32_t error, const char *handle, const struct nbd_request *rq, size_t data)
{
	struct nbd_reply r;
	r.magic = magic;
	r.error = error;
	memcpy(r.handle, handle, 8);
	if (!sock_put(fd, &r, sizeof(r)))
		return 0;
	for (size_t done = 0; done < data;) {
		size_t n = data - done < sizeof(got) ? data - done : sizeof(got);
		for (size_t i = 0; i < n; i++)
			got[i] = byte_at(rq->from + done + i);
		if (!sock_put(fd, got, n))
			return 0;
		done += n;
	}
	return 1;
}

/* Answers the requests on fd, the first with the fault; returns when the
 * connection is to end (the caller closes it). What it saw in *seen. */
static void serve_faulty(int fd, enum fault fault, char *seen, size_t seen_len)
{
	int first = 1;
	struct nbd_request rq;
	seen[0] = 0;
	while (sock_get(fd, &rq, sizeof(rq))) {
		if (rq.magic != NBD_REQUEST_MAGIC || (rq.handle[4] | rq.handle[5] | rq.handle[6] | rq.handle[7])) {
			snprintf(seen, seen_len, "bad request magic %x", rq.magic);
			return;
		}
		if (rq.type == NBD_CMD_DISC) {
			snprintf(seen, seen_len, "disconnect");
			return;
		}
		if (rq.type == NBD_CMD_WRITE) {
			for (uint32_t left = rq.len; left;) {
				uint32_t n = left < sizeof(got) ? left : sizeof(got);
				if (!sock_get(fd, got, n))
					return;
				left -= n;
			}
		}
		size_t data = rq.type == NBD_CMD_READ ? rq.len : 0;
		char handle[8];
		memcpy(handle, rq.handle, 8);
		enum fault f = first ? fault : F_NONE;
		first = 0;
		/* The page cache tries a failed page again on its own: every
		 * request for the reader's page fails. */
		if (fault == F_ERROR && rq.from <= 8192 && rq.from + rq.len > 8192)
			f = F_ERROR;
		switch (f) {
		case F_MAGIC:
			reply(fd, 0x12345678, 0, handle, &rq, 0);
			return;
		case F_HANDLE:
			handle[3] ^= 0x40;
			reply(fd, NBD_REPLY_MAGIC, 0, handle, &rq, data);
			break;
		case F_TAIL:
			handle[7] = 1;
			reply(fd, NBD_REPLY_MAGIC, 0, handle, &rq, data);
			break;
		case F_ERROR:
			/* The others are answered, up to the one for the
			 * reader's second read; then the close. */
			reply(fd, NBD_REPLY_MAGIC, 5, handle, &rq, 0);
			break;
		case F_SHORT:
			reply(fd, NBD_REPLY_MAGIC, 0, handle, &rq, data / 2);
			return;
		case F_DUP:
			reply(fd, NBD_REPLY_MAGIC, 0, handle, &rq, data);
			sleep_ms(300);
			reply(fd, NBD_REPLY_MAGIC, 0, handle, &rq, 0);
			break;
		case F_STALL:
			/* Never answered: the reader waits until the client is
			 * killed, which ends the connection. */
			while (read(fd, got, sizeof(got)) > 0)
				;
			snprintf(seen, seen_len, "closed");
			return;
		case F_HUNG:
		case F_DISC:
		case F_NONE:
			reply(fd, NBD_REPLY_MAGIC, 0, handle, &rq, data);
			if (fault == F_ERROR && rq.from <= 524288 && rq.from + rq.len > 524288) {
				snprintf(seen, seen_len, "second request at %llu", (unsigned long long)rq.from);
				return;
			}
			break;
		}
	}
}

/* 4 KB at off of /dev/nbd1, checked: 0, or the errno (254: other data). */
static int read_checked(long off)
{
	int f = open("/dev/nbd1", O_RDONLY, 0);
	if (f < 0 || !pread_all(f, off, want, 4096))
		return errno ? errno : 255;
	close(f);
	for (int i = 0; i < 4096; i++)
		if (want[i] != byte_at((uint64_t)off + (uint64_t)i))
			return 254;
	return 0;
}

/* A child that reads at 8 KB (peer: the server's end, closed there); with retry, a failed read is followed by
 * one far from it, which must succeed (253 if not). After: a disconnect
 * (251 if refused). Its pid. */
static int start_reader(int retry, int dev_after, int peer)
{
	int pid = fork();
	if (pid == 0) {
		/* The server's end stays with the server: its close is the
		 * connection's end. */
		close(peer);
		int err = read_checked(8192);
		if (err && retry && read_checked(524288))
			_exit(253);
		if (dev_after >= 0 && rt_ioctl(dev_after, NBD_DISCONNECT, 0) < 0)
			_exit(251);
		_exit(err);
	}
	return pid;
}

/* A child that writes 2 MB to /dev/nbd1 and syncs: its pid; it exits with
 * the errno of the first failure, 0 when none. */
static int start_writer(int peer)
{
	int pid = fork();
	if (pid == 0) {
		close(peer);
		int f = open("/dev/nbd1", O_RDWR, 0);
		memset(want, 0x5a, sizeof(want));
		for (long off = 0; f >= 0 && off < 2097152; off += (long)sizeof(want))
			if (!pwrite_all(f, off, want, sizeof(want)))
				_exit(errno ? errno : 255);
		_exit(f >= 0 && rt_fsync(f) == 0 ? 0 : errno ? errno : 255);
	}
	return pid;
}

static void bad_case_run(const struct bad_case *c)
{
	int sv[2];
	int dev = open("/dev/nbd1", O_RDWR, 0);
	if (dev < 0 || socketpair(AF_UNIX, SOCK_STREAM, 0, sv) < 0) {
		ut_case(c->name, 0, "setup: errno %d", errno);
		return;
	}
	int ok = rt_ioctl(dev, NBD_SET_BYTES, (void *)4194304) == 0 && rt_ioctl(dev, NBD_ATTACH_SOCKET, (void *)(long)sv[0]) == 0;
	/* A send the server never takes is cut off after a second. */
	ok = ok && rt_ioctl(dev, NBD_SET_IO_TIMEOUT, (void *)(unsigned long)(c->fault == F_HUNG)) == 0;
	close(sv[0]);
	int server = fork();
	if (server == 0) {
		close(sv[1]);
		_exit(rt_ioctl(dev, NBD_SERVE, 0) < 0 ? errno : 0);
	}
	ok = ok && serving(NBD_SYS(1, "pid"), server, 10000);
	/* While it serves, the device is taken. */
	int busy = rt_ioctl(dev, NBD_SERVE, 0) < 0 && errno == EBUSY;
	int held = rt_ioctl(dev, NBD_DETACH_SOCKET, 0) < 0 && errno == EBUSY;
	rt_ioctl(dev, BLKFLSBUF, 0);
	int reader = c->fault == F_HUNG ? start_writer(sv[1]) : start_reader(c->fault == F_ERROR, c->fault == F_DISC ? dev : -1, sv[1]);
	char seen[80] = "";
	int written = 0;
	int killer = -1;
	if (c->fault == F_STALL) {
		killer = fork();
		if (killer == 0) {
			close(sv[1]);
			sleep_ms(1000);
			kill(server, SIGKILL);
			_exit(0);
		}
	}
	if (c->fault == F_HUNG) {
		/* Nothing read until the writer gave up. */
		written = reap(reader, 30000);
		reader = -1;
		snprintf(seen, sizeof(seen), "nothing read");
	} else {
		serve_faulty(sv[1], c->fault, seen, sizeof(seen));
	}
	if (c->fault == F_DISC)
		ok = ok && !strcmp(seen, "disconnect");
	close(sv[1]);
	int rst = reader > 0 ? reap(reader, 20000) : written;
	int sst = reap(server, 20000);
	if (killer > 0)
		reap(killer, 5000);
	/* A killed client ends by the signal, or sees its request cut short. */
	int want_sst = c->serve_err < 0 ? 128 + SIGKILL : c->serve_err;
	ok = ok && busy && held && rst == c->read_err && (sst == want_sst || (c->serve_err < 0 && sst == EINTR));
	if (c->fault == F_ERROR)
		ok = ok && !strncmp(seen, "second request", 14);
	long size = sys_number(NBD_SYS(1, "size"));
	ut_case(c->name, ok && size == 0, "busy %d held %d, reader %d (want %d), serve %d (want %d), size %ld, server saw '%s'",
		busy, held, rst, c->read_err, sst, want_sst, size, seen);
	close(dev);
}

struct ctl_case {
	const char *name;
	unsigned cmd;
	unsigned long arg;
	int err;
};

static void control_errors(void)
{
	int dev = open("/dev/nbd2", O_RDWR, 0);
	int file = open("/tmp/plain", O_RDWR | O_CREAT, 0600);
	const struct ctl_case cases[] = {
		{"block-size-0", NBD_SET_BLOCK_SIZE, 0, EINVAL},
		{"block-size-100", NBD_SET_BLOCK_SIZE, 100, EINVAL},
		{"block-size-3000", NBD_SET_BLOCK_SIZE, 3000, EINVAL},
		{"block-size-1-MB", NBD_SET_BLOCK_SIZE, 1048576, EINVAL},
		{"time-out-overflow", NBD_SET_IO_TIMEOUT, 0xffffffffUL, EINVAL},
		{"attach-a-file", NBD_ATTACH_SOCKET, (unsigned long)file, EINVAL},
		{"attach-no-descriptor", NBD_ATTACH_SOCKET, 999, EINVAL},
		{"serve-without-socket", NBD_SERVE, 0, EINVAL},
		{"disconnect-without-socket", NBD_DISCONNECT, 0, EINVAL},
		{"unknown-request", 0x2000AB0AU, 0, ENOTTY},
	};
	for (unsigned i = 0; i < sizeof(cases) / sizeof(cases[0]); i++) {
		int r = rt_ioctl(dev, cases[i].cmd, (void *)cases[i].arg);
		char name[64];
		snprintf(name, sizeof(name), "control-%s", cases[i].name);
		ut_case(name, r < 0 && errno == cases[i].err, "result %d errno %d, want %d", r, errno, cases[i].err);
	}
	/* The size is cut to the block size it is given in. */
	int ok = rt_ioctl(dev, NBD_SET_BYTES, (void *)10000) == 0 && rt_ioctl(dev, NBD_SET_BLOCK_SIZE, (void *)4096) == 0;
	long sectors = sys_number(NBD_SYS(2, "size"));
	ut_case("control-size-rounding", ok && sectors == 16, "%ld sectors", sectors);
	/* Reads without a socket fail at once. */
	int reader = fork();
	if (reader == 0) {
		int f = open("/dev/nbd2", O_RDONLY, 0);
		_exit(f >= 0 && pread_all(f, 0, want, 4096) ? 0 : errno);
	}
	int st = reap(reader, 10000);
	ut_case("read-without-socket", st == EIO, "reader exit %d", st);
	int sv[2];
	ok = socketpair(AF_UNIX, SOCK_STREAM, 0, sv) == 0 && rt_ioctl(dev, NBD_ATTACH_SOCKET, (void *)(long)sv[0]) == 0;
	int again = rt_ioctl(dev, NBD_ATTACH_SOCKET, (void *)(long)sv[1]);
	ut_case("control-second-attach", ok && again < 0 && errno == EBUSY, "attach %d, again %d errno %d", ok, again, errno);
	/* Nobody but the administrator, whatever the request. */
	int child = fork();
	if (child == 0) {
		if (SC1(SYS_setuid, 1000) < 0)
			_exit(100);
		static const unsigned cmds[] = {NBD_SET_BLOCK_SIZE, NBD_SET_BYTES, NBD_SERVE, NBD_DETACH_SOCKET,
						NBD_DISCONNECT, NBD_DUMP_STATE, 0x2000AB0AU};
		for (unsigned i = 0; i < sizeof(cmds) / sizeof(cmds[0]); i++)
			if (rt_ioctl(dev, cmds[i], (void *)4096) == 0 || errno != EPERM)
				_exit(1 + (int)i);
		_exit(0);
	}
	st = reap(child, 10000);
	ut_case("control-needs-the-administrator", st == 0, "child exit %d", st);
	ok = rt_ioctl(dev, NBD_DETACH_SOCKET, 0) == 0 && rt_ioctl(dev, NBD_ATTACH_SOCKET, (void *)(long)sv[1]) == 0 &&
	     rt_ioctl(dev, NBD_DETACH_SOCKET, 0) == 0;
	ut_case("control-detach", ok, "errno %d", errno);
	close(sv[0]);
	close(sv[1]);
	close(file);
	close(dev);
}

int main(int argc, char **argv)
{
	ut_begin("nbd_test");
	const char *step = argc > 1 ? argv[1] : "";
	ut_case("setup", vol_prepare() == 0 && vol_node("nbd0") == 0 && vol_node("nbd1") == 0 && vol_node("nbd2") == 0,
		"errno %d", errno);
	unsigned long bytes = 0;
	char addr[32];
	snprintf(addr, sizeof(addr), "10.0.2.100:%s", argc > 2 ? argv[2] : "");
	if (!strcmp(step, "io") && argc == 5 && !rt_parse_num(argv[4], 0xffffffffUL, &bytes))
		io_step(addr, argv[3], (long)bytes);
	else if (!strcmp(step, "fs") && argc == 4)
		fs_step(addr, argv[3]);
	else if (!strcmp(step, "kill") && argc == 4)
		kill_step(addr, argv[3]);
	else if (!strcmp(step, "bad")) {
		for (unsigned i = 0; i < sizeof(bad_cases) / sizeof(bad_cases[0]); i++)
			bad_case_run(&bad_cases[i]);
		control_errors();
	} else
		ut_case("arguments", 0, "io PORT EXPORT BYTES | fs PORT EXPORT | kill PORT EXPORT | bad");
	ut_finish();
}
