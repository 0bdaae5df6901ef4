/* A routing-netlink dump of the links against /proc/net/dev and
 * /sys/class/net: the same devices, and for each the index and MTU the
 * sysfs attributes show; a get by name; requests the kernel refuses. */
#include "rt_ksysfs.h"
#include "rt_netlink.h"

#define LINK_SLOTS 32

/* One link as the dump reported it. The two bits of seen are set later by name, so 3 means both
   other views list the device as well. */
struct link {
	char name[IFNAMSIZ];
	int index;
	uint32_t mtu;
	int seen; /* bit 0: /proc/net/dev, bit 1: /sys/class/net */
};
/* Static storage starts zeroed and the name copies stop at IFNAMSIZ - 1 bytes, so the last byte of
   each name stays 0 and ends the string. */
static struct link links[LINK_SLOTS];
static int nlinks, bad_msgs, multi_missing;
static unsigned char req[256];
static char text[8192];

/* Called for the messages of the dump. A malformed message is counted and still returns 0, which
   leaves the verdict to the counters that the dump case checks. */
static int collect(const struct netlink_msg_header *h, void *arg)
{
	const struct nla *tb[IFLA_MAX + 1];
	const struct ifinfomsg *ifi = nl_msg_data(h);
	if (h->nlmsg_type != RTM_NEWLINK || nl_msg_parse(tb, IFLA_MAX, h, sizeof(*ifi)) < 0 || !tb[IFLA_IFNAME] ||
	    !tb[IFLA_MTU] || !tb[IFLA_STATS] || nl_attr_len(tb[IFLA_STATS]) != sizeof(struct rtnl_link_stats)) {
		bad_msgs++;
		return 0;
	}
	if (!(h->nlmsg_flags & NLM_F_MULTI))
		multi_missing++;
	/* A link past the last slot is not stored. If /proc/net/dev lists it, it then counts as
	   extra_proc and fails the comparison. */
	if (nlinks < LINK_SLOTS) {
		struct link *l = &links[nlinks++];
		memcpy(l->name, nl_attr_data(tb[IFLA_IFNAME]), IFNAMSIZ - 1);
		l->index = ifi->ifi_index;
		l->mtu = nl_attr_u32(tb[IFLA_MTU]);
	}
	return 0;
}

/* Returns the stored entry itself, so callers can mark seen in place, or null for an unknown name. */
static struct link *find(const char *name)
{
	for (int i = 0; i < nlinks; i++)
		if (!strcmp(links[i].name, name))
			return &links[i];
	return 0;
}

/* extra_sys keeps counting after the 16 name slots are full. The surplus is reported as
   unresolved: 18 extras store 16 names and start with 2 unresolved. */
static int extra_proc, extra_sys;
static char extra_names[16][IFNAMSIZ];

/* /sys/class/net lists the devices of every namespace: those of the VRF
 * namespaces come up as extras, checked by a get below. */
static void sys_entry(const char *name, void *data)
{
	struct link *l = find(name);
	if (l)
		l->seen |= 2;
	else if (extra_sys < 16)
		memcpy(extra_names[extra_sys++], name, IFNAMSIZ - 1);
	else
		extra_sys++;
}

/* Reads the leading decimal digits and stops at the newline: "1500\n" goes through 1, 15 and 150
   to 1500. An unreadable or empty file gives -1, which matches no valid index. */
static long read_num(const char *path)
{
	char buf[32];
	if (ks_read_file(path, buf, sizeof(buf)) <= 0)
		return -1;
	long v = 0;
	for (const char *p = buf; *p >= '0' && *p <= '9'; p++)
		v = v * 10 + (*p - '0');
	return v;
}

/* A get by name: the reply's index, or a negative errno. */
static int get_index(struct nl_sock *s, const char *name)
{
	struct nl_msg m;
	nl_msg_init(&m, req, sizeof(req), RTM_GETLINK, 0, sizeof(struct ifinfomsg));
	nl_attr_put_str(&m, IFLA_IFNAME, name);
	static unsigned char reply[4096];
	if (nl_send(s, &m) < 0)
		return -errno;
	long n = nl_recv(s, reply, sizeof(reply));
	const struct netlink_msg_header *h = (const struct netlink_msg_header *)reply;
	if (n < 0)
		return -errno;
	/* The sequence number ties the reply to the request just sent, so a leftover message is not
	   taken for the answer. */
	if (!nl_msg_ok(h, n) || h->nlmsg_seq != s->seq)
		return -EPROTO;
	/* The error field already holds a negative errno. A plain acknowledgement would give 0, which
	   the caller rejects too, since it wants an index above 0. */
	if (h->nlmsg_type == NLMSG_ERROR)
		return ((const struct netlink_error_payload *)nl_msg_data(h))->error;
	return h->nlmsg_type == RTM_NEWLINK ? ((const struct ifinfomsg *)nl_msg_data(h))->ifi_index : -EPROTO;
}

static void dump_matches_proc_and_sys(struct nl_sock *s)
{
	struct nl_msg m;
	struct rtgenmsg *g = nl_msg_init(&m, req, sizeof(req), RTM_GETLINK, 0, sizeof(*g));
	g->rtgen_family = AF_UNSPEC;
	int err = nl_dump(s, &m, collect, 0);
	ut_case("dump", err == 0 && nlinks > 0 && !bad_msgs && !multi_missing, "err=%d links=%d bad=%d multi=%d", err,
		nlinks, bad_msgs, multi_missing);
	ut_case("dump has lo and ntest0", find("lo") && find("ntest0"), "lo=%d ntest0=%d", !!find("lo"),
		!!find("ntest0"));

	long n = ks_read_file("/proc/net/dev", text, sizeof(text));
	int lines = 0;
	/* Splits the text in place: the newline and the colon become string ends. The pointer to the
	   newline is kept so that the loop can step past it, and a last line without one ends the
	   loop. */
	for (char *p = text; n > 0 && p && *p;) {
		char *nl = (char *)ks_strstr(p, "\n");
		if (nl)
			*nl = 0;
		if (++lines > 2) { /* two header lines */
			char *colon = strchr(p, ':');
			if (colon) {
				*colon = 0;
				/* Names may be padded on the left, so "    lo" has to be reduced to "lo" before
				   the lookup. */
				while (*p == ' ')
					p++;
				struct link *l = find(p);
				if (l)
					l->seen |= 1;
				else
					extra_proc++;
			}
		}
		p = nl ? nl + 1 : 0;
	}
	/* Has to run after the dump, because sys_entry sorts names into known and extra by looking
	   them up in links. */
	ks_list("/sys/class/net", sys_entry, 0);
	int missing = 0, wrong = 0;
	for (int i = 0; i < nlinks; i++) {
		struct link *l = &links[i];
		/* A link that one of the views lacks is counted as missing only; its sysfs values are not
		   compared. */
		if (l->seen != 3) {
			missing++;
			printf("rtnl_dump: %s seen %d\n", l->name, l->seen);
			continue;
		}
		char path[64];
		snprintf(path, sizeof(path), "/sys/class/net/%s/ifindex", l->name);
		long idx = read_num(path);
		snprintf(path, sizeof(path), "/sys/class/net/%s/mtu", l->name);
		long mtu = read_num(path);
		if (idx != l->index || mtu != (long)l->mtu) {
			wrong++;
			printf("rtnl_dump: %s index %d/%ld mtu %u/%ld\n", l->name, l->index, idx, l->mtu, mtu);
		}
	}
	ut_case("dump matches /proc/net/dev and /sys/class/net", n > 0 && !missing && !extra_proc && !wrong,
		"missing=%d extra_proc=%d wrong=%d", missing, extra_proc, wrong);
	/* The others are in the shared name and index space: a get from here
	 * finds them with the index sysfs shows. */
	int unresolved = extra_sys > 16 ? extra_sys - 16 : 0;
	for (int i = 0; i < extra_sys && i < 16; i++) {
		char path[64];
		snprintf(path, sizeof(path), "/sys/class/net/%s/ifindex", extra_names[i]);
		int idx = get_index(s, extra_names[i]);
		if (idx <= 0 || idx != read_num(path)) {
			unresolved++;
			printf("rtnl_dump: %s outside the dump: get %d\n", extra_names[i], idx);
		}
	}
	ut_case("other namespaces' devices", !unresolved, "extras=%d unresolved=%d", extra_sys, unresolved);
}

/* Needs the dump to have run first, since the index in the reply is compared with the stored entry
   for ntest0. */
static void get_by_name(struct nl_sock *s)
{
	struct nl_msg m;
	nl_msg_init(&m, req, sizeof(req), RTM_GETLINK, 0, sizeof(struct ifinfomsg));
	nl_attr_put_str(&m, IFLA_IFNAME, "ntest0");
	static unsigned char reply[4096];
	long n = nl_send(s, &m) < 0 ? -1 : nl_recv(s, reply, sizeof(reply));
	const struct netlink_msg_header *h = (const struct netlink_msg_header *)reply;
	const struct nla *tb[IFLA_MAX + 1];
	/* The order matters: the header is checked before its fields are used, and the parse fills tb
	   before any attribute is looked at. A get is answered by a single message, so the multipart
	   flag must be absent. */
	int ok = n > 0 && nl_msg_ok(h, n) && h->nlmsg_type == RTM_NEWLINK && h->nlmsg_seq == s->seq &&
		 !(h->nlmsg_flags & NLM_F_MULTI) && nl_msg_parse(tb, IFLA_MAX, h, sizeof(struct ifinfomsg)) == 0 &&
		 tb[IFLA_IFNAME] && !strcmp(nl_attr_data(tb[IFLA_IFNAME]), "ntest0") && tb[IFLA_ADDRESS] &&
		 nl_attr_len(tb[IFLA_ADDRESS]) == 6 && !tb[IFLA_LINKINFO];
	struct link *l = find("ntest0");
	ok = ok && l && ((const struct ifinfomsg *)nl_msg_data(h))->ifi_index == l->index;
	ut_case("get by name", ok, "n=%ld type=%d", n, n > 0 ? h->nlmsg_type : -1);
}

/* Each request is wrong in one respect, so each errno points to one check: an index no device has,
   an unsupported message type, an unsupported family and a body too short. */
static void refusals(struct nl_sock *s)
{
	struct nl_msg m;
	struct ifinfomsg *ifi = nl_msg_init(&m, req, sizeof(req), RTM_GETLINK, 0, sizeof(*ifi));
	ifi->ifi_index = 0x7fffffff;
	int nodev = nl_talk(s, &m);
	nl_msg_init(&m, req, sizeof(req), 84, 0, sizeof(struct ifinfomsg));
	int badtype = nl_talk(s, &m);
	ifi = nl_msg_init(&m, req, sizeof(req), RTM_GETLINK, 0, sizeof(*ifi));
	ifi->ifi_family = 40;
	int badfam = nl_talk(s, &m);
	/* The 8-byte body is shorter than struct ifinfomsg, which takes 16. */
	nl_msg_init(&m, req, sizeof(req), RTM_SETLINK, 0, 8);
	int shortmsg = nl_talk(s, &m);
	ut_case("refusals", nodev == -ENODEV && badtype == -EOPNOTSUPP && badfam == -EAFNOSUPPORT && shortmsg == -EINVAL,
		"nodev=%d type=%d family=%d short=%d", nodev, badtype, badfam, shortmsg);
}

int main(void)
{
	ut_begin("rtnl_dump");
	int r1 = ks_mkdir("/sys", 0755);
	int r2 = ks_mkdir("/proc", 0555);
	ut_case("mount", (r1 == 0 || errno == EEXIST) && ks_mount("sysfs", "/sys", "sysfs") == 0 &&
			 (r2 == 0 || errno == EEXIST) && ks_mount("proc", "/proc", "proc") == 0,
		"errno=%d", errno);
	struct nl_sock s;
	int opened = nl_open(&s, NETLINK_ROUTE, 0);
	ut_case("open", opened == 0 && s.portid != 0, "errno=%d portid=%u", errno, s.portid);
	/* The dump comes first because it fills the links that get_by_name relies on. All three share
	   the socket and the request buffer, so they run one after another. */
	if (opened == 0) {
		dump_matches_proc_and_sys(&s);
		get_by_name(&s);
		refusals(&s);
		nl_close(&s);
	}
	ut_end();
	ut_finish();
}
