/* The board as an IPv4 router against hosts of the test's own (network
 * namespaces on taps, scripts/host_net.py; tests/guest/ipv4_*.test). One
 * step per run, named by the first argument:
 *   config     addresses, routes and rules through /bin/ipcfg, read back
 *              from ipcfg, /proc/net/route and /proc/net/arp; deleting an
 *              address takes its routes, deleting the last one all routes
 *              and neighbours of the port
 *   ping       the host pings the board (also with fragmented requests and
 *              replies); the ICMP and IP counters
 *   forward    two ports: the hosts reach each other through the board
 *              (TTL, time exceeded, fragmentation, fragmentation needed,
 *              UDP, a redirect); the forwarding counters
 *   malformed  broken and fragmented frames from host a
 *              (scripts/ipv4_inject.py), each counted where it belongs and
 *              nowhere else; then the board still forwards and answers
 * Where the hosts must act the program prints "UHOST NAME" and reads a
 * line from the console: the test file runs its host commands on that
 * marker and then types the line. */
#include "host_steps.h"

static char proc[8192];

/* Whether s holds line as a whole line. */
static int has_line(const char *s, const char *line)
{
	size_t n = strlen(line);
	for (const char *p = s; (p = ks_strstr(p, line)) != 0; p++)
		if ((p == s || p[-1] == '\n') && (p[n] == '\n' || p[n] == 0))
			return 1;
	return 0;
}

/* Runs the command and tells whether it succeeded with every line of want
 * ('|'-separated) among its output lines. */
static int lists(const char *cmd, const char *want)
{
	if (run(cmd) != 0)
		return 0;
	char one[160];
	for (const char *p = want; *p;) {
		size_t n = 0;
		while (p[n] && p[n] != '|')
			n++;
		if (n >= sizeof(one))
			return 0;
		memcpy(one, p, n);
		one[n] = 0;
		if (!has_line(text, one))
			return 0;
		p += n + (p[n] == '|');
	}
	return 1;
}

/* /proc/net/route has a line that starts with fields and is padded with
 * spaces to 127 characters. */
static int route_line(const char *fields)
{
	if (ks_read_file("/proc/net/route", proc, sizeof(proc)) <= 0)
		return 0;
	size_t n = strlen(fields);
	for (const char *p = proc; *p;) {
		const char *end = strchr(p, '\n');
		if (!end)
			return 0;
		if (end - p == 127 && !strncmp(p, fields, n)) {
			const char *q = p + n;
			while (q < end && *q == ' ')
				q++;
			if (q == end)
				return 1;
		}
		p = end + 1;
	}
	return 0;
}

/* A counter "SECTION.NAME" of /proc/net/snmp (IpExt and TcpExt: of
 * /proc/net/netstat), from the header line naming it and the value line
 * after it; -1 when it is not there. The per-type ICMP counters are listed
 * only when non-zero: a missing IcmpMsg counter is 0. */
static long long counter(const char *spec)
{
	char sect[16];
	const char *dot = strchr(spec, '.');
	if (!dot || dot - spec >= (long)sizeof(sect) - 1)
		return -1;
	memcpy(sect, spec, (size_t)(dot - spec));
	sect[dot - spec] = ':';
	sect[dot - spec + 1] = 0;
	const char *name = dot + 1;
	const char *file = ks_strstr(spec, "Ext.") ? "/proc/net/netstat" : "/proc/net/snmp";
	if (ks_read_file(file, proc, sizeof(proc)) <= 0)
		return -1;
	size_t sl = strlen(sect), nl = strlen(name);
	for (const char *h = proc; h && *h;) {
		const char *hend = strchr(h, '\n');
		if (!hend)
			break;
		const char *v = hend + 1;
		if (strncmp(h, sect, sl) || strncmp(v, sect, sl)) {
			h = v;
			continue;
		}
		/* Walk the names and the values side by side. */
		const char *a = h + sl, *b = v + sl;
		for (;;) {
			while (*a == ' ')
				a++;
			while (*b == ' ')
				b++;
			if (*a == '\n' || !*a || *b == '\n' || !*b)
				break;
			size_t an = 0;
			while (a[an] && a[an] != ' ' && a[an] != '\n')
				an++;
			if (an == nl && !strncmp(a, name, nl)) {
				long long x = 0;
				int digits = 0;
				for (; *b >= '0' && *b <= '9'; b++, digits++)
					x = x * 10 + (*b - '0');
				return digits ? x : -1;
			}
			a += an;
			while (*b && *b != ' ' && *b != '\n')
				b++;
		}
		h = strchr(v, '\n');
		h = h ? h + 1 : 0;
	}
	return strcmp(sect, "IcmpMsg:") ? -1 : 0;
}

/* Polls the counter for up to ms until it reached at least want; its last
 * value. */
static long long wait_counter(const char *spec, long long want, int ms)
{
	long long v = counter(spec);
	for (int waited = 0; v >= 0 && v < want && waited < ms; waited += 50) {
		sleep_ms(50);
		v = counter(spec);
	}
	return v;
}

/* ---- config ---- */

static void config_step(void)
{
	ut_case("eth0-up", dev_up("eth0"), "eth0 did not come up");
	int rules = run("/bin/ipcfg rule show") == 0 &&
		    !strcmp(text, "0: from all lookup local\n32766: from all lookup main\n32767: from all lookup default\n");
	ut_case("default-rules", rules, "%s", clip(text, 150));

	must("addr-add", "/bin/ipcfg addr add 10.1.0.1/24 dev eth0 broadcast 10.1.0.255");
	must("addr-add-second", "/bin/ipcfg addr add 10.7.0.1/24 dev eth0");
	must("route-add-gateway", "/bin/ipcfg route add 10.5.0.0/16 via 10.1.0.2");
	must("route-add-device", "/bin/ipcfg route add 10.6.0.0/24 dev eth0 metric 7");
	int dup = run("/bin/ipcfg route add 10.5.0.0/16 via 10.1.0.2");
	ut_case("route-add-twice", dup == 1 && ks_strstr(text, "File exists"), "rc %d: %s", dup, clip(text, 100));
	int gw = run("/bin/ipcfg route add 10.8.0.0/16 via 10.9.0.1");
	ut_case("route-gateway-off-link", gw == 1, "rc %d: %s", gw, clip(text, 100));

	int addrs = run("/bin/ipcfg addr show dev eth0") == 0 &&
		    ks_strstr(text, ": eth0 inet 10.1.0.1/24 brd 10.1.0.255 scope global eth0\n") &&
		    ks_strstr(text, ": eth0 inet 10.7.0.1/24 scope global eth0\n");
	ut_case("addr-listed", addrs, "%s", clip(text, 160));
	ut_case("main-listed",
		lists("/bin/ipcfg route show", "10.1.0.0/24 dev eth0 proto kernel scope link src 10.1.0.1|"
					       "10.7.0.0/24 dev eth0 proto kernel scope link src 10.7.0.1|"
					       "10.5.0.0/16 via 10.1.0.2 dev eth0 proto static scope global|"
					       "10.6.0.0/24 dev eth0 proto static scope link metric 7"),
		"%s", clip(text, 190));
	ut_case("local-listed",
		lists("/bin/ipcfg route show table local",
		      "local 10.1.0.1/32 dev eth0 table local proto kernel scope host src 10.1.0.1|"
		      "broadcast 10.1.0.255/32 dev eth0 table local proto kernel scope link src 10.1.0.1|"
		      "local 10.7.0.1/32 dev eth0 table local proto kernel scope host src 10.7.0.1"),
		"%s", clip(text, 190));

	/* The main table in /proc/net/route: addresses as their network-order
	 * words, flags up (1) | gateway (2). */
	int hdr = ks_read_file("/proc/net/route", proc, sizeof(proc)) > 0 &&
		  !strncmp(proc, "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT ", 70);
	ut_case("proc-route-header", hdr && strchr(proc, '\n') - proc == 127, "%s", clip(proc, 100));
	ut_case("proc-route-lines",
		route_line("eth0\t0A010000\t00000000\t0001\t0\t0\t0\tFFFFFF00\t0\t0\t0") &&
			route_line("eth0\t0A070000\t00000000\t0001\t0\t0\t0\tFFFFFF00\t0\t0\t0") &&
			route_line("eth0\t0A050000\t0A010002\t0003\t0\t0\t0\tFFFF0000\t0\t0\t0") &&
			route_line("eth0\t0A060000\t00000000\t0001\t0\t0\t7\tFFFFFF00\t0\t0\t0"),
		"%s", clip(proc + 128, 190));

	int get = run("/bin/ipcfg route get 10.5.1.1");
	ut_case("route-get", get == 0 && ks_strstr(text, "10.5.1.1/32 via 10.1.0.2 dev eth0") && ks_strstr(text, " src 10.1.0.1"),
		"rc %d: %s", get, clip(text, 150));
	get = run("/bin/ipcfg route get 10.99.0.1");
	ut_case("route-get-unreachable", get == 1 && ks_strstr(text, "Network is unreachable"), "rc %d: %s", get,
		clip(text, 150));

	/* The host sets its address 02:00:00:00:10:02 and talks to the board. */
	ut_case("host-arp", wait_host("arp"), "no answer from the host side");
	int arp = 0;
	for (int i = 0; i < 40 && !arp; i++, sleep_ms(50))
		arp = ks_read_file("/proc/net/arp", proc, sizeof(proc)) > 0 &&
		      ks_strstr(proc, "10.1.0.2         0x1         0x2         02:00:00:00:10:02     *        eth0\n");
	ut_case("proc-arp", arp, "%s", clip(proc, 190));
	ut_case("neigh-listed", run("/bin/ipcfg neigh show dev eth0") == 0 &&
					ks_strstr(text, "10.1.0.2 dev eth0 lladdr 02:00:00:00:10:02 "),
		"%s", clip(text, 150));

	/* The second address goes with its subnet and local routes. */
	must("addr-del-second", "/bin/ipcfg addr del 10.7.0.1/24 dev eth0");
	int main_left = run("/bin/ipcfg route show") == 0 && !ks_strstr(text, "10.7.0.") &&
			has_line(text, "10.1.0.0/24 dev eth0 proto kernel scope link src 10.1.0.1") &&
			has_line(text, "10.5.0.0/16 via 10.1.0.2 dev eth0 proto static scope global");
	ut_case("del-second-main", main_left, "%s", clip(text, 190));
	int local_left = run("/bin/ipcfg route show table local") == 0 && !ks_strstr(text, "10.7.0.") &&
			 ks_strstr(text, "local 10.1.0.1/32 dev eth0");
	ut_case("del-second-local", local_left, "%s", clip(text, 190));
	ut_case("del-second-proc", !route_line("eth0\t0A070000") &&
					   route_line("eth0\t0A010000\t00000000\t0001\t0\t0\t0\tFFFFFF00\t0\t0\t0"),
		"%s", clip(proc + 128, 190));
	int again = run("/bin/ipcfg addr del 10.7.0.1/24 dev eth0");
	ut_case("addr-del-missing", again == 1, "rc %d: %s", again, clip(text, 100));

	/* The last address of the port: every route through it goes, and so
	 * do its neighbours. */
	must("addr-del-last", "/bin/ipcfg addr del 10.1.0.1/24 dev eth0");
	ut_case("del-last-main", run("/bin/ipcfg route show") == 0 && !text[0], "%s", clip(text, 190));
	ut_case("del-last-local", run("/bin/ipcfg route show table local") == 0 && !ks_strstr(text, "10.1.0."),
		"%s", clip(text, 190));
	int only_header = ks_read_file("/proc/net/route", proc, sizeof(proc)) == 128;
	ut_case("del-last-proc-route", only_header, "%s", clip(proc + 128, 190));
	ut_case("del-last-proc-arp", ks_read_file("/proc/net/arp", proc, sizeof(proc)) > 0 && !ks_strstr(proc, "10.1.0.2 "),
		"%s", clip(proc, 190));
	addrs = run("/bin/ipcfg addr show dev eth0") == 0 && !text[0];
	ut_case("del-last-addr-list", addrs, "%s", clip(text, 100));
}

/* ---- ping ---- */

static void ping_step(void)
{
	ut_case("eth0-up", dev_up("eth0"), "eth0 did not come up");
	must("addr-add", "/bin/ipcfg addr add 10.1.0.1/24 dev eth0 broadcast 10.1.0.255");
	/* Not forwarding (2) and the default TTL. */
	int ip_line = ks_read_file("/proc/net/snmp", proc, sizeof(proc)) > 0 && ks_strstr(proc, "\nIp: 2 64 ");
	ut_case("snmp-ip-line", ip_line, "%s", clip(proc, 190));
	long long echos = counter("Icmp.InEchos"), reps = counter("Icmp.OutEchoReps");
	long long type8 = counter("IcmpMsg.InType8"), type0 = counter("IcmpMsg.OutType0");
	long long delivers = counter("Ip.InDelivers"), reasm = counter("Ip.ReasmOKs"), frags = counter("Ip.FragOKs");
	long long creates = counter("Ip.FragCreates");
	ut_case("counters", echos >= 0 && reps >= 0 && delivers >= 0 && reasm >= 0 && frags >= 0 && creates >= 0,
		"echos %lld reps %lld delivers %lld reasm %lld frags %lld", echos, reps, delivers, reasm, frags);

	/* Three pings of 64 bytes and two of 2000 (fragmented both ways). */
	ut_case("host-ping", wait_host("ping"), "no answer from the host side");
	long long e2 = wait_counter("Icmp.InEchos", echos + 5, 2000), r2 = wait_counter("Icmp.OutEchoReps", reps + 5, 2000);
	ut_case("icmp-echos", e2 == echos + 5 && r2 == reps + 5, "InEchos %lld -> %lld, OutEchoReps %lld -> %lld", echos, e2,
		reps, r2);
	long long t8 = counter("IcmpMsg.InType8"), t0 = counter("IcmpMsg.OutType0");
	ut_case("icmpmsg-types", t8 == type8 + 5 && t0 == type0 + 5, "InType8 %lld -> %lld, OutType0 %lld -> %lld", type8, t8,
		type0, t0);
	long long d2 = counter("Ip.InDelivers");
	ut_case("ip-delivers", d2 >= delivers + 5, "InDelivers %lld -> %lld", delivers, d2);
	/* 2008 bytes over a 1500-byte MTU: two pieces each way. */
	long long ra2 = counter("Ip.ReasmOKs"), f2 = counter("Ip.FragOKs"), c2 = counter("Ip.FragCreates");
	ut_case("fragments", ra2 == reasm + 2 && f2 == frags + 2 && c2 == creates + 4,
		"ReasmOKs %lld -> %lld, FragOKs %lld -> %lld, FragCreates %lld -> %lld", reasm, ra2, frags, f2, creates, c2);
}

/* ---- forward ---- */

static void forward_step(void)
{
	ut_case("ports-up", dev_up("eth0") && dev_up("eth1"), "the ports did not come up");
	must("addr-add-eth0", "/bin/ipcfg addr add 10.1.0.1/24 dev eth0 broadcast 10.1.0.255");
	must("addr-add-eth1", "/bin/ipcfg addr add 10.2.0.1/24 dev eth1 broadcast 10.2.0.255");
	int on = rt_write_text("/proc/sys/net/ipv4/ip_forward", "1\n") == 0 &&
		 ks_file_is("/proc/sys/net/ipv4/ip_forward", "1\n") &&
		 ks_file_is("/proc/sys/net/ipv4/conf/all/forwarding", "1\n") &&
		 ks_file_is("/proc/sys/net/ipv4/conf/eth1/forwarding", "1\n");
	ut_case("forwarding-on", on, "errno %d", errno);
	ut_case("snmp-forwarding", ks_read_file("/proc/net/snmp", proc, sizeof(proc)) > 0 && ks_strstr(proc, "\nIp: 1 64 "),
		"%s", clip(proc, 190));

	/* Pings through the board both ways, and one with TTL 1. */
	long long fw = counter("Ip.ForwDatagrams"), hdr = counter("Ip.InHdrErrors"), tx = counter("Icmp.OutTimeExcds");
	ut_case("host-forward", wait_host("forward"), "no answer from the host side");
	long long fw2 = wait_counter("Ip.ForwDatagrams", fw + 6, 2000);
	ut_case("forw-datagrams", fw2 >= fw + 6, "ForwDatagrams %lld -> %lld", fw, fw2);
	long long hdr2 = counter("Ip.InHdrErrors"), tx2 = counter("Icmp.OutTimeExcds");
	ut_case("ttl-exceeded", hdr2 == hdr + 1 && tx2 == tx + 1, "InHdrErrors %lld -> %lld, OutTimeExcds %lld -> %lld", hdr,
		hdr2, tx, tx2);
	int cached = run("/bin/ipcfg route cache") == 0 && ks_strstr(text, "10.2.0.2/32 from 10.1.0.2 dev eth1 iif eth0");
	ut_case("route-cache", cached, "%s", clip(text, 190));

	/* A 576-byte MTU on eth1: fragmented or refused with the MTU. */
	must("eth1-mtu", "/bin/link set eth1 mtu 576");
	int back = 0;
	for (int i = 0; i < 100 && !back; i++, sleep_ms(50))
		back = ks_file_is("/sys/class/net/eth1/operstate", "up\n") && ks_file_is("/sys/class/net/eth1/mtu", "576\n");
	ut_case("eth1-mtu-up", back, "eth1 not up with MTU 576");
	long long fok = counter("Ip.FragOKs"), fcr = counter("Ip.FragCreates"), ffail = counter("Ip.FragFails");
	long long unr = counter("Icmp.OutDestUnreachs");
	ut_case("host-mtu", wait_host("mtu"), "no answer from the host side");
	/* 1228 bytes into pieces of at most 552 bytes of data: three each. */
	long long fok2 = counter("Ip.FragOKs"), fcr2 = counter("Ip.FragCreates"), ffail2 = counter("Ip.FragFails");
	long long unr2 = counter("Icmp.OutDestUnreachs");
	ut_case("fragmented", fok2 == fok + 2 && fcr2 == fcr + 6, "FragOKs %lld -> %lld, FragCreates %lld -> %lld", fok, fok2,
		fcr, fcr2);
	ut_case("frag-needed", ffail2 == ffail + 1 && unr2 == unr + 1, "FragFails %lld -> %lld, OutDestUnreachs %lld -> %lld",
		ffail, ffail2, unr, unr2);

	/* A UDP datagram from a to b and b's echo back. */
	fw = counter("Ip.ForwDatagrams");
	long long udp = counter("Udp.InDatagrams");
	ut_case("host-udp", wait_host("udp"), "no answer from the host side");
	fw2 = counter("Ip.ForwDatagrams");
	long long udp2 = counter("Udp.InDatagrams");
	ut_case("udp-forwarded", fw2 >= fw + 2 && udp2 == udp, "ForwDatagrams %lld -> %lld, Udp.InDatagrams %lld -> %lld",
		fw, fw2, udp, udp2);

	/* 10.3.0.0/24 behind 10.1.0.3, on the port the packets come in on:
	 * the board tells host a to go there directly. */
	must("route-add-redirected", "/bin/ipcfg route add 10.3.0.0/24 via 10.1.0.3 dev eth0");
	long long red = counter("Icmp.OutRedirects");
	ut_case("host-redirect", wait_host("redirect"), "no answer from the host side");
	long long red2 = counter("Icmp.OutRedirects");
	ut_case("redirect-sent", red >= 0 && red2 == red + 1, "OutRedirects %lld -> %lld", red, red2);
}

/* ---- malformed ---- */

/* The counters each frame of the table may move; a case names how much
 * each must rise, every other stays. */
static const char *const watched[] = {"Ip.InHdrErrors", "IpExt.InTruncatedPkts", "Ip.InDelivers",     "Ip.ReasmOKs",
				      "Ip.ReasmFails",  "Ip.ReasmTimeout",       "Icmp.OutParmProbs", "Icmp.OutTimeExcds",
				      "Icmp.OutEchoReps"};
#define NWATCHED (sizeof(watched) / sizeof(watched[0]))

static const struct {
	const char *name; /* also the case of scripts/ipv4_inject.py */
	int rise[NWATCHED];
} frames[] = {
	{"bad-version", {1}},
	{"ihl-4", {1}},
	{"ihl-past-packet", {1}},
	{"totlen-below-header", {1}},
	{"totlen-past-frame", {0, 1}},
	{"bad-checksum", {1}},
	{"options-overrun", {1, 0, 0, 0, 0, 0, 1}},
	/* Two echo requests from overlapping fragments, glued and answered. */
	{"frag-overlap", {0, 0, 2, 2, 0, 0, 0, 0, 2}},
	{"frag-oversize", {0, 0, 0, 0, 1}},
	/* ipfrag_time 2 below: the lone first fragment expires. */
	{"frag-timeout", {0, 0, 0, 0, 1, 1, 0, 1}},
};

static void malformed_step(void)
{
	ut_case("ports-up", dev_up("eth0") && dev_up("eth1"), "the ports did not come up");
	must("addr-add-eth0", "/bin/ipcfg addr add 10.1.0.1/24 dev eth0 broadcast 10.1.0.255");
	must("addr-add-eth1", "/bin/ipcfg addr add 10.2.0.1/24 dev eth1 broadcast 10.2.0.255");
	int on = rt_write_text("/proc/sys/net/ipv4/ip_forward", "1\n") == 0;
	int frag_time = rt_write_text("/proc/sys/net/ipv4/ipfrag_time", "2\n") == 0 &&
			ks_file_is("/proc/sys/net/ipv4/ipfrag_time", "2\n");
	ut_case("settings", on && frag_time, "ip_forward %d ipfrag_time %d errno %d", on, frag_time, errno);
	ut_case("host-routes", wait_host("routes"), "no answer from the host side");

	for (size_t i = 0; i < sizeof(frames) / sizeof(frames[0]); i++) {
		long long before[NWATCHED], after[NWATCHED];
		int have = 1;
		for (size_t k = 0; k < NWATCHED; k++)
			have &= (before[k] = counter(watched[k])) >= 0;
		int answered = wait_host(frames[i].name);
		/* The host has sent (and seen any answer); give the board time to
		 * count what it expects, then a little for what it should not. */
		for (size_t k = 0; k < NWATCHED; k++)
			if (frames[i].rise[k])
				wait_counter(watched[k], before[k] + frames[i].rise[k], 3000);
		sleep_ms(200);
		char why[200] = "";
		size_t n = 0;
		int ok = have && answered;
		for (size_t k = 0; k < NWATCHED; k++) {
			after[k] = counter(watched[k]);
			if (after[k] - before[k] != frames[i].rise[k]) {
				ok = 0;
				n += (size_t)snprintf(why + n, sizeof(why) - n, "%s %lld->%lld ", watched[k], before[k],
						      after[k]);
				if (n >= sizeof(why))
					n = sizeof(why) - 1;
			}
		}
		ut_case(frames[i].name, ok, "host %d counters %d %s", answered, have, why);
	}

	long long fw = counter("Ip.ForwDatagrams");
	ut_case("host-still-works", wait_host("after"), "no answer from the host side");
	long long fw2 = counter("Ip.ForwDatagrams");
	ut_case("still-forwards", fw2 >= fw + 4, "ForwDatagrams %lld -> %lld", fw, fw2);
}

int main(int argc, char **argv)
{
	const char *step = argc > 1 ? argv[1] : "";
	char program[32];
	snprintf(program, sizeof(program), "ipv4_%s", step);
	ut_begin(program);
	mounts();
	if (!strcmp(step, "config"))
		config_step();
	else if (!strcmp(step, "ping"))
		ping_step();
	else if (!strcmp(step, "forward"))
		forward_step();
	else if (!strcmp(step, "malformed"))
		malformed_step();
	else
		ut_case("step", 0, "unknown step %s", step);
	ut_finish();
}
