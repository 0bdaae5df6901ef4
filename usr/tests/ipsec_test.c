/* IPsec between the board and its twin (tests/guest/ipsec_*.test): both
 * set up their associations and policies with /bin/sakey, then the board
 * pings the twin and exchanges UDP with it, and checks the associations'
 * counters. The link is 10.9.0.0/24 (board .1, twin .2).
 *   ipsec_test board|twin transport  ESP transport mode between the two;
 *                                    the board also sees one tampered
 *                                    reply dropped and counted, an acquire
 *                                    for a policy without association and
 *                                    soft and hard expiry events
 *   ipsec_test board|twin tunnel     ESP tunnel mode between 10.8.1.1 (board)
 *                                    and 10.8.2.1 (twin) behind the link
 *   ipsec_test board|twin natt       ESP in UDP; the twin's own NAT rule
 *                                    moves port 4501 to 4500 on the way in
 * The twin prints "TWIN ready" and then answers UDP echo on port 7. */
#include "host_steps.h"
#include "rt_inet.h"
#include <orvane/abi/udp.h>
#include <orvane/abi/xfrm.h>

#define BOARD "10.9.0.1"
#define TWIN "10.9.0.2"
#define AUTH "hmac(md5) 0x00112233445566778899aabbccddeeff"
#define ENC "cbc(des3_ede) 0x0123456789abcdeffedcba98765432100123456789abcdef"

static int board;

static void must_quiet(const char *name, const char *cmd)
{
	if (board) {
		must(name, cmd);
		return;
	}
	if (run(cmd) != 0)
		printf("TWIN failed: %s: %s\n", cmd, clip(text, 120));
}

/* "sa add" from a to b with SPI spi and the common keys, plus more. */
static void sa(const char *name, const char *a, const char *b, const char *spi, const char *more)
{
	char cmd[512];
	snprintf(cmd, sizeof(cmd), "/bin/sakey sa add %s %s esp %s auth " AUTH " enc " ENC " %s", a, b, spi, more);
	must_quiet(name, cmd);
}

static void policy(const char *name, const char *args)
{
	char cmd[256];
	snprintf(cmd, sizeof(cmd), "/bin/sakey policy add %s", args);
	must_quiet(name, cmd);
}

/* A UDP socket bound to 4500 that takes ESP in UDP; -1 on failure. Its
 * own policies let the carrier datagrams by in both directions, as a key
 * manager's socket has them: the namespace's policies want ESP between
 * the two ends, and the carriers are not. */
static int encap_socket(void)
{
	int fd = socket(AF_INET, SOCK_DGRAM, 0);
	struct sockaddr_in sin;
	rt_inet_sockaddr(&sin, 0, 4500);
	int type = UDP_ENCAP_ESPINUDP;
	if (fd < 0 || bind(fd, (struct sockaddr *)&sin, sizeof(sin)) < 0 ||
	    setsockopt(fd, IPPROTO_UDP, UDP_ENCAP, &type, sizeof(type)) < 0)
		return -1;
	for (int dir = XFRM_DIR_IN; dir <= XFRM_DIR_OUT; dir++) {
		struct xfrmu_policy_info bypass;
		memset(&bypass, 0, sizeof(bypass));
		bypass.sel.family = AF_INET;
		bypass.lft.soft_byte_limit = bypass.lft.hard_byte_limit = ~(uint64_t)0;
		bypass.lft.soft_packet_limit = bypass.lft.hard_packet_limit = ~(uint64_t)0;
		bypass.dir = (uint8_t)dir;
		bypass.action = XFRM_ACTION_ALLOW;
		if (setsockopt(fd, IPPROTO_IP, IP_XFRM_POLICY, &bypass, sizeof(bypass)) < 0)
			return -1;
	}
	return fd;
}

static void configure(const char *scenario)
{
	const char *me = board ? BOARD : TWIN, *peer = board ? TWIN : BOARD;
	char cmd[160];
	if (!board && !strcmp(scenario, "natt")) {
		/* Before the link is up: a flow tracked before its rule would
		 * keep going untranslated. */
		ks_mkdir("/tmp", 01777);
		int fd = open("/tmp/natt.rules", O_WRONLY | O_CREAT | O_TRUNC, 0644);
		const char *rules = "chain PREROUTING ACCEPT\nrule PREROUTING proto udp dport 4501 DNAT to :4500\n";
		if (fd >= 0) {
			write(fd, rules, strlen(rules));
			close(fd);
		}
		must_quiet("nat", "/bin/ruletab load /tmp/natt.rules");
		/* And the socket the carriers go to: none arrives unanswered
		 * (a port unreachable) once the link is up. */
		if (encap_socket() < 0)
			printf("TWIN failed: encapsulation socket errno %d\n", errno);
	}
	snprintf(cmd, sizeof(cmd), "/bin/ipcfg addr add %s/24 dev eth0 broadcast 10.9.0.255", me);
	must_quiet("addr", cmd);
	/* Associations and policies go in before the link comes up: a ping
	 * that arrives between the twin's inbound association and its
	 * outbound policy would be answered in the clear. Outbound SPIs: the board sends with 0x1001, the twin with 0x1002. */
	const char *out_spi = board ? "0x1001" : "0x1002", *in_spi = board ? "0x1002" : "0x1001";
	if (!strcmp(scenario, "transport")) {
		sa("sa-out", me, peer, out_spi, "mode transport");
		sa("sa-in", peer, me, in_spi, "mode transport replay 32");
		snprintf(cmd, sizeof(cmd), "out %s/32 %s/32 tmpl esp transport", me, peer);
		policy("policy-out", cmd);
		snprintf(cmd, sizeof(cmd), "in %s/32 %s/32 tmpl esp transport", peer, me);
		policy("policy-in", cmd);
	} else if (!strcmp(scenario, "tunnel")) {
		const char *inner = board ? "10.8.1" : "10.8.2", *far = board ? "10.8.2" : "10.8.1";
		sa("sa-out", me, peer, out_spi, "mode tunnel");
		sa("sa-in", peer, me, in_spi, "mode tunnel replay 32");
		snprintf(cmd, sizeof(cmd), "out %s.0/24 %s.0/24 tmpl esp tunnel %s %s", inner, far, me, peer);
		policy("policy-out", cmd);
		snprintf(cmd, sizeof(cmd), "in %s.0/24 %s.0/24 tmpl esp tunnel %s %s", far, inner, peer, me);
		policy("policy-in", cmd);
	} else {
		/* The board sends to the twin's 4501, which the twin's NAT
		 * moves to 4500; the twin's answers leave 4500 and come back
		 * from 4501 once the NAT has reversed them. */
		sa("sa-out", me, peer, out_spi, board ? "mode transport encap espinudp 4500 4501" : "mode transport encap espinudp 4500 4500");
		sa("sa-in", peer, me, in_spi, board ? "mode transport encap espinudp 4501 4500" : "mode transport encap espinudp 4500 4500");
		snprintf(cmd, sizeof(cmd), "out %s/32 %s/32 tmpl esp transport", me, peer);
		policy("policy-out", cmd);
		snprintf(cmd, sizeof(cmd), "in %s/32 %s/32 tmpl esp transport", peer, me);
		policy("policy-in", cmd);
		/* The UDP encapsulation socket stays open for the run. */
		if (board) {
			int fd = encap_socket();
			ut_case("encap-socket", fd >= 0, "errno %d", errno);
		}
	}
	int up = dev_up("eth0");
	if (board)
		ut_case("link", up, "eth0 did not come up");
	if (!strcmp(scenario, "tunnel")) {
		/* The route through the peer needs the link's own route. */
		const char *inner = board ? "10.8.1" : "10.8.2", *far = board ? "10.8.2" : "10.8.1";
		snprintf(cmd, sizeof(cmd), "/bin/ipcfg addr add %s.1/32 dev lo", inner);
		must_quiet("inner-addr", cmd);
		snprintf(cmd, sizeof(cmd), "/bin/ipcfg route add %s.0/24 via %s src %s.1", far, peer, inner);
		must_quiet("inner-route", cmd);
	}
}

/* The twin: UDP echo on port 7 until it is stopped. */
static void echo_forever(const char *scenario)
{
	int fd = socket(AF_INET, SOCK_DGRAM, 0);
	struct sockaddr_in sin;
	rt_inet_sockaddr(&sin, 0, 7);
	if (fd < 0 || bind(fd, (struct sockaddr *)&sin, sizeof(sin)) < 0) {
		printf("TWIN failed: echo socket errno %d\n", errno);
		return;
	}
	printf("TWIN ready %s\n", scenario);
	for (;;) {
		char buf[2048];
		struct sockaddr_in from;
		socklen_t flen = sizeof(from);
		long n = recvfrom(fd, buf, sizeof(buf), 0, (struct sockaddr *)&from, &flen);
		if (n > 0)
			sendto(fd, buf, (size_t)n, 0, (struct sockaddr *)&from, flen);
	}
}

/* Pings until one reply comes (the twin may still be setting up), then
 * count more: the replies of the counted ones. */
static int pings(const char *addr, int count)
{
	char cmd[96];
	snprintf(cmd, sizeof(cmd), "/bin/ping -c 1 -W 1 %s", addr);
	int ok = 0;
	for (int i = 0; i < 60 && !ok; i++)
		ok = run(cmd) == 0;
	if (!ok)
		return -1;
	int got = 0;
	for (int i = 0; i < count; i++) {
		snprintf(cmd, sizeof(cmd), "/bin/ping -c 1 -W 2 %s", addr);
		got += run(cmd) == 0;
	}
	return got;
}

/* One UDP datagram to addr:7 from src (or any) and its echo: 1 or 0. */
static int udp_echo(const char *src, const char *addr)
{
	int fd = socket(AF_INET, SOCK_DGRAM, 0);
	struct sockaddr_in me, to;
	uint32_t a = 0, b;
	if (src)
		rt_inet_parse(src, &a);
	rt_inet_parse(addr, &b);
	rt_inet_sockaddr(&me, a, 0);
	rt_inet_sockaddr(&to, b, 7);
	if (fd < 0 || bind(fd, (struct sockaddr *)&me, sizeof(me)) < 0)
		return 0;
	const char msg[] = "protected datagram";
	int ok = 0;
	for (int tries = 0; tries < 5 && !ok; tries++) {
		sendto(fd, msg, sizeof(msg), 0, (struct sockaddr *)&to, sizeof(to));
		struct pollfd pf = {fd, POLLIN, 0};
		if (SC3(SYS_poll, &pf, 1, 2000) == 1) {
			char buf[64];
			long n = recv(fd, buf, sizeof(buf), 0);
			ok = n == (long)sizeof(msg) && !memcmp(buf, msg, sizeof(msg));
		}
	}
	close(fd);
	return ok;
}

/* The number after word on the "sa" line of spi in the listing, or -1. */
static long sa_field(const char *spi, const char *word)
{
	if (run("/bin/sakey sa list") != 0)
		return -1;
	char key[32];
	snprintf(key, sizeof(key), "spi %s ", spi);
	for (const char *p = text; *p;) {
		const char *end = strchr(p, '\n');
		if (!end)
			end = p + strlen(p);
		const char *k = ks_strstr(p, key);
		if (k && k < end) {
			const char *w = ks_strstr(p, word);
			if (!w || w > end)
				return -1;
			long v = 0;
			const char *d = w + strlen(word);
			if (*d < '0' || *d > '9')
				return -1;
			while (*d >= '0' && *d <= '9' && v < 0x7FFFFFF)
				v = v * 10 + (*d++ - '0');
			return v;
		}
		p = *end ? end + 1 : end;
	}
	return -1;
}

/* Starts "sakey monitor count N": its pid, the pipe in *out. */
static int monitor(int n, int *out)
{
	static char count[12];
	snprintf(count, sizeof(count), "%d", n);
	char *argv[] = {(char *)"/bin/sakey", (char *)"monitor", (char *)"count", count, NULL};
	int pid = start(argv, out);
	sleep_ms(300); /* joined before the events are made */
	return pid;
}

/* Kills a monitor that has not finished by then and collects its output. */
static void monitor_end(int pid, int out, int ms)
{
	for (int i = 0; i < ms / 100; i++) {
		int st;
		if (waitpid(pid, &st, WNOHANG) == pid) {
			finish(-1, out);
			return;
		}
		sleep_ms(100);
	}
	kill(pid, SIGKILL);
	finish(pid, out);
}

static void events(void)
{
	int out;
	/* No association for 10.9.0.3: the policy makes the kernel ask. */
	must("acq-policy", "/bin/sakey policy add out 10.9.0.1/32 10.9.0.3/32 proto udp tmpl esp transport");
	int pid = monitor(1, &out);
	int fd = socket(AF_INET, SOCK_DGRAM, 0);
	struct sockaddr_in to;
	uint32_t a;
	rt_inet_parse("10.9.0.3", &a);
	rt_inet_sockaddr(&to, a, 9);
	long sent = sendto(fd, "x", 1, 0, (struct sockaddr *)&to, sizeof(to));
	int err = sent < 0 ? errno : 0;
	close(fd);
	monitor_end(pid, out, 3000);
	ut_case("acquire", ks_strstr(text, "acquire 10.9.0.1 10.9.0.3 esp") != NULL, "send %ld errno %d: %s", sent,
		err, clip(text, 150));

	/* An association that expires soft after 1 s and hard after 3 s: its
	 * addition, then the two expiries. */
	pid = monitor(3, &out);
	must("expiring-sa", "/bin/sakey sa add 10.9.0.1 10.9.0.4 esp 0x2001 auth " AUTH " enc " ENC
			    " soft add 1 hard add 3");
	monitor_end(pid, out, 8000);
	const char *soft = ks_strstr(text, "expire soft 10.9.0.1 10.9.0.4 esp spi 0x2001");
	const char *hard = ks_strstr(text, "expire hard 10.9.0.1 10.9.0.4 esp spi 0x2001");
	ut_case("expire", soft && hard && soft < hard, "%s", clip(text, 150));
	long left = sa_field("0x2001", "reqid ");
	ut_case("expired-gone", left < 0, "still listed: %s", clip(text, 150));
}

int main(int argc, char **argv)
{
	if (argc != 3) {
		printf("usage: ipsec_test board|twin transport|tunnel|natt\n");
		return 2;
	}
	board = !strcmp(argv[1], "board");
	const char *scenario = argv[2];
	if (!board) {
		mounts();
		configure(scenario);
		echo_forever(scenario);
		return 1;
	}
	ut_begin("ipsec_test");
	mounts();
	configure(scenario);
	int tunnel = !strcmp(scenario, "tunnel");
	const char *far = tunnel ? "10.8.2.1" : TWIN;
	int got = pings(far, 4);
	if (!strcmp(scenario, "transport")) {
		/* The relay spoils the twin's second ESP frame: one reply lost. */
		ut_case("ping", got >= 2, "%d of 4 counted replies", got);
		long bad = sa_field("0x1002", "integrity-failures ");
		ut_case("tampered", bad >= 1, "integrity failures %ld: %s", bad, clip(text, 150));
	} else {
		ut_case("ping", got == 4, "%d of 4 counted replies", got);
	}
	ut_case("udp", udp_echo(tunnel ? "10.8.1.1" : NULL, far), "no echo from %s", far);
	long out_pk = sa_field("0x1001", "packets "), in_pk = sa_field("0x1002", "packets ");
	ut_case("sa-counters", out_pk >= 5 && in_pk >= 5, "out %ld in %ld", out_pk, in_pk);
	if (!strcmp(scenario, "transport"))
		events();
	return ut_end();
}
