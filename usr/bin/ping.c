/* ping: ICMP echo requests over a raw socket, each reply with its time.
 *   ping [-c COUNT] [-i SECONDS] [-W SECONDS] [-s SIZE] [-t TTL] ADDR
 * -c requests to send (default 4), -i the time between them (default 1,
 * fractions of a second allowed: 0.2), -W how long to wait for a reply
 * (default 2), -s the data bytes after the ICMP header (default 56, at
 * least 16: the send time and a pattern), -t the TTL of the requests.
 * Each reply prints as "BYTES bytes from ADDR: icmp_seq=N ttl=T
 * time=MS ms"; an error that quotes one of our requests as "From ADDR
 * icmp_seq=N type T code C"; then a summary. Exit status 0 when a reply
 * came, 1 when none did, 2 for a bad command line. Needs the privilege
 * of raw sockets. */
#include "rt_sh.h"
#include "rt_inet.h"
#include <orvane/abi/icmp.h>
#include <orvane/abi/ip.h>
#include <orvane/abi/poll.h>

/* The most data after the ICMP header in one IPv4 datagram; the send
 * time leads it. */
enum { MAX_DATA = 65535 - 20 - 8, STAMP = 8 };

static unsigned char out[8 + MAX_DATA];
static unsigned char in[65536];
static char text[16];

static struct {
	uint32_t dst;
	unsigned count;
	long interval_us, wait_us;
	unsigned size;
	int ttl;
	uint16_t id;
} opt = {0, 4, 1000000, 2000000, 56, -1, 0};

static struct {
	unsigned sent, received, errors;
	long min_us, max_us, sum_us;
} stats = {0, 0, 0, -1, 0, 0};

static long now_us(void)
{
	struct timespec t;
	sh_clock_gettime(CLOCK_MONOTONIC, &t);
	return (long)t.tv_sec * 1000000 + t.tv_nsec / 1000;
}

static int usage(void)
{
	dprintf(2, "usage: ping [-c COUNT] [-i SECONDS] [-W SECONDS] [-s SIZE] [-t TTL] ADDR\n");
	return 2;
}

/* SECONDS[.FRACTION] up to an hour, in microseconds; -1 when malformed. */
static long seconds_us(const char *s)
{
	long whole = 0, frac = 0, scale = 100000;
	const char *p = s;
	for (; *p >= '0' && *p <= '9'; p++)
		if ((whole = whole * 10 + (*p - '0')) > 3600)
			return -1;
	if (*p == '.')
		for (p++; *p >= '0' && *p <= '9'; p++, scale /= 10)
			frac += (*p - '0') * scale;
	if (*p || p == s)
		return -1;
	return whole * 1000000 + frac;
}

static void print_ms(const char *label, long us)
{
	printf("%s%ld.%03ld", label, us / 1000, us % 1000);
}

static int send_echo(int fd, unsigned seq)
{
	struct icmphdr *h = (struct icmphdr *)out;
	size_t len = 8 + opt.size;
	h->type = ICMP_ECHO;
	h->code = 0;
	h->checksum = 0;
	h->un.echo.id = opt.id;
	h->un.echo.sequence = (uint16_t)seq;
	long t = now_us();
	memcpy(out + 8, &t, sizeof(t));
	for (size_t i = 8 + STAMP; i < len; i++)
		out[i] = (unsigned char)i;
	h->checksum = rt_inet_checksum(out, len);
	struct sockaddr_in to;
	rt_inet_sockaddr(&to, opt.dst, 0);
	if (sendto(fd, out, len, 0, &to, sizeof(to)) != (long)len) {
		dprintf(2, "ping: sendto: %s\n", sh_strerror(errno));
		return -1;
	}
	stats.sent++;
	return 0;
}

/* One datagram read from the socket, the IP header first: the sequence
 * number of the request it answers (or quotes in an error), or -1 when it
 * is none of ours. */
static int take_reply(int fd)
{
	struct sockaddr_in from;
	socklen_t flen = sizeof(from);
	long n = recvfrom(fd, in, sizeof(in), MSG_DONTWAIT, &from, &flen);
	long t = now_us();
	if (n < (long)sizeof(struct iphdr))
		return -1;
	const struct iphdr *ip = (const struct iphdr *)in;
	size_t hl = (size_t)ip->ihl * 4;
	if (hl < sizeof(*ip) || (size_t)n < hl + 8)
		return -1;
	const struct icmphdr *h = (const struct icmphdr *)(in + hl);
	size_t icmp_len = (size_t)n - hl;
	if (h->type == ICMP_ECHOREPLY) {
		if (h->un.echo.id != opt.id || from.sin_addr.s_addr != opt.dst || icmp_len != 8 + opt.size)
			return -1;
		long sent;
		memcpy(&sent, in + hl + 8, sizeof(sent));
		for (size_t i = 8 + STAMP; i < icmp_len; i++)
			if (in[hl + i] != (unsigned char)i) {
				printf("%lu bytes from %s: icmp_seq=%u wrong data at byte %u\n", (unsigned long)icmp_len,
				       rt_inet_text(from.sin_addr.s_addr, text), h->un.echo.sequence, (unsigned)i);
				return -1;
			}
		long rtt = t - sent;
		stats.received++;
		stats.sum_us += rtt;
		if (stats.min_us < 0 || rtt < stats.min_us)
			stats.min_us = rtt;
		if (rtt > stats.max_us)
			stats.max_us = rtt;
		printf("%lu bytes from %s: icmp_seq=%u ttl=%u", (unsigned long)icmp_len,
		       rt_inet_text(from.sin_addr.s_addr, text), h->un.echo.sequence, ip->ttl);
		print_ms(" time=", rtt);
		printf(" ms\n");
		return h->un.echo.sequence;
	}
	/* An error quotes the request's IP header and 8 bytes of its ICMP. */
	if (icmp_len < 8 + sizeof(struct iphdr) + 8)
		return -1;
	const struct iphdr *qip = (const struct iphdr *)(in + hl + 8);
	size_t qhl = (size_t)qip->ihl * 4;
	if (qhl < sizeof(*qip) || icmp_len < 8 + qhl + 8 || qip->protocol != IPPROTO_ICMP || qip->daddr != opt.dst)
		return -1;
	const struct icmphdr *q = (const struct icmphdr *)(in + hl + 8 + qhl);
	if (q->type != ICMP_ECHO || q->un.echo.id != opt.id)
		return -1;
	stats.errors++;
	printf("From %s icmp_seq=%u type %u code %u\n", rt_inet_text(from.sin_addr.s_addr, text), q->un.echo.sequence,
	       h->type, h->code);
	return q->un.echo.sequence;
}

/* Reads replies until the one to seq came and until is reached, or until
 * deadline. */
static void wait_replies(int fd, unsigned seq, long until, long deadline)
{
	int answered = 0;
	for (;;) {
		long t = now_us();
		long end = answered ? until : deadline;
		if (t >= end)
			return;
		struct pollfd pf = {fd, POLLIN, 0};
		long ms = (end - t + 999) / 1000;
		int r = (int)SC3(SYS_poll, &pf, 1, ms);
		if (r < 0 && errno != EINTR)
			return;
		if (r > 0 && take_reply(fd) == (int)(uint16_t)seq)
			answered = 1;
	}
}

int main(int argc, char **argv)
{
	const char *target = NULL;
	for (int i = 1; i < argc; i++) {
		const char *a = argv[i];
		if (a[0] != '-') {
			if (target)
				return usage();
			target = a;
			continue;
		}
		if (!strchr("ciWst", a[1]) || a[2] || i + 1 == argc)
			return usage();
		const char *v = argv[++i];
		long n = 0;
		switch (a[1]) {
		case 'c':
			n = sh_decimal(v, 1000000);
			opt.count = (unsigned)n;
			break;
		case 'i':
			opt.interval_us = n = seconds_us(v);
			break;
		case 'W':
			opt.wait_us = n = seconds_us(v);
			break;
		case 's':
			n = sh_decimal(v, MAX_DATA);
			opt.size = (unsigned)n;
			if (n >= 0 && n < STAMP)
				n = -1;
			break;
		case 't':
			opt.ttl = (int)(n = sh_decimal(v, 255));
			if (n == 0)
				n = -1;
			break;
		}
		if (n < 0 || (a[1] == 'c' && n == 0)) {
			dprintf(2, "ping: bad value %s for %s\n", v, a);
			return 2;
		}
	}
	if (!target)
		return usage();
	if (rt_inet_parse(target, &opt.dst) < 0) {
		dprintf(2, "ping: bad address %s\n", target);
		return 2;
	}
	int fd = socket(AF_INET, SOCK_RAW, IPPROTO_ICMP);
	if (fd < 0) {
		dprintf(2, "ping: socket: %s\n", sh_strerror(errno));
		return 1;
	}
	/* Only replies and the errors that may quote a request. */
	struct icmp_filter f = {~(1u << ICMP_ECHOREPLY | 1u << ICMP_DEST_UNREACH | 1u << ICMP_SOURCE_QUENCH |
				  1u << ICMP_REDIRECT | 1u << ICMP_TIME_EXCEEDED | 1u << ICMP_PARAMETERPROB)};
	(void)setsockopt(fd, SOL_RAW, ICMP_FILTER, &f, sizeof(f));
	if (opt.ttl > 0 && setsockopt(fd, IPPROTO_IP, IP_TTL, &opt.ttl, sizeof(opt.ttl)) < 0) {
		dprintf(2, "ping: IP_TTL: %s\n", sh_strerror(errno));
		return 1;
	}
	opt.id = (uint16_t)getpid();
	printf("PING %s: %u data bytes\n", rt_inet_text(opt.dst, text), opt.size);
	for (unsigned seq = 1; seq <= opt.count; seq++) {
		long start = now_us();
		if (send_echo(fd, seq) < 0)
			break;
		/* The next request goes after the interval, answered or not; the
		 * last one's reply is waited for at most -W. */
		long until = seq < opt.count ? start + opt.interval_us : start;
		wait_replies(fd, seq, until, seq < opt.count ? until : start + opt.wait_us);
	}
	close(fd);
	printf("--- %s ping statistics ---\n", rt_inet_text(opt.dst, text));
	unsigned loss = stats.sent ? (stats.sent - stats.received) * 100 / stats.sent : 0;
	printf("%u packets transmitted, %u received", stats.sent, stats.received);
	if (stats.errors)
		printf(", %u errors", stats.errors);
	printf(", %u%% packet loss\n", loss);
	if (stats.received) {
		print_ms("rtt min/avg/max = ", stats.min_us);
		print_ms("/", stats.sum_us / stats.received);
		print_ms("/", stats.max_us);
		printf(" ms\n");
	}
	return stats.received ? 0 : 1;
}
