/* Device events and generic netlink as user space sees them: a uevent
 * listener hears a dummy device made and removed through routing netlink
 * and an event asked for through sysfs; the controller "nlctrl" answers a
 * lookup by name, refuses an unknown one and dumps the families. */
#include "rt.h"
#include "rt_socket.h"
#include "rt_ksysfs.h"
#include <orvane/abi/netlink.h>
#include <orvane/abi/genetlink.h>
#include <orvane/abi/rtnetlink.h>

static unsigned char buf[16384];

static int nl_open(int proto, unsigned groups)
{
	int fd = socket(AF_NETLINK, SOCK_DGRAM, proto);
	if (fd < 0)
		return -1;
	struct netlink_address a = {AF_NETLINK, 0, 0, groups};
	if (bind(fd, &a, sizeof(a)) < 0)
		return -1;
	return fd;
}

/* Whether the NUL-separated strings of an event hold s. */
static int has(const unsigned char *d, long n, const char *s)
{
	for (long i = 0; i < n; i += (long)strlen((const char *)d + i) + 1)
		if (!strcmp((const char *)d + i, s))
			return 1;
	return 0;
}

/* The number after key in the strings of an event, or 0. */
static unsigned long long value(const unsigned char *d, long n, const char *key)
{
	size_t k = strlen(key);
	for (long i = 0; i < n; i += (long)strlen((const char *)d + i) + 1)
		if (!strncmp((const char *)d + i, key, k)) {
			unsigned long long v = 0;
			for (const char *p = (const char *)d + i + k; *p >= '0' && *p <= '9'; p++)
				v = v * 10 + (unsigned)(*p - '0');
			return v;
		}
	return 0;
}

/* The last event's number as /sys/kernel/uevent_seqnum shows it. */
static unsigned long long seqnum(void)
{
	char text[32];
	long n = ks_read_file("/sys/kernel/uevent_seqnum", text, sizeof(text) - 1);
	if (n <= 0)
		return 0;
	text[n] = 0;
	return value((const unsigned char *)text, n, "");
}

/* Reads queued events until one of action names the interface ifname:
 * its length, or -1. */
static long event(int fd, const char *action, const char *ifname)
{
	char head[24], iface[32];
	snprintf(head, sizeof(head), "%s@", action);
	snprintf(iface, sizeof(iface), "INTERFACE=%s", ifname);
	for (int i = 0; i < 64; i++) {
		long n = recv(fd, buf, sizeof(buf) - 1, MSG_DONTWAIT);
		if (n <= 0)
			return -1;
		buf[n] = 0;
		if (!strncmp((const char *)buf, head, strlen(head)) && has(buf, n, iface))
			return n;
	}
	return -1;
}

/* Appends an attribute at *len of msg. */
static void put_attr(unsigned char *msg, unsigned *len, unsigned short type, const void *data, unsigned size)
{
	struct nla *a = (struct nla *)(msg + *len);
	a->nla_len = (unsigned short)(NLA_HDRLEN + size);
	a->nla_type = type;
	memcpy(msg + *len + NLA_HDRLEN, data, size);
	*len += NLA_ALIGN(NLA_HDRLEN + size);
}

/* Sends a request and reads the first answer into buf: its length. */
static long ask(int fd, unsigned char *msg, unsigned len)
{
	((struct netlink_msg_header *)msg)->nlmsg_len = len;
	struct netlink_address k = {AF_NETLINK, 0, 0, 0};
	if (sendto(fd, msg, len, 0, &k, sizeof(k)) != (long)len)
		return -1;
	return recv(fd, buf, sizeof(buf), 0);
}

static int ack_error(long n)
{
	struct netlink_msg_header *h = (struct netlink_msg_header *)buf;
	if (n < (long)(NLMSG_HDRLEN + sizeof(struct netlink_error_payload)) || h->nlmsg_type != NLMSG_ERROR)
		return 1;
	return ((struct netlink_error_payload *)(buf + NLMSG_HDRLEN))->error;
}

/* A new or deleted link named name through routing netlink: the ack's error. */
static int link_request(int rt, int type, const char *name)
{
	unsigned char msg[256];
	memset(msg, 0, sizeof(msg));
	struct netlink_msg_header *h = (struct netlink_msg_header *)msg;
	h->nlmsg_type = (unsigned short)type;
	h->nlmsg_flags = NLM_F_REQUEST | NLM_F_ACK | (type == RTM_NEWLINK ? NLM_F_CREATE | NLM_F_EXCL : 0);
	h->nlmsg_seq = 1;
	unsigned len = NLMSG_HDRLEN + NLMSG_ALIGN(sizeof(struct ifinfomsg));
	put_attr(msg, &len, IFLA_IFNAME, name, (unsigned)strlen(name) + 1);
	if (type == RTM_NEWLINK) {
		unsigned nest = len;
		put_attr(msg, &len, IFLA_LINKINFO, "", 0);
		put_attr(msg, &len, IFLA_INFO_KIND, "dummy", 6);
		((struct nla *)(msg + nest))->nla_len = (unsigned short)(len - nest);
	}
	return ack_error(ask(rt, msg, len));
}

static void uevents(void)
{
	int ue = nl_open(NETLINK_KOBJECT_UEVENT, 1);
	int rt = nl_open(NETLINK_ROUTE, 0);
	ut_case("uevent-socket", ue >= 0 && rt >= 0, "ue=%d rt=%d errno=%d", ue, rt, errno);
	if (ue < 0 || rt < 0)
		return;
	unsigned long long before = seqnum();
	int made = link_request(rt, RTM_NEWLINK, "dummy7");
	long n = event(ue, "add", "dummy7");
	/* "add@" and the device's path, then the path again as DEVPATH. */
	char devpath[96];
	snprintf(devpath, sizeof(devpath), "DEVPATH=%s", n > 0 ? (const char *)buf + 4 : "");
	ut_case("uevent-add", made == 0 && n > 0 && has(buf, n, "ACTION=add") && has(buf, n, "SUBSYSTEM=net") &&
				      has(buf, n, devpath) && value(buf, n, "IFINDEX=") > 0,
		"made=%d n=%ld head=%s", made, n, n > 0 ? (const char *)buf : "-");
	/* Its number lies between the counts shown before and after. */
	unsigned long long seq = value(buf, n, "SEQNUM="), after = seqnum();
	ut_case("uevent-seqnum", seq > before && seq <= after, "before=%llu seq=%llu after=%llu", before, seq, after);

	int gone = link_request(rt, RTM_DELLINK, "dummy7");
	n = event(ue, "remove", "dummy7");
	ut_case("uevent-remove", gone == 0 && n > 0 && has(buf, n, "ACTION=remove"), "gone=%d n=%ld", gone, n);

	/* An event asked for through the device's uevent file. */
	long w = ks_write_file("/sys/class/net/lo/uevent", "change\n", 7);
	n = event(ue, "change", "lo");
	ut_case("uevent-trigger", w == 7 && n > 0 && has(buf, n, "ACTION=change"), "w=%ld n=%ld", w, n);
}

/* A get-family request of the controller, by name. */
static unsigned getfamily(unsigned char *msg, const char *name, unsigned short flags)
{
	memset(msg, 0, 128);
	struct netlink_msg_header *h = (struct netlink_msg_header *)msg;
	h->nlmsg_type = GENL_ID_CTRL;
	h->nlmsg_flags = flags;
	h->nlmsg_seq = 9;
	struct genl_msg_header *g = (struct genl_msg_header *)(msg + NLMSG_HDRLEN);
	g->cmd = CTRL_CMD_GETFAMILY;
	g->version = 1;
	unsigned len = NLMSG_HDRLEN + GENL_HDRLEN;
	if (name)
		put_attr(msg, &len, CTRL_ATTR_FAMILY_NAME, name, (unsigned)strlen(name) + 1);
	return len;
}

/* The attribute type of a family message after the generic header, or 0. */
static const struct nla *family_attr(const unsigned char *m, int type)
{
	const struct netlink_msg_header *h = (const struct netlink_msg_header *)m;
	long off = NLMSG_HDRLEN + GENL_HDRLEN;
	while (off + NLA_HDRLEN <= (long)h->nlmsg_len) {
		const struct nla *a = (const struct nla *)(m + off);
		if (a->nla_len < NLA_HDRLEN)
			break;
		if ((a->nla_type & NLA_TYPE_MASK) == type)
			return a;
		off += NLA_ALIGN(a->nla_len);
	}
	return 0;
}

static void generic(void)
{
	int fd = nl_open(NETLINK_GENERIC, 0);
	ut_case("genl-socket", fd >= 0, "errno=%d", errno);
	if (fd < 0)
		return;
	unsigned char msg[128];
	long n = ask(fd, msg, getfamily(msg, "nlctrl", NLM_F_REQUEST));
	struct netlink_msg_header *h = (struct netlink_msg_header *)buf;
	const struct nla *id = n > 0 ? family_attr(buf, CTRL_ATTR_FAMILY_ID) : 0;
	const struct nla *nm = n > 0 ? family_attr(buf, CTRL_ATTR_FAMILY_NAME) : 0;
	ut_case("genl-nlctrl",
		n > 0 && h->nlmsg_type == GENL_ID_CTRL && h->nlmsg_seq == 9 && buf[NLMSG_HDRLEN] == CTRL_CMD_NEWFAMILY &&
			id && *(unsigned short *)((char *)id + NLA_HDRLEN) == GENL_ID_CTRL && nm &&
			!strcmp((const char *)nm + NLA_HDRLEN, "nlctrl"),
		"n=%ld type=%d", n, n > 0 ? h->nlmsg_type : -1);

	n = ask(fd, msg, getfamily(msg, "no_such_family", NLM_F_REQUEST));
	ut_case("genl-unknown", ack_error(n) == -ENOENT, "error=%d", ack_error(n));

	n = ask(fd, msg, getfamily(msg, 0, NLM_F_REQUEST | NLM_F_DUMP));
	int found = 0, done = 0;
	for (int round = 0; n > 0 && !done && round < 16; round++) {
		long off = 0;
		while (off + NLMSG_HDRLEN <= n) {
			struct netlink_msg_header *m = (struct netlink_msg_header *)(buf + off);
			if (m->nlmsg_len < (unsigned)NLMSG_HDRLEN)
				break;
			if (m->nlmsg_type == NLMSG_DONE)
				done = 1;
			else if (m->nlmsg_type == GENL_ID_CTRL) {
				const struct nla *a = family_attr(buf + off, CTRL_ATTR_FAMILY_NAME);
				found += a && !strcmp((const char *)a + NLA_HDRLEN, "nlctrl");
			}
			off += NLMSG_ALIGN(m->nlmsg_len);
		}
		if (!done)
			n = recv(fd, buf, sizeof(buf), 0);
	}
	ut_case("genl-dump", found == 1 && done, "found=%d done=%d", found, done);
}

int main(void)
{
	ut_begin("genl_uevent_test");
	int r1 = ks_mkdir("/sys", 0755);
	int ok = (r1 == 0 || errno == EEXIST) && ks_mount("sysfs", "/sys", "sysfs") == 0;
	ut_case("mount", ok, "errno=%d", errno);
	uevents();
	generic();
	ut_end();
	ut_finish();
}
