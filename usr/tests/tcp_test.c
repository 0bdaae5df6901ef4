/* TCP from user space, one step per run, named by the first argument:
 *   local  on the loopback device, both ends on the board: connect,
 *          accept and close; a bulk transfer both ways through
 *          /bin/stream with the data checked; half-close; the reset of a
 *          close with unread data; a refused connect; a non-blocking
 *          connect; the accept backlog's limit; TIME-WAIT in
 *          /proc/net/tcp and through socket monitoring; the options
 *          and TCP_INFO; keepalive; the receive and send time-outs
 *   peer   eth0 against the host 10.1.0.2 (tests/guest/tcp_peer.test):
 *          a few megabytes each way with the host's own TCP, the data
 *          checked on both sides, in both directions of connection
 *   lossy  the same over a link that drops and reorders frames
 *          (tests/guest/tcp_lossy.test), and the retransmissions it took
 * Where the host must act the program prints "UHOST NAME" and waits for
 * the test file's host commands (host_steps.h). */
#include "host_steps.h"
#include "rt_inet.h"
#include "rt_sh.h"
#include "rt_netlink.h"
#include <orvane/abi/inet_diag.h>
#include <orvane/abi/fcntl.h>
#include <orvane/abi/tcp.h>

#define LO 0x7f000001u

static unsigned char data[65536];

static int set_int(int fd, int level, int name, int v) { return setsockopt(fd, level, name, &v, sizeof(v)); }

static int get_int(int fd, int level, int name)
{
	int v = -1;
	socklen_t len = sizeof(v);
	return getsockopt(fd, level, name, &v, &len) < 0 ? -1 : v;
}

static int wait_for(int fd, int events, int ms)
{
	struct pollfd pf = {fd, (int16_t)events, 0};
	return SC3(SYS_poll, &pf, 1, ms) == 1 ? pf.revents : 0;
}

static int port_of(int fd)
{
	struct sockaddr_in sin;
	socklen_t len = sizeof(sin);
	if (getsockname(fd, &sin, &len) < 0 || len != sizeof(sin))
		return -1;
	return sin.sin_port;
}

/* A listener on the loopback address (port 0: any); the fd or -1. */
static int listener(uint16_t port, int backlog)
{
	int fd = socket(AF_INET, SOCK_STREAM, 0);
	struct sockaddr_in sin;
	rt_inet_sockaddr(&sin, LO, port);
	if (fd < 0 || set_int(fd, SOL_SOCKET, SO_REUSEADDR, 1) < 0 || bind(fd, &sin, sizeof(sin)) < 0 ||
	    listen(fd, backlog) < 0) {
		close(fd);
		return -1;
	}
	return fd;
}

/* A connection to the loopback port; flags O_NONBLOCK for a connect
 * that does not wait. The fd, or -1 with errno. */
static int dial(uint16_t port, int nonblock)
{
	int fd = socket(AF_INET, SOCK_STREAM, 0);
	if (fd < 0)
		return -1;
	if (nonblock)
		SC3(SYS_fcntl, fd, F_SETFL, O_NONBLOCK);
	struct sockaddr_in to;
	rt_inet_sockaddr(&to, LO, port);
	if (connect(fd, &to, sizeof(to)) < 0 && !(nonblock && errno == EINPROGRESS)) {
		int e = errno;
		close(fd);
		errno = e;
		return -1;
	}
	return fd;
}

static int take(int lfd)
{
	if (!wait_for(lfd, POLLIN, 2000))
		return -1;
	return accept(lfd, NULL, NULL);
}

/* Reads what is there within ms into data: the count, 0 at the end, or
 * -1 with errno. */
static long read_some(int fd, int ms)
{
	if (!wait_for(fd, POLLIN, ms)) {
		errno = EAGAIN;
		return -1;
	}
	return recv(fd, data, sizeof(data), 0);
}

/* Counter name of group ("TcpExt", "Tcp") in a statistics file whose
 * groups are a line of names and a line of values: its value, or -1. */
static long group_counter(const char *path, const char *group, const char *name)
{
	static char buf[8192];
	char tag[16];
	snprintf(tag, sizeof(tag), "%s:", group);
	if (ks_read_file(path, buf, sizeof(buf)) <= 0)
		return -1;
	const char *names = ks_strstr(buf, tag);
	while (names && names != buf && names[-1] != '\n')
		names = ks_strstr(names + 1, tag);
	const char *values = names ? ks_strstr(names + 1, tag) : NULL;
	if (!values)
		return -1;
	size_t want = strlen(name), skip = strlen(tag);
	const char *p = names + skip, *v = values + skip;
	while (*p && *p != '\n') {
		while (*p == ' ')
			p++;
		const char *end = p;
		while (*end && *end != ' ' && *end != '\n')
			end++;
		while (*v == ' ')
			v++;
		if ((size_t)(end - p) == want && !memcmp(p, name, want)) {
			long n = 0;
			for (; *v >= '0' && *v <= '9'; v++)
				n = n * 10 + (*v - '0');
			return n;
		}
		while (*v && *v != ' ' && *v != '\n')
			v++;
		p = end;
	}
	return -1;
}

static long netstat(const char *name) { return group_counter("/proc/net/netstat", "TcpExt", name); }

static void connect_accept_close(void)
{
	int l = listener(7000, 4);
	int c = dial(7000, 0);
	int a = l >= 0 && c >= 0 ? take(l) : -1;
	struct sockaddr_in peer;
	socklen_t pl = sizeof(peer);
	int named = a >= 0 && getpeername(a, &peer, &pl) == 0 && peer.sin_addr.s_addr == LO && peer.sin_port == port_of(c);
	long sent = c >= 0 ? send(c, "hello", 5, 0) : -1;
	long got = a >= 0 ? read_some(a, 2000) : -1;
	int ok = named && sent == 5 && got == 5 && !memcmp(data, "hello", 5);
	close(c);
	long end = a >= 0 ? read_some(a, 2000) : -1;
	ut_case("connect-accept-close", ok && end == 0, "l %d c %d a %d named %d sent %ld got %ld end %ld errno %d", l, c,
		a, named, sent, got, end, errno);
	close(a);
	close(l);
}

static void bulk(void)
{
	char *argv[] = {"/bin/stream", "-l", "7001", "-c", "-s", "1500000", "-w", "60", NULL};
	int out = -1;
	int pid = start(argv, &out);
	sleep_ms(200);
	int rc = run("/bin/stream -c -s 2500000 -w 60 127.0.0.1:7001");
	int mine = rc == 0 && ks_strstr(text, "sent 2500000 bytes") && ks_strstr(text, "received 1500000 bytes") &&
		   ks_strstr(text, "pattern ok");
	char connector[200];
	snprintf(connector, sizeof(connector), "%s", clip(text, 190));
	int lrc = pid > 0 ? finish(pid, out) : -1;
	int theirs = lrc == 0 && ks_strstr(text, "received 2500000 bytes") && ks_strstr(text, "pattern ok") &&
		     ks_strstr(text, "sent 1500000 bytes");
	ut_case("bulk-both-ways", mine && theirs, "connector rc %d: %s; listener rc %d: %s", rc, connector, lrc,
		clip(text, 190));
}

static void half_close(void)
{
	int l = listener(7002, 4);
	int c = dial(7002, 0);
	int a = c >= 0 ? take(l) : -1;
	int sd = c >= 0 ? shutdown(c, SHUT_WR) : -1;
	long eof = a >= 0 ? read_some(a, 2000) : -1;
	long sent = a >= 0 ? send(a, "after", 5, 0) : -1;
	long got = c >= 0 ? read_some(c, 2000) : -1;
	/* Writing on the shut side fails with EPIPE (no signal asked for). */
	long late = c >= 0 ? send(c, "x", 1, MSG_NOSIGNAL) : 0;
	int e = errno;
	ut_case("half-close", sd == 0 && eof == 0 && sent == 5 && got == 5 && !memcmp(data, "after", 5) && late < 0 &&
				      e == EPIPE,
		"shutdown %d eof %ld sent %ld got %ld late %ld errno %d", sd, eof, sent, got, late, e);
	close(a);
	close(c);
	close(l);
}

static void reset_on_unread(void)
{
	long before = netstat("TCPAbortOnClose");
	int l = listener(7003, 4);
	int c = dial(7003, 0);
	int a = c >= 0 ? take(l) : -1;
	long sent = c >= 0 ? send(c, "unread", 6, 0) : -1;
	sleep_ms(100);
	close(a); /* with the data unread: a reset, not a FIN */
	int ev = c >= 0 ? wait_for(c, POLLIN, 2000) : 0;
	long r = c >= 0 ? recv(c, data, sizeof(data), 0) : 0;
	int e = errno;
	long after = netstat("TCPAbortOnClose");
	ut_case("reset-on-unread-close", sent == 6 && ev && r < 0 && e == ECONNRESET && after == before + 1,
		"sent %ld poll 0x%x recv %ld errno %d TCPAbortOnClose %ld -> %ld", sent, (unsigned)ev, r, e, before, after);
	close(c);
	close(l);
}

static void refused(void)
{
	int c = dial(7999, 0);
	int e = errno;
	ut_case("refused", c < 0 && e == ECONNREFUSED, "fd %d errno %d", c, e);
	close(c);
	int n = dial(7999, 1);
	int ev = n >= 0 ? wait_for(n, POLLOUT, 2000) : 0;
	int err = n >= 0 ? get_int(n, SOL_SOCKET, SO_ERROR) : -1;
	ut_case("refused-nonblocking", n >= 0 && (ev & (POLLERR | POLLHUP)) && err == ECONNREFUSED,
		"fd %d poll 0x%x SO_ERROR %d", n, (unsigned)ev, err);
	close(n);
}

static void nonblocking_connect(void)
{
	int l = listener(7004, 4);
	int c = dial(7004, 1);
	int ev = c >= 0 ? wait_for(c, POLLOUT, 2000) : 0;
	int err = c >= 0 ? get_int(c, SOL_SOCKET, SO_ERROR) : -1;
	int a = take(l);
	ut_case("nonblocking-connect", c >= 0 && (ev & POLLOUT) && err == 0 && a >= 0, "fd %d poll 0x%x SO_ERROR %d accept %d",
		c, (unsigned)ev, err, a);
	close(a);
	close(c);
	close(l);
}

/* A listener with backlog 1 holds two finished connections; the third
 * handshake finds the accept queue over its limit and is counted. */
static void backlog_limit(void)
{
	long before = netstat("ListenOverflows");
	int l = listener(7005, 1);
	int c[4];
	for (int i = 0; i < 4; i++)
		c[i] = dial(7005, 1);
	sleep_ms(500);
	SC3(SYS_fcntl, l, F_SETFL, O_NONBLOCK);
	int accepted = 0, a;
	while ((a = accept(l, NULL, NULL)) >= 0) {
		accepted++;
		close(a);
	}
	long after = netstat("ListenOverflows");
	ut_case("listen-backlog", l >= 0 && accepted == 2 && after > before, "accepted %d ListenOverflows %ld -> %ld", accepted,
		before, after);
	for (int i = 0; i < 4; i++)
		close(c[i]);
	close(l);
}

/* The side that closes first lingers in TIME-WAIT, listed with state 06;
 * its port. */
static int time_wait(void)
{
	int l = listener(7006, 4);
	int c = dial(7006, 0);
	int a = c >= 0 ? take(l) : -1;
	int port = c >= 0 ? port_of(c) : -1;
	close(c);
	long eof = a >= 0 ? read_some(a, 2000) : -1;
	close(a);
	sleep_ms(200);
	static char buf[16384];
	char want[32];
	snprintf(want, sizeof(want), ":%04X 7F000001:1B5E 06 ", (unsigned)port);
	long n = ks_read_file("/proc/net/tcp", buf, sizeof(buf));
	int listed = n > 0 && ks_strstr(buf, want) != NULL;
	static const char head[] = "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt";
	int header = n > 0 && !strncmp(buf, head, sizeof(head) - 1);
	char mine[8];
	snprintf(mine, sizeof(mine), ":%04X ", (unsigned)port);
	const char *line = n > 0 ? ks_strstr(buf, mine) : NULL;
	ut_case("time-wait-listed", eof == 0 && listed && header, "eof %ld, %s in /proc/net/tcp (%ld bytes): %s", eof,
		want, n, clip(line ? line - 14 : buf, 150));
	close(l);
	return port;
}

/* ---- socket monitoring ---- */

struct tw_seen {
	int port, found, bad;
};

static int note_time_wait(const struct netlink_msg_header *h, void *arg)
{
	struct tw_seen *seen = arg;
	const struct inet_diag_msg *r = nl_msg_data(h);
	if (h->nlmsg_type != TCPDIAG_GETSOCK || h->nlmsg_len < NLMSG_LENGTH(sizeof(*r)))
		return 0;
	if (r->idiag_state != 6 || r->idiag_timer != 3 || r->idiag_rqueue || r->idiag_wqueue)
		seen->bad++;
	if (r->id.idiag_sport == seen->port && r->id.idiag_dport == 7006 && r->id.idiag_src[0] == LO)
		seen->found++;
	return 0;
}

/* The request of a lookup or dump: family 2, the states, the identity. */
static struct inet_diag_req *diag_request(struct nl_msg *m, void *buf, size_t cap, int flags, uint32_t states)
{
	struct inet_diag_req *req = nl_msg_init(m, buf, cap, TCPDIAG_GETSOCK, flags, sizeof(*req));
	if (req) {
		req->idiag_family = AF_INET;
		req->idiag_states = states;
		req->id.idiag_cookie[0] = req->id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
	}
	return req;
}

/* An exact lookup: 0 with the reply in *out, or the negative error. */
static int diag_lookup(struct nl_sock *nl, uint16_t sport, uint16_t dport, uint32_t cookie0, struct inet_diag_msg *out)
{
	static uint32_t buf[256];
	struct nl_msg m;
	struct inet_diag_req *req = diag_request(&m, buf, sizeof(buf), 0, ~0u);
	if (!req)
		return -ENOMEM;
	req->id.idiag_sport = sport;
	req->id.idiag_dport = dport;
	req->id.idiag_src[0] = LO;
	req->id.idiag_dst[0] = dport ? LO : 0;
	req->idiag_ext = 1 << (INET_DIAG_INFO - 1);
	if (cookie0 != INET_DIAG_NOCOOKIE) {
		req->id.idiag_cookie[0] = cookie0;
		req->id.idiag_cookie[1] = 0;
	}
	if (nl_send(nl, &m) < 0)
		return -errno;
	long n = nl_recv(nl, buf, sizeof(buf));
	if (n < 0)
		return -errno;
	const struct netlink_msg_header *h = (const struct netlink_msg_header *)buf;
	if (!nl_msg_ok(h, n))
		return -EBADMSG;
	if (h->nlmsg_type == NLMSG_ERROR)
		return ((const struct netlink_error_payload *)nl_msg_data(h))->error;
	memcpy(out, nl_msg_data(h), sizeof(*out));
	return 0;
}

/* A TIME-WAIT connection and a listener seen through socket monitoring. */
static void monitoring(int tw_port)
{
	struct nl_sock nl;
	if (nl_open(&nl, NETLINK_INET_DIAG, 0) < 0) {
		ut_case("monitor-open", 0, "errno %d", errno);
		return;
	}
	int l = listener(7009, 4);
	int c = dial(7009, 0);
	int a = c >= 0 ? take(l) : -1;
	int port = c >= 0 ? port_of(c) : -1;
	struct inet_diag_msg r;
	int e1 = diag_lookup(&nl, 7009, 0, INET_DIAG_NOCOOKIE, &r);
	ut_case("monitor-listener", e1 == 0 && r.idiag_state == 10 && r.id.idiag_sport == 7009,
		"error %d state %u sport %u", e1, e1 ? 0 : r.idiag_state, e1 ? 0 : r.id.idiag_sport);
	int e2 = diag_lookup(&nl, (uint16_t)port, 7009, INET_DIAG_NOCOOKIE, &r);
	uint32_t cookie = r.id.idiag_cookie[0];
	int ok2 = e2 == 0 && r.idiag_state == 1 && r.id.idiag_dport == 7009;
	int stale = diag_lookup(&nl, (uint16_t)port, 7009, cookie + 4, &r);
	int fresh = diag_lookup(&nl, (uint16_t)port, 7009, cookie, &r);
	ut_case("monitor-lookup", ok2 && stale == -ESTALE && fresh == 0, "error %d, stale cookie %d, right cookie %d", e2,
		stale, fresh);
	close(a);
	close(c);
	close(l);
	int gone = diag_lookup(&nl, 7009, 0, INET_DIAG_NOCOOKIE, &r);
	ut_case("monitor-closed", gone == -ENOENT, "lookup of the closed listener: %d", gone);

	/* The earlier TIME-WAIT connection (its client's port tw_port) and
	 * nothing but TIME-WAIT entries in a dump that asks for them. */
	static uint32_t buf[256];
	struct nl_msg m;
	struct tw_seen seen = {tw_port, 0, 0};
	int rc = diag_request(&m, buf, sizeof(buf), NLM_F_DUMP, 1u << 6) ? nl_dump(&nl, &m, note_time_wait, &seen) : -ENOMEM;
	ut_case("monitor-time-wait-dump", rc == 0 && seen.found == 1 && seen.bad == 0, "rc %d found %d bad %d", rc,
		seen.found, seen.bad);
	nl_close(&nl);
}

static void options_and_info(void)
{
	int l = listener(7007, 4);
	int c = dial(7007, 0);
	int a = c >= 0 ? take(l) : -1;
	int ok = set_int(c, IPPROTO_TCP, TCP_NODELAY, 1) == 0 && get_int(c, IPPROTO_TCP, TCP_NODELAY) == 1 &&
		 set_int(c, IPPROTO_TCP, TCP_CORK, 1) == 0 && get_int(c, IPPROTO_TCP, TCP_CORK) == 1 &&
		 set_int(c, IPPROTO_TCP, TCP_CORK, 0) == 0;
	int bad = set_int(c, IPPROTO_TCP, TCP_MAXSEG, 87);
	int e = errno;
	int defer = set_int(l, IPPROTO_TCP, TCP_DEFER_ACCEPT, 4) == 0 ? get_int(l, IPPROTO_TCP, TCP_DEFER_ACCEPT) : -1;
	char cc[16] = "";
	socklen_t ccl = sizeof(cc);
	int ccok = getsockopt(c, IPPROTO_TCP, TCP_CONGESTION, cc, &ccl) == 0 && !strcmp(cc, "cubic");
	int reno = setsockopt(c, IPPROTO_TCP, TCP_CONGESTION, "reno", 4) == 0;
	ccl = sizeof(cc);
	reno = reno && getsockopt(c, IPPROTO_TCP, TCP_CONGESTION, cc, &ccl) == 0 && !strcmp(cc, "reno");
	ut_case("options", ok && bad < 0 && e == EINVAL && defer == 9 && ccok && reno,
		"set/get %d maxseg 87 %d errno %d defer %d congestion %s %d reno %d", ok, bad, e, defer, cc, ccok, reno);
	struct tcp_info ti;
	socklen_t len = sizeof(ti);
	memset(&ti, 0xff, sizeof(ti));
	int r = getsockopt(c, IPPROTO_TCP, TCP_INFO, &ti, &len);
	ut_case("tcp-info", r == 0 && len == 104 && ti.tcpi_state == 1 && ti.tcpi_snd_mss > 0 && ti.tcpi_rto >= 200000 &&
				   ti.tcpi_snd_cwnd >= 2 && (ti.tcpi_options & TCPI_OPT_TIMESTAMPS) && ti.tcpi_last_ack_sent == 0,
		"r %d len %u state %u mss %u rto %u cwnd %u options 0x%x", r, len, ti.tcpi_state, ti.tcpi_snd_mss, ti.tcpi_rto,
		ti.tcpi_snd_cwnd, ti.tcpi_options);
	close(a);
	close(c);
	close(l);
}

/* Keepalive probes the peer answers keep an idle connection up. */
static void keepalive(void)
{
	long before = netstat("TCPTimeouts");
	int l = listener(7008, 4);
	int c = dial(7008, 0);
	int a = c >= 0 ? take(l) : -1;
	int set = set_int(c, SOL_SOCKET, SO_KEEPALIVE, 1) == 0 && set_int(c, IPPROTO_TCP, TCP_KEEPIDLE, 1) == 0 &&
		  set_int(c, IPPROTO_TCP, TCP_KEEPINTVL, 1) == 0 && set_int(c, IPPROTO_TCP, TCP_KEEPCNT, 2) == 0;
	int back = get_int(c, IPPROTO_TCP, TCP_KEEPIDLE) == 1 && get_int(c, IPPROTO_TCP, TCP_KEEPINTVL) == 1 &&
		   get_int(c, IPPROTO_TCP, TCP_KEEPCNT) == 2 && get_int(c, SOL_SOCKET, SO_KEEPALIVE) == 1;
	sleep_ms(3500);
	struct tcp_info ti;
	socklen_t len = sizeof(ti);
	int r = getsockopt(c, IPPROTO_TCP, TCP_INFO, &ti, &len);
	long sent = send(c, "alive", 5, 0);
	long got = a >= 0 ? read_some(a, 2000) : -1;
	ut_case("keepalive-answered", set && back && r == 0 && ti.tcpi_state == 1 && sent == 5 && got == 5 &&
					      netstat("TCPTimeouts") == before,
		"set %d back %d state %u sent %ld got %ld timeouts %ld -> %ld", set, back, ti.tcpi_state, sent, got, before,
		netstat("TCPTimeouts"));
	close(a);
	close(c);
	close(l);
}

/* The socket's own time-outs: a read with nothing coming and a write
 * the peer never drains end with EAGAIN once their time is up. */
static void user_timeouts(void)
{
	int l = listener(7010, 4);
	int c = dial(7010, 0);
	int a = c >= 0 ? take(l) : -1;
	struct timeval tv = {0, 300000};
	int set = setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv)) == 0 &&
		  setsockopt(c, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv)) == 0;
	struct timespec t0, t1;
	sh_clock_gettime(CLOCK_MONOTONIC, &t0);
	long r = recv(c, data, sizeof(data), 0);
	int re = errno;
	sh_clock_gettime(CLOCK_MONOTONIC, &t1);
	long waited = (t1.tv_sec - t0.tv_sec) * 1000 + (t1.tv_nsec - t0.tv_nsec) / 1000000;
	ut_case("receive-timeout", set && r < 0 && re == EAGAIN && waited >= 250, "set %d recv %ld errno %d after %ld ms",
		set, r, re, waited);
	long total = 0, w;
	while ((w = send(c, data, sizeof(data), 0)) > 0 && total < (64L << 20))
		total += w;
	int we = errno;
	ut_case("send-timeout", w < 0 && we == EAGAIN && total > 0, "sent %ld then %ld errno %d", total, w, we);
	close(a);
	close(c);
	close(l);
}

static void local_step(void)
{
	connect_accept_close();
	bulk();
	half_close();
	reset_on_unread();
	refused();
	nonblocking_connect();
	backlog_limit();
	monitoring(time_wait());
	options_and_info();
	keepalive();
	user_timeouts();
}

/* ---- peer ---- */

static void peer_step(void)
{
	ut_case("eth0-up", dev_up("eth0"), "eth0 did not come up");
	must("addr-add", "/bin/ipcfg addr add 10.1.0.1/24 dev eth0 broadcast 10.1.0.255");

	/* The host's server takes 3 MB of the pattern and answers with 2 MB. */
	ut_case("host-server", wait_host("server"), "no answer from the host side");
	int rc = run("/bin/stream -c -s 3000000 -w 60 10.1.0.2:9300");
	ut_case("to-host", rc == 0 && ks_strstr(text, "sent 3000000 bytes") && ks_strstr(text, "received 2000000 bytes") &&
				   ks_strstr(text, "pattern ok"),
		"rc %d: %s", rc, clip(text, 190));

	/* The host connects to the board, sends 3 MB and checks the 2 MB
	 * the board answers with. */
	char *argv[] = {"/bin/stream", "-l", "9301", "-c", "-s", "2000000", "-w", "60", NULL};
	int out = -1;
	int pid = start(argv, &out);
	sleep_ms(300);
	ut_case("host-client", pid > 0 && wait_host("client"), "pid %d, no answer from the host side", pid);
	rc = pid > 0 ? finish(pid, out) : -1;
	ut_case("from-host", rc == 0 && ks_strstr(text, "accepted 10.1.0.2:") && ks_strstr(text, "received 3000000 bytes") &&
				     ks_strstr(text, "pattern ok") && ks_strstr(text, "sent 2000000 bytes"),
		"rc %d: %s", rc, clip(text, 190));
}

int main(int argc, char **argv)
{
	const char *step = argc > 1 ? argv[1] : "";
	char program[32];
	snprintf(program, sizeof(program), "tcp_%s", step);
	ut_begin(program);
	mounts();
	if (!strcmp(step, "local")) {
		int fd = socket(AF_INET, SOCK_DGRAM, 0);
		ut_case("lo-up", fd >= 0 && rt_if_up(fd, "lo") == 0, "socket %d errno %d", fd, errno);
		close(fd);
		local_step();
	} else if (!strcmp(step, "peer")) {
		peer_step();
	} else if (!strcmp(step, "lossy")) {
		peer_step();
		long retrans = group_counter("/proc/net/snmp", "Tcp", "RetransSegs");
		ut_case("retransmitted", retrans > 0, "RetransSegs %ld", retrans);
	} else {
		ut_case("step", 0, "unknown step %s", step);
	}
	ut_finish();
}
