/* IPv4 datagram and raw sockets from user space, one step per run, named
 * by the first argument:
 *   local  on the loopback device, no peer: UDP both ways, a connected
 *          socket refused by a closed port (the error, the error queue's
 *          record), the control messages of receive and send, corking,
 *          and calls the family refuses
 *   peer   eth0 against the host 10.1.0.2 (tests/guest/ipv4_udp.test):
 *          /bin/dgram both ways, to and from the subnet's broadcast
 *          address and a multicast group each side joins; the host's
 *          refusal; the board's own multicast copy with and without loop
 *   ping   /bin/ping from the board to the host, with the replies and
 *          their times, a fragmented request, an error the host sends back
 * Where the host must act the program prints "UHOST NAME" and waits for
 * the test file's host commands (host_steps.h). */
#include "host_steps.h"
#include "rt_inet.h"
#include "rt_sh.h"
#include <orvane/abi/errqueue.h>
#include <orvane/abi/ip.h>
#include <orvane/abi/udp.h>

#define LO 0x7f000001u
#define BOARD 0x0a010001u /* 10.1.0.1 on eth0 */
#define HOST 0x0a010002u  /* 10.1.0.2 */

static unsigned char data[70000];
static uint32_t control[64];

static int udp_socket(uint32_t addr, uint16_t port)
{
	int fd = socket(AF_INET, SOCK_DGRAM, 0);
	if (fd < 0)
		return -1;
	struct sockaddr_in sin;
	rt_inet_sockaddr(&sin, addr, port);
	if (bind(fd, &sin, sizeof(sin)) < 0) {
		close(fd);
		return -1;
	}
	return fd;
}

static int port_of(int fd)
{
	struct sockaddr_in sin;
	socklen_t len = sizeof(sin);
	if (getsockname(fd, &sin, &len) < 0 || len != sizeof(sin))
		return -1;
	return sin.sin_port;
}

static int set_int(int fd, int level, int name, int v) { return setsockopt(fd, level, name, &v, sizeof(v)); }

static long send_to(int fd, const char *s, uint32_t addr, uint16_t port)
{
	struct sockaddr_in to;
	rt_inet_sockaddr(&to, addr, port);
	return sendto(fd, s, strlen(s), 0, &to, sizeof(to));
}

/* Waits up to ms for events on fd: the events seen, 0 on a timeout. */
static int wait_for(int fd, int events, int ms)
{
	struct pollfd pf = {fd, (int16_t)events, 0};
	return SC3(SYS_poll, &pf, 1, ms) == 1 ? pf.revents : 0;
}

/* One datagram into data (NUL-terminated) with its source and control
 * messages in m; the byte count or -1. Waits up to ms first. */
static long take(int fd, struct user_msghdr *m, struct sockaddr_in *from, int flags, int ms)
{
	static struct abi_iovec iov;
	iov.iov_base = (uint32_t)(uintptr_t)data;
	iov.iov_len = sizeof(data) - 1;
	memset(from, 0, sizeof(*from));
	rt_msghdr_set(m, from, sizeof(*from), &iov, 1, control, sizeof(control));
	if (ms && !wait_for(fd, flags & MSG_ERRQUEUE ? POLLERR : POLLIN, ms)) {
		errno = EAGAIN;
		return -1;
	}
	long n = recvmsg(fd, m, flags | MSG_DONTWAIT);
	data[n > 0 ? n : 0] = 0;
	return n;
}

static void *cmsg_of(const struct user_msghdr *m, int level, int type, size_t len)
{
	for (struct cmsghdr *c = rt_cmsg_first(m); c; c = rt_cmsg_next(m, c))
		if (c->cmsg_level == level && c->cmsg_type == type)
			return c->cmsg_len == sizeof(*c) + len ? rt_cmsg_data(c) : NULL;
	return NULL;
}

static int ifindex(const char *dev)
{
	int fd = socket(AF_INET, SOCK_DGRAM, 0);
	int i = rt_if_index(fd, dev);
	close(fd);
	return i;
}

/* ---- the refusal of a closed port ---- */

static const struct refusal {
	const char *name;
	int connected, recverr;
} refusals[] = {
	/* A hard error reaches a connected socket without the option... */
	{"refused-connected", 1, 0},
	/* ...and with it also the error queue, with the quoted datagram. */
	{"refused-errqueue", 1, 1},
	/* An unconnected socket hears of it only through the queue. */
	{"refused-unconnected", 0, 0},
	{"refused-unconnected-errqueue", 0, 1},
};

/* A datagram to addr:port, where nothing listens and offender answers
 * with port unreachable; the case's checks. */
static void refusal_case(const struct refusal *r, uint32_t addr, uint16_t port, uint32_t offender, const char *prefix)
{
	char name[64];
	snprintf(name, sizeof(name), "%s%s", prefix, r->name);
	int fd = udp_socket(INADDR_ANY, 0);
	struct sockaddr_in to;
	rt_inet_sockaddr(&to, addr, port);
	int ok = fd >= 0 && (!r->recverr || set_int(fd, IPPROTO_IP, IP_RECVERR, 1) == 0) &&
		 (!r->connected || connect(fd, &to, sizeof(to)) == 0) &&
		 sendto(fd, "probe", 5, 0, r->connected ? NULL : (void *)&to, r->connected ? 0 : sizeof(to)) == 5;
	if (!ok) {
		ut_case(name, 0, "set-up: errno %d", errno);
		close(fd);
		return;
	}
	int reported = r->connected || r->recverr;
	int ev = wait_for(fd, POLLERR, reported ? 3000 : 500);
	struct user_msghdr m;
	struct sockaddr_in from;
	long n = take(fd, &m, &from, 0, 0);
	int e1 = errno;
	char why[200];
	snprintf(why, sizeof(why), "poll 0x%x recv %ld errno %d", (unsigned)ev, n, e1);
	ok = reported ? (ev & POLLERR) && n < 0 && e1 == ECONNREFUSED : !ev && n < 0 && e1 == EAGAIN;
	/* Then the queued record: the datagram's payload, its destination,
	 * the error and the ICMP message's source. */
	n = take(fd, &m, &from, MSG_ERRQUEUE, 0);
	int e2 = errno;
	if (!r->recverr) {
		ok = ok && n < 0 && e2 == EAGAIN;
		ut_case(name, ok, "%s; errqueue %ld errno %d", why, n, e2);
		close(fd);
		return;
	}
	struct {
		struct sock_extended_err ee;
		struct sockaddr_in offender;
	} *rec = cmsg_of(&m, IPPROTO_IP, IP_RECVERR, 32);
	ok = ok && n == 5 && !strcmp((char *)data, "probe") && (m.msg_flags & MSG_ERRQUEUE) && rec &&
	     from.sin_addr.s_addr == addr && from.sin_port == port && rec->ee.ee_errno == ECONNREFUSED &&
	     rec->ee.ee_origin == SO_EE_ORIGIN_ICMP && rec->ee.ee_type == 3 && rec->ee.ee_code == 3 &&
	     rec->offender.sin_family == AF_INET && rec->offender.sin_addr.s_addr == offender;
	char got[120] = "no record";
	if (rec)
		snprintf(got, sizeof(got), "errno %u origin %u type %u code %u offender %u/%x", rec->ee.ee_errno,
			 rec->ee.ee_origin, rec->ee.ee_type, rec->ee.ee_code, rec->offender.sin_family,
			 rec->offender.sin_addr.s_addr);
	/* The error is taken: nothing is left. */
	int soerr = -1;
	socklen_t sl = sizeof(soerr);
	getsockopt(fd, SOL_SOCKET, SO_ERROR, &soerr, &sl);
	long again = take(fd, &m, &from, MSG_ERRQUEUE, 0);
	ok = ok && soerr == 0 && again < 0 && errno == EAGAIN;
	ut_case(name, ok, "%s; errqueue %ld errno %d flags 0x%x %s; then SO_ERROR %d, %ld", why, n, e2,
		(unsigned)m.msg_flags, got, soerr, again);
	close(fd);
}

/* ---- local ---- */

static void both_ways(void)
{
	int a = udp_socket(LO, 5000), b = udp_socket(LO, 0);
	int raw = socket(AF_INET, SOCK_RAW, IPPROTO_UDP);
	int pb = port_of(b);
	struct user_msghdr m;
	struct sockaddr_in from;
	long n1 = send_to(b, "to-a", LO, 5000) == 4 ? take(a, &m, &from, 0, 1000) : -1;
	int ok1 = n1 == 4 && !strcmp((char *)data, "to-a") && from.sin_addr.s_addr == LO && from.sin_port == pb;
	/* A raw socket of protocol 17 gets its own copy, IP header first. */
	long nr = take(raw, &m, &from, 0, 1000);
	const struct iphdr *ip = (const struct iphdr *)data;
	const struct udphdr *uh = (const struct udphdr *)(data + 20);
	ut_case("raw-udp-copy", nr == 32 && ip->ihl == 5 && ip->protocol == IPPROTO_UDP && ip->daddr == LO &&
				       uh->source == pb && uh->dest == 5000 && uh->len == 12 && !memcmp(data + 28, "to-a", 4),
		"raw %d: %ld bytes, protocol %u", raw, nr, nr > 20 ? ip->protocol : 0);
	close(raw);
	long n2 = send_to(a, "to-b", LO, (uint16_t)pb) == 4 ? take(b, &m, &from, 0, 1000) : -1;
	int ok2 = n2 == 4 && !strcmp((char *)data, "to-b") && from.sin_addr.s_addr == LO && from.sin_port == 5000;
	ut_case("loopback-both-ways", a >= 0 && pb > 0 && ok1 && ok2, "a %d b %d port %d: %ld %d, %ld %d errno %d", a, b, pb,
		n1, ok1, n2, ok2, errno);

	/* A connected socket: its peer, and only its peer's datagrams. */
	struct sockaddr_in to, peer;
	rt_inet_sockaddr(&to, LO, 5000);
	socklen_t pl = sizeof(peer);
	int c = udp_socket(LO, 0);
	int other = udp_socket(LO, 0);
	int conn = connect(c, &to, sizeof(to)) == 0 && getpeername(c, &peer, &pl) == 0 && peer.sin_port == 5000 &&
		   peer.sin_addr.s_addr == LO;
	long n3 = send(c, "conn", 4, 0) == 4 ? take(a, &m, &from, 0, 1000) : -1;
	int pc = port_of(c);
	long stray = send_to(other, "stray", LO, (uint16_t)pc) == 5 ? take(c, &m, &from, 0, 300) : -2;
	long back = send_to(a, "back", LO, (uint16_t)pc) == 4 ? take(c, &m, &from, 0, 1000) : -1;
	ut_case("connected", conn && n3 == 4 && from.sin_port == 5000 && stray == -1 && back == 4 &&
				     !strcmp((char *)data, "back"),
		"connect %d send %ld stray %ld back %ld errno %d", conn, n3, stray, back, errno);

	/* Listed in /proc/net/udp: local and remote address:port, state 7. */
	static char proc[8192];
	int listed = ks_read_file("/proc/net/udp", proc, sizeof(proc)) > 0 &&
		     ks_strstr(proc, " 7F000001:1388 00000000:0000 07 ");
	ut_case("proc-net-udp", listed, "%s", clip(proc, 190));
	close(other);
	close(c);
	close(a);
	close(b);
}

/* Receive options: destination and interface, TTL, TOS; then a send with
 * a source address of its own, and control messages a send refuses. */
static void control_messages(void)
{
	int a = udp_socket(LO, 5001), b = udp_socket(INADDR_ANY, 0);
	int on = a >= 0 && b >= 0 && set_int(a, IPPROTO_IP, IP_PKTINFO, 1) == 0 &&
		 set_int(a, IPPROTO_IP, IP_RECVTTL, 1) == 0 && set_int(a, IPPROTO_IP, IP_RECVTOS, 1) == 0 &&
		 set_int(b, IPPROTO_IP, IP_TTL, 17) == 0 && set_int(b, IPPROTO_IP, IP_TOS, 0x28) == 0;
	int ttl = 0;
	socklen_t tl = sizeof(ttl);
	int got_ttl = getsockopt(b, IPPROTO_IP, IP_TTL, &ttl, &tl) == 0 && ttl == 17 && tl == sizeof(int);
	struct user_msghdr m;
	struct sockaddr_in from;
	long n = send_to(b, "cmsg", LO, 5001) == 4 ? take(a, &m, &from, 0, 1000) : -1;
	struct in_pktinfo *pi = cmsg_of(&m, IPPROTO_IP, IP_PKTINFO, sizeof(*pi));
	int *rttl = cmsg_of(&m, IPPROTO_IP, IP_TTL, sizeof(int));
	unsigned char *rtos = cmsg_of(&m, IPPROTO_IP, IP_TOS, 1);
	int lo = ifindex("lo");
	ut_case("cmsg-recv",
		on && got_ttl && n == 4 && pi && pi->ipi_ifindex == lo && pi->ipi_addr.s_addr == LO &&
			pi->ipi_spec_dst.s_addr == LO && rttl && *rttl == 17 && rtos && *rtos == 0x28,
		"on %d ttl %d n %ld pktinfo %d/%x/%x (lo %d) ttl %d tos 0x%x", on, ttl, n, pi ? pi->ipi_ifindex : -1,
		pi ? pi->ipi_addr.s_addr : 0, pi ? pi->ipi_spec_dst.s_addr : 0, lo, rttl ? *rttl : -1,
		rtos ? *rtos : 0xffu);

	/* IP_PKTINFO on a send: the source 127.0.0.2 (a local address of
	 * 127/8), whatever the socket would pick. */
	struct {
		struct cmsghdr h;
		struct in_pktinfo pi;
	} pk;
	memset(&pk, 0, sizeof(pk));
	pk.h.cmsg_len = sizeof(pk);
	pk.h.cmsg_level = IPPROTO_IP;
	pk.h.cmsg_type = IP_PKTINFO;
	pk.pi.ipi_spec_dst.s_addr = LO + 1;
	struct sockaddr_in to;
	rt_inet_sockaddr(&to, LO, 5001);
	struct abi_iovec iov = {(uint32_t)(uintptr_t)"src", 3};
	struct user_msghdr sm;
	rt_msghdr_set(&sm, &to, sizeof(to), &iov, 1, &pk, sizeof(pk));
	long s = sendmsg(b, &sm, 0);
	n = s == 3 ? take(a, &m, &from, 0, 1000) : -1;
	ut_case("cmsg-send-pktinfo", n == 3 && from.sin_addr.s_addr == LO + 1 && from.sin_port == port_of(b),
		"send %ld recv %ld from %x errno %d", s, n, from.sin_addr.s_addr, errno);

	/* What a send refuses: a type it does not take, a message shorter
	 * than its header, one past the buffer. */
	static const struct {
		const char *name;
		int type;
		uint32_t len, buffer;
	} bad[] = {
		{"cmsg-send-ttl", IP_TTL, sizeof(struct cmsghdr) + 4, sizeof(struct cmsghdr) + 4},
		{"cmsg-send-short", IP_PKTINFO, 8, sizeof(pk)},
		{"cmsg-send-past-buffer", IP_PKTINFO, sizeof(pk) + 4, sizeof(pk)},
		{"cmsg-send-pktinfo-length", IP_PKTINFO, sizeof(pk) - 4, sizeof(pk) - 4},
	};
	for (size_t i = 0; i < sizeof(bad) / sizeof(bad[0]); i++) {
		pk.h.cmsg_type = bad[i].type;
		pk.h.cmsg_len = bad[i].len;
		rt_msghdr_set(&sm, &to, sizeof(to), &iov, 1, &pk, bad[i].buffer);
		s = sendmsg(b, &sm, 0);
		int e = errno;
		long stray = take(a, &m, &from, 0, 100);
		ut_case(bad[i].name, s == -1 && e == EINVAL && stray < 0, "send %ld errno %d, received %ld", s, e, stray);
	}
	close(a);
	close(b);
}

/* UDP_CORK and MSG_MORE: the pieces leave as one datagram. */
static void corking(void)
{
	int a = udp_socket(LO, 5002), b = udp_socket(LO, 0);
	struct sockaddr_in to;
	rt_inet_sockaddr(&to, LO, 5002);
	int ok = a >= 0 && b >= 0 && connect(b, &to, sizeof(to)) == 0 && set_int(b, IPPROTO_UDP, UDP_CORK, 1) == 0 &&
		 send(b, "ab", 2, 0) == 2 && send(b, "cd", 2, 0) == 2;
	struct user_msghdr m;
	struct sockaddr_in from;
	long early = take(a, &m, &from, 0, 200);
	long n = ok && set_int(b, IPPROTO_UDP, UDP_CORK, 0) == 0 ? take(a, &m, &from, 0, 1000) : -1;
	ut_case("udp-cork", ok && early < 0 && n == 4 && !strcmp((char *)data, "abcd"), "set-up %d early %ld n %ld '%s'", ok,
		early, n, (char *)data);
	ok = send(b, "ef", 2, MSG_MORE) == 2 && send(b, "gh", 2, 0) == 2;
	n = take(a, &m, &from, 0, 1000);
	long more = take(a, &m, &from, 0, 100);
	ut_case("msg-more", ok && n == 4 && !memcmp(data, "efgh", 4) && more < 0, "n %ld more %ld errno %d", n, more, errno);
	close(a);
	close(b);
}

/* Without privileges: no raw socket, no port below 1024. */
static int unprivileged(void)
{
	PCHECK(setuid(1000) == 0, "setuid: errno %d", errno);
	int fd = socket(AF_INET, SOCK_RAW, IPPROTO_ICMP);
	PCHECK(fd < 0 && errno == EPERM, "raw socket %d errno %d", fd, errno);
	fd = socket(AF_INET, SOCK_DGRAM, 0);
	struct sockaddr_in sin;
	rt_inet_sockaddr(&sin, INADDR_ANY, 80);
	int r = bind(fd, &sin, sizeof(sin));
	PCHECK(r < 0 && errno == EACCES, "bind to 80: %d errno %d", r, errno);
	char *argv[] = {"/bin/ping", "-c", "1", "127.0.0.1", NULL};
	static char out[512];
	int rc = proc_run(argv, out, sizeof(out), 1);
	PCHECK(rc == 1 && ks_strstr(out, "ping: socket: Operation not permitted"), "ping rc %d: %s", rc, out);
	return 1;
}

static void refused_inputs(void)
{
	proc_case_in_child("unprivileged", unprivileged);

	int a = udp_socket(LO, 5003);
	int fd = socket(AF_INET, SOCK_DGRAM, 0);
	struct sockaddr_in sin;
	static const struct {
		const char *name;
		uint32_t addr;
		uint16_t family, port;
		socklen_t len;
		int err;
	} binds[] = {
		{"bind-not-local", 0x0a090909u, AF_INET, 6000, 16, EADDRNOTAVAIL},
		{"bind-short", LO, AF_INET, 6000, 8, EINVAL},
		{"bind-family", LO, AF_UNIX, 6000, 16, EINVAL},
		{"bind-in-use", LO, AF_INET, 5003, 16, EADDRINUSE},
	};
	for (size_t i = 0; i < sizeof(binds) / sizeof(binds[0]); i++) {
		rt_inet_sockaddr(&sin, binds[i].addr, binds[i].port);
		sin.sin_family = binds[i].family;
		int r = bind(fd, &sin, binds[i].len);
		ut_case(binds[i].name, r == -1 && errno == binds[i].err, "bind %d errno %d", r, errno);
	}
	/* Still unbound after the refusals. */
	ut_case("bind-refused-leaves-unbound", port_of(fd) == 0, "port %d", port_of(fd));

	/* Sends the socket refuses, before anything leaves: the loopback's
	 * broadcast address 127.0.0.255 (of 127.0.0.1/24) without
	 * SO_BROADCAST, no address on an unconnected socket, port 0, another
	 * family, a short address, the longest payload plus one. */
	static const struct {
		const char *name;
		uint32_t addr;
		uint16_t family, port;
		socklen_t len;
		size_t size;
		int err;
	} sends[] = {
		{"send-broadcast-no-option", 0x7f0000ffu, AF_INET, 6000, 16, 1, EACCES},
		{"send-unconnected", 0, 0, 0, 0, 1, EDESTADDRREQ},
		{"send-port-0", LO, AF_INET, 0, 16, 1, EINVAL},
		{"send-family", LO, AF_UNIX, 5003, 16, 1, EAFNOSUPPORT},
		{"send-short-address", LO, AF_INET, 5003, 8, 1, EINVAL},
		{"send-too-long", LO, AF_INET, 5003, 16, 65508, EMSGSIZE},
	};
	for (size_t i = 0; i < sizeof(sends) / sizeof(sends[0]); i++) {
		rt_inet_sockaddr(&sin, sends[i].addr, sends[i].port);
		sin.sin_family = sends[i].family;
		long r = sendto(fd, data, sends[i].size, 0, sends[i].len ? &sin : NULL, sends[i].len);
		ut_case(sends[i].name, r == -1 && errno == sends[i].err, "send %ld errno %d", r, errno);
	}
	struct user_msghdr m;
	struct sockaddr_in from;
	long stray = take(a, &m, &from, 0, 200);
	ut_case("refused-sends-sent-nothing", stray < 0, "received %ld", stray);
	int tcp = socket(AF_INET, SOCK_DGRAM, IPPROTO_TCP);
	ut_case("dgram-tcp-refused", tcp == -1 && errno == EPROTONOSUPPORT, "socket %d errno %d", tcp, errno);
	close(fd);
	close(a);
}

static void local_step(void)
{
	int fd = socket(AF_INET, SOCK_DGRAM, 0);
	ut_case("lo-up", fd >= 0 && rt_if_up(fd, "lo") == 0, "socket %d errno %d", fd, errno);
	close(fd);
	both_ways();
	for (size_t i = 0; i < sizeof(refusals) / sizeof(refusals[0]); i++)
		refusal_case(&refusals[i], LO, 5999, LO, "");
	control_messages();
	corking();
	refused_inputs();
}

/* ---- peer ---- */

/* The datagram and its echo, tried a few times while the host's echo
 * program starts. */
static void echoed(const char *name, const char *cmd, const char *want)
{
	int rc = -1;
	for (int i = 0; i < 3 && !(rc == 0 && ks_strstr(text, want)); i++)
		rc = run(cmd);
	ut_case(name, rc == 0 && ks_strstr(text, want), "%s: rc %d: %s", cmd, rc, clip(text, 150));
}

/* The board's own copy of what it sends to a group it joined on eth0,
 * with loop on (the default) and off, and after leaving. */
static void multicast_loop(void)
{
	int eth0 = ifindex("eth0");
	int r = udp_socket(INADDR_ANY, 9300), s = udp_socket(INADDR_ANY, 0);
	struct ip_mreqn mr;
	memset(&mr, 0, sizeof(mr));
	mr.imr_multiaddr.s_addr = 0xef010204u; /* 239.1.2.4 */
	mr.imr_ifindex = eth0;
	int ok = r >= 0 && s >= 0 && setsockopt(r, IPPROTO_IP, IP_ADD_MEMBERSHIP, &mr, sizeof(mr)) == 0 &&
		 set_int(r, IPPROTO_IP, IP_PKTINFO, 1) == 0 && setsockopt(s, IPPROTO_IP, IP_MULTICAST_IF, &mr, sizeof(mr)) == 0;
	int loop = -1;
	socklen_t ll = sizeof(loop);
	getsockopt(s, IPPROTO_IP, IP_MULTICAST_LOOP, &loop, &ll);
	struct user_msghdr m;
	struct sockaddr_in from;
	long n = ok && send_to(s, "loop", 0xef010204u, 9300) == 4 ? take(r, &m, &from, 0, 1000) : -1;
	struct in_pktinfo *pi = cmsg_of(&m, IPPROTO_IP, IP_PKTINFO, sizeof(*pi));
	ut_case("multicast-loop", ok && loop == 1 && n == 4 && from.sin_addr.s_addr == BOARD && pi &&
					  pi->ipi_addr.s_addr == 0xef010204u && pi->ipi_ifindex == eth0,
		"set-up %d loop %d n %ld from %x to %x errno %d", ok, loop, n, from.sin_addr.s_addr,
		pi ? pi->ipi_addr.s_addr : 0, errno);
	ok = set_int(s, IPPROTO_IP, IP_MULTICAST_LOOP, 0) == 0 && getsockopt(s, IPPROTO_IP, IP_MULTICAST_LOOP, &loop, &ll) == 0;
	n = send_to(s, "no-loop", 0xef010204u, 9300) == 7 ? take(r, &m, &from, 0, 300) : -2;
	ut_case("multicast-no-loop", ok && loop == 0 && n == -1, "loop %d n %ld", loop, n);
	ok = set_int(s, IPPROTO_IP, IP_MULTICAST_LOOP, 1) == 0 &&
	     setsockopt(r, IPPROTO_IP, IP_DROP_MEMBERSHIP, &mr, sizeof(mr)) == 0;
	n = send_to(s, "left", 0xef010204u, 9300) == 4 ? take(r, &m, &from, 0, 300) : -2;
	int again = setsockopt(r, IPPROTO_IP, IP_DROP_MEMBERSHIP, &mr, sizeof(mr));
	ut_case("multicast-left", ok && n == -1 && again == -1 && errno == EADDRNOTAVAIL, "drop %d n %ld again %d errno %d",
		ok, n, again, errno);
	close(r);
	close(s);
}

static void peer_step(void)
{
	ut_case("eth0-up", dev_up("eth0"), "eth0 did not come up");
	must("addr-add", "/bin/ipcfg addr add 10.1.0.1/24 dev eth0 broadcast 10.1.0.255");

	/* The host echoes what reaches its port 9100 (unicast, the subnet's
	 * broadcast, group 239.1.2.5 joined on its side). */
	ut_case("host-echo", wait_host("echo"), "no answer from the host side");
	echoed("to-host", "/bin/dgram -n 1 -w 2 10.1.0.2:9100 hello host", "from 10.1.0.2:9100 to 10.1.0.1: echo:hello host\n");
	int rc = run("/bin/dgram 10.1.0.255:9100 no-option");
	ut_case("broadcast-refused", rc == 1 && ks_strstr(text, "sendto: Permission denied"), "rc %d: %s", rc, clip(text, 150));
	echoed("broadcast-to-host", "/bin/dgram -b -n 1 -w 2 10.1.0.255:9100 hello all",
	       "from 10.1.0.2:9100 to 10.1.0.1: echo:hello all\n");
	echoed("multicast-to-host", "/bin/dgram -i eth0 -t 1 -n 1 -w 2 239.1.2.5:9100 hello group",
	       "from 10.1.0.2:9100 to 10.1.0.1: echo:hello group\n");

	/* The host sends to the board's port 9200 one datagram of each kind,
	 * to a listener that joined 239.1.2.3 on eth0. */
	char *argv[] = {"/bin/dgram", "-l", "9200", "-j", "239.1.2.3", "-i", "eth0", "-n", "3", "-w", "20", NULL};
	int out = -1;
	int pid = start(argv, &out);
	sleep_ms(300);
	ut_case("host-send", pid > 0 && wait_host("send"), "pid %d, no answer from the host side", pid);
	rc = pid > 0 ? finish(pid, out) : -1;
	int uni = ks_strstr(text, " to 10.1.0.1: unicast\n") != NULL;
	int bc = ks_strstr(text, " to 10.1.0.255: broadcast\n") != NULL;
	int mc = ks_strstr(text, " to 239.1.2.3: multicast\n") != NULL;
	int src = ks_strstr(text, "from 10.1.0.2:9201 to ") != NULL;
	ut_case("from-host", rc == 0 && uni && bc && mc && src, "rc %d unicast %d broadcast %d multicast %d: %s", rc, uni,
		bc, mc, clip(text, 190));

	/* The host's datagram with TTL 33 and TOS 0x10, as control messages. */
	int fd = udp_socket(INADDR_ANY, 9400);
	int on = fd >= 0 && set_int(fd, IPPROTO_IP, IP_PKTINFO, 1) == 0 && set_int(fd, IPPROTO_IP, IP_RECVTTL, 1) == 0 &&
		 set_int(fd, IPPROTO_IP, IP_RECVTOS, 1) == 0;
	ut_case("host-marked", on && wait_host("marked"), "set-up %d errno %d, or no answer from the host side", on, errno);
	struct user_msghdr m;
	struct sockaddr_in from;
	long n = take(fd, &m, &from, 0, 2000);
	struct in_pktinfo *pi = cmsg_of(&m, IPPROTO_IP, IP_PKTINFO, sizeof(*pi));
	int *ttl = cmsg_of(&m, IPPROTO_IP, IP_TTL, sizeof(int));
	unsigned char *tos = cmsg_of(&m, IPPROTO_IP, IP_TOS, 1);
	int eth0 = ifindex("eth0");
	ut_case("cmsg-from-host",
		n == 6 && from.sin_addr.s_addr == HOST && pi && pi->ipi_ifindex == eth0 && pi->ipi_addr.s_addr == BOARD &&
			pi->ipi_spec_dst.s_addr == BOARD && ttl && *ttl == 33 && tos && *tos == 0x10,
		"n %ld from %x pktinfo %d/%x/%x (eth0 %d) ttl %d tos 0x%x", n, from.sin_addr.s_addr, pi ? pi->ipi_ifindex : -1,
		pi ? pi->ipi_addr.s_addr : 0, pi ? pi->ipi_spec_dst.s_addr : 0, eth0, ttl ? *ttl : -1, tos ? *tos : 0xffu);
	close(fd);

	/* The host's own refusal of its closed port 9999. */
	for (size_t i = 0; i < sizeof(refusals) / sizeof(refusals[0]); i++)
		if (refusals[i].connected || refusals[i].recverr)
			refusal_case(&refusals[i], HOST, 9999, HOST, "host-");
	multicast_loop();
}

/* ---- ping ---- */

static void ping_step(void)
{
	ut_case("eth0-up", dev_up("eth0"), "eth0 did not come up");
	must("addr-add", "/bin/ipcfg addr add 10.1.0.1/24 dev eth0 broadcast 10.1.0.255");
	int rc = run("/bin/ping -c 3 -i 0.2 -W 2 10.1.0.2");
	/* What it printed, for the log. */
	sh_write_all(1, text, strlen(text));
	int lines = 1;
	for (int seq = 1; seq <= 3; seq++) {
		char want[64];
		snprintf(want, sizeof(want), "64 bytes from 10.1.0.2: icmp_seq=%d ttl=64 time=", seq);
		lines &= ks_strstr(text, want) != NULL;
	}
	ut_case("replies", rc == 0 && lines && ks_strstr(text, "PING 10.1.0.2: 56 data bytes\n") &&
				   ks_strstr(text, "\n3 packets transmitted, 3 received, 0% packet loss\n") &&
				   ks_strstr(text, "\nrtt min/avg/max = "),
		"rc %d: %s", rc, clip(text, 190));
	/* 2008 bytes of ICMP: fragmented both ways. */
	rc = run("/bin/ping -c 1 -s 2000 -W 2 10.1.0.2");
	ut_case("fragmented", rc == 0 && ks_strstr(text, "2008 bytes from 10.1.0.2: icmp_seq=1 ttl=64 time="), "rc %d: %s", rc,
		clip(text, 190));
	rc = run("/bin/ping -c 2 -i 0.2 -W 1 10.1.0.9");
	ut_case("no-answer", rc == 1 && ks_strstr(text, "\n2 packets transmitted, 0 received"), "rc %d: %s",
		rc, clip(text, 190));
	rc = run("/bin/ping -c 1 -s 4 10.1.0.2");
	ut_case("bad-size", rc == 2 && ks_strstr(text, "ping: bad value 4 for -s"), "rc %d: %s", rc, clip(text, 120));

	/* The host forwards but has no route to 10.3.0.0/24: its "network
	 * unreachable" quotes the request. */
	must("route-add", "/bin/ipcfg route add 10.3.0.0/24 via 10.1.0.2");
	ut_case("host-forwarding", wait_host("forwarding"), "no answer from the host side");
	rc = run("/bin/ping -c 1 -W 2 10.3.0.1");
	ut_case("error-quoted", rc == 1 && ks_strstr(text, "From 10.1.0.2 icmp_seq=1 type 3 code 0\n") &&
					ks_strstr(text, "1 packets transmitted, 0 received, 1 errors, 100% packet loss\n"),
		"rc %d: %s", rc, clip(text, 190));
}

int main(int argc, char **argv)
{
	const char *step = argc > 1 ? argv[1] : "";
	char program[32];
	snprintf(program, sizeof(program), "udp_%s", step);
	ut_begin(program);
	mounts();
	if (!strcmp(step, "local"))
		local_step();
	else if (!strcmp(step, "peer"))
		peer_step();
	else if (!strcmp(step, "ping"))
		ping_step();
	else
		ut_case("step", 0, "unknown step %s", step);
	ut_finish();
}
