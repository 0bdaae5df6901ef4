/* dgram: UDP datagrams sent and received.
 *   dgram [OPTIONS] -l PORT             receive on PORT
 *   dgram [OPTIONS] ADDR:PORT TEXT...   send TEXT (the words joined by
 *                                       spaces) to ADDR:PORT
 * options:
 *   -a ADDR    the local address to bind (default any)
 *   -p PORT    the local port of a send (default one the kernel picks)
 *   -b         allow sends to a broadcast address (SO_BROADCAST)
 *   -j GROUP   join the multicast GROUP (on -i's interface if given)
 *   -i DEV     the interface of -j and of multicast sends
 *   -t TTL     the TTL of unicast and multicast sends
 *   -n COUNT   receive COUNT datagrams, then stop (after a send: the
 *              replies to wait for; default none)
 *   -w SECONDS give up after SECONDS without a datagram (default: wait
 *              for ever with -l, 2 for replies)
 *   -e         with -l: send each datagram back to where it came from
 * Each datagram received prints as "from ADDR:PORT to ADDR: TEXT", with
 * the address it was sent to and bytes outside printable ASCII as \xNN.
 * Exit status 0 when everything was sent and the datagrams asked for came,
 * 1 on an error or a timeout, 2 for a bad command line. */
#include "rt_sh.h"
#include "rt_inet.h"
#include <orvane/abi/poll.h>

static unsigned char buf[65536];
static char line[65536 * 4 + 64];

static struct {
	int listen_port, local_port;
	uint32_t local_addr, group;
	int broadcast, echo, ttl;
	const char *dev;
	long count, wait_ms;
} opt = {-1, 0, INADDR_ANY, 0, 0, 0, -1, NULL, -1, -1};

static int usage(void)
{
	dprintf(2, "usage: dgram [-a ADDR] [-p PORT] [-b] [-j GROUP] [-i DEV] [-t TTL] [-n COUNT] [-w SECONDS] [-e]"
		   " -l PORT | ADDR:PORT TEXT...\n");
	return 2;
}

static int fail(const char *what)
{
	dprintf(2, "dgram: %s: %s\n", what, sh_strerror(errno));
	return 1;
}

/* One line for a datagram of n bytes from from, sent to dst. */
static void print_datagram(const struct sockaddr_in *from, uint32_t dst, long n)
{
	char a[16], d[16];
	size_t k = (size_t)snprintf(line, sizeof(line), "from %s:%u to %s: ", rt_inet_text(from->sin_addr.s_addr, a),
				    from->sin_port, rt_inet_text(dst, d));
	static const char hex[] = "0123456789abcdef";
	for (long i = 0; i < n; i++) {
		unsigned char c = buf[i];
		if (c >= 0x20 && c < 0x7f && c != '\\') {
			line[k++] = (char)c;
		} else {
			line[k++] = '\\';
			line[k++] = 'x';
			line[k++] = hex[c >> 4];
			line[k++] = hex[c & 15];
		}
	}
	line[k++] = '\n';
	sh_write_all(1, line, k);
}

/* Receives until opt.count datagrams came (for ever when negative) or
 * opt.wait_ms passed without one: 0, or 1 on an error or a timeout. */
static int receive(int fd)
{
	for (long got = 0; opt.count < 0 || got < opt.count;) {
		struct pollfd pf = {fd, POLLIN, 0};
		int r = (int)SC3(SYS_poll, &pf, 1, opt.wait_ms);
		if (r < 0 && errno == EINTR)
			continue;
		if (r < 0)
			return fail("poll");
		if (r == 0) {
			dprintf(2, "dgram: timed out after %ld of %ld datagrams\n", got, opt.count);
			return 1;
		}
		struct sockaddr_in from;
		struct abi_iovec iov = {(uint32_t)(uintptr_t)buf, sizeof(buf)};
		uint32_t control[16];
		struct user_msghdr m;
		rt_msghdr_set(&m, &from, sizeof(from), &iov, 1, control, sizeof(control));
		long n = recvmsg(fd, &m, 0);
		if (n < 0) {
			/* A refusal queued by an earlier send is the peer's answer. */
			if (errno == ECONNREFUSED || errno == EHOSTUNREACH || errno == ENETUNREACH)
				dprintf(2, "dgram: %s\n", sh_strerror(errno));
			else
				return fail("recvmsg");
			continue;
		}
		uint32_t dst = INADDR_ANY;
		for (struct cmsghdr *c = rt_cmsg_first(&m); c; c = rt_cmsg_next(&m, c))
			if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO &&
			    c->cmsg_len >= sizeof(*c) + sizeof(struct in_pktinfo))
				dst = ((struct in_pktinfo *)rt_cmsg_data(c))->ipi_addr.s_addr;
		print_datagram(&from, dst, n);
		got++;
		if (opt.echo && sendto(fd, buf, (size_t)n, 0, &from, sizeof(from)) != n)
			return fail("sendto");
	}
	return 0;
}

/* The words of argv joined by spaces into buf: the length, or -1. */
static long join(char **argv, int argc)
{
	size_t n = 0;
	for (int i = 0; i < argc; i++) {
		size_t l = strlen(argv[i]);
		if (n + l + (i > 0) > 65507)
			return -1;
		if (i)
			buf[n++] = ' ';
		memcpy(buf + n, argv[i], l);
		n += l;
	}
	return (long)n;
}

static int set_int(int fd, int level, int name, int v, const char *what)
{
	if (setsockopt(fd, level, name, &v, sizeof(v)) < 0)
		return fail(what);
	return 0;
}

int main(int argc, char **argv)
{
	int i = 1;
	for (; i < argc && argv[i][0] == '-'; i++) {
		const char *a = argv[i];
		if (!a[1] || a[2])
			return usage();
		if (a[1] == 'b' || a[1] == 'e') {
			*(a[1] == 'b' ? &opt.broadcast : &opt.echo) = 1;
			continue;
		}
		if (!strchr("lapjitnw", a[1]) || i + 1 == argc)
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
		case 'j':
			n = rt_inet_parse(v, &opt.group);
			if (n == 0 && (opt.group >> 28) != 14)
				n = -1;
			break;
		case 'i':
			opt.dev = v;
			break;
		case 't':
			opt.ttl = (int)(n = sh_decimal(v, 255));
			break;
		case 'n':
			opt.count = n = sh_decimal(v, 1000000000);
			break;
		case 'w':
			n = sh_decimal(v, 86400);
			opt.wait_ms = n * 1000;
			break;
		}
		if (n < 0) {
			dprintf(2, "dgram: bad value %s for %s\n", v, a);
			return 2;
		}
	}
	int sending = opt.listen_port < 0;
	if (sending ? i + 2 > argc : i != argc)
		return usage();
	struct sockaddr_in to;
	long len = 0;
	if (sending) {
		if (rt_inet_parse_endpoint(argv[i], &to) < 0 || !to.sin_port) {
			dprintf(2, "dgram: bad destination %s\n", argv[i]);
			return 2;
		}
		if ((len = join(argv + i + 1, argc - i - 1)) < 0) {
			dprintf(2, "dgram: text too long\n");
			return 2;
		}
		if (opt.count < 0)
			opt.count = 0;
		if (opt.wait_ms < 0)
			opt.wait_ms = 2000;
	}

	int fd = socket(AF_INET, SOCK_DGRAM, 0);
	if (fd < 0)
		return fail("socket");
	if (set_int(fd, IPPROTO_IP, IP_PKTINFO, 1, "IP_PKTINFO") || (opt.broadcast && set_int(fd, SOL_SOCKET, SO_BROADCAST, 1, "SO_BROADCAST")))
		return 1;
	if (opt.ttl >= 0 && (set_int(fd, IPPROTO_IP, IP_TTL, opt.ttl, "IP_TTL") ||
			     set_int(fd, IPPROTO_IP, IP_MULTICAST_TTL, opt.ttl, "IP_MULTICAST_TTL")))
		return 1;
	struct ip_mreqn mr;
	memset(&mr, 0, sizeof(mr));
	if (opt.dev) {
		mr.imr_ifindex = rt_if_index(fd, opt.dev);
		if (mr.imr_ifindex < 0)
			return fail(opt.dev);
		if (setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &mr, sizeof(mr)) < 0)
			return fail("IP_MULTICAST_IF");
	}
	int port = sending ? opt.local_port : opt.listen_port;
	if (port || opt.local_addr != INADDR_ANY) {
		struct sockaddr_in self;
		rt_inet_sockaddr(&self, opt.local_addr, (uint16_t)port);
		if (bind(fd, &self, sizeof(self)) < 0)
			return fail("bind");
	}
	if (opt.group) {
		mr.imr_multiaddr.s_addr = opt.group;
		if (setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &mr, sizeof(mr)) < 0)
			return fail("IP_ADD_MEMBERSHIP");
	}
	if (sending && sendto(fd, buf, (size_t)len, 0, &to, sizeof(to)) != len)
		return fail("sendto");
	int rc = receive(fd);
	close(fd);
	return rc;
}
