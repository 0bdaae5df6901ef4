/* stream: TCP connections, listened for or made, with data sent and what
 * arrives counted and checked.
 *   stream [OPTIONS] -l PORT           accept connections on PORT
 *   stream [OPTIONS] ADDR:PORT [TEXT...]  connect to ADDR:PORT and send TEXT
 *                                      (the words joined by spaces)
 * options:
 *   -a ADDR    the local address to bind (default any)
 *   -p PORT    the local port of a connection (default one the kernel picks)
 *   -s BYTES   send BYTES bytes of the pattern (byte i is (i >> 8) * 31 + i)
 *   -f FILE    send the contents of FILE
 *   -c         check that what arrives is the pattern
 *   -e         echo what arrives back to its sender (listening)
 *   -n COUNT   accept COUNT connections, then stop (default 1)
 *   -b BACKLOG the listen backlog (default 8)
 *   -w SECONDS give up after SECONDS without progress (default 30)
 *   -h         keep the sending side open: no half-close after sending
 *   -r         end with a reset: close with a zero linger time
 *   -N         send without delay (TCP_NODELAY)
 *   -k IDLE,INTVL,COUNT  keepalive on with these times (seconds) and probes
 *   -i         print the connection's state from TCP_INFO at the end
 * A connection sends, then half-closes (unless -h), then reads until the
 * peer's end of stream; listening, it reads first and sends after the
 * peer's end of stream. Lines printed: "connected ADDR:PORT",
 * "accepted ADDR:PORT", "sent N bytes crc32 X", "received N bytes crc32 X"
 * (with " pattern ok" or " pattern bad at OFFSET" under -c), and under -i
 * "info state S rto R cwnd C retrans T".
 * Exit status 0 when every connection went through and checked, 1 on an
 * error, a timeout or a bad pattern, 2 for a bad command line. */
#include "rt_sh.h"
#include "rt_inet.h"
#include <orvane/abi/poll.h>
#include <orvane/abi/tcp.h>

static unsigned char buf[65536];
static char text[4096];

static struct {
	int listen_port, local_port, echo, check, hold, reset, nodelay, info;
	uint32_t local_addr;
	long send_bytes, count, backlog, wait_ms;
	const char *file;
	long ka_idle, ka_intvl, ka_count;
	size_t text_len;
} opt = {-1, 0, 0, 0, 0, 0, 0, 0, INADDR_ANY, -1, 1, 8, 30000, NULL, 0, 0, 0, 0};

static int usage(void)
{
	dprintf(2, "usage: stream [-a ADDR] [-p PORT] [-s BYTES | -f FILE] [-c] [-e] [-n COUNT] [-b BACKLOG]"
		   " [-w SECONDS] [-h] [-r] [-N] [-k IDLE,INTVL,COUNT] [-i] -l PORT | ADDR:PORT [TEXT...]\n");
	return 2;
}

static int fail(const char *what)
{
	dprintf(2, "stream: %s: %s\n", what, sh_strerror(errno));
	return 1;
}

static uint32_t crc_table[256];

static void crc_init(void)
{
	for (uint32_t n = 0; n < 256; n++) {
		uint32_t c = n;
		for (int k = 0; k < 8; k++)
			c = c & 1 ? 0xedb88320u ^ (c >> 1) : c >> 1;
		crc_table[n] = c;
	}
}

/* The running CRC-32 (as zlib's crc32) of the bytes so far. */
static uint32_t crc_update(uint32_t crc, const unsigned char *p, size_t n)
{
	crc = ~crc;
	while (n--)
		crc = crc_table[(crc ^ *p++) & 255] ^ (crc >> 8);
	return ~crc;
}

static unsigned char pattern_at(unsigned long i) { return (unsigned char)((i >> 8) * 31 + i); }

static void pattern_fill(unsigned char *p, unsigned long from, size_t n)
{
	for (size_t k = 0; k < n; k++)
		p[k] = pattern_at(from + k);
}

/* Waits until fd is ready for events: 1, 0 on a timeout, -1 on an error. */
static int wait_for(int fd, short events)
{
	for (;;) {
		struct pollfd pf = {fd, events, 0};
		int r = (int)SC3(SYS_poll, &pf, 1, opt.wait_ms);
		if (r < 0 && errno == EINTR)
			continue;
		return r;
	}
}

static int write_all(int fd, const unsigned char *p, size_t n)
{
	while (n) {
		if (wait_for(fd, POLLOUT) <= 0) {
			if (!errno)
				errno = ETIMEDOUT;
			return -1;
		}
		long w = send(fd, p, n, MSG_NOSIGNAL);
		if (w < 0 && errno == EINTR)
			continue;
		if (w < 0)
			return -1;
		p += w;
		n -= (size_t)w;
	}
	return 0;
}

/* Sends what the options ask for: 0, or 1 after printing the error. */
static int send_data(int fd)
{
	uint32_t crc = 0;
	unsigned long sent = 0;
	if (opt.file) {
		int in = open(opt.file, O_RDONLY, 0);
		if (in < 0)
			return fail(opt.file);
		for (;;) {
			long n = read(in, buf, sizeof(buf));
			if (n < 0) {
				close(in);
				return fail(opt.file);
			}
			if (n == 0)
				break;
			if (write_all(fd, buf, (size_t)n) < 0) {
				close(in);
				return fail("send");
			}
			crc = crc_update(crc, buf, (size_t)n);
			sent += (unsigned long)n;
		}
		close(in);
	} else if (opt.send_bytes >= 0) {
		while (sent < (unsigned long)opt.send_bytes) {
			size_t n = sizeof(buf);
			if (n > (unsigned long)opt.send_bytes - sent)
				n = (unsigned long)opt.send_bytes - sent;
			pattern_fill(buf, sent, n);
			if (write_all(fd, buf, n) < 0)
				return fail("send");
			crc = crc_update(crc, buf, n);
			sent += n;
		}
	} else if (opt.text_len) {
		if (write_all(fd, (const unsigned char *)text, opt.text_len) < 0)
			return fail("send");
		crc = crc_update(crc, (const unsigned char *)text, opt.text_len);
		sent = opt.text_len;
	} else {
		return 0;
	}
	printf("sent %lu bytes crc32 %08x\n", sent, crc);
	return 0;
}

/* Reads until the peer's end of stream, echoing under -e: 0, or 1. */
static int receive_data(int fd)
{
	uint32_t crc = 0;
	unsigned long got = 0, bad = ~0ul;
	for (;;) {
		int r = wait_for(fd, POLLIN);
		if (r < 0)
			return fail("poll");
		if (r == 0) {
			dprintf(2, "stream: timed out after %lu bytes\n", got);
			return 1;
		}
		long n = recv(fd, buf, sizeof(buf), 0);
		if (n < 0 && errno == EINTR)
			continue;
		if (n < 0) {
			printf("received %lu bytes then %s\n", got, sh_strerror(errno));
			return 1;
		}
		if (n == 0)
			break;
		if (opt.check && bad == ~0ul)
			for (long k = 0; k < n; k++)
				if (buf[k] != pattern_at(got + (unsigned long)k)) {
					bad = got + (unsigned long)k;
					break;
				}
		crc = crc_update(crc, buf, (size_t)n);
		got += (unsigned long)n;
		if (opt.echo && write_all(fd, buf, (size_t)n) < 0)
			return fail("echo");
	}
	if (!opt.check)
		printf("received %lu bytes crc32 %08x\n", got, crc);
	else if (bad == ~0ul)
		printf("received %lu bytes crc32 %08x pattern ok\n", got, crc);
	else
		printf("received %lu bytes crc32 %08x pattern bad at %lu\n", got, crc, bad);
	return opt.check && bad != ~0ul;
}

static int set_int(int fd, int level, int name, int v, const char *what)
{
	if (setsockopt(fd, level, name, &v, sizeof(v)) < 0)
		return fail(what);
	return 0;
}

static int setup(int fd)
{
	if (opt.nodelay && set_int(fd, IPPROTO_TCP, TCP_NODELAY, 1, "TCP_NODELAY"))
		return 1;
	if (opt.ka_idle && (set_int(fd, SOL_SOCKET, SO_KEEPALIVE, 1, "SO_KEEPALIVE") ||
			    set_int(fd, IPPROTO_TCP, TCP_KEEPIDLE, (int)opt.ka_idle, "TCP_KEEPIDLE") ||
			    set_int(fd, IPPROTO_TCP, TCP_KEEPINTVL, (int)opt.ka_intvl, "TCP_KEEPINTVL") ||
			    set_int(fd, IPPROTO_TCP, TCP_KEEPCNT, (int)opt.ka_count, "TCP_KEEPCNT")))
		return 1;
	return 0;
}

static void print_info(int fd)
{
	struct tcp_info ti;
	socklen_t len = sizeof(ti);
	memset(&ti, 0, sizeof(ti));
	if (getsockopt(fd, IPPROTO_TCP, TCP_INFO, &ti, &len) < 0) {
		fail("TCP_INFO");
		return;
	}
	printf("info state %u rto %u cwnd %u retrans %u\n", ti.tcpi_state, ti.tcpi_rto, ti.tcpi_snd_cwnd,
	       ti.tcpi_total_retrans);
}

/* Ends a connection: with a reset under -r, else an orderly close. */
static void finish(int fd)
{
	if (opt.info)
		print_info(fd);
	if (opt.reset) {
		struct linger l = {1, 0};
		setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof(l));
	}
	close(fd);
}

/* One connection's exchange: the sender's order (send, half-close, read)
 * when connecting, the receiver's (read, send, close) when accepting. */
static int exchange(int fd, int accepted)
{
	int rc = 0;
	if (!accepted) {
		rc = send_data(fd);
		if (!rc && !opt.hold && !opt.reset && shutdown(fd, SHUT_WR) < 0)
			rc = fail("shutdown");
		if (!rc && !opt.reset)
			rc = receive_data(fd);
	} else {
		rc = receive_data(fd);
		if (!rc)
			rc = send_data(fd);
	}
	finish(fd);
	return rc;
}

static int listen_loop(void)
{
	int fd = socket(AF_INET, SOCK_STREAM, 0);
	if (fd < 0)
		return fail("socket");
	if (set_int(fd, SOL_SOCKET, SO_REUSEADDR, 1, "SO_REUSEADDR"))
		return 1;
	struct sockaddr_in self;
	rt_inet_sockaddr(&self, opt.local_addr, (uint16_t)opt.listen_port);
	if (bind(fd, &self, sizeof(self)) < 0)
		return fail("bind");
	if (listen(fd, (int)opt.backlog) < 0)
		return fail("listen");
	int rc = 0;
	for (long n = 0; n < opt.count; n++) {
		int r = wait_for(fd, POLLIN);
		if (r <= 0) {
			dprintf(2, "stream: no connection after %ld of %ld\n", n, opt.count);
			close(fd);
			return 1;
		}
		struct sockaddr_in peer;
		socklen_t len = sizeof(peer);
		int c = accept(fd, &peer, &len);
		if (c < 0) {
			if (errno == EINTR)
				continue;
			close(fd);
			return fail("accept");
		}
		char a[16];
		printf("accepted %s:%u\n", rt_inet_text(peer.sin_addr.s_addr, a), peer.sin_port);
		if (setup(c)) {
			close(c);
			rc = 1;
			continue;
		}
		rc |= exchange(c, 1);
	}
	close(fd);
	return rc;
}

static int connect_once(const struct sockaddr_in *to)
{
	int fd = socket(AF_INET, SOCK_STREAM, 0);
	if (fd < 0)
		return fail("socket");
	if (setup(fd))
		return 1;
	if (opt.local_port || opt.local_addr != INADDR_ANY) {
		struct sockaddr_in self;
		rt_inet_sockaddr(&self, opt.local_addr, (uint16_t)opt.local_port);
		if (bind(fd, &self, sizeof(self)) < 0)
			return fail("bind");
	}
	if (connect(fd, to, sizeof(*to)) < 0)
		return fail("connect");
	char a[16];
	printf("connected %s:%u\n", rt_inet_text(to->sin_addr.s_addr, a), to->sin_port);
	return exchange(fd, 0);
}

/* The words of argv joined by spaces into text: 0, or -1 when too long. */
static int join(char **argv, int argc)
{
	size_t n = 0;
	for (int i = 0; i < argc; i++) {
		size_t l = strlen(argv[i]);
		if (n + l + (i > 0) > sizeof(text))
			return -1;
		if (i)
			text[n++] = ' ';
		memcpy(text + n, argv[i], l);
		n += l;
	}
	opt.text_len = n;
	return 0;
}

/* "IDLE,INTVL,COUNT" into the keepalive options: 0 or -1. */
static int parse_keepalive(const char *v)
{
	long *out[3] = {&opt.ka_idle, &opt.ka_intvl, &opt.ka_count};
	const long max[3] = {32767, 32767, 127};
	char part[16];
	for (int i = 0; i < 3; i++) {
		const char *end = i < 2 ? strchr(v, ',') : v + strlen(v);
		if (!end || end == v || end - v >= (long)sizeof(part))
			return -1;
		memcpy(part, v, (size_t)(end - v));
		part[end - v] = 0;
		long n = sh_decimal(part, max[i]);
		if (n <= 0)
			return -1;
		*out[i] = n;
		v = end + 1;
	}
	return 0;
}

int main(int argc, char **argv)
{
	int i = 1;
	for (; i < argc && argv[i][0] == '-'; i++) {
		const char *a = argv[i];
		if (!a[1] || a[2])
			return usage();
		int *flag = a[1] == 'c' ? &opt.check : a[1] == 'e' ? &opt.echo : a[1] == 'h' ? &opt.hold
			  : a[1] == 'r' ? &opt.reset : a[1] == 'N' ? &opt.nodelay : a[1] == 'i' ? &opt.info : NULL;
		if (flag) {
			*flag = 1;
			continue;
		}
		if (!strchr("lapsfnbwk", a[1]) || i + 1 == argc)
			return usage();
		const char *v = argv[++i];
		long n = 0;
		switch (a[1]) {
		case 'l':
			opt.listen_port = (int)(n = sh_decimal(v, 65535));
			break;
		case 'p':
			opt.local_port = (int)(n = sh_decimal(v, 65535));
			break;
		case 'a':
			n = rt_inet_parse(v, &opt.local_addr);
			break;
		case 's':
			opt.send_bytes = n = sh_decimal(v, 0x7fffffff);
			break;
		case 'f':
			opt.file = v;
			break;
		case 'n':
			opt.count = n = sh_decimal(v, 1000000);
			break;
		case 'b':
			opt.backlog = n = sh_decimal(v, 65535);
			break;
		case 'w':
			n = sh_decimal(v, 86400);
			opt.wait_ms = n * 1000;
			break;
		case 'k':
			n = parse_keepalive(v);
			break;
		}
		if (n < 0) {
			dprintf(2, "stream: bad value %s for %s\n", v, a);
			return 2;
		}
	}
	crc_init();
	if (opt.file && opt.send_bytes >= 0)
		return usage();
	if (opt.listen_port >= 0) {
		if (i != argc)
			return usage();
		return listen_loop();
	}
	if (i == argc)
		return usage();
	struct sockaddr_in to;
	if (rt_inet_parse_endpoint(argv[i], &to) < 0 || !to.sin_port) {
		dprintf(2, "stream: bad destination %s\n", argv[i]);
		return 2;
	}
	if (i + 1 < argc && (opt.file || opt.send_bytes >= 0))
		return usage();
	if (join(argv + i + 1, argc - i - 1) < 0) {
		dprintf(2, "stream: text too long\n");
		return 2;
	}
	return connect_once(&to);
}
