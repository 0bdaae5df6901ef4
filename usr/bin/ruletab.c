/* ruletab: loads, lists and monitors the kernel's IPv4 rule tables
 * (docs/ruletab.md). Kernel errors are printed by name with exit status 1;
 * a bad command line or description gives 2. */
#include "rt_rules.h"
#include "rt_sh.h"

/* Turns a text description into a rule table the kernel accepts, prints the kernel's table back in
   nearly the same words, and reads out counter growth. main picks the table and one command, opens
   the socket and hands it over; each command returns the exit status. Loading runs text, parsed
   spec, laid-out blob, extension check, then replacement, so a bad description stops before the
   kernel's table is touched. Listing walks one snapshot of entries by byte offset, and put and
   end_line build each output line in a shared buffer that must be finished before the next begins. */
static const char usage_text[] =
	"usage: ruletab [-t TABLE] load [FILE]   replace TABLE with the description in FILE (default: stdin)\n"
	"       ruletab [-t TABLE] list          TABLE's rules by chain, with packet and byte counters\n"
	"       ruletab [-t TABLE] deltas HOOK   the counter growth of the reported rules since the last read-out\n"
	"TABLE defaults to nat. A description has lines\n"
	"  chain NAME [ACCEPT|DROP]   a hook's chain (PREROUTING INPUT FORWARD OUTPUT POSTROUTING) and its\n"
	"                             policy, or a user chain\n"
	"  rule CHAIN WORD...         a rule at the end of CHAIN; WORDs, each test invertible with \"not\":\n"
	"    src|dst ADDR[/LEN|/MASK]  in|out NAME[+]  proto tcp|udp|udplite|icmp|N  frag\n"
	"    sport|dport P[-P] (tcp, udp, udplite)  flags MASK/SET, option N (tcp)\n"
	"    log  acl-hook HOOK  acl-tag N  acl-id N\n"
	"    and at most one target: ACCEPT DROP RETURN | jump CHAIN | goto CHAIN |\n"
	"    SNAT|DNAT to [ADDR[-ADDR]][:PORT[-PORT]] [random] [persistent]\n";

/* Returns the status for a bad command line, so callers can write "return usage()". */
static int usage(void)
{
	dprintf(2, "%s", usage_text);
	return 2;
}

/* Takes the error as a value, so a caller can pass errno or a code of its own such as ENOMEM, and
   returns 1 for use as the exit status. */
static int kernel_error(const char *what, const char *table, int err)
{
	const char *hint = "";
	if (err == ELOOP)
		hint = " (a loop, or a jump out of the table)";
	else if (err == ENOENT)
		hint = " (no such table or extension)";
	else if (err == EPROTOTYPE || err == EPROTONOSUPPORT)
		hint = " (no such extension revision)";
	dprintf(2, "ruletab: %s %s: %s%s\n", what, table, sh_strerror(err), hint);
	return 1;
}

/* The whole of fd, NUL-terminated, or NULL. */
static char *read_all(int fd)
{
	size_t len = 0, cap = 4096;
	char *buf = malloc(cap);
	for (;;) {
		if (!buf)
			return NULL;
		/* Keeps room for the closing NUL and for at least one byte of data: with cap 4096 the
		   buffer doubles once len is 4095. Without that, read would be asked for 0 bytes and its 0
		   would pass for the end of the input. */
		if (len + 1 >= cap) {
			char *p = realloc(buf, cap * 2);
			if (!p) {
				free(buf);
				return NULL;
			}
			buf = p;
			cap *= 2;
		}
		long n = read(fd, buf + len, cap - 1 - len);
		if (n < 0) {
			free(buf);
			return NULL;
		}
		if (n == 0)
			break;
		len += (size_t)n;
	}
	buf[len] = 0;
	return buf;
}

/* Asks for every extension the table uses, so a missing one is named. */
static int check_extensions(int fd, const struct table_spec *t)
{
	for (int c = 0; c < t->nchains; c++)
		for (int r = 0; r < t->chains[c].nrules; r++) {
			const struct rule_spec *s = &t->chains[c].rules[r];
			/* Runs one round past the matches, and that last round stands for the target. With 2
			   matches, m = 0 and 1 are matches and m = 2 is the target, skipped when the action is
			   not an extension. */
			for (int m = 0; m <= s->nmatches; m++) {
				int target = m == s->nmatches;
				if (target && s->action != RULE_EXT)
					break;
				const struct rule_ext *x = target ? &s->target : &s->match[m];
				if (rule_revision(fd, x->name, x->revision, target) < 0) {
					char what[48];
					snprintf(what, sizeof(what), "%s %s", target ? "target" : "match", x->name);
					return kernel_error(what, "revision 0", errno);
				}
			}
		}
	return 0;
}

static int load_cmd(int fd, const char *table, int argc, char **argv)
{
	if (argc > 1)
		return usage();
	/* Descriptor 0 doubles as "no file opened": stdin is read when there is no argument or it is
	   "-", and the close below skips it. */
	int in = 0;
	if (argc == 1 && strcmp(argv[0], "-")) {
		in = open(argv[0], O_RDONLY, 0);
		if (in < 0) {
			dprintf(2, "ruletab: %s: %s\n", argv[0], sh_strerror(errno));
			return 2;
		}
	}
	char *text = read_all(in);
	if (in)
		close(in);
	if (!text) {
		dprintf(2, "ruletab: reading the description: %s\n", sh_strerror(errno));
		return 2;
	}
	/* Starts empty because the exit path frees the spec even when parsing fails early. */
	struct table_spec t = {0, 0, NULL};
	char why[200];
	int rc = 0;
	if (table_parse(&t, text, why, sizeof(why)) < 0) {
		dprintf(2, "ruletab: %s\n", why);
		rc = 2;
		goto out;
	}
	struct ip_rule_getinfo info;
	/* The layout needs the set of hooks this table has, so the kernel is asked before the blob is
	   built. The blob does not exist yet here, hence the jump past rule_blob_free. */
	if (rule_get_info(fd, table, &info) < 0) {
		rc = kernel_error("table", table, errno);
		goto out;
	}
	struct rule_blob b;
	rule_blob_init(&b);
	uint32_t entry[IP_RULE_NUMHOOKS], under[IP_RULE_NUMHOOKS];
	/* A layout failure is the description's fault and gives 2; what the kernel refuses gives 1.
	   check_extensions prints its own message, so its nonzero result goes straight to the exit
	   path and the load is not tried. */
	if (table_layout(&t, info.valid_hooks, &b, entry, under, why, sizeof(why)) < 0) {
		dprintf(2, "ruletab: %s\n", why);
		rc = 2;
	} else if ((rc = check_extensions(fd, &t)) == 0 &&
		   rule_load(fd, table, info.valid_hooks, &b, entry, under) < 0) {
		rc = kernel_error("load", table, errno);
	}
	rule_blob_free(&b);
out:
	table_spec_free(&t);
	free(text);
	return rc;
}

/* ---- listing ---- */

static struct xt_target_record *target_of(struct ip_rule_entry *e)
{
	return (struct xt_target_record *)((char *)e + e->target_offset);
}
/* Reads the target as a standard one without looking at its name; the data is a verdict only when
   that name is empty, which plain_verdict and put_rule test first. */
static int32_t verdict_of(struct ip_rule_entry *e) { return ((struct xt_standard_target *)target_of(e))->verdict; }

/* True only if the whole IP part is zero, flags and inversions included, so even a lone goto flag
   makes a rule conditional. */
static int unconditional(const struct ip_rule_ip *ip)
{
	static const struct ip_rule_ip zero;
	return !memcmp(ip, &zero, sizeof(zero));
}

/* The rule ends a chain with a verdict alone: a policy, or the RETURN
 * that closes a user chain. */
static int plain_verdict(struct ip_rule_entry *e, int32_t v)
{
	/* The order matters: verdict_of is reached only after the name proved empty. A target directly
	   behind the entry header means the rule has no matches. */
	return e->target_offset == sizeof(*e) && !target_of(e)->name[0] && unconditional(&e->ip) && verdict_of(e) == v;
}

/* Output in pieces, for one line. */
static char line[1024];
/* Where the next piece goes in line; put moves it on and end_line sets it back to 0. */
static size_t at;
static void put(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
static void put(const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	int n = vsnprintf(line + at, sizeof(line) - at, fmt, ap);
	va_end(ap);
	/* vsnprintf returns the length it wanted, not what it stored, so a cut piece stops at the NUL.
	   With at = 1000 and n = 50 only 24 bytes are left, and at becomes 1023; the space left thus
	   never falls below 1. */
	if (n > 0)
		at += (size_t)n < sizeof(line) - at ? (size_t)n : sizeof(line) - 1 - at;
}
/* The line with its counters in a comment at column 48. */
static void end_line(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
static void end_line(const char *fmt, ...)
{
	/* Short lines are padded to 47 characters; longer ones get the comment right behind their
	   text. */
	while (at < 47)
		line[at++] = ' ';
	put(" # ");
	va_list ap;
	va_start(ap, fmt);
	int n = vsnprintf(line + at, sizeof(line) - at, fmt, ap);
	va_end(ap);
	(void)n;
	printf("%s\n", line);
	at = 0;
}

static void put_addr(const char *key, uint32_t addr, uint32_t mask, int not)
{
	char a[16], m[16];
	int len = 0;
	/* Counts the leading one bits: 0xFFFFFF00 gives 24. */
	while (len < 32 && (mask & (0x80000000u >> len)))
		len++;
	put(" %s%s %s", not ? "not " : "", key, rt_inet_text(addr, a));
	if (len == 32)
		return;
	/* Only a mask that is nothing but its leading ones has a prefix length. 0xFF00FF00 stops at 8,
	   differs from 0xFF000000, and is written out in full. Length 0 is handled apart because
	   shifting a 32-bit value by 32 is undefined. */
	if (len < 32 && mask == (len ? 0xFFFFFFFFu << (32 - len) : 0))
		put("/%d", len);
	else
		put("/%s", rt_inet_text(mask, m));
}

static void put_iface(const char *key, const char *name, const uint8_t *mask, int not)
{
	int n = 0;
	while (n < IP_RULE_IFNAMSIZ && mask[n])
		n++;
	/* The name is exact when its terminating NUL is among the compared bytes. "eth0" with 5 mask
	   bytes set prints as eth0; with only 3 set it prints as eth+. */
	int exact = n > 0 && name[n - 1] == 0;
	char shown[IP_RULE_IFNAMSIZ + 1];
	int len = exact ? n - 1 : n;
	memcpy(shown, name, (size_t)len);
	shown[len] = 0;
	put(" %s%s %s%s", not ? "not " : "", key, shown, exact ? "" : "+");
}

static void put_ports(const char *key, const uint16_t *r, int not)
{
	/* The full range tests nothing and is left out, but inverted it is a real condition and stays. */
	if (r[0] == 0 && r[1] == 65535 && !not)
		return;
	put(" %s%s %u", not ? "not " : "", key, r[0]);
	if (r[1] != r[0])
		put("-%u", r[1]);
}

/* Bit 0 is fin, so 0x12 (bits 1 and 4) prints as "syn,ack". */
static void put_flags(uint8_t bits)
{
	static const char *const names[] = {"fin", "syn", "rst", "psh", "ack", "urg", "ece", "cwr"};
	if (!bits) {
		put("none");
		return;
	}
	const char *sep = "";
	for (int i = 0; i < 8; i++)
		if (bits & (1u << i)) {
			put("%s%s", sep, names[i]);
			sep = ",";
		}
}

static void put_match(struct xt_match_record *m)
{
	/* The bytes of data after the header; a record is read as a known match only if its name fits
	   and it is long enough for that structure. */
	uint32_t len = m->match_size - sizeof(*m);
	if ((!strcmp(m->name, "tcp") && len >= sizeof(struct xt_tcp))) {
		const struct xt_tcp *d = (const void *)m->data;
		put_ports("sport", d->spts, d->invflags & XT_TCP_INV_SRCPT);
		put_ports("dport", d->dpts, d->invflags & XT_TCP_INV_DSTPT);
		if (d->flg_mask) {
			put(" %sflags ", d->invflags & XT_TCP_INV_FLAGS ? "not " : "");
			put_flags(d->flg_mask);
			put("/");
			put_flags(d->flg_cmp);
		}
		if (d->option)
			put(" %soption %u", d->invflags & XT_TCP_INV_OPTION ? "not " : "", d->option);
	} else if ((!strcmp(m->name, "udp") || !strcmp(m->name, "udplite")) && len >= sizeof(struct xt_udp)) {
		const struct xt_udp *d = (const void *)m->data;
		put_ports("sport", d->spts, d->invflags & XT_UDP_INV_SRCPT);
		put_ports("dport", d->dpts, d->invflags & XT_UDP_INV_DSTPT);
	} else {
		put(" match %s/%u", m->name, m->revision);
	}
}

static void put_nat(const char *name, const struct nat_multi_range *r)
{
	const struct nat_range *n = &r->range[0];
	char a[16];
	put(" %s to ", name);
	if (n->flags & NAT_RANGE_MAP_IPS) {
		put("%s", rt_inet_text(n->min_ip, a));
		if (n->max_ip != n->min_ip)
			put("-%s", rt_inet_text(n->max_ip, a));
	}
	/* Ports can stand without an address, which gives "DNAT to :8080". */
	if (n->flags & NAT_RANGE_PROTO_SPECIFIED) {
		put(":%u", n->min.all);
		if (n->max.all != n->min.all)
			put("-%u", n->max.all);
	}
	if (n->flags & NAT_RANGE_PROTO_RANDOM)
		put(" random");
	if (n->flags & NAT_RANGE_PERSISTENT)
		put(" persistent");
}

/* The user chain whose first rule is at off, or NULL. */
struct chain_mark {
	/* A byte offset into the table's entries, the same measure a jump's verdict uses. */
	uint32_t first;
	const char *name;
};
static const char *chain_at(const struct chain_mark *c, int n, uint32_t off)
{
	for (int i = 0; i < n; i++)
		if (c[i].first == off)
			return c[i].name;
	return NULL;
}

/* Appends the tests and the target to the line the caller began; the caller ends it. off is the
   rule's own offset, needed to tell a jump from falling through. */
static void put_rule(struct ip_rule_entry *e, uint32_t off, const struct chain_mark *chains, int nchains)
{
	const struct ip_rule_ip *ip = &e->ip;
	/* A zero mask matches every address, so it is shown only when inverted. */
	if (ip->smsk || (ip->invflags & IPT_INV_SRCIP))
		put_addr("src", ip->src, ip->smsk, ip->invflags & IPT_INV_SRCIP);
	if (ip->dmsk || (ip->invflags & IPT_INV_DSTIP))
		put_addr("dst", ip->dst, ip->dmsk, ip->invflags & IPT_INV_DSTIP);
	if (ip->iniface_mask[0] || (ip->invflags & IPT_INV_VIA_IN))
		put_iface("in", ip->iniface, ip->iniface_mask, ip->invflags & IPT_INV_VIA_IN);
	if (ip->outiface_mask[0] || (ip->invflags & IPT_INV_VIA_OUT))
		put_iface("out", ip->outiface, ip->outiface_mask, ip->invflags & IPT_INV_VIA_OUT);
	if (ip->proto) {
		static const char *const names[] = {[IPPROTO_ICMP] = "icmp", [IPPROTO_TCP] = "tcp",
						    [IPPROTO_UDP] = "udp", [IPPROTO_UDPLITE] = "udplite"};
		/* The array is sparse: 50 lands in a NULL gap and 200 is past its end, and both print as
		   numbers. */
		const char *name = ip->proto < sizeof(names) / sizeof(names[0]) ? names[ip->proto] : NULL;
		put(" %sproto ", ip->invflags & IPT_INV_PROTO ? "not " : "");
		if (name)
			put("%s", name);
		else
			put("%u", ip->proto);
	}
	if (ip->flags & IPT_F_FRAG)
		put(" %sfrag", ip->invflags & IPT_INV_FRAG ? "not " : "");
	/* Matches lie back to back between the entry header and the target, each giving its own
	   length. */
	for (uint32_t m = sizeof(*e); m < e->target_offset;) {
		struct xt_match_record *rec = (struct xt_match_record *)((char *)e + m);
		put_match(rec);
		m += rec->match_size;
	}
	if (e->acl_log)
		put(" log");
	if (e->acl_hook)
		put(" acl-hook %s", e->acl_hook < IP_RULE_NUMHOOKS ? rule_hook_names[e->acl_hook] : "?");
	if (e->acl_tag)
		put(" acl-tag %u", e->acl_tag);
	if (e->acl_id)
		put(" acl-id %u", e->acl_id);
	struct xt_target_record *t = target_of(e);
	uint32_t tlen = t->target_size - sizeof(*t);
	if (!t->name[0]) {
		int32_t v = verdict_of(e);
		/* Verdicts from 0 up are offsets to continue at, negative ones are final codes or RETURN. */
		if (v >= 0) {
			const char *to = chain_at(chains, nchains, (uint32_t)v);
			/* A rule at 200 that is 152 long with verdict 352 just goes on to the next rule, so no
			   target is printed. Other offsets that start no known chain show as "@" and the
			   number. */
			if ((uint32_t)v == off + e->next_offset && !(ip->flags & IPT_F_GOTO))
				; /* counts and goes on */
			else if (to)
				put(" %s %s", ip->flags & IPT_F_GOTO ? "goto" : "jump", to);
			else
				put(" %s @%d", ip->flags & IPT_F_GOTO ? "goto" : "jump", v);
		} else {
			if (v == RULE_VERDICT_ACCEPT || v == RULE_VERDICT_DROP || v == XT_RETURN)
				put(" %s", v == RULE_VERDICT_ACCEPT ? "ACCEPT" : v == RULE_VERDICT_DROP ? "DROP" : "RETURN");
			else
				put(" verdict %d", (int)v);
		}
	} else if ((!strcmp(t->name, "SNAT") || !strcmp(t->name, "DNAT")) && tlen >= sizeof(struct nat_multi_range)) {
		put_nat(t->name, (const struct nat_multi_range *)(t + 1));
	} else {
		put(" target %s/%u", t->name, t->revision);
	}
}

static int list_cmd(int fd, const char *table, int argc, char **argv)
{
	(void)argv;
	if (argc)
		return usage();
	struct ip_rule_get_entries *g = NULL;
	struct ip_rule_getinfo info;
	for (int tries = 0; !g; tries++) {
		if (rule_get_info(fd, table, &info) < 0)
			return kernel_error("table", table, errno);
		g = rule_get_entries(fd, table, info.size);
		/* -EAGAIN: the table was replaced between the two calls. */
		if (!g && (errno != EAGAIN || tries == 2))
			return kernel_error("list", table, errno);
		/* A replacement of the same size is seen only by asking again:
		 * the offsets must be those of the rules just read. */
		struct ip_rule_getinfo again;
		/* A failed second query counts as a change too. After the third attempt the command gives
		   up with EAGAIN. */
		if (g && (rule_get_info(fd, table, &again) < 0 || memcmp(&again, &info, sizeof(info)))) {
			free(g);
			g = NULL;
			if (tries == 2)
				return kernel_error("list", table, EAGAIN);
		}
	}
	/* There cannot be more chains than entries; the extra one keeps the request above zero, where
	   calloc may return NULL without being out of memory. */
	struct chain_mark *chains = calloc(info.num_entries + 1, sizeof(*chains));
	if (!chains) {
		free(g);
		return kernel_error("list", table, ENOMEM);
	}
	/* The user chains: each starts after its "ERROR" name rule. */
	int nchains = 0;
	for (uint32_t off = 0; off < g->size;) {
		struct ip_rule_entry *e = (struct ip_rule_entry *)(g->entries + off);
		struct xt_target_record *t = target_of(e);
		/* Advanced before the test, so off is already the chain's first rule. The last "ERROR"
		   entry has nothing behind it and names no chain. */
		off += e->next_offset;
		if (!strcmp(t->name, XT_ERROR_TARGET) && off < g->size) {
			chains[nchains].first = off;
			chains[nchains++].name = ((struct xt_error_target *)t)->errorname;
		}
	}
	printf("# table %s\n", table);
	const char *chain = "?";
	int number = 0, user = 0;
	for (uint32_t off = 0; off < g->size;) {
		struct ip_rule_entry *e = (struct ip_rule_entry *)(g->entries + off);
		struct xt_target_record *t = target_of(e);
		uint32_t next = off + e->next_offset;
		/* The header takes policy and counters from the hook's underflow rule. In a chain without
		   rules that is this same entry, which the policy test below then keeps from being listed. */
		for (int h = 0; h < IP_RULE_NUMHOOKS; h++)
			if ((info.valid_hooks & (1u << h)) && info.hook_entry[h] == off) {
				chain = rule_hook_names[h];
				struct ip_rule_entry *p = (struct ip_rule_entry *)(g->entries + info.underflow[h]);
				put("chain %s %s", chain, verdict_of(p) == RULE_VERDICT_DROP ? "DROP" : "ACCEPT");
				end_line("packets %llu bytes %llu", (unsigned long long)p->pcnt, (unsigned long long)p->bcnt);
				number = user = 0;
			}
		int policy = 0;
		for (int h = 0; h < IP_RULE_NUMHOOKS; h++)
			if ((info.valid_hooks & (1u << h)) && info.underflow[h] == off)
				policy = 1;
		if (!strcmp(t->name, XT_ERROR_TARGET)) {
			if (next < g->size) {
				chain = ((struct xt_error_target *)t)->errorname;
				/* The chain's closing RETURN gives its counters. */
				uint32_t last = next, o = next;
				/* Finds the chain's last rule by walking to the next name rule or the end. If last
				   still equals o, the chain holds no rules at all. */
				while (o < g->size) {
					struct ip_rule_entry *x = (struct ip_rule_entry *)(g->entries + o);
					if (!strcmp(target_of(x)->name, XT_ERROR_TARGET))
						break;
					last = o;
					o += x->next_offset;
				}
				struct ip_rule_entry *x = (struct ip_rule_entry *)(g->entries + last);
				put("chain %s", chain);
				if (last != o && plain_verdict(x, XT_RETURN))
					end_line("packets %llu bytes %llu", (unsigned long long)x->pcnt,
						 (unsigned long long)x->bcnt);
				else
					end_line("no closing RETURN");
				number = 0;
				user = 1;
			}
		} else if (!policy && !(user && plain_verdict(e, XT_RETURN) &&
					(next >= g->size ||
					 !strcmp(target_of((struct ip_rule_entry *)(g->entries + next))->name,
						 XT_ERROR_TARGET)))) {
			/* Policies and the RETURN that closes a user chain are left out, as the headers
			   already show their counters. A bare RETURN earlier in a user chain, or in a hook's
			   chain, is listed. */
			put("rule %s", chain);
			put_rule(e, off, chains, nchains);
			end_line("%d: packets %llu bytes %llu", ++number, (unsigned long long)e->pcnt,
				 (unsigned long long)e->bcnt);
		}
		off = next;
	}
	/* The chain names were taken from the entries in g, so g stays until the listing is done. */
	free(chains);
	free(g);
	return 0;
}

/* ---- counter deltas ---- */

static int deltas_cmd(int fd, const char *table, int argc, char **argv)
{
	if (argc != 1)
		return usage();
	int hook = rule_hook_number(argv[0]);
	/* A single digit also works: "3" is hook 3, while "12" is refused. */
	if (hook < 0 && argv[0][0] >= '0' && argv[0][0] <= '9' && !argv[0][1])
		hook = argv[0][0] - '0';
	if (hook < 0) {
		dprintf(2, "ruletab: bad hook %s\n", argv[0]);
		return 2;
	}
	enum { WINDOW = 32 };
	static struct ip_rule_delta_record recs[WINDOW];
	/* Moves by the window asked for, not by the records returned: 0, 32, 64 and so on. */
	for (uint32_t start = 0;; start += WINDOW) {
		int32_t count;
		int n = rule_deltas(fd, table, (uint32_t)hook, start, WINDOW, recs, &count);
		if (n < 0)
			return kernel_error("deltas", table, errno);
		for (int i = 0; i < n; i++)
			printf("id %u tag %u packets %llu bytes %llu\n", recs[i].acl_id, recs[i].acl_tag,
			       (unsigned long long)recs[i].pcnt, (unsigned long long)recs[i].bcnt);
		/* A negative count marks the last window; it is tested after printing so that window's
		   records are not lost. */
		if (count < 0)
			return 0;
	}
}

int main(int argc, char **argv)
{
	const char *table = "nat";
	int i = 1;
	/* The option counts only in first place and with a value after it; a lone "-t" falls through
	   to the command lookup and gets the usage text. */
	if (i + 1 < argc && !strcmp(argv[i], "-t")) {
		table = argv[i + 1];
		i += 2;
	}
	/* The table name must fit its field together with the NUL. */
	if (i >= argc || strlen(table) >= XT_TABLE_MAXNAMELEN)
		return usage();
	int (*cmd)(int, const char *, int, char **) = !strcmp(argv[i], "load")	 ? load_cmd
						      : !strcmp(argv[i], "list")	 ? list_cmd
						      : !strcmp(argv[i], "deltas") ? deltas_cmd
										   : NULL;
	if (!cmd)
		return usage();
	int fd = rule_socket();
	if (fd < 0) {
		dprintf(2, "ruletab: socket: %s\n", sh_strerror(errno));
		return 1;
	}
	/* Passes only what follows the command word: for "-t nat load FILE", i is 3 and the command
	   sees one argument. The socket stays main's to close. */
	int rc = cmd(fd, table, argc - i - 1, argv + i + 1);
	close(fd);
	return rc;
}
