/* The text description of a rule table (docs/ruletab.md): "chain" lines
 * declare chains, "rule" lines add rules to them, one word list a line. */
#include "rt_rules.h"

/* Turns the text into a table_spec in two passes over the same lines: each_line cuts a line into
   words and hands them to chain_pass, and on the second run to rule_pass. Rules go on to
   parse_rule, which fills a rule_spec in place with the help of small value parsers and leaves the
   port and flag words to finish_l4. The value parsers only return -1; their callers report the
   reason and the line number through bad. The first failure stops the parse, and what was added
   before it stays in the table. */
#define MAX_WORDS 48

/* The state of one pass; line counts from 1 and is what bad prints. */
struct parse {
	struct table_spec *t;
	char *why;
	size_t whylen;
	int line;
};

/* Always returns -1, so a caller can report and fail in one statement. Text that is too long is
   cut, and a NULL arg prints as nothing. */
static int bad(struct parse *p, const char *fmt, const char *arg)
{
	char msg[160];
	snprintf(msg, sizeof(msg), fmt, arg ? arg : "");
	snprintf(p->why, p->whylen, "line %d: %s", p->line, msg);
	return -1;
}

/* Only a is folded to lower case, so b must already be lower case: "DROP" against "drop" is equal,
   "drop" against "DROP" is not. */
static int lower_eq(const char *a, const char *b)
{
	for (; *a && *b; a++, b++) {
		char c = *a >= 'A' && *a <= 'Z' ? (char)(*a - 'A' + 'a') : *a;
		if (c != *b)
			return 0;
	}
	/* Both must have ended here, or a mere prefix would count as equal. */
	return *a == *b;
}

/* Unsigned decimal or 0x hex up to max, the whole of s; -1 otherwise. */
static long long number(const char *s, unsigned long max)
{
	unsigned long v;
	return rt_parse_num(s, max, &v) < 0 ? -1 : (long long)v;
}

/* s up to the first c (or its end) into buf, and where the rest starts
 * (NULL without a c); -1 when the part does not fit, since a cut word
 * would read as another value. */
static int split(const char *s, char c, char *buf, size_t size, const char **rest)
{
	size_t n = 0;
	while (s[n] && s[n] != c)
		n++;
	if (n >= size)
		return -1;
	memcpy(buf, s, n);
	buf[n] = 0;
	*rest = s[n] == c ? s + n + 1 : NULL;
	return 0;
}

/* ADDR, ADDR/LEN or ADDR/MASK: the address masked, and the mask. */
static int address(const char *s, uint32_t *addr, uint32_t *mask)
{
	char a[20];
	const char *rest;
	if (split(s, '/', a, sizeof(a), &rest) < 0 || rt_inet_parse(a, addr) < 0)
		return -1;
	*mask = 0xFFFFFFFFu;
	if (rest) {
		/* A dot means a written-out mask. Otherwise the length becomes the mask: /24 shifts by 8
		   and gives 0xFFFFFF00, while /0 is handled apart because shifting 32 bits by 32 is
		   undefined in C. */
		long long len = strchr(rest, '.') ? -1 : number(rest, 32);
		if (len >= 0)
			*mask = len ? 0xFFFFFFFFu << (32 - len) : 0;
		else if (rt_inet_parse(rest, mask) < 0)
			return -1;
	}
	*addr &= *mask;
	return 0;
}

/* NAME, or NAME+ for every interface whose name starts so. */
static int interface(const char *s, char *name, uint8_t *mask)
{
	/* With "eth+" n drops to 3 and three mask bytes are set; "eth0" sets five, so "eth01" does not
	   match it. A lone "+" sets none and matches every name. The bytes behind are not written, so
	   both arrays must start out zeroed, as table_add_rule leaves them. */
	size_t n = strlen(s);
	int prefix = n && s[n - 1] == '+';
	if (prefix)
		n--;
	if (n >= IP_RULE_IFNAMSIZ)
		return -1;
	memcpy(name, s, n);
	/* An exact name compares its terminating zero too. */
	memset(mask, 0xFF, prefix ? n : n + 1);
	return 0;
}

/* P or P-Q. */
static int port_range(const char *s, uint16_t range[2])
{
	char a[8];
	const char *rest;
	if (split(s, '-', a, sizeof(a), &rest) < 0)
		return -1;
	/* A single port P becomes P-P. A bad upper bound arrives as -1 and so fails hi < lo, as does a
	   reversed range such as 20-10. */
	long long lo = number(a, 65535), hi = rest ? number(rest, 65535) : lo;
	if (lo < 0 || hi < lo)
		return -1;
	range[0] = (uint16_t)lo;
	range[1] = (uint16_t)hi;
	return 0;
}

/* A list of TCP flag names joined by ",": the bits. */
static int tcp_flags(const char *s, uint8_t *bits)
{
	/* The place in this list is the bit number, so "syn,ack" gives 0x02 | 0x10 = 0x12. */
	static const char *const names[] = {"fin", "syn", "rst", "psh", "ack", "urg", "ece", "cwr"};
	*bits = 0;
	if (lower_eq(s, "none"))
		return 0;
	/* Covers the first six names only; ece and cwr have to be named. */
	if (lower_eq(s, "all")) {
		*bits = 0x3F;
		return 0;
	}
	while (s && *s) {
		char w[8];
		/* split moves s on to the rest, and the NULL it leaves after the last name ends the loop. */
		if (split(s, ',', w, sizeof(w), &s) < 0)
			return -1;
		int i = 0;
		while (i < 8 && !lower_eq(w, names[i]))
			i++;
		if (i == 8)
			return -1;
		*bits |= (uint8_t)(1u << i);
	}
	return 0;
}

/* [ADDR[-ADDR]][:PORT[-PORT]] into a one-range NAT record. */
static int nat_to(const char *s, struct nat_multi_range *r)
{
	memset(r, 0, sizeof(*r));
	r->rangesize = 1;
	struct nat_range *n = &r->range[0];
	char a[40];
	const char *port;
	if (split(s, ':', a, sizeof(a), &port) < 0)
		return -1;
	if (a[0]) {
		char lo[20];
		const char *hi;
		/* A single address serves as both ends of the range; a reversed range is refused. */
		if (split(a, '-', lo, sizeof(lo), &hi) < 0 || rt_inet_parse(lo, &n->min_ip) < 0 ||
		    rt_inet_parse(hi ? hi : lo, &n->max_ip) < 0 || n->max_ip < n->min_ip)
			return -1;
		n->flags |= NAT_RANGE_MAP_IPS;
	}
	if (port) {
		uint16_t range[2];
		if (port_range(port, range) < 0)
			return -1;
		n->min.all = range[0];
		n->max.all = range[1];
		n->flags |= NAT_RANGE_PROTO_SPECIFIED;
	}
	return a[0] || port ? 0 : -1;
}

/* Names are tried first, then a number from 1 to 255. 0 is refused, since in an IP rule it stands
   for any protocol. */
static int protocol(const char *s)
{
	static const struct {
		const char *name;
		int num;
	} names[] = {{"icmp", IPPROTO_ICMP}, {"tcp", IPPROTO_TCP}, {"udp", IPPROTO_UDP}, {"udplite", IPPROTO_UDPLITE}};
	for (size_t i = 0; i < sizeof(names) / sizeof(names[0]); i++)
		if (lower_eq(s, names[i].name))
			return names[i].num;
	long long n = number(s, 255);
	return n > 0 ? (int)n : -1;
}

/* The port and flag words of the tcp and udp matches, gathered. */
struct l4 {
	/* used is set by each port or flag word, tcp_only just by flags and option, which udp has no
	   fields for. */
	int used, tcp_only;
	uint16_t spts[2], dpts[2];
	uint8_t option, flg_mask, flg_cmp, invflags;
};

/* Runs after the last word of a rule, so ports may stand before proto in the text. It adds one
   match record, or none when no port or flag word was seen. An inverted protocol is refused,
   because the packet could then be of a kind without these fields. */
static int finish_l4(struct parse *p, struct rule_spec *r, const struct l4 *m)
{
	if (!m->used)
		return 0;
	int proto = r->ip.proto;
	if ((r->ip.invflags & IPT_INV_PROTO) ||
	    !(proto == IPPROTO_TCP || (!m->tcp_only && (proto == IPPROTO_UDP || proto == IPPROTO_UDPLITE))))
		return bad(p, "%s", m->tcp_only ? "flags and option need proto tcp"
						: "ports need proto tcp, udp or udplite");
	struct rule_ext *x = &r->match[r->nmatches++];
	if (proto == IPPROTO_TCP) {
		struct xt_tcp d = {{m->spts[0], m->spts[1]}, {m->dpts[0], m->dpts[1]}, m->option, m->flg_mask,
				   m->flg_cmp, m->invflags};
		strcpy(x->name, "tcp");
		memcpy(x->data, &d, sizeof(d));
		x->len = sizeof(d);
	} else {
		struct xt_udp d = {{m->spts[0], m->spts[1]}, {m->dpts[0], m->dpts[1]}, m->invflags, 0};
		strcpy(x->name, proto == IPPROTO_UDP ? "udp" : "udplite");
		memcpy(x->data, &d, sizeof(d));
		x->len = sizeof(d);
	}
	return 0;
}

/* Tells parse_rule whether a value follows the word. An unknown word counts as taking one, so at
   the end of a line it is reported as needing a value and not as unknown. */
static int no_value(const char *k)
{
	static const char *const words[] = {"frag", "log", "accept", "drop", "return", "random", "persistent"};
	for (size_t i = 0; i < sizeof(words) / sizeof(words[0]); i++)
		if (lower_eq(k, words[i]))
			return 1;
	return 0;
}

static int invertible(const char *k)
{
	static const char *const words[] = {"src", "dst", "in", "out", "proto", "frag", "sport", "dport", "flags", "option"};
	for (size_t i = 0; i < sizeof(words) / sizeof(words[0]); i++)
		if (!strcmp(k, words[i]))
			return 1;
	return 0;
}

/* w[1] is the chain and the words from w[2] on describe the rule, which is added before they are
   checked. A bad word therefore leaves a half-filled rule behind in the table. */
static int parse_rule(struct parse *p, char **w, int n)
{
	int ci = table_chain(p->t, w[1]);
	/* A hook's chain comes into being with its first rule; a user chain has to be declared. */
	if (ci < 0 && rule_hook_number(w[1]) >= 0)
		ci = table_add_chain(p->t, w[1]);
	if (ci < 0)
		return bad(p, "no chain %s", w[1]);
	struct rule_spec *r = table_add_rule(p->t, ci);
	if (!r)
		return bad(p, "%s", "out of memory");
	/* Stays so when no target word follows: the packet goes on to the next rule. */
	r->action = RULE_FALL;
	/* The full range matches every port, so a rule with only dport leaves the source port open. */
	struct l4 m = {0, 0, {0, 65535}, {0, 65535}, 0, 0, 0, 0};
	int have_target = 0;
	for (int i = 2; i < n; i++) {
		int not = 0;
		if (!strcmp(w[i], "not")) {
			not = 1;
			if (++i == n)
				return bad(p, "%s", "not what?");
		}
		const char *k = w[i];
		int takes = !no_value(k);
		const char *v = takes && i + 1 < n ? w[i + 1] : NULL;
		if (takes && !v)
			return bad(p, "%s needs a value", k);
		i += takes;
		/* A target ends the rule; only the two NAT modifiers may come after it. */
		if (have_target && strcmp(k, "random") && strcmp(k, "persistent"))
			return bad(p, "%s after the target", k);
		if (not && !invertible(k))
			return bad(p, "%s cannot be inverted", k);
		struct ip_rule_ip *ip = &r->ip;
		if (!strcmp(k, "src") || !strcmp(k, "dst")) {
			int src = k[0] == 's';
			if (address(v, src ? &ip->src : &ip->dst, src ? &ip->smsk : &ip->dmsk) < 0)
				return bad(p, "bad address %s", v);
			if (not)
				ip->invflags |= src ? IPT_INV_SRCIP : IPT_INV_DSTIP;
		} else if (!strcmp(k, "in") || !strcmp(k, "out")) {
			int in = k[0] == 'i';
			if (interface(v, in ? ip->iniface : ip->outiface, in ? ip->iniface_mask : ip->outiface_mask) < 0)
				return bad(p, "bad interface %s", v);
			if (not)
				ip->invflags |= in ? IPT_INV_VIA_IN : IPT_INV_VIA_OUT;
		} else if (!strcmp(k, "proto")) {
			int proto = protocol(v);
			if (proto < 0)
				return bad(p, "bad protocol %s", v);
			ip->proto = (uint16_t)proto;
			if (not)
				ip->invflags |= IPT_INV_PROTO;
		} else if (!strcmp(k, "frag")) {
			ip->flags |= IPT_F_FRAG;
			if (not)
				ip->invflags |= IPT_INV_FRAG;
		} else if (!strcmp(k, "sport") || !strcmp(k, "dport")) {
			int s = k[0] == 's';
			if (port_range(v, s ? m.spts : m.dpts) < 0)
				return bad(p, "bad port range %s", v);
			if (not)
				m.invflags |= s ? XT_TCP_INV_SRCPT : XT_TCP_INV_DSTPT;
			m.used = 1;
		} else if (!strcmp(k, "flags")) {
			char mask[48];
			const char *cmp;
			if (split(v, '/', mask, sizeof(mask), &cmp) < 0 || !cmp || tcp_flags(mask, &m.flg_mask) < 0 ||
			    tcp_flags(cmp, &m.flg_cmp) < 0)
				return bad(p, "bad tcp flags %s", v);
			if (not)
				m.invflags |= XT_TCP_INV_FLAGS;
			m.used = m.tcp_only = 1;
		} else if (!strcmp(k, "option")) {
			long long o = number(v, 255);
			if (o <= 0)
				return bad(p, "bad tcp option %s", v);
			m.option = (uint8_t)o;
			if (not)
				m.invflags |= XT_TCP_INV_OPTION;
			m.used = m.tcp_only = 1;
		} else if (!strcmp(k, "log")) {
			r->log = 1;
		} else if (!strcmp(k, "acl-hook")) {
			int h = rule_hook_number(v);
			long long num = h >= 0 ? h : number(v, 255);
			if (num < 0)
				return bad(p, "bad hook %s", v);
			r->report_hook = (uint8_t)num;
		} else if (!strcmp(k, "acl-tag") || !strcmp(k, "acl-id")) {
			/* The fifth letter tells "acl-tag" from "acl-id": a tag has 16 bits, an id 32. */
			long long num = number(v, k[4] == 't' ? 0xFFFF : 0xFFFFFFFFu);
			if (num < 0)
				return bad(p, "bad number %s", v);
			if (k[4] == 't')
				r->tag = (uint16_t)num;
			else
				r->id = (uint32_t)num;
		} else if (lower_eq(k, "accept") || lower_eq(k, "drop") || lower_eq(k, "return")) {
			r->action = RULE_VERDICT;
			r->verdict = lower_eq(k, "accept") ? RULE_VERDICT_ACCEPT
				     : lower_eq(k, "drop") ? RULE_VERDICT_DROP
							   : XT_RETURN;
			have_target = 1;
		} else if (!strcmp(k, "jump") || !strcmp(k, "goto")) {
			/* Kept as an index, since the chain array may move as it grows. A hook chain gets past
			   this check too, and table_layout refuses it later. */
			r->chain = table_chain(p->t, v);
			if (r->chain < 0)
				return bad(p, "no chain %s", v);
			r->action = k[0] == 'j' ? RULE_JUMP : RULE_GOTO;
			have_target = 1;
		} else if (lower_eq(k, "snat") || lower_eq(k, "dnat")) {
			struct nat_multi_range nr;
			/* v is the word "to" and the address stands behind it, so a NAT target takes three
			   words and i moves once more below. */
			if (strcmp(v, "to") || i + 1 >= n || nat_to(w[i + 1], &nr) < 0)
				return bad(p, "%s needs to ADDR[-ADDR][:PORT[-PORT]]", k);
			i++;
			r->action = RULE_EXT;
			strcpy(r->target.name, lower_eq(k, "snat") ? "SNAT" : "DNAT");
			memcpy(r->target.data, &nr, sizeof(nr));
			r->target.len = sizeof(nr);
			have_target = 1;
		} else if ((!strcmp(k, "random") || !strcmp(k, "persistent")) && r->action == RULE_EXT) {
			/* Changes the record already copied into the target. Its type is certain, since in
			   this function only snat and dnat set RULE_EXT. */
			struct nat_multi_range *nr = (struct nat_multi_range *)r->target.data;
			nr->range[0].flags |= k[0] == 'r' ? NAT_RANGE_PROTO_RANDOM : NAT_RANGE_PERSISTENT;
		} else {
			return bad(p, "unknown word %s", k);
		}
	}
	return finish_l4(p, r, &m);
}

static int parse_chain(struct parse *p, char **w, int n)
{
	if (n < 2 || n > 3)
		return bad(p, "%s", "chain NAME [ACCEPT|DROP]");
	int hook = rule_hook_number(w[1]);
	if (n == 3 && hook < 0)
		return bad(p, "user chain %s has no policy", w[1]);
	int ci = table_add_chain(p->t, w[1]);
	if (ci < 0)
		return bad(p, "chain %s: name taken, reserved or too long", w[1]);
	if (n == 3) {
		if (lower_eq(w[2], "accept"))
			p->t->chains[ci].policy = RULE_VERDICT_ACCEPT;
		else if (lower_eq(w[2], "drop"))
			p->t->chains[ci].policy = RULE_VERDICT_DROP;
		else
			return bad(p, "bad policy %s", w[2]);
	}
	return 0;
}

/* Calls fn for each line's words; stops at its first failure. */
static int each_line(struct parse *p, const char *text, int (*fn)(struct parse *, char **, int))
{
	/* The words point into this copy and last only for one call of fn, so fn must copy what it
	   keeps. */
	char line[512], *w[MAX_WORDS];
	p->line = 0;
	for (const char *s = text; *s;) {
		size_t n = 0;
		while (s[n] && s[n] != '\n')
			n++;
		p->line++;
		if (n >= sizeof(line))
			return bad(p, "%s", "line too long");
		memcpy(line, s, n);
		line[n] = 0;
		/* Steps over the newline, but stays on the terminating zero when the last line has none. */
		s += n + (s[n] == '\n');
		/* A "#" starts a comment anywhere, even inside a word. */
		char *hash = strchr(line, '#');
		if (hash)
			*hash = 0;
		int nw = 0;
		for (char *c = line; *c;) {
			/* Zeroing the blanks is what ends the word before them. */
			while (*c == ' ' || *c == '\t' || *c == '\r')
				*c++ = 0;
			if (!*c)
				break;
			if (nw == MAX_WORDS)
				return bad(p, "%s", "too many words");
			w[nw++] = c;
			while (*c && *c != ' ' && *c != '\t' && *c != '\r')
				c++;
		}
		if (nw && fn(p, w, nw) < 0)
			return -1;
	}
	return 0;
}

/* Also vets the rule lines for the second pass, which is why rule_pass may skip other lines
   silently and parse_rule may read w[1] without a check. */
static int chain_pass(struct parse *p, char **w, int n)
{
	if (!strcmp(w[0], "chain"))
		return parse_chain(p, w, n);
	if (strcmp(w[0], "rule"))
		return bad(p, "unknown line %s", w[0]);
	if (n < 2)
		return bad(p, "%s", "rule CHAIN WORDS...");
	return 0;
}

static int rule_pass(struct parse *p, char **w, int n) { return strcmp(w[0], "rule") ? 0 : parse_rule(p, w, n); }

int table_parse(struct table_spec *t, const char *text, char *why, size_t whylen)
{
	struct parse p = {t, why, whylen, 0};
	/* Chains first, so a rule may jump to one declared below it. */
	if (each_line(&p, text, chain_pass) < 0 || each_line(&p, text, rule_pass) < 0)
		return -1;
	return 0;
}
