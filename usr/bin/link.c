/* link: network links over routing netlink.
 *   link [show [DEV]]            list the links (or one)
 *   link set DEV SETTING...      up | down | name NEW | mtu N
 * The settings of one call go to the kernel as one request, by index. */
#include "rt_sh.h"
#include "rt_netlink.h"

static unsigned char req[512];

static const struct {
	uint32_t flag;
	const char *name;
} flag_names[] = {
	{IFF_UP, "UP"}, {IFF_BROADCAST, "BROADCAST"}, {IFF_LOOPBACK, "LOOPBACK"}, {IFF_POINTOPOINT, "POINTOPOINT"},
	{IFF_RUNNING, "RUNNING"}, {IFF_NOARP, "NOARP"}, {IFF_PROMISC, "PROMISC"}, {IFF_ALLMULTI, "ALLMULTI"},
	{IFF_MULTICAST, "MULTICAST"}, {IFF_LOWER_UP, "LOWER_UP"}, {IFF_DORMANT, "DORMANT"},
};
static const char *const oper_names[] = {"UNKNOWN", "NOTPRESENT", "DOWN", "LOWERLAYERDOWN", "TESTING", "DORMANT", "UP"};

static int print_link(const struct netlink_msg_header *h, void *arg)
{
	if (h->nlmsg_type != RTM_NEWLINK)
		return 0;
	const struct ifinfomsg *ifi = nl_msg_data(h);
	const struct nla *tb[IFLA_MAX + 1];
	if (nl_msg_parse(tb, IFLA_MAX, h, sizeof(*ifi)) < 0 || !tb[IFLA_IFNAME])
		return 0;
	const char *name = nl_attr_data(tb[IFLA_IFNAME]);
	if (arg && strcmp(name, arg))
		return 0;
	char out[256];
	size_t n = snprintf(out, sizeof(out), "%d: %s: <", ifi->ifi_index, name);
	int first = 1;
	for (size_t i = 0; i < sizeof(flag_names) / sizeof(flag_names[0]); i++)
		if (ifi->ifi_flags & flag_names[i].flag) {
			n += snprintf(out + n, sizeof(out) - n, "%s%s", first ? "" : ",", flag_names[i].name);
			first = 0;
		}
	n += snprintf(out + n, sizeof(out) - n, ">");
	if (tb[IFLA_MTU])
		n += snprintf(out + n, sizeof(out) - n, " mtu %u", nl_attr_u32(tb[IFLA_MTU]));
	if (tb[IFLA_TXQLEN])
		n += snprintf(out + n, sizeof(out) - n, " qlen %u", nl_attr_u32(tb[IFLA_TXQLEN]));
	if (tb[IFLA_OPERSTATE] && nl_attr_len(tb[IFLA_OPERSTATE]) >= 1) {
		unsigned st = *(const uint8_t *)nl_attr_data(tb[IFLA_OPERSTATE]);
		n += snprintf(out + n, sizeof(out) - n, " state %s", st < 7 ? oper_names[st] : "?");
	}
	if (tb[IFLA_ADDRESS]) {
		const uint8_t *a = nl_attr_data(tb[IFLA_ADDRESS]);
		n += snprintf(out + n, sizeof(out) - n, "\n    link/%u ", ifi->ifi_type);
		for (int i = 0; i < nl_attr_len(tb[IFLA_ADDRESS]) && n < sizeof(out) - 4; i++)
			n += snprintf(out + n, sizeof(out) - n, "%s%02x", i ? ":" : "", a[i]);
	}
	if (n < sizeof(out) - 1)
		out[n++] = '\n';
	sh_write_all(1, out, n);
	return 0;
}

static int show(struct nl_sock *s, const char *dev)
{
	struct nl_msg m;
	struct rtgenmsg *g = nl_msg_init(&m, req, sizeof(req), RTM_GETLINK, 0, sizeof(*g));
	g->rtgen_family = AF_UNSPEC;
	int err = nl_dump(s, &m, print_link, (void *)dev);
	if (err) {
		dprintf(2, "link: %s\n", sh_strerror(-err));
		return 1;
	}
	return 0;
}

/* The index of the named link, or 0 with the error printed. */
static int link_index(struct nl_sock *s, const char *dev)
{
	int index = nl_link_index(s, dev);
	if (index > 0)
		return index;
	dprintf(2, "link: %s: %s\n", dev, sh_strerror(index < 0 ? -index : ENODEV));
	return 0;
}

static int set(struct nl_sock *s, const char *dev, int argc, char **argv)
{
	int index = link_index(s, dev);
	if (!index)
		return 1;
	struct nl_msg m;
	struct ifinfomsg *ifi = nl_msg_init(&m, req, sizeof(req), RTM_SETLINK, 0, sizeof(*ifi));
	ifi->ifi_index = index;
	for (int i = 0; i < argc; i++) {
		const char *a = argv[i];
		if (!strcmp(a, "up") || !strcmp(a, "down")) {
			ifi->ifi_change |= IFF_UP;
			ifi->ifi_flags = a[0] == 'u' ? IFF_UP : 0;
		} else if (!strcmp(a, "name") && i + 1 < argc) {
			const char *name = argv[++i];
			if (strlen(name) >= IFNAMSIZ || !name[0]) {
				dprintf(2, "link: bad name %s\n", name);
				return 2;
			}
			nl_attr_put_str(&m, IFLA_IFNAME, name);
		} else if (!strcmp(a, "mtu") && i + 1 < argc) {
			const char *v = argv[++i];
			uint32_t mtu = 0;
			for (const char *p = v; *p; p++) {
				if (*p < '0' || *p > '9' || mtu > 0xfffffff) {
					dprintf(2, "link: bad mtu %s\n", v);
					return 2;
				}
				mtu = mtu * 10 + (*p - '0');
			}
			if (!*v) {
				dprintf(2, "link: bad mtu\n");
				return 2;
			}
			nl_attr_put_u32(&m, IFLA_MTU, mtu);
		} else {
			dprintf(2, "link: unknown setting %s (known: up, down, name NEW, mtu N)\n", a);
			return 2;
		}
	}
	int err = nl_talk(s, &m);
	if (err) {
		dprintf(2, "link: %s: %s\n", dev, sh_strerror(-err));
		return 1;
	}
	return 0;
}

int main(int argc, char **argv)
{
	struct nl_sock s;
	if (argc > 1 && strcmp(argv[1], "show") && strcmp(argv[1], "set"))
		goto usage;
	if (argc > 1 && !strcmp(argv[1], "set") && argc < 4)
		goto usage;
	if (nl_open(&s, NETLINK_ROUTE, 0) < 0) {
		dprintf(2, "link: netlink: %s\n", sh_strerror(errno));
		return 1;
	}
	int rc = argc > 1 && !strcmp(argv[1], "set") ? set(&s, argv[2], argc - 3, argv + 3) : show(&s, argc > 2 ? argv[2] : 0);
	nl_close(&s);
	return rc;
usage:
	dprintf(2, "usage: link [show [DEV]] | link set DEV up|down|name NEW|mtu N ...\n");
	return 2;
}
