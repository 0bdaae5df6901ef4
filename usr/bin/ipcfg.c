/* ipcfg: IPv4 addresses, routes, policy rules, neighbours and the route
 * cache over routing netlink.
 *   ipcfg addr [show [dev DEV]]
 *   ipcfg addr add|del ADDR/LEN dev DEV [peer ADDR] [broadcast ADDR] [label NAME] [scope SCOPE]
 *   ipcfg route [show] [table main|local|default|all|N]
 *   ipcfg route add|del PREFIX/LEN|default [via GW] [dev DEV] [src ADDR] [metric N]
 *                [table T] [scope SCOPE] [proto P] [type TYPE] [mtu N] [onlink]
 *   ipcfg route get ADDR [from ADDR] [iif DEV] [oif DEV]
 *   ipcfg route cache
 *   ipcfg rule [show]
 *   ipcfg rule add|del [from P/LEN] [to P/LEN] [tos N] [fwmark N[/MASK]] [iif DEV] [pref N]
 *                [table T | unreachable | prohibit | blackhole | goto N | nop] [not]
 *   ipcfg neigh [show [dev DEV]]
 * Errors are the kernel's, printed by name; the exit status is 1 for them
 * and 2 for a bad command line. */
#include "rt_sh.h"
#include "rt_netlink.h"
#include "rt_inet.h"
#include <orvane/abi/fib_rules.h>
#include <orvane/abi/neighbour.h>

static unsigned char req[1024];
static struct nl_sock nl;

static int bad(const char *what, const char *arg)
{
	dprintf(2, "ipcfg: bad %s%s%s\n", what, arg ? " " : "", arg ? arg : "");
	return 2;
}

static int kernel_error(const char *what, int err)
{
	dprintf(2, "ipcfg: %s: %s\n", what, sh_strerror(-err));
	return 1;
}

/* Unsigned decimal (or 0x hex) up to max; -1 when it is not one. */
static long parse_num(const char *s, unsigned long max)
{
	unsigned long v;
	return rt_parse_num(s, max, &v) < 0 || v > 0x7FFFFFFFul ? -1 : (long)v;
}

/* Dotted quad into network order; 0 on success. */
static int parse_addr(const char *s, uint32_t *out)
{
	uint8_t b[4];
	for (int i = 0; i < 4; i++) {
		unsigned v = 0;
		int digits = 0;
		while (*s >= '0' && *s <= '9' && digits < 4) {
			v = v * 10 + (*s++ - '0');
			digits++;
		}
		if (!digits || v > 255 || (i < 3 && *s++ != '.'))
			return -1;
		b[i] = (uint8_t)v;
	}
	if (*s)
		return -1;
	memcpy(out, b, 4);
	return 0;
}


/* A string attribute, terminated within IFNAMSIZ bytes. */
static const char *attr_name(const struct nla *a, char *buf)
{
	int len = nl_attr_len(a);
	if (len > IFNAMSIZ - 1)
		len = IFNAMSIZ - 1;
	memcpy(buf, nl_attr_data(a), (size_t)len);
	buf[len] = 0;
	return buf;
}

static const char *fmt_addr(const void *p, char *buf)
{
	const uint8_t *b = p;
	snprintf(buf, 16, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
	return buf;
}

/* The index of a link by name: 0 with the error printed. */
static int link_index(const char *dev)
{
	int index = nl_link_index(&nl, dev);
	if (index > 0)
		return index;
	dprintf(2, "ipcfg: %s: %s\n", dev, sh_strerror(index < 0 ? -index : ENODEV));
	return 0;
}

/* Index -> name, from one dump of the links taken at the first need. */
#define IPCFG_LINKS 64
static struct {
	int index;
	char name[IFNAMSIZ];
} links[IPCFG_LINKS];
static int nlinks = -1;

static int collect_link(const struct netlink_msg_header *h, void *arg)
{
	const struct nla *tb[IFLA_MAX + 1];
	if (h->nlmsg_type != RTM_NEWLINK || nlinks >= IPCFG_LINKS ||
	    nl_msg_parse(tb, IFLA_MAX, h, sizeof(struct ifinfomsg)) < 0 || !tb[IFLA_IFNAME])
		return 0;
	links[nlinks].index = ((const struct ifinfomsg *)nl_msg_data(h))->ifi_index;
	snprintf(links[nlinks].name, IFNAMSIZ, "%s", (const char *)nl_attr_data(tb[IFLA_IFNAME]));
	nlinks++;
	return 0;
}

/* Taken before a listing starts: the listing's dump shares the socket
 * and the reply buffer. */
static void load_links(void)
{
	if (nlinks >= 0)
		return;
	struct nl_msg m;
	struct rtgenmsg *g = nl_msg_init(&m, req, sizeof(req), RTM_GETLINK, 0, sizeof(*g));
	g->rtgen_family = AF_UNSPEC;
	nlinks = 0;
	nl_dump(&nl, &m, collect_link, 0);
}

static const char *link_name(int index)
{
	static char unknown[16];
	for (int i = 0; i < nlinks; i++)
		if (links[i].index == index)
			return links[i].name;
	snprintf(unknown, sizeof(unknown), "if%d", index);
	return unknown;
}

static const struct {
	const char *name;
	int value;
} scopes[] = {{"global", SCOPE_GLOBAL}, {"site", SCOPE_SITE}, {"link", SCOPE_LINK}, {"host", SCOPE_HOST},
	      {"nowhere", SCOPE_NONE}},
  types[] = {{"unspec", ROUTE_UNSPEC},     {"unicast", ROUTE_UNICAST},   {"local", ROUTE_LOCAL},
	     {"broadcast", ROUTE_BROADCAST}, {"anycast", ROUTE_ANYCAST},   {"multicast", ROUTE_MULTICAST},
	     {"blackhole", ROUTE_BLACKHOLE}, {"unreachable", ROUTE_UNREACHABLE}, {"prohibit", ROUTE_PROHIBIT},
	     {"throw", ROUTE_THROW},         {"nat", ROUTE_NAT},           {"xresolve", ROUTE_XRESOLVE}},
  tables[] = {{"default", TABLE_DEFAULT}, {"main", TABLE_MAIN}, {"local", TABLE_LOCAL}},
  protos[] = {{"redirect", RTPROT_REDIRECT}, {"kernel", RTPROT_KERNEL}, {"boot", RTPROT_BOOT},
	      {"static", RTPROT_STATIC}};
#define NAMED(tab, s, max) lookup_named(tab, sizeof(tab) / sizeof(tab[0]), s, max)
#define NAME_OF(tab, v) name_of(tab, sizeof(tab) / sizeof(tab[0]), v)

static long lookup_named(const void *tab, size_t n, const char *s, unsigned long max)
{
	const struct {
		const char *name;
		int value;
	} *t = tab;
	for (size_t i = 0; i < n; i++)
		if (!strcmp(t[i].name, s))
			return t[i].value;
	return parse_num(s, max);
}

static const char *name_of(const void *tab, size_t n, int v)
{
	static char num[4][12];
	static int slot;
	const struct {
		const char *name;
		int value;
	} *t = tab;
	for (size_t i = 0; i < n; i++)
		if (t[i].value == v)
			return t[i].name;
	char *b = num[slot++ & 3];
	snprintf(b, 12, "%d", v);
	return b;
}

/* ---- addresses ---- */

static int print_addr(const struct netlink_msg_header *h, void *arg)
{
	const struct ifaddrmsg *ifa = nl_msg_data(h);
	const struct nla *tb[IFA_MAX + 1];
	if (h->nlmsg_type != RTM_NEWADDR || ifa->ifa_family != AF_INET || nl_msg_parse(tb, IFA_MAX, h, sizeof(*ifa)) < 0)
		return 0;
	if (arg && (int)ifa->ifa_index != *(int *)arg)
		return 0;
	char out[256], a[16], b[16];
	const struct nla *local = tb[IFA_LOCAL] ? tb[IFA_LOCAL] : tb[IFA_ADDRESS];
	size_t n = snprintf(out, sizeof(out), "%u: %s inet %s/%u", ifa->ifa_index, link_name(ifa->ifa_index),
			    local && nl_attr_len(local) >= 4 ? fmt_addr(nl_attr_data(local), a) : "?", ifa->ifa_prefixlen);
	if (tb[IFA_LOCAL] && tb[IFA_ADDRESS] && nl_attr_len(tb[IFA_ADDRESS]) >= 4 && nl_attr_len(tb[IFA_LOCAL]) >= 4 &&
	    memcmp(nl_attr_data(tb[IFA_LOCAL]), nl_attr_data(tb[IFA_ADDRESS]), 4))
		n += snprintf(out + n, sizeof(out) - n, " peer %s", fmt_addr(nl_attr_data(tb[IFA_ADDRESS]), b));
	if (tb[IFA_BROADCAST] && nl_attr_len(tb[IFA_BROADCAST]) >= 4)
		n += snprintf(out + n, sizeof(out) - n, " brd %s", fmt_addr(nl_attr_data(tb[IFA_BROADCAST]), b));
	n += snprintf(out + n, sizeof(out) - n, " scope %s", NAME_OF(scopes, ifa->ifa_scope));
	if (ifa->ifa_flags & IFA_F_SECONDARY)
		n += snprintf(out + n, sizeof(out) - n, " secondary");
	if (tb[IFA_LABEL] && nl_attr_len(tb[IFA_LABEL]) > 1)
		n += snprintf(out + n, sizeof(out) - n, " %s", attr_name(tb[IFA_LABEL], b));
	if (n < sizeof(out) - 1)
		out[n++] = '\n';
	sh_write_all(1, out, n);
	return 0;
}

static int addr_cmd(int argc, char **argv)
{
	if (argc == 0 || !strcmp(argv[0], "show")) {
		int index = 0;
		if (argc == 3 && !strcmp(argv[1], "dev")) {
			if (!(index = link_index(argv[2])))
				return 1;
		} else if (argc > 1)
			return bad("address listing", argv[1]);
		struct nl_msg m;
		struct ifaddrmsg *ifa = nl_msg_init(&m, req, sizeof(req), RTM_GETADDR, 0, sizeof(*ifa));
		ifa->ifa_family = AF_INET;
		int err = nl_dump(&nl, &m, print_addr, index ? &index : 0);
		return err ? kernel_error("addresses", err) : 0;
	}
	int add = !strcmp(argv[0], "add");
	if (!add && strcmp(argv[0], "del"))
		return bad("address command", argv[0]);
	if (argc < 2)
		return bad("address", 0);
	uint32_t local, peer = 0, brd = 0;
	int len, have_peer = 0, have_brd = 0, index = 0, scope = -1;
	const char *label = 0;
	if (rt_inet_parse_prefix(argv[1], &local, &len) < 0)
		return bad("address", argv[1]);
	for (int i = 2; i < argc; i++) {
		const char *k = argv[i], *v = i + 1 < argc ? argv[i + 1] : 0;
		if (!v)
			return bad("argument", k);
		i++;
		if (!strcmp(k, "dev")) {
			if (!(index = link_index(v)))
				return 1;
		} else if (!strcmp(k, "peer")) {
			if (parse_addr(v, &peer) < 0)
				return bad("peer", v);
			have_peer = 1;
		} else if (!strcmp(k, "broadcast") || !strcmp(k, "brd")) {
			if (parse_addr(v, &brd) < 0)
				return bad("broadcast", v);
			have_brd = 1;
		} else if (!strcmp(k, "label")) {
			if (strlen(v) >= IFNAMSIZ)
				return bad("label", v);
			label = v;
		} else if (!strcmp(k, "scope")) {
			if ((scope = (int)NAMED(scopes, v, 255)) < 0)
				return bad("scope", v);
		} else
			return bad("argument", k);
	}
	if (!index)
		return bad("address: no dev", 0);
	struct nl_msg m;
	struct ifaddrmsg *ifa = nl_msg_init(&m, req, sizeof(req), add ? RTM_NEWADDR : RTM_DELADDR,
					    add ? NLM_F_CREATE | NLM_F_EXCL : 0, sizeof(*ifa));
	ifa->ifa_family = AF_INET;
	ifa->ifa_prefixlen = (uint8_t)len;
	ifa->ifa_index = (uint32_t)index;
	if (scope < 0) {
		const uint8_t *b = (const uint8_t *)&local;
		scope = b[0] == 127 ? SCOPE_HOST : SCOPE_GLOBAL;
	}
	ifa->ifa_scope = (uint8_t)scope;
	nl_attr_put(&m, IFA_LOCAL, &local, 4);
	nl_attr_put(&m, IFA_ADDRESS, have_peer ? &peer : &local, 4);
	if (have_brd)
		nl_attr_put(&m, IFA_BROADCAST, &brd, 4);
	if (label)
		nl_attr_put_str(&m, IFA_LABEL, label);
	int err = nl_talk(&nl, &m);
	return err ? kernel_error(argv[1], err) : 0;
}

/* ---- routes ---- */

static int print_route(const struct netlink_msg_header *h, void *arg)
{
	const struct route_msg_header *r = nl_msg_data(h);
	const struct nla *tb[RTA_MAX + 1];
	if (h->nlmsg_type != RTM_NEWROUTE || r->rtm_family != AF_INET || nl_msg_parse(tb, RTA_MAX, h, sizeof(*r)) < 0)
		return 0;
	uint32_t table = tb[RTA_TABLE] && nl_attr_len(tb[RTA_TABLE]) >= 4 ? nl_attr_u32(tb[RTA_TABLE]) : r->rtm_table;
	long want = arg ? *(long *)arg : TABLE_MAIN;
	if (want >= 0 && table != (uint32_t)want && !(r->rtm_flags & RTM_F_CLONED))
		return 0;
	char out[320], a[16];
	size_t n = 0;
	if (r->rtm_type != ROUTE_UNICAST)
		n += snprintf(out + n, sizeof(out) - n, "%s ", NAME_OF(types, r->rtm_type));
	if (tb[RTA_DST] && nl_attr_len(tb[RTA_DST]) >= 4)
		n += snprintf(out + n, sizeof(out) - n, "%s/%u", fmt_addr(nl_attr_data(tb[RTA_DST]), a), r->rtm_dst_len);
	else
		n += snprintf(out + n, sizeof(out) - n, "default");
	if (tb[RTA_SRC] && nl_attr_len(tb[RTA_SRC]) >= 4)
		n += snprintf(out + n, sizeof(out) - n, " from %s", fmt_addr(nl_attr_data(tb[RTA_SRC]), a));
	if (tb[RTA_GATEWAY] && nl_attr_len(tb[RTA_GATEWAY]) >= 4)
		n += snprintf(out + n, sizeof(out) - n, " via %s", fmt_addr(nl_attr_data(tb[RTA_GATEWAY]), a));
	if (tb[RTA_OIF] && nl_attr_len(tb[RTA_OIF]) >= 4)
		n += snprintf(out + n, sizeof(out) - n, " dev %s", link_name((int)nl_attr_u32(tb[RTA_OIF])));
	if (tb[RTA_IIF] && nl_attr_len(tb[RTA_IIF]) >= 4)
		n += snprintf(out + n, sizeof(out) - n, " iif %s", link_name((int)nl_attr_u32(tb[RTA_IIF])));
	if (!(r->rtm_flags & RTM_F_CLONED)) {
		if (want < 0 || table != TABLE_MAIN)
			n += snprintf(out + n, sizeof(out) - n, " table %s", NAME_OF(tables, (int)table));
		n += snprintf(out + n, sizeof(out) - n, " proto %s scope %s", NAME_OF(protos, r->rtm_protocol),
			      NAME_OF(scopes, r->rtm_scope));
	}
	if (tb[RTA_PREFSRC] && nl_attr_len(tb[RTA_PREFSRC]) >= 4)
		n += snprintf(out + n, sizeof(out) - n, " src %s", fmt_addr(nl_attr_data(tb[RTA_PREFSRC]), a));
	if (tb[RTA_PRIORITY] && nl_attr_len(tb[RTA_PRIORITY]) >= 4)
		n += snprintf(out + n, sizeof(out) - n, " metric %u", nl_attr_u32(tb[RTA_PRIORITY]));
	if (r->rtm_tos)
		n += snprintf(out + n, sizeof(out) - n, " tos 0x%x", r->rtm_tos);
	if (tb[RTA_METRICS]) {
		const struct nla *mx[RTAX_MAX + 1];
		if (nl_attr_parse(mx, RTAX_MAX, nl_attr_data(tb[RTA_METRICS]), nl_attr_len(tb[RTA_METRICS])) == 0) {
			if (mx[RTAX_MTU] && nl_attr_len(mx[RTAX_MTU]) >= 4)
				n += snprintf(out + n, sizeof(out) - n, " mtu %u", nl_attr_u32(mx[RTAX_MTU]));
			if (mx[RTAX_ADVMSS] && nl_attr_len(mx[RTAX_ADVMSS]) >= 4)
				n += snprintf(out + n, sizeof(out) - n, " advmss %u", nl_attr_u32(mx[RTAX_ADVMSS]));
		}
	}
	if (tb[RTA_CACHEINFO] && nl_attr_len(tb[RTA_CACHEINFO]) >= (int)sizeof(struct rta_cacheinfo)) {
		const struct rta_cacheinfo *ci = nl_attr_data(tb[RTA_CACHEINFO]);
		n += snprintf(out + n, sizeof(out) - n, " users %u used %u", ci->rta_clntref, ci->rta_used);
	}
	if (n > sizeof(out) - 2)
		n = sizeof(out) - 2;
	out[n++] = '\n';
	sh_write_all(1, out, n);
	return 0;
}

static int route_dump(long table, int cloned)
{
	struct nl_msg m;
	struct route_msg_header *r = nl_msg_init(&m, req, sizeof(req), RTM_GETROUTE, 0, sizeof(*r));
	r->rtm_family = AF_INET;
	if (cloned)
		r->rtm_flags = RTM_F_CLONED;
	int err = nl_dump(&nl, &m, print_route, &table);
	return err ? kernel_error("routes", err) : 0;
}

/* route get: the kernel answers with one route message (or an error). */
static int route_get(int argc, char **argv)
{
	uint32_t dst, src = 0;
	int iif = 0, oif = 0;
	if (argc < 1 || parse_addr(argv[0], &dst) < 0)
		return bad("destination", argc ? argv[0] : 0);
	for (int i = 1; i + 1 < argc; i += 2) {
		if (!strcmp(argv[i], "from")) {
			if (parse_addr(argv[i + 1], &src) < 0)
				return bad("source", argv[i + 1]);
		} else if (!strcmp(argv[i], "iif")) {
			if (!(iif = link_index(argv[i + 1])))
				return 1;
		} else if (!strcmp(argv[i], "oif")) {
			if (!(oif = link_index(argv[i + 1])))
				return 1;
		} else
			return bad("argument", argv[i]);
	}
	if (argc % 2 == 0)
		return bad("argument", argv[argc - 1]);
	struct nl_msg m;
	struct route_msg_header *r = nl_msg_init(&m, req, sizeof(req), RTM_GETROUTE, 0, sizeof(*r));
	r->rtm_family = AF_INET;
	r->rtm_dst_len = 32;
	nl_attr_put(&m, RTA_DST, &dst, 4);
	if (src) {
		r->rtm_src_len = 32;
		nl_attr_put(&m, RTA_SRC, &src, 4);
	}
	if (iif)
		nl_attr_put_u32(&m, RTA_IIF, (uint32_t)iif);
	if (oif)
		nl_attr_put_u32(&m, RTA_OIF, (uint32_t)oif);
	if (nl_send(&nl, &m) < 0)
		return kernel_error("route get", -errno);
	static unsigned char reply[4096];
	for (;;) {
		long n = nl_recv(&nl, reply, sizeof(reply));
		if (n < 0)
			return kernel_error("route get", -errno);
		const struct netlink_msg_header *h;
		long rem;
		NL_FOR_EACH_MSG(h, reply, n, rem) {
			if (h->nlmsg_seq != nl.seq)
				continue;
			if (h->nlmsg_type == NLMSG_ERROR) {
				const struct netlink_error_payload *e = nl_msg_data(h);
				return e->error ? kernel_error(argv[0], e->error) : 0;
			}
			long all = -1;
			print_route(h, &all);
			return 0;
		}
	}
}

static int route_cmd(int argc, char **argv)
{
	if (argc == 0 || !strcmp(argv[0], "show")) {
		long table = TABLE_MAIN;
		if (argc == 3 && !strcmp(argv[1], "table")) {
			if (!strcmp(argv[2], "all"))
				table = -1;
			else if ((table = NAMED(tables, argv[2], 0xffffffffUL)) < 0)
				return bad("table", argv[2]);
		} else if (argc > 1)
			return bad("route listing", argv[1]);
		return route_dump(table, 0);
	}
	if (!strcmp(argv[0], "cache"))
		return argc == 1 ? route_dump(-1, 1) : bad("argument", argv[1]);
	if (!strcmp(argv[0], "get"))
		return route_get(argc - 1, argv + 1);
	int add = !strcmp(argv[0], "add");
	if (!add && strcmp(argv[0], "del"))
		return bad("route command", argv[0]);
	if (argc < 2)
		return bad("route", 0);
	uint32_t dst = 0, gw = 0, src = 0;
	int len = 0, index = 0, scope = -1, type = ROUTE_UNICAST, proto = RTPROT_STATIC, onlink = 0;
	long table = TABLE_MAIN, metric = -1, mtu = -1;
	if (strcmp(argv[1], "default") && rt_inet_parse_prefix(argv[1], &dst, &len) < 0)
		return bad("prefix", argv[1]);
	for (int i = 2; i < argc; i++) {
		const char *k = argv[i];
		if (!strcmp(k, "onlink")) {
			onlink = 1;
			continue;
		}
		const char *v = i + 1 < argc ? argv[i + 1] : 0;
		if (!v)
			return bad("argument", k);
		i++;
		if (!strcmp(k, "via")) {
			if (parse_addr(v, &gw) < 0)
				return bad("gateway", v);
		} else if (!strcmp(k, "dev")) {
			if (!(index = link_index(v)))
				return 1;
		} else if (!strcmp(k, "src")) {
			if (parse_addr(v, &src) < 0)
				return bad("source", v);
		} else if (!strcmp(k, "metric")) {
			if ((metric = parse_num(v, 0xffffffffUL)) < 0)
				return bad("metric", v);
		} else if (!strcmp(k, "table")) {
			if ((table = NAMED(tables, v, 0xffffffffUL)) < 0)
				return bad("table", v);
		} else if (!strcmp(k, "scope")) {
			if ((scope = (int)NAMED(scopes, v, 255)) < 0)
				return bad("scope", v);
		} else if (!strcmp(k, "proto")) {
			if ((proto = (int)NAMED(protos, v, 255)) < 0)
				return bad("protocol", v);
		} else if (!strcmp(k, "type")) {
			if ((type = (int)NAMED(types, v, ROUTE_TYPE_MAX)) < 0)
				return bad("type", v);
		} else if (!strcmp(k, "mtu")) {
			if ((mtu = parse_num(v, 65535)) < 0)
				return bad("mtu", v);
		} else
			return bad("argument", k);
	}
	struct nl_msg m;
	struct route_msg_header *r = nl_msg_init(&m, req, sizeof(req), add ? RTM_NEWROUTE : RTM_DELROUTE,
						add ? NLM_F_CREATE | NLM_F_EXCL : 0, sizeof(*r));
	r->rtm_family = AF_INET;
	r->rtm_dst_len = (uint8_t)len;
	r->rtm_table = table < 256 ? (uint8_t)table : TABLE_UNSPEC;
	r->rtm_protocol = (uint8_t)proto;
	r->rtm_type = (uint8_t)type;
	if (scope < 0)
		scope = !add ? SCOPE_NONE :
			type == ROUTE_LOCAL ? SCOPE_HOST :
			type == ROUTE_BROADCAST || (type == ROUTE_UNICAST && !gw) ? SCOPE_LINK : SCOPE_GLOBAL;
	r->rtm_scope = (uint8_t)scope;
	if (onlink)
		r->rtm_flags |= RTNH_F_ONLINK;
	if (table >= 256)
		nl_attr_put_u32(&m, RTA_TABLE, (uint32_t)table);
	if (len)
		nl_attr_put(&m, RTA_DST, &dst, 4);
	if (gw)
		nl_attr_put(&m, RTA_GATEWAY, &gw, 4);
	if (index)
		nl_attr_put_u32(&m, RTA_OIF, (uint32_t)index);
	if (src)
		nl_attr_put(&m, RTA_PREFSRC, &src, 4);
	if (metric >= 0)
		nl_attr_put_u32(&m, RTA_PRIORITY, (uint32_t)metric);
	if (mtu >= 0) {
		struct nla *mx = nl_nest_begin(&m, RTA_METRICS);
		nl_attr_put_u32(&m, RTAX_MTU, (uint32_t)mtu);
		nl_nest_end(&m, mx);
	}
	int err = nl_talk(&nl, &m);
	return err ? kernel_error(argv[1], err) : 0;
}

/* ---- rules ---- */

static int print_rule(const struct netlink_msg_header *h, void *arg)
{
	const struct fib_rule_hdr *f = nl_msg_data(h);
	const struct nla *tb[FRA_MAX + 1];
	if (h->nlmsg_type != RTM_NEWRULE || f->family != AF_INET || nl_msg_parse(tb, FRA_MAX, h, sizeof(*f)) < 0)
		return 0;
	char out[256], a[16];
	size_t n = snprintf(out, sizeof(out), "%u:",
			    tb[FRA_PRIORITY] && nl_attr_len(tb[FRA_PRIORITY]) >= 4 ? nl_attr_u32(tb[FRA_PRIORITY]) : 0);
	if (f->flags & FIB_RULE_INVERT)
		n += snprintf(out + n, sizeof(out) - n, " not");
	if (tb[FRA_SRC] && nl_attr_len(tb[FRA_SRC]) >= 4)
		n += snprintf(out + n, sizeof(out) - n, " from %s/%u", fmt_addr(nl_attr_data(tb[FRA_SRC]), a), f->src_len);
	else
		n += snprintf(out + n, sizeof(out) - n, " from all");
	if (tb[FRA_DST] && nl_attr_len(tb[FRA_DST]) >= 4)
		n += snprintf(out + n, sizeof(out) - n, " to %s/%u", fmt_addr(nl_attr_data(tb[FRA_DST]), a), f->dst_len);
	if (f->tos)
		n += snprintf(out + n, sizeof(out) - n, " tos 0x%x", f->tos);
	if (tb[FRA_FWMARK] && nl_attr_len(tb[FRA_FWMARK]) >= 4) {
		n += snprintf(out + n, sizeof(out) - n, " fwmark 0x%x", nl_attr_u32(tb[FRA_FWMARK]));
		if (tb[FRA_FWMASK] && nl_attr_len(tb[FRA_FWMASK]) >= 4 && nl_attr_u32(tb[FRA_FWMASK]) != 0xffffffff)
			n += snprintf(out + n, sizeof(out) - n, "/0x%x", nl_attr_u32(tb[FRA_FWMASK]));
	}
	if (tb[FRA_IFNAME] && nl_attr_len(tb[FRA_IFNAME]) > 1)
		n += snprintf(out + n, sizeof(out) - n, " iif %s", attr_name(tb[FRA_IFNAME], a));
	uint32_t table = tb[FRA_TABLE] && nl_attr_len(tb[FRA_TABLE]) >= 4 ? nl_attr_u32(tb[FRA_TABLE]) : f->table;
	switch (f->action) {
	case FR_ACT_TO_TBL:
		n += snprintf(out + n, sizeof(out) - n, " lookup %s", NAME_OF(tables, (int)table));
		break;
	case FR_ACT_GOTO:
		n += snprintf(out + n, sizeof(out) - n, " goto %u",
			      tb[FRA_GOTO] && nl_attr_len(tb[FRA_GOTO]) >= 4 ? nl_attr_u32(tb[FRA_GOTO]) : 0);
		break;
	case FR_ACT_NOP:
		n += snprintf(out + n, sizeof(out) - n, " nop");
		break;
	case FR_ACT_BLACKHOLE:
		n += snprintf(out + n, sizeof(out) - n, " blackhole");
		break;
	case FR_ACT_UNREACHABLE:
		n += snprintf(out + n, sizeof(out) - n, " unreachable");
		break;
	case FR_ACT_PROHIBIT:
		n += snprintf(out + n, sizeof(out) - n, " prohibit");
		break;
	default:
		n += snprintf(out + n, sizeof(out) - n, " action %u", f->action);
	}
	if (n > sizeof(out) - 2)
		n = sizeof(out) - 2;
	out[n++] = '\n';
	sh_write_all(1, out, n);
	return 0;
}

static int rule_cmd(int argc, char **argv)
{
	if (argc == 0 || !strcmp(argv[0], "show")) {
		if (argc > 1)
			return bad("rule listing", argv[1]);
		struct nl_msg m;
		struct fib_rule_hdr *f = nl_msg_init(&m, req, sizeof(req), RTM_GETRULE, 0, sizeof(*f));
		f->family = AF_INET;
		int err = nl_dump(&nl, &m, print_rule, 0);
		return err ? kernel_error("rules", err) : 0;
	}
	int add = !strcmp(argv[0], "add");
	if (!add && strcmp(argv[0], "del"))
		return bad("rule command", argv[0]);
	struct nl_msg m;
	struct fib_rule_hdr *f = nl_msg_init(&m, req, sizeof(req), add ? RTM_NEWRULE : RTM_DELRULE,
					     add ? NLM_F_CREATE | NLM_F_EXCL : 0, sizeof(*f));
	f->family = AF_INET;
	f->action = add ? FR_ACT_TO_TBL : FR_ACT_UNSPEC;
	for (int i = 1; i < argc; i++) {
		const char *k = argv[i];
		if (!strcmp(k, "not")) {
			f->flags |= FIB_RULE_INVERT;
			continue;
		}
		if (!strcmp(k, "unreachable") || !strcmp(k, "prohibit") || !strcmp(k, "blackhole") || !strcmp(k, "nop")) {
			f->action = k[0] == 'u' ? FR_ACT_UNREACHABLE :
				    k[0] == 'p' ? FR_ACT_PROHIBIT :
				    k[0] == 'b' ? FR_ACT_BLACKHOLE : FR_ACT_NOP;
			continue;
		}
		const char *v = i + 1 < argc ? argv[i + 1] : 0;
		if (!v)
			return bad("argument", k);
		i++;
		if (!strcmp(k, "from") || !strcmp(k, "to")) {
			uint32_t a;
			int len;
			if (rt_inet_parse_prefix(v, &a, &len) < 0)
				return bad("prefix", v);
			if (k[0] == 'f')
				f->src_len = (uint8_t)len;
			else
				f->dst_len = (uint8_t)len;
			nl_attr_put(&m, k[0] == 'f' ? FRA_SRC : FRA_DST, &a, 4);
		} else if (!strcmp(k, "tos")) {
			long t = parse_num(v, 255);
			if (t < 0)
				return bad("tos", v);
			f->tos = (uint8_t)t;
		} else if (!strcmp(k, "fwmark")) {
			char buf[32];
			if (strlen(v) >= sizeof(buf))
				return bad("fwmark", v);
			memcpy(buf, v, strlen(v) + 1);
			char *slash = strchr(buf, '/');
			if (slash)
				*slash = 0;
			long mark = parse_num(buf, 0xffffffffUL), mask = slash ? parse_num(slash + 1, 0xffffffffUL) : 0;
			if (mark < 0 || mask < 0)
				return bad("fwmark", v);
			nl_attr_put_u32(&m, FRA_FWMARK, (uint32_t)mark);
			if (slash)
				nl_attr_put_u32(&m, FRA_FWMASK, (uint32_t)mask);
		} else if (!strcmp(k, "iif")) {
			if (strlen(v) >= IFNAMSIZ)
				return bad("device", v);
			nl_attr_put_str(&m, FRA_IFNAME, v);
		} else if (!strcmp(k, "pref") || !strcmp(k, "priority")) {
			long p = parse_num(v, 0xffffffffUL);
			if (p < 0)
				return bad("preference", v);
			nl_attr_put_u32(&m, FRA_PRIORITY, (uint32_t)p);
		} else if (!strcmp(k, "table") || !strcmp(k, "lookup")) {
			long t = NAMED(tables, v, 0xffffffffUL);
			if (t < 0)
				return bad("table", v);
			f->action = FR_ACT_TO_TBL;
			f->table = t < 256 ? (uint8_t)t : TABLE_UNSPEC;
			nl_attr_put_u32(&m, FRA_TABLE, (uint32_t)t);
		} else if (!strcmp(k, "goto")) {
			long p = parse_num(v, 0xffffffffUL);
			if (p < 0)
				return bad("goto target", v);
			f->action = FR_ACT_GOTO;
			nl_attr_put_u32(&m, FRA_GOTO, (uint32_t)p);
		} else
			return bad("argument", k);
	}
	int err = nl_talk(&nl, &m);
	return err ? kernel_error("rule", err) : 0;
}

/* ---- neighbours ---- */

static const struct {
	uint16_t state;
	const char *name;
} nud_names[] = {{NUD_INCOMPLETE, "INCOMPLETE"}, {NUD_REACHABLE, "REACHABLE"}, {NUD_STALE, "STALE"},
		 {NUD_DELAY, "DELAY"},           {NUD_PROBE, "PROBE"},         {NUD_FAILED, "FAILED"},
		 {NUD_NOARP, "NOARP"},           {NUD_PERMANENT, "PERMANENT"}};

static int print_neigh(const struct netlink_msg_header *h, void *arg)
{
	const struct ndmsg *nd = nl_msg_data(h);
	const struct nla *tb[NDA_MAX + 1];
	if (h->nlmsg_type != RTM_NEWNEIGH || nd->ndm_family != AF_INET || nl_msg_parse(tb, NDA_MAX, h, sizeof(*nd)) < 0)
		return 0;
	if (arg && nd->ndm_ifindex != *(int *)arg)
		return 0;
	char out[256], a[16];
	size_t n = snprintf(out, sizeof(out), "%s dev %s",
			    tb[NDA_DST] && nl_attr_len(tb[NDA_DST]) >= 4 ? fmt_addr(nl_attr_data(tb[NDA_DST]), a) : "?",
			    link_name(nd->ndm_ifindex));
	if (tb[NDA_LLADDR]) {
		const uint8_t *l = nl_attr_data(tb[NDA_LLADDR]);
		n += snprintf(out + n, sizeof(out) - n, " lladdr ");
		for (int i = 0; i < nl_attr_len(tb[NDA_LLADDR]) && n < sizeof(out) - 4; i++)
			n += snprintf(out + n, sizeof(out) - n, "%s%02x", i ? ":" : "", l[i]);
	}
	for (size_t i = 0; i < sizeof(nud_names) / sizeof(nud_names[0]); i++)
		if (nd->ndm_state & nud_names[i].state)
			n += snprintf(out + n, sizeof(out) - n, " %s", nud_names[i].name);
	if (n > sizeof(out) - 2)
		n = sizeof(out) - 2;
	out[n++] = '\n';
	sh_write_all(1, out, n);
	return 0;
}

static int neigh_cmd(int argc, char **argv)
{
	int index = 0;
	if (argc && strcmp(argv[0], "show"))
		return bad("neighbour command", argv[0]);
	if (argc == 3 && !strcmp(argv[1], "dev")) {
		if (!(index = link_index(argv[2])))
			return 1;
	} else if (argc > 1)
		return bad("neighbour listing", argv[1]);
	struct nl_msg m;
	struct ndmsg *nd = nl_msg_init(&m, req, sizeof(req), RTM_GETNEIGH, 0, sizeof(*nd));
	nd->ndm_family = AF_INET;
	int err = nl_dump(&nl, &m, print_neigh, index ? &index : 0);
	return err ? kernel_error("neighbours", err) : 0;
}

int main(int argc, char **argv)
{
	if (argc < 2)
		goto usage;
	int (*cmd)(int, char **) = !strcmp(argv[1], "addr")  ? addr_cmd :
				   !strcmp(argv[1], "route") ? route_cmd :
				   !strcmp(argv[1], "rule")  ? rule_cmd :
				   !strcmp(argv[1], "neigh") ? neigh_cmd : 0;
	if (!cmd)
		goto usage;
	if (nl_open(&nl, NETLINK_ROUTE, 0) < 0) {
		dprintf(2, "ipcfg: netlink: %s\n", sh_strerror(errno));
		return 1;
	}
	load_links();
	int rc = cmd(argc - 2, argv + 2);
	nl_close(&nl);
	return rc;
usage:
	dprintf(2, "usage: ipcfg addr|route|rule|neigh ... (see the top of usr/bin/ipcfg.c)\n");
	return 2;
}
