/* The link tool (/bin/link) taking ntest0 down and up, renaming it and
 * changing its MTU, while a second netlink socket joined to the link
 * group receives each change as a link message. */
#include "rt_ksysfs.h"
#include "rt_netlink.h"
#include "rt_socket.h"
#include <orvane/abi/if.h>

static struct nl_sock events, ctl;
static unsigned char buf[8192];
static unsigned char req[256];

/* Runs /bin/link with the arguments; its exit status. */
static int run_link(const char *a1, const char *a2, const char *a3, const char *a4, const char *a5)
{
	char *argv[] = {"link", (char *)a1, (char *)a2, (char *)a3, (char *)a4, (char *)a5, 0};
	int pid = fork();
	if (pid == 0) {
		execve("/bin/link", argv, environ);
		_exit(127);
	}
	int status = -1;
	if (pid < 0 || waitpid(pid, &status, 0) != pid)
		return -1;
	return (status & 0x7f) ? -1 : (status >> 8) & 0xff;
}

struct seen {
	int msgs;
	int dels;
	uint32_t flags;
	char name[IFNAMSIZ];
	uint32_t mtu;
};

/* Reads what the event socket holds (waiting up to about a second for the
 * first message) and keeps the last link message for the index. */
static struct seen read_events(int index)
{
	struct seen s = {0, 0, 0, "", 0};
	for (int tries = 0; tries < 100; tries++) {
		long n = recvfrom(events.fd, buf, sizeof(buf), MSG_DONTWAIT, 0, 0);
		if (n < 0) {
			if (s.msgs)
				break;
			struct timespec ts = {0, 10 * 1000 * 1000};
			nanosleep(&ts, 0);
			continue;
		}
		const struct netlink_msg_header *h;
		long rem;
		NL_FOR_EACH_MSG(h, buf, n, rem) {
			const struct ifinfomsg *ifi = nl_msg_data(h);
			const struct nla *tb[IFLA_MAX + 1];
			if (h->nlmsg_type == RTM_DELLINK && ifi->ifi_index == index)
				s.dels++;
			if (h->nlmsg_type != RTM_NEWLINK || h->nlmsg_pid != 0 || ifi->ifi_index != index ||
			    nl_msg_parse(tb, IFLA_MAX, h, sizeof(*ifi)) < 0 || !tb[IFLA_IFNAME])
				continue;
			s.msgs++;
			s.flags = ifi->ifi_flags;
			memcpy(s.name, nl_attr_data(tb[IFLA_IFNAME]), IFNAMSIZ - 1);
			s.mtu = tb[IFLA_MTU] ? nl_attr_u32(tb[IFLA_MTU]) : 0;
		}
	}
	return s;
}

/* The router's VRF attribute: a set request by index. */
static int set_vrf(int index, uint32_t vrf)
{
	struct nl_msg m;
	struct ifinfomsg *ifi = nl_msg_init(&m, req, sizeof(req), RTM_SETLINK, 0, sizeof(*ifi));
	ifi->ifi_index = index;
	nl_attr_put_u32(&m, IFLA_VRFID, vrf);
	return nl_talk(&ctl, &m);
}

static int dump_found;
static int match_index(const struct netlink_msg_header *h, void *arg)
{
	const struct ifinfomsg *ifi = nl_msg_data(h);
	if (h->nlmsg_type == RTM_NEWLINK && ifi->ifi_index == *(int *)arg)
		dump_found = 1;
	return 0;
}

/* Whether the initial namespace's dump lists the index (or the error). */
static int dump_has(int index)
{
	struct nl_msg m;
	struct rtgenmsg *g = nl_msg_init(&m, req, sizeof(req), RTM_GETLINK, 0, sizeof(*g));
	g->rtgen_family = AF_UNSPEC;
	dump_found = 0;
	int err = nl_dump(&ctl, &m, match_index, &index);
	return err ? err : dump_found;
}

static long read_num(const char *path)
{
	char t[32];
	if (ks_read_file(path, t, sizeof(t)) <= 0)
		return -1;
	long v = 0;
	for (const char *p = t; *p >= '0' && *p <= '9'; p++)
		v = v * 10 + (*p - '0');
	return v;
}

int main(void)
{
	ut_begin("rtnl_link");
	int r1 = ks_mkdir("/sys", 0755);
	ut_case("mount", (r1 == 0 || errno == EEXIST) && ks_mount("sysfs", "/sys", "sysfs") == 0, "errno=%d", errno);
	int index = (int)read_num("/sys/class/net/ntest0/ifindex");
	int opened = nl_open(&events, NETLINK_ROUTE, 1u << (RTNLGRP_LINK - 1));
	opened = opened == 0 ? nl_open(&ctl, NETLINK_ROUTE, 0) : opened;
	ut_case("event socket", opened == 0 && index > 0, "errno=%d index=%d", errno, index);
	if (opened < 0 || index <= 0) {
		ut_end();
		ut_finish();
	}

	int rc = run_link("set", "ntest0", "up", 0, 0);
	struct seen up = read_events(index);
	ut_case("up", rc == 0 && up.msgs > 0 && (up.flags & IFF_UP) && !strcmp(up.name, "ntest0") &&
			      (read_num("/sys/class/net/ntest0/flags") & IFF_UP),
		"rc=%d msgs=%d flags=%#x", rc, up.msgs, up.flags);

	rc = run_link("set", "ntest0", "mtu", "1400", 0);
	struct seen mtu = read_events(index);
	ut_case("mtu", rc == 0 && mtu.msgs > 0 && mtu.mtu == 1400 && read_num("/sys/class/net/ntest0/mtu") == 1400,
		"rc=%d msgs=%d mtu=%u", rc, mtu.msgs, mtu.mtu);

	rc = run_link("set", "ntest0", "down", 0, 0);
	struct seen down = read_events(index);
	ut_case("down", rc == 0 && down.msgs > 0 && !(down.flags & IFF_UP), "rc=%d msgs=%d flags=%#x", rc, down.msgs,
		down.flags);

	/* Into VRF 8's namespace and back: its name and index stay, the
	 * initial namespace's dump no longer lists it, the shared index space
	 * still finds it. */
	int to8 = set_vrf(index, 8);
	struct seen left = read_events(index);
	int listed8 = dump_has(index);
	int sys8 = read_num("/sys/class/net/ntest0/ifindex") == index;
	int home = set_vrf(index, 0);
	int listed0 = dump_has(index);
	int unknown = set_vrf(index, 99);
	ut_case("vrf", to8 == 0 && left.dels == 1 && listed8 == 0 && sys8 && home == 0 && listed0 == 1 && unknown == 0,
		"to8=%d dels=%d listed8=%d sys=%d home=%d listed0=%d unknown=%d", to8, left.dels, listed8, sys8, home,
		listed0, unknown);

	rc = run_link("set", "ntest0", "name", "ntren0", 0);
	struct seen ren = read_events(index);
	ut_case("rename", rc == 0 && ren.msgs > 0 && !strcmp(ren.name, "ntren0") &&
				  read_num("/sys/class/net/ntren0/ifindex") == index &&
				  read_num("/sys/class/net/ntest0/ifindex") < 0,
		"rc=%d msgs=%d name=%s", rc, ren.msgs, ren.name);

	/* Refusals: an unknown device, a name in use, bad arguments. */
	int nodev = run_link("set", "nosuch0", "up", 0, 0);
	int taken = run_link("set", "ntren0", "name", "lo", 0);
	int usage = run_link("set", "ntren0", "mtu", "x1", 0);
	struct seen none = read_events(index);
	ut_case("refusals", nodev == 1 && taken == 1 && usage == 2 && none.msgs == 0, "nodev=%d taken=%d usage=%d msgs=%d",
		nodev, taken, usage, none.msgs);

	/* A setting without its value is a usage error. */
	rc = run_link("set", "ntren0", "name", "ntest0", "mtu");
	int back = run_link("set", "ntren0", "name", "ntest0", 0) == 0;
	back = back && run_link("set", "ntest0", "mtu", "1500", 0) == 0;
	ut_case("restored", rc == 2 && back && read_num("/sys/class/net/ntest0/mtu") == 1500, "rc=%d back=%d", rc, back);
	int listed = run_link("show", 0, 0, 0, 0);
	ut_case("list", listed == 0, "rc=%d", listed);
	nl_close(&events);
	nl_close(&ctl);
	ut_end();
	ut_finish();
}
