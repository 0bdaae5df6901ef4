/* The packet filter on the board as a router between hosts of the test's
 * own (tests/guest/nf_*.test): the "nat" table loaded and listed with
 * /bin/ruletab, connection tracking and address translation. One step per
 * run, named by the first argument:
 *   drop       DROP rules (one in a user chain) stop pings and UDP from
 *              host a to host b and count them; the per-rule counter
 *              read-out of the OUTPUT chain
 *   track      a forwarded TCP connection through its tracking states
 *   snat       host a's connections leave behind the board's address on b
 *   dnat       a port of the board forwarded to a server on host a
 *   tftp       a transfer from the user-mode network's TFTP server, behind
 *              the board's address there; the TFTP helper's expectation
 *   tftp-peer  the same from a server on host b that answers from a new
 *              port: the helper's expectation carries the transfer
 *   malformed  broken rule blobs and requests refused with their errors;
 *              the old table stays in force and keeps filtering
 * Where the hosts must act the program prints "UHOST NAME" and reads a
 * line from the console (usr/tests/host_steps.h). */
#include "host_steps.h"
#include "rt_rules.h"

static char proc[16384];

/* ---- helpers ---- */

static int write_file(const char *path, const char *text)
{
	int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
	if (fd < 0)
		return -1;
	long n = write(fd, text, strlen(text));
	close(fd);
	return n == (long)strlen(text) ? 0 : -1;
}

/* Loads the description through the tool, as a case. */
static void load(const char *name, const char *rules)
{
	char path[64], cmd[96];
	snprintf(path, sizeof(path), "/tmp/%s.rules", name);
	snprintf(cmd, sizeof(cmd), "/bin/ruletab load %s", path);
	int w = write_file(path, rules);
	int rc = w == 0 ? run(cmd) : -1;
	ut_case(name, rc == 0, "write %d rc %d: %s", w, rc, clip(text, 150));
}

/* The counters the listing shows on the line that starts with head (the
 * rule as the tool prints it, up to its counters' comment): 0, or -1. */
static int counts(const char *head, long long *pk, long long *by)
{
	if (run("/bin/ruletab list") != 0)
		return -1;
	size_t n = strlen(head);
	for (const char *p = text; *p;) {
		const char *end = strchr(p, '\n');
		if (!end)
			end = p + strlen(p);
		if (!strncmp(p, head, n) && (p[n] == ' ' || p[n] == '#')) {
			const char *c = ks_strstr(p, "packets ");
			if (!c || c > end)
				return -1;
			long long v[2] = {0, 0};
			c += 8;
			for (int i = 0; i < 2; i++) {
				while (*c >= '0' && *c <= '9')
					v[i] = v[i] * 10 + (*c++ - '0');
				if (i == 0 && strncmp(c, " bytes ", 7))
					return -1;
				c += 7;
			}
			*pk = v[0];
			*by = v[1];
			return 0;
		}
		p = *end ? end + 1 : end;
	}
	return -1;
}

static void counted(const char *name, const char *head, long long pk, long long by)
{
	long long p = -1, b = -1;
	int r = counts(head, &p, &b);
	ut_case(name, r == 0 && p == pk && b == by, "%s: packets %lld bytes %lld, want %lld %lld (%s)", head, p, b, pk, by,
		r ? clip(text, 300) : "");
}

/* Whether a line of s holds the '|'-separated pieces of want, in order. */
static int line_with(const char *s, const char *want)
{
	for (const char *p = s; *p;) {
		const char *end = strchr(p, '\n');
		if (!end)
			end = p + strlen(p);
		int all = 1;
		const char *from = p;
		for (const char *w = want; *w && all;) {
			char one[64];
			size_t n = 0;
			while (w[n] && w[n] != '|')
				n++;
			if (n >= sizeof(one))
				return 0;
			memcpy(one, w, n);
			one[n] = 0;
			const char *at = ks_strstr(from, one);
			all = at && at + n <= end;
			from = at ? at + n : from;
			w += n + (w[n] == '|');
		}
		if (all)
			return 1;
		p = *end ? end + 1 : end;
	}
	return 0;
}

/* Polls /proc/net/nf_conntrack up to ms for a line holding want. */
static int tracked(const char *want, int ms)
{
	for (int waited = 0;; waited += 50) {
		if (ks_read_file("/proc/net/nf_conntrack", proc, sizeof(proc)) >= 0 && line_with(proc, want))
			return 1;
		if (waited >= ms)
			return 0;
		sleep_ms(50);
	}
}

static void two_ports(const char *b_addr)
{
	char cmd[96];
	ut_case("ports-up", dev_up("eth0") && dev_up("eth1"), "the ports did not come up");
	must("addr-eth0", "/bin/ipcfg addr add 10.1.0.1/24 dev eth0 broadcast 10.1.0.255");
	snprintf(cmd, sizeof(cmd), "/bin/ipcfg addr add %s dev eth1", b_addr);
	must("addr-eth1", cmd);
	ut_case("forwarding-on", rt_write_text("/proc/sys/net/ipv4/ip_forward", "1\n") == 0, "errno %d", errno);
	int r = ks_mkdir("/tmp", 01777);
	ut_case("tmp", r == 0 || errno == EEXIST, "errno %d", errno);
}

/* n datagrams of len bytes to addr:port, each from a socket of its own
 * (so each is a new connection): how many went. */
static int send_udp(const char *addr, uint16_t port, int n, size_t len)
{
	struct sockaddr_in to;
	uint32_t a;
	if (rt_inet_parse(addr, &a) < 0)
		return 0;
	rt_inet_sockaddr(&to, a, port);
	char buf[64] = "filter";
	int sent = 0;
	for (int i = 0; i < n; i++) {
		int fd = socket(AF_INET, SOCK_DGRAM, 0);
		if (fd < 0)
			continue;
		sent += sendto(fd, buf, len, 0, &to, sizeof(to)) == (long)len;
		close(fd);
	}
	return sent;
}

/* ---- drop ---- */

static const char drop_rules[] = "# host a may not ping b, nor reach its UDP port 9000\n"
				 "chain PREROUTING ACCEPT\n"
				 "chain OUTPUT ACCEPT\n"
				 "chain icmp-in\n"
				 "rule PREROUTING in eth0 proto icmp jump icmp-in\n"
				 "rule PREROUTING src 10.1.0.2 in eth0 proto udp dport 9000 log DROP\n"
				 "rule PREROUTING in eth0 proto udp dport 9001\n"
				 "rule OUTPUT dst 10.2.0.2 proto udp dport 9002 acl-hook OUTPUT acl-tag 5 acl-id 77\n"
				 "rule OUTPUT dst 10.2.0.2 proto udp dport 9003 acl-hook INPUT acl-id 78\n"
				 "rule icmp-in dst 10.2.0.2 log DROP\n";

/* The listing of drop_rules, without the counters. */
static const char *const drop_listing[] = {
	"# table nat",
	"chain PREROUTING ACCEPT",
	"rule PREROUTING in eth0 proto icmp jump icmp-in",
	"rule PREROUTING src 10.1.0.2 in eth0 proto udp dport 9000 log DROP",
	"rule PREROUTING in eth0 proto udp dport 9001",
	"chain OUTPUT ACCEPT",
	"rule OUTPUT dst 10.2.0.2 proto udp dport 9002 acl-hook OUTPUT acl-tag 5 acl-id 77",
	"rule OUTPUT dst 10.2.0.2 proto udp dport 9003 acl-hook INPUT acl-id 78",
	"chain POSTROUTING ACCEPT",
	"chain icmp-in",
	"rule icmp-in dst 10.2.0.2 log DROP",
};

static int listing_is(const char *const *want, int n)
{
	if (run("/bin/ruletab list") != 0)
		return 0;
	const char *p = text;
	for (int i = 0; i < n; i++) {
		size_t len = strlen(want[i]);
		if (strncmp(p, want[i], len) || (p[len] != ' ' && p[len] != '\n'))
			return 0;
		p = strchr(p, '\n');
		if (!p)
			return 0;
		p++;
	}
	return !*p;
}

static void drop_step(void)
{
	two_ports("10.2.0.1/24");
	load("load-drop", drop_rules);
	ut_case("listing", listing_is(drop_listing, sizeof(drop_listing) / sizeof(drop_listing[0])), "%s",
		clip(text, 190));

	/* The tool's refusals: the kernel's (status 1, by name), its own
	 * (status 2, with the line); the table stays as loaded. */
	static const struct {
		const char *name, *rules, *cmd;
		int rc;
		const char *says;
	} refusals[] = {
		{"tool-loop", "chain a\nrule PREROUTING jump a\nrule a jump a\n", NULL, 1,
		 "ruletab: load nat: Too many levels of symbolic links (a loop"},
		{"tool-snat-hook", "rule PREROUTING SNAT to 10.2.0.1\n", NULL, 1, "ruletab: load nat: Invalid argument"},
		{"tool-bad-word", "chain PREROUTING ACCEPT\nrule PREROUTING bogus DROP\n", NULL, 2,
		 "ruletab: line 2: unknown word bogus"},
		{"tool-no-chain", "rule PREROUTING jump nowhere\n", NULL, 2, "ruletab: line 1: no chain nowhere"},
		/* A word too long for its field is refused, not cut to another value. */
		{"tool-long-port", "rule PREROUTING proto udp dport 00000080 DROP\n", NULL, 2,
		 "ruletab: line 1: bad port range 00000080"},
		{"tool-bad-hook", "rule INPUT DROP\n", NULL, 2, "ruletab: chain INPUT: not a hook of this table"},
		{"tool-no-table", NULL, "/bin/ruletab -t nosuch list", 1, "ruletab: table nosuch: No such file or directory"},
	};
	for (size_t i = 0; i < sizeof(refusals) / sizeof(refusals[0]); i++) {
		int w = refusals[i].rules ? write_file("/tmp/refused.rules", refusals[i].rules) : 0;
		int rc = run(refusals[i].cmd ? refusals[i].cmd : "/bin/ruletab load /tmp/refused.rules");
		ut_case(refusals[i].name, w == 0 && rc == refusals[i].rc && ks_strstr(text, refusals[i].says), "rc %d: %s",
			rc, clip(text, 150));
	}
	ut_case("listing-kept", listing_is(drop_listing, sizeof(drop_listing) / sizeof(drop_listing[0])), "%s",
		clip(text, 190));
	/* A listing loads again as it stands. */
	int w = write_file("/tmp/listed.rules", text);
	int rc = w == 0 ? run("/bin/ruletab load /tmp/listed.rules") : -1;
	ut_case("listing-reloads",
		rc == 0 && listing_is(drop_listing, sizeof(drop_listing) / sizeof(drop_listing[0])), "rc %d: %s", rc,
		clip(text, 190));

	/* New connections from the board walk OUTPUT once each: three to
	 * 9002 are reported under hook OUTPUT, the two to 9003 are not. */
	int sent = send_udp("10.2.0.2", 9002, 3, 10) + send_udp("10.2.0.2", 9003, 2, 10);
	rc = run("/bin/ruletab deltas OUTPUT");
	ut_case("deltas", sent == 5 && rc == 0 && !strcmp(text, "id 77 tag 5 packets 3 bytes 114\n"),
		"sent %d rc %d: %s", sent, rc, clip(text, 150));
	rc = run("/bin/ruletab deltas OUTPUT");
	ut_case("deltas-again-empty", rc == 0 && !text[0], "rc %d: %s", rc, clip(text, 150));
	rc = run("/bin/ruletab deltas INPUT");
	ut_case("deltas-not-a-nat-hook", rc == 1 && ks_strstr(text, "Invalid argument"), "rc %d: %s", rc,
		clip(text, 150));
	counted("counted-9003", "rule OUTPUT dst 10.2.0.2 proto udp dport 9003 acl-hook INPUT acl-id 78", 2, 76);

	/* Host a pings b three times and sends three datagrams to each of
	 * 9000 and 9001; b pings a. */
	ut_case("host-drop", wait_host("drop"), "no answer from the host side");
	counted("counted-jump", "rule PREROUTING in eth0 proto icmp jump icmp-in", 3, 252);
	counted("counted-icmp-drop", "rule icmp-in dst 10.2.0.2 log DROP", 3, 252);
	counted("counted-udp-drop", "rule PREROUTING src 10.1.0.2 in eth0 proto udp dport 9000 log DROP", 3, 93);
	/* The datagrams to 9001 are one connection: its first packet walks. */
	counted("counted-udp-pass", "rule PREROUTING in eth0 proto udp dport 9001", 1, 31);
	ut_case("no-dropped-connection", !tracked("dport=9000", 0) && tracked("udp|dport=9001", 0), "%s",
		clip(proc, 300));
}

/* ---- track ---- */

static void track_step(void)
{
	two_ports("10.2.0.1/24");
	/* A connection to a host that is not there stays at its SYN. */
	ut_case("host-syn", wait_host("syn"), "no answer from the host side");
	ut_case("syn-sent", tracked("tcp|SYN_SENT|src=10.1.0.2 dst=10.2.0.9|dport=5000|src=10.2.0.9 dst=10.1.0.2", 5000),
		"%s", clip(proc, 300));
	ut_case("syn-unreplied", tracked("dport=5000|[UNREPLIED]", 0), "%s", clip(proc, 300));

	/* Host a connects to b, sends, waits and closes; b closes two
	 * seconds after a's close. */
	ut_case("host-connect", wait_host("connect"), "no answer from the host side");
	const char *states[] = {"ESTABLISHED", "CLOSE_WAIT", "TIME_WAIT"};
	int seen[3] = {0, 0, 0}, assured = 0;
	for (int waited = 0; waited < 20000 && !seen[2]; waited += 50) {
		if (ks_read_file("/proc/net/nf_conntrack", proc, sizeof(proc)) > 0) {
			for (int i = 0; i < 3; i++) {
				char want[96];
				snprintf(want, sizeof(want), "tcp|%s|src=10.1.0.2 dst=10.2.0.2|dport=5001", states[i]);
				if (line_with(proc, want)) {
					seen[i] = 1;
					snprintf(want, sizeof(want), "%s|dport=5001|[ASSURED]", states[i]);
					assured += i == 0 && line_with(proc, want);
				}
			}
		}
		sleep_ms(50);
	}
	ut_case("established", seen[0], "never ESTABLISHED: %s", clip(proc, 300));
	ut_case("assured", assured, "ESTABLISHED without [ASSURED]: %s", clip(proc, 300));
	ut_case("close-wait", seen[1], "never CLOSE_WAIT: %s", clip(proc, 300));
	ut_case("time-wait", seen[2] && tracked("TIME_WAIT|dport=5001|src=10.2.0.2 dst=10.1.0.2 sport=5001|[ASSURED]", 0),
		"never TIME_WAIT: %s", clip(proc, 300));
}

/* ---- snat ---- */

static void snat_step(void)
{
	two_ports("10.2.0.1/24");
	load("load-snat", "rule POSTROUTING src 10.1.0.0/24 out eth1 SNAT to 10.2.0.1\n");
	/* Host b has no route back to a: only the translation lets it answer.
	 * Its servers tell each peer the address they saw. */
	ut_case("host-snat", wait_host("snat"), "no answer from the host side");
	ut_case("tcp-translated", tracked("tcp|src=10.1.0.2 dst=10.2.0.2|dport=6000|src=10.2.0.2 dst=10.2.0.1 sport=6000", 0),
		"%s", clip(proc, 300));
	ut_case("udp-translated", tracked("udp|src=10.1.0.2 dst=10.2.0.2|dport=6001|src=10.2.0.2 dst=10.2.0.1 sport=6001", 0),
		"%s", clip(proc, 300));
	/* One walk per connection: the first packet of each. */
	long long p = -1, b = -1;
	int r = counts("rule POSTROUTING src 10.1.0.0/24 out eth1 SNAT to 10.2.0.1", &p, &b);
	ut_case("counted-snat", r == 0 && p == 2, "packets %lld bytes %lld: %s", p, b, clip(text, 200));
}

/* ---- dnat ---- */

static void dnat_step(void)
{
	two_ports("10.2.0.1/24");
	load("load-dnat", "rule PREROUTING dst 10.2.0.1 in eth1 proto tcp dport 8080 DNAT to 10.1.0.2:8000\n");
	ut_case("host-dnat", wait_host("dnat"), "no answer from the host side");
	ut_case("dnat-tracked",
		tracked("tcp|src=10.2.0.2 dst=10.2.0.1|dport=8080|src=10.1.0.2 dst=10.2.0.2 sport=8000", 0), "%s",
		clip(proc, 300));
	long long p = -1, b = -1;
	int r = counts("rule PREROUTING dst 10.2.0.1 in eth1 proto tcp dport 8080 DNAT to 10.1.0.2:8000", &p, &b);
	ut_case("counted-dnat", r == 0 && p == 1 && b == 60, "packets %lld bytes %lld: %s", p, b, clip(text, 200));
}

/* ---- tftp ---- */

/* The user-mode network's server answers from port 69, so the transfer
 * runs on the request's connection; the helper still expects the server's
 * answer from any port. */
static void tftp_step(void)
{
	two_ports("10.0.2.15/24");
	load("load-tftp", "rule POSTROUTING out eth1 SNAT to 10.0.2.15\n");
	ut_case("host-tftp", wait_host("tftp"), "no answer from the host side");
	ut_case("request-tracked",
		tracked("udp|src=10.1.0.2 dst=10.0.2.2|dport=69|src=10.0.2.2 dst=10.0.2.15 sport=69|[ASSURED]", 0), "%s",
		clip(proc, 400));
	int r = ks_read_file("/proc/net/nf_conntrack_expect", proc, sizeof(proc));
	ut_case("expected", r > 0 && line_with(proc, "proto=17 src=10.0.2.2 dst=10.0.2.15 sport=0 dport="), "%s",
		clip(proc, 300));
}

/* A server on host b answers from a port of its own: only the helper's
 * expectation, translated back to host a, lets the transfer through. */
static void tftp_peer_step(void)
{
	two_ports("10.2.0.1/24");
	load("load-tftp", "rule POSTROUTING src 10.1.0.0/24 out eth1 SNAT to 10.2.0.1\n");
	ut_case("host-tftp", wait_host("tftp"), "no answer from the host side");
	ut_case("request-tracked", tracked("udp|src=10.1.0.2 dst=10.2.0.2|dport=69|src=10.2.0.2 dst=10.2.0.1 sport=69", 0),
		"%s", clip(proc, 400));
	/* The transfer: from the server's new port to the board, answered by
	 * host a. */
	ut_case("transfer-tracked", tracked("udp|src=10.2.0.2 dst=10.2.0.1|src=10.1.0.2 dst=10.2.0.2|[ASSURED]", 0),
		"%s", clip(proc, 400));
	int r = ks_read_file("/proc/net/nf_conntrack_expect", proc, sizeof(proc));
	ut_case("expectation-used", r >= 0 && !line_with(proc, "src=10.2.0.2 dst=10.2.0.1"), "%s", clip(proc, 300));
}

/* ---- malformed ---- */

static const char good_rules[] = "chain blocked\n"
				 "rule PREROUTING in eth0 proto icmp jump blocked\n"
				 "rule PREROUTING in eth0 proto udp dport 9000 DROP\n"
				 "rule POSTROUTING out eth1\n"
				 "rule blocked src 10.1.0.2 DROP\n";

static struct rule_blob good;
static uint32_t good_entry[IP_RULE_NUMHOOKS], good_under[IP_RULE_NUMHOOKS];
static uint32_t old_rules;
#define NAT_HOOKS 0x19u

/* Rule i of the good blob (0: the jump, 1: the udp DROP, 4: the
 * POSTROUTING counter, 7: blocked's DROP, 8: its RETURN, 9: the end); its
 * offset. */
static uint32_t nth(const struct ip_rule_replace *r, int i)
{
	uint32_t off = 0;
	while (i-- > 0)
		off += ((const struct ip_rule_entry *)(r->entries + off))->next_offset;
	return off;
}
static struct ip_rule_entry *rule_in(struct ip_rule_replace *r, int i)
{
	return (struct ip_rule_entry *)(r->entries + nth(r, i));
}
static struct xt_standard_target *std_of(struct ip_rule_entry *e)
{
	return (struct xt_standard_target *)((char *)e + e->target_offset);
}
static struct xt_match_record *match_of(struct ip_rule_entry *e) { return (struct xt_match_record *)e->elems; }

typedef void (*mutate_fn)(struct ip_rule_replace *r);

static void m_size_long(struct ip_rule_replace *r) { r->size += 8; }
static void m_size_short(struct ip_rule_replace *r) { r->size -= 8; }
static void m_count_more(struct ip_rule_replace *r) { r->num_entries++; }
static void m_count_less(struct ip_rule_replace *r) { r->num_entries--; }
static void m_next_unaligned(struct ip_rule_replace *r) { rule_in(r, 0)->next_offset += 4; }
static void m_next_short(struct ip_rule_replace *r) { rule_in(r, 0)->next_offset = 160; }
static void m_next_past_end(struct ip_rule_replace *r) { rule_in(r, 9)->next_offset += 8; }
static void m_entry_inside(struct ip_rule_replace *r) { r->hook_entry[0] = 8; }
static void m_entry_past(struct ip_rule_replace *r) { r->hook_entry[3] = r->size; }
static void m_under_conditional(struct ip_rule_replace *r) { r->underflow[0] = nth(r, 1); }
static void m_under_return(struct ip_rule_replace *r) { r->underflow[4] = nth(r, 8); }
static void m_match_over(struct ip_rule_replace *r) { match_of(rule_in(r, 1))->match_size += 8; }
static void m_match_tiny(struct ip_rule_replace *r) { match_of(rule_in(r, 1))->match_size = 16; }
static void m_target_over(struct ip_rule_replace *r) { std_of(rule_in(r, 1))->target.target_size += 8; }
static void m_target_offset(struct ip_rule_replace *r) { rule_in(r, 1)->target_offset = 200; }
static void m_flags(struct ip_rule_replace *r) { rule_in(r, 1)->ip.flags |= 0x04; }
static void m_invflags(struct ip_rule_replace *r) { rule_in(r, 1)->ip.invflags |= 0x80; }
static void m_jump_out(struct ip_rule_replace *r) { std_of(rule_in(r, 0))->verdict = (int32_t)r->size + 8; }
static void m_jump_inside(struct ip_rule_replace *r) { std_of(rule_in(r, 0))->verdict = (int32_t)nth(r, 7) + 8; }
/* blocked's DROP jumps to blocked itself */
static void m_loop(struct ip_rule_replace *r) { std_of(rule_in(r, 7))->verdict = (int32_t)nth(r, 7); }
/* the POSTROUTING counter jumps into blocked, which returns... to a jump
 * back into POSTROUTING's own counter */
static void m_loop_two(struct ip_rule_replace *r)
{
	std_of(rule_in(r, 4))->verdict = (int32_t)nth(r, 7);
	std_of(rule_in(r, 7))->verdict = (int32_t)nth(r, 4);
}
static void m_bad_verdict(struct ip_rule_replace *r) { std_of(rule_in(r, 8))->verdict = -20; }
static void m_match_name(struct ip_rule_replace *r) { strcpy(match_of(rule_in(r, 1))->name, "nosuch"); }
static void m_match_rev(struct ip_rule_replace *r) { match_of(rule_in(r, 1))->revision = 1; }
static void m_target_name(struct ip_rule_replace *r) { strcpy(std_of(rule_in(r, 1))->target.name, "NOSUCH"); }
static void m_target_rev(struct ip_rule_replace *r) { std_of(rule_in(r, 1))->target.revision = 3; }
static void m_match_proto(struct ip_rule_replace *r) { rule_in(r, 1)->ip.proto = IPPROTO_TCP; }
static void m_counters(struct ip_rule_replace *r) { r->num_counters++; }
static void m_counters_huge(struct ip_rule_replace *r) { r->num_counters = 0x7FFFFFFF; }
static void m_hooks(struct ip_rule_replace *r) { r->valid_hooks = 0x11; }
static void m_table(struct ip_rule_replace *r) { strcpy(r->name, "nosuch"); }

static const struct {
	const char *name;
	mutate_fn fn;
	int err;
} blobs[] = {
	{"size-long", m_size_long, EINVAL},
	{"size-short", m_size_short, EINVAL},
	{"count-more", m_count_more, EINVAL},
	{"count-less", m_count_less, EINVAL},
	{"next-unaligned", m_next_unaligned, EINVAL},
	{"next-short", m_next_short, EINVAL},
	{"next-past-end", m_next_past_end, EINVAL},
	{"entry-inside-rule", m_entry_inside, EINVAL},
	{"entry-past-end", m_entry_past, EINVAL},
	{"underflow-conditional", m_under_conditional, EINVAL},
	{"underflow-return", m_under_return, EINVAL},
	{"match-overruns", m_match_over, EINVAL},
	{"match-too-small", m_match_tiny, EINVAL},
	{"target-overruns", m_target_over, EINVAL},
	{"target-offset-past", m_target_offset, EINVAL},
	{"flags", m_flags, EINVAL},
	{"invflags", m_invflags, EINVAL},
	{"jump-out-of-table", m_jump_out, ELOOP},
	{"jump-inside-rule", m_jump_inside, EINVAL},
	{"loop", m_loop, ELOOP},
	{"loop-two-chains", m_loop_two, ELOOP},
	{"verdict-unknown", m_bad_verdict, ELOOP},
	{"match-unknown", m_match_name, ENOENT},
	{"match-revision", m_match_rev, ENOENT},
	{"target-unknown", m_target_name, ENOENT},
	{"target-revision", m_target_rev, ENOENT},
	{"match-wrong-proto", m_match_proto, EINVAL},
	{"counters-wrong", m_counters, EAGAIN},
	{"counters-huge", m_counters_huge, ENOMEM},
	{"valid-hooks", m_hooks, EINVAL},
	{"no-table", m_table, ENOENT},
};

/* The good blob with fn applied, offered as a replace: 0 or the errno. */
static int offer(int fd, mutate_fn fn)
{
	static struct ip_rule_counters old[64];
	struct ip_rule_replace *r =
		rule_replace_request("nat", NAT_HOOKS, &good, good_entry, good_under, old_rules, old);
	if (!r)
		return ENOMEM;
	/* Room for a size grown by a case: zeros. */
	struct ip_rule_replace *big = calloc(1, sizeof(*r) + r->size + 64);
	if (!big) {
		free(r);
		return ENOMEM;
	}
	memcpy(big, r, sizeof(*r) + r->size);
	free(r);
	if (fn)
		fn(big);
	int ret = rule_set_replace(fd, big) < 0 ? errno : 0;
	free(big);
	return ret;
}

/* A whole-table description built in code for the target checks: one rule
 * with an extension target in chain c. */
static int offer_target(int fd, const char *chain, const char *name, uint32_t rangesize)
{
	struct table_spec t = {0, 0, NULL};
	int c = table_add_chain(&t, chain);
	struct rule_spec *s = c >= 0 ? table_add_rule(&t, c) : NULL;
	if (!s)
		return ENOMEM;
	s->action = RULE_EXT;
	strcpy(s->target.name, name);
	struct nat_multi_range nr = {rangesize, {{NAT_RANGE_MAP_IPS, 0x0A020001, 0x0A020001, {0}, {0}}}};
	memcpy(s->target.data, &nr, sizeof(nr));
	s->target.len = sizeof(nr);
	struct rule_blob b;
	rule_blob_init(&b);
	uint32_t entry[IP_RULE_NUMHOOKS], under[IP_RULE_NUMHOOKS];
	char why[100];
	int ret = table_layout(&t, NAT_HOOKS, &b, entry, under, why, sizeof(why)) < 0 ? -1
		  : rule_load(fd, "nat", NAT_HOOKS, &b, entry, under) < 0       ? errno
									       : 0;
	rule_blob_free(&b);
	table_spec_free(&t);
	return ret;
}

/* The table's blob with its counters blanked, for comparing. */
static struct ip_rule_get_entries *snapshot(int fd)
{
	struct ip_rule_getinfo info;
	if (rule_get_info(fd, "nat", &info) < 0)
		return NULL;
	struct ip_rule_get_entries *g = rule_get_entries(fd, "nat", info.size);
	for (uint32_t off = 0; g && off < g->size;) {
		struct ip_rule_entry *e = (struct ip_rule_entry *)(g->entries + off);
		e->pcnt = e->bcnt = 0;
		off += e->next_offset;
	}
	return g;
}

static void malformed_step(void)
{
	two_ports("10.2.0.1/24");
	struct table_spec t = {0, 0, NULL};
	char why[120] = "";
	int fd = rule_socket();
	int ok = fd >= 0 && table_parse(&t, good_rules, why, sizeof(why)) == 0 &&
		 table_layout(&t, NAT_HOOKS, &good, good_entry, good_under, why, sizeof(why)) == 0 && good.count == 10;
	ut_case("build-good", ok, "fd %d count %u: %s", fd, good.count, why);
	table_spec_free(&t);

	/* The NAT targets keep to their hooks and to one range; a good one
	 * is taken. */
	int err = offer_target(fd, "PREROUTING", "SNAT", 1);
	ut_case("snat-in-prerouting", err == EINVAL, "errno %d", err);
	err = offer_target(fd, "POSTROUTING", "DNAT", 1);
	ut_case("dnat-in-postrouting", err == EINVAL, "errno %d", err);
	err = offer_target(fd, "POSTROUTING", "SNAT", 2);
	ut_case("snat-two-ranges", err == EINVAL, "errno %d", err);
	err = offer_target(fd, "OUTPUT", "DNAT", 1);
	ut_case("dnat-in-output", err == 0, "errno %d", err);

	ut_case("load-good", rule_load(fd, "nat", NAT_HOOKS, &good, good_entry, good_under) == 0, "errno %d", errno);
	struct ip_rule_getinfo info;
	ok = rule_get_info(fd, "nat", &info) == 0 && info.valid_hooks == NAT_HOOKS && info.num_entries == 10 &&
	     info.size == good.len;
	for (int h = 0; h < IP_RULE_NUMHOOKS; h++)
		if (NAT_HOOKS & (1u << h))
			ok = ok && info.hook_entry[h] == good_entry[h] && info.underflow[h] == good_under[h];
	old_rules = info.num_entries;
	ut_case("info", ok, "hooks %x rules %u size %u", info.valid_hooks, info.num_entries, info.size);
	struct ip_rule_get_entries *before = snapshot(fd);
	ut_case("snapshot", before != NULL, "errno %d", errno);

	/* Every broken blob is refused with its error. */
	for (size_t i = 0; i < sizeof(blobs) / sizeof(blobs[0]); i++) {
		err = offer(fd, blobs[i].fn);
		ut_case(blobs[i].name, err == blobs[i].err, "errno %d, want %d", err, blobs[i].err);
	}

	/* The requests around the blob. */
	socklen_t len = sizeof(info) + 1;
	ut_case("info-length", getsockopt(fd, IPPROTO_IP, IPT_SO_GET_INFO, &info, &len) < 0 && errno == EINVAL,
		"errno %d", errno);
	struct ip_rule_get_entries *g = rule_get_entries(fd, "nat", good.len - 8);
	ut_case("entries-size", !g && errno == EAGAIN, "errno %d", errno);
	free(g);
	ut_case("revision-tcp", rule_revision(fd, "tcp", 0, 0) == 0, "errno %d", errno);
	ut_case("revision-tcp-1", rule_revision(fd, "tcp", 1, 0) < 0 && errno == EPROTONOSUPPORT, "errno %d", errno);
	ut_case("revision-unknown", rule_revision(fd, "nosuch", 0, 1) < 0 && errno == ENOENT, "errno %d", errno);
	ut_case("revision-snat", rule_revision(fd, "SNAT", 0, 1) == 0, "errno %d", errno);
	struct ip_rule_delta_record recs[4];
	int32_t count = 7;
	ut_case("deltas-input-hook", rule_deltas(fd, "nat", 1, 0, 4, recs, &count) < 0 && errno == EINVAL, "errno %d",
		errno);
	ut_case("deltas-prerouting", rule_deltas(fd, "nat", 0, 0, 4, recs, &count) < 0 && errno == EINVAL, "errno %d",
		errno);
	/* Asking for no records answers 0 and leaves the request as it was. */
	struct ip_rule_delta_request req = {"nat", 0, 7, 0, 3};
	len = sizeof(req);
	int r = getsockopt(fd, IPPROTO_IP, IPT_SO_GET_ACL_DELTAS, &req, &len);
	ut_case("deltas-none-asked", r == 0 && req.count == 7 && req.hook == 3, "r %d errno %d count %d", r, errno,
		req.count);
	ut_case("deltas-start-past", rule_deltas(fd, "nat", 3, 100, 4, recs, &count) < 0 && errno == EINVAL,
		"errno %d", errno);
	/* One record a rule (eleven is one too many); the POSTROUTING
	 * counter rule (index 4) gains 5 packets of 500 bytes. */
	static uint8_t addbuf[sizeof(struct ip_rule_counters_info) + 11 * sizeof(struct ip_rule_counters)];
	struct ip_rule_counters_info *add = (struct ip_rule_counters_info *)addbuf;
	strcpy(add->name, "nat");
	add->num_counters = 11;
	ut_case("add-counters-count",
		setsockopt(fd, IPPROTO_IP, IPT_SO_SET_ADD_COUNTERS, add, sizeof(addbuf)) < 0 && errno == EINVAL,
		"errno %d", errno);
	add->num_counters = 10;
	add->counters[4].pcnt = 5;
	add->counters[4].bcnt = 500;
	ut_case("add-counters",
		setsockopt(fd, IPPROTO_IP, IPT_SO_SET_ADD_COUNTERS, add, sizeof(addbuf) - sizeof(add->counters[0])) == 0,
		"errno %d", errno);
	counted("added-counted", "rule POSTROUTING out eth1", 5, 500);
	int pid = fork();
	if (pid == 0) {
		/* Without CAP_NET_ADMIN every command is refused. */
		struct ip_rule_getinfo i2;
		struct ip_rule_replace *r =
			rule_replace_request("nat", NAT_HOOKS, &good, good_entry, good_under, old_rules, NULL);
		int r1 = setuid(1000) == 0 && rule_get_info(fd, "nat", &i2) < 0 && errno == EPERM;
		int r2 = r && rule_set_replace(fd, r) < 0 && errno == EPERM;
		_exit(r1 && r2 ? 0 : 1);
	}
	int st = -1;
	waitpid(pid, &st, 0);
	ut_case("unprivileged", st == 0, "status %x", st);

	/* The table is as loaded, and still filters: host a pings b twice
	 * and sends one datagram to 9000; b pings a. */
	struct ip_rule_get_entries *after = snapshot(fd);
	ut_case("table-unchanged",
		before && after && after->size == before->size && !memcmp(after->entries, before->entries, before->size),
		"sizes %u %u", before ? before->size : 0, after ? after->size : 0);
	free(before);
	free(after);
	close(fd);
	ut_case("host-after", wait_host("after"), "no answer from the host side");
	counted("still-drops-icmp", "rule blocked src 10.1.0.2 DROP", 2, 168);
	counted("still-drops-udp", "rule PREROUTING in eth0 proto udp dport 9000 DROP", 1, 35);
}

int main(int argc, char **argv)
{
	const char *step = argc > 1 ? argv[1] : "";
	char program[32];
	snprintf(program, sizeof(program), "nf_%s", step);
	ut_begin(program);
	mounts();
	if (!strcmp(step, "drop"))
		drop_step();
	else if (!strcmp(step, "track"))
		track_step();
	else if (!strcmp(step, "snat"))
		snat_step();
	else if (!strcmp(step, "dnat"))
		dnat_step();
	else if (!strcmp(step, "tftp"))
		tftp_step();
	else if (!strcmp(step, "tftp-peer"))
		tftp_peer_step();
	else if (!strcmp(step, "malformed"))
		malformed_step();
	else
		ut_case("step", 0, "unknown step %s", step);
	ut_finish();
}
