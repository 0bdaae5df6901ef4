// net/ipv4/fib_frontend.cpp: the IPv4 routing front end. Each namespace
// keeps its routing tables in a 256-bucket hash; this file classifies
// addresses, validates packet sources for the route cache, takes route
// changes from routing netlink and the route ioctls, answers route dumps
// and the FIB lookup protocol, and keeps the local and broadcast routes in
// step with interface addresses and device state.
#include <orvane/types.h>
#include <orvane/errno.h>
#include <orvane/string.h>
#include <orvane/printk.h>
#include <orvane/slab.h>
#include <orvane/err.h>
#include <orvane/byteorder.h>
#include <orvane/capability.h>
#include <orvane/uaccess.h>
#include <orvane/notifier.h>
#include <orvane/hardirq.h>
#include <orvane/netdevice.h>
#include <orvane/inetdevice.h>
#include <orvane/rtnetlink.h>
#include <orvane/skbuff.h>
#include <orvane/abi/in.h>
#include <orvane/abi/route.h>
#include <orvane/abi/fib_lookup.h>
#include <net/netlink.h>
#include <net/sock.h>
#include <net/net_namespace.h>
#include <net/fib_rules.h>
#include <net/ip.h>
#include <net/arp.h>
#include <net/route.h>
#include <net/ip_fib.h>
#include <orvane/rculist.h>
#include "fib_lookup.h"
#include "route_internal.h"

namespace {

// Zero is not a table of its own: a request that leaves the table at 0, as the ioctl path does,
// gets TABLE_MAIN. Both fib_table_by_id and fib_table_get_or_create map through here, so they
// agree on the bucket and on the stored tb_id.
u32 table_id(u32 id) { return id ? id : TABLE_MAIN; }

// The mask works as a remainder because the bucket count is a power of two. With 256 buckets, ids
// 254 and 510 both land in bucket 254, so a caller still has to compare tb_id.
struct hlist_head *table_bucket(struct net_namespace *net, u32 id)
{
	return &net->ipv4.fib_table_hash[id & (FIB_TABLE_HASHSZ - 1)];
}

// Classification through the local table alone; dev restricts a local
// answer to one device.
unsigned int addr_type(struct net_namespace *net, const struct net_device *dev, __be32 addr)
{
	// Decided from the address alone, so neither the installed routes nor dev can change the
	// answer for these ranges.
	if (ipv4_is_zeronet(addr) || ipv4_is_lbcast(addr))
		return ROUTE_BROADCAST;
	if (ipv4_is_multicast(addr))
		return ROUTE_MULTICAST;
	struct fib_route_table *local = fib_table_by_id(net, TABLE_LOCAL);
	if (!local)
		return ROUTE_BROADCAST;
	struct flow_key fl = {};
	fl.nl.ip4.daddr = addr;
	struct fib_lookup_result res = {};
	// Unicast is the answer for whatever the local table does not match, and also for a match that
	// sits on another device than dev.
	unsigned int type = ROUTE_UNICAST;
	if (!local->tb_lookup(local, &fl, &res)) {
		if (!dev || dev == FIB_RES_DEV(res))
			type = res.type;
		// A successful lookup leaves a reference on the route record in res. It goes back only
		// after the last read through res, which includes the device test above.
		fib_res_put(&res);
	}
	return type;
}

__be32 result_prefsrc(struct fib_lookup_result *res)
{
	return res->fi->fib_prefsrc ? res->fi->fib_prefsrc : fib_result_prefsrc(res);
}

// ---- Route requests ----

struct nla_policy route_policy[RTA_MAX + 1];
// Runs as a static initialiser and fills the table by index. Entries not named here stay zero,
// which puts no type or length demand on those attributes. RTA_MULTIPATH must carry at least 8
// bytes.
const bool route_policy_ready = [] {
	static const int u32_attrs[] = {RTA_DST,      RTA_SRC,     RTA_IIF,  RTA_OIF,  RTA_GATEWAY,
					RTA_PRIORITY, RTA_PREFSRC, RTA_FLOW, RTA_TABLE};
	for (int t : u32_attrs)
		route_policy[t] = {NLA_U32, 0};
	route_policy[RTA_METRICS] = {NLA_NESTED, 0};
	route_policy[RTA_MULTIPATH] = {NLA_UNSPEC, 8};
	return true;
}();

// Shared by the add and delete requests. On success cfg holds plain values plus pointers into the
// netlink message itself, so cfg must not outlive that message.
int route_request_to_config(struct skbuff *skb, struct netlink_msg_header *nlh, struct fib_route_config *cfg)
{
	if (nlh->nlmsg_len < (u32)nlmsg_msg_size(sizeof(struct route_msg_header)))
		return -EINVAL;
	struct nla *head = nlmsg_attrdata(nlh, sizeof(struct route_msg_header));
	int len = nlmsg_attrlen(nlh, sizeof(struct route_msg_header));
	// Lengths are checked for the whole list first, so the nla_get_u32 calls below can read four
	// bytes without testing each attribute again.
	int err = nla_validate(head, len, RTA_MAX, route_policy);
	if (err < 0)
		return err;

	auto *rtm = (struct route_msg_header *)nlmsg_data(nlh);
	memset(cfg, 0, sizeof(*cfg));
	cfg->fc_dst_len = rtm->rtm_dst_len;
	cfg->fc_tos = rtm->rtm_tos;
	cfg->fc_table = rtm->rtm_table;
	cfg->fc_protocol = rtm->rtm_protocol;
	cfg->fc_scope = rtm->rtm_scope;
	cfg->fc_type = rtm->rtm_type;
	cfg->fc_flags = rtm->rtm_flags;
	cfg->fc_nlflags = nlh->nlmsg_flags;
	cfg->fc_nlinfo.nlh = nlh;
	cfg->fc_nlinfo.net = sock_net(skb->sk);
	cfg->fc_nlinfo.portid = NETLINK_CB(skb)->portid;
	// Stops an unknown type before any table is looked up or created for it.
	if (cfg->fc_type > ROUTE_TYPE_MAX)
		return -EINVAL;

	struct nla *a;
	int rem;
	// Attributes come after the header fields have been copied and may override them: a message
	// with rtm_table 254 and RTA_TABLE 1000 ends up with table 1000. If an attribute is repeated,
	// the last one wins.
	nla_for_each_attr(a, head, len, rem) {
		switch (nla_type(a)) {
		case RTA_DST:
			cfg->fc_dst = nla_get_u32(a);
			break;
		case RTA_OIF:
			cfg->fc_oif = nla_get_u32(a);
			break;
		case RTA_GATEWAY:
			cfg->fc_gw = nla_get_u32(a);
			break;
		case RTA_PRIORITY:
			cfg->fc_priority = nla_get_u32(a);
			break;
		case RTA_PREFSRC:
			cfg->fc_prefsrc = nla_get_u32(a);
			break;
		case RTA_METRICS:
			// Points into the message and is not owned by cfg. On the ioctl path the same field
			// holds an allocated buffer that fib_route_ioctl frees.
			cfg->fc_mx = (struct nla *)nla_data(a);
			cfg->fc_mx_len = nla_len(a);
			break;
		case RTA_MULTIPATH:
			cfg->fc_mp = (struct nla *)nla_data(a);
			cfg->fc_mp_len = nla_len(a);
			break;
		case RTA_FLOW:
			cfg->fc_flow = nla_get_u32(a);
			break;
		case RTA_TABLE:
			cfg->fc_table = nla_get_u32(a);
			break;
		}
	}
	return 0;
}

int fib_route_new_request(struct skbuff *skb, struct netlink_msg_header *nlh, void *)
{
	struct fib_route_config cfg;
	int err = route_request_to_config(skb, nlh, &cfg);
	if (err < 0)
		return err;
	// Adding to an unknown table creates it, whereas the delete request below answers -ESRCH for a
	// table that does not exist.
	struct fib_route_table *tb = fib_table_get_or_create(cfg.fc_nlinfo.net, cfg.fc_table);
	if (!tb)
		return -ENOBUFS;
	return tb->tb_insert(tb, &cfg);
}

int fib_route_del_request(struct skbuff *skb, struct netlink_msg_header *nlh, void *)
{
	struct fib_route_config cfg;
	int err = route_request_to_config(skb, nlh, &cfg);
	if (err < 0)
		return err;
	struct fib_route_table *tb = fib_table_by_id(cfg.fc_nlinfo.net, cfg.fc_table);
	if (!tb)
		return -ESRCH;
	return tb->tb_delete(tb, &cfg);
}

// Position: args[1] the bucket, args[2] the table within it; the tables'
// own dumps keep theirs in args[3..6].
int fib_route_dump_request(struct skbuff *skb, struct netlink_dump_state *cb)
{
	// A header with RTM_F_CLONED asks for cached routes, so the dump goes to the route cache. The
	// length test comes first because a dump request may be too short to hold a route header.
	if (cb->nlh->nlmsg_len >= (u32)nlmsg_msg_size(sizeof(struct route_msg_header)) &&
	    ((struct route_msg_header *)nlmsg_data(cb->nlh))->rtm_flags & RTM_F_CLONED)
		return ip_route_dump(skb, cb);

	struct net_namespace *net = sock_net(skb->sk);
	unsigned int h = cb->args[1];
	int s_e = cb->args[2], e = 0;
	bool dumped = false;
	// s_e applies to the bucket where the last call stopped. The loop step clears it, or the first
	// tables of each later bucket would be skipped.
	for (; h < FIB_TABLE_HASHSZ; h++, s_e = 0) {
		e = 0;
		struct fib_route_table *tb;
		hlist_for_each_entry (tb, &net->ipv4.fib_table_hash[h], tb_hlist) {
			if (e >= s_e) {
				// The table resumed first needs the position it left in args[3] onwards. Once one
				// table has finished, the next must start from zero, so those slots are wiped
				// before it runs.
				if (dumped)
					memset(&cb->args[3], 0, sizeof(cb->args) - 3 * sizeof(cb->args[0]));
				if (tb->tb_dump(tb, skb, cb) < 0)
					goto out;
				dumped = true;
			}
			e++;
		}
	}
out:
	// After a full buffer, h and e name the table that still has routes to write. After the last
	// bucket, h equals FIB_TABLE_HASHSZ, so the next call adds nothing and the dump ends.
	cb->args[1] = h;
	cb->args[2] = e;
	return skb->len;
}

// ---- Route ioctls ----

__be32 sockaddr_ipv4(const struct sockaddr *sa) { return ((const struct sockaddr_in *)sa)->sin_addr.s_addr; }

// The metrics the record's flags ask for, as RTAX attributes.
int ioctl_metrics(const struct route_ioctl_req *rt, struct fib_route_config *cfg)
{
	constexpr int each = NLA_HDRLEN + sizeof(u32);
	// Room for all three metrics at once, 8 bytes each with the usual 4-byte attribute header, so
	// put needs no bounds check. A fourth metric would need a larger buffer.
	auto *mx = (unsigned char *)kzalloc(3 * each, GFP_KERNEL);
	if (!mx)
		return -ENOMEM;
	int len = 0;
	auto put = [&](int type, u32 value) {
		auto *a = (struct nla *)(mx + len);
		a->nla_len = each;
		a->nla_type = type;
		memcpy(mx + len + NLA_HDRLEN, &value, sizeof(value));
		len += each;
	};
	// The record gives an MTU but the metric is a segment size, so 40 bytes of IP and TCP headers
	// come off: 1500 becomes 1460. The /proc/net/route text adds the 40 back.
	if (rt->rt_flags & RTF_MTU)
		put(RTAX_ADVMSS, rt->rt_mtu - 40);
	if (rt->rt_flags & RTF_WINDOW)
		put(RTAX_WINDOW, rt->rt_window);
	// The RTT metric is kept in eighths, so 100 is stored as 800. The /proc/net/route text shifts
	// it back.
	if (rt->rt_flags & RTF_IRTT)
		put(RTAX_RTT, (u32)rt->rt_irtt << 3);
	// Ownership passes to cfg, and fib_route_ioctl frees the buffer once the table call has
	// returned.
	cfg->fc_mx = (struct nla *)mx;
	cfg->fc_mx_len = len;
	return 0;
}

int ioctl_to_config(struct net_namespace *net, unsigned int cmd, const struct route_ioctl_req *rt,
		    struct fib_route_config *cfg)
{
	// Must come before the first return: fib_route_ioctl frees cfg->fc_mx even after an error and
	// relies on it being null by then. It also leaves fc_table at 0, the main table.
	memset(cfg, 0, sizeof(*cfg));
	cfg->fc_nlinfo.net = net;
	if (rt->rt_dst.sa_family != AF_INET)
		return -EAFNOSUPPORT;

	__be32 addr = sockaddr_ipv4(&rt->rt_dst);
	int plen = 32;
	if (!(rt->rt_flags & RTF_HOST)) {
		__be32 mask = sockaddr_ipv4(&rt->rt_genmask);
		// A netmask with family 0 is accepted if its address is 0 too, which is how a caller that
		// left the mask blank gets prefix length 0.
		if (rt->rt_genmask.sa_family != AF_INET && (mask || rt->rt_genmask.sa_family))
			return -EAFNOSUPPORT;
		if (!inet_mask_ok(mask) || (addr & ~mask))
			return -EINVAL;
		plen = inet_mask_len(mask);
	}
	cfg->fc_dst_len = plen;
	cfg->fc_dst = addr;

	// A delete leaves fc_protocol at 0, which fib_hash_delete takes as any protocol.
	if (cmd != SIOCDELRT) {
		cfg->fc_nlflags = NLM_F_CREATE;
		cfg->fc_protocol = RTPROT_BOOT;
	}
	// The metric in the record is one higher than the priority: metric 1 gives priority 0 and
	// metric 5 gives 4. Metric 0 means not given and leaves priority 0 as well.
	if (rt->rt_metric)
		cfg->fc_priority = (s16)rt->rt_metric - 1;
	// A reject route needs no next hop, so device, gateway and metrics in the record are ignored.
	if (rt->rt_flags & RTF_REJECT) {
		cfg->fc_scope = SCOPE_HOST;
		cfg->fc_type = ROUTE_UNREACHABLE;
		return 0;
	}
	cfg->fc_scope = SCOPE_NONE;
	cfg->fc_type = ROUTE_UNICAST;

	if (rt->rt_dev) {
		char devname[IFNAMSIZ];
		if (copy_from_user(devname, (const void __user *)(unsigned long)rt->rt_dev, IFNAMSIZ - 1))
			return -EFAULT;
		// At most IFNAMSIZ - 1 bytes were copied, and the terminator is put in here because the
		// copy may not contain one.
		devname[IFNAMSIZ - 1] = 0;
		char *colon = strchr(devname, ':');
		// In a name such as eth0:1 the device is the part before the colon. The colon is cut out
		// for the device lookup and restored afterwards, because address labels hold the full
		// name.
		if (colon)
			*colon = 0;
		struct net_device *dev = __dev_get_by_name(net, devname);
		if (!dev)
			return -ENODEV;
		cfg->fc_oif = dev->ifindex;
		if (colon) {
			*colon = ':';
			struct in_device *in_dev = __in_dev_get_rtnl(dev);
			if (!in_dev)
				return -ENODEV;
			struct ipv4_ifaddr *ifa = in_dev->ifa_list;
			while (ifa && strcmp(ifa->ifa_label, devname))
				ifa = ifa->ifa_next;
			if (!ifa)
				return -ENODEV;
			// Naming an alias label makes that label's address the preferred source of the route.
			cfg->fc_prefsrc = ifa->ifa_local;
		}
	}

	__be32 gw = sockaddr_ipv4(&rt->rt_gateway);
	if (rt->rt_gateway.sa_family == AF_INET && gw) {
		cfg->fc_gw = gw;
		// A gateway reached as an ordinary unicast address makes this a route of global scope.
		// Without that the scope stays SCOPE_NONE here and becomes SCOPE_LINK further down for an
		// add.
		if (rt->rt_flags & RTF_GATEWAY && inet_addr_type(net, gw) == ROUTE_UNICAST)
			cfg->fc_scope = SCOPE_GLOBAL;
	}
	// A delete keeps SCOPE_NONE when no gateway raised the scope, and fib_hash_delete reads that
	// as any scope. Defaulting it to SCOPE_LINK first would narrow what the delete matches.
	if (cmd == SIOCDELRT)
		return 0;
	if (rt->rt_flags & RTF_GATEWAY && !cfg->fc_gw)
		return -EINVAL;
	if (cfg->fc_scope == SCOPE_NONE)
		cfg->fc_scope = SCOPE_LINK;
	if (rt->rt_flags & (RTF_MTU | RTF_WINDOW | RTF_IRTT))
		return ioctl_metrics(rt, cfg);
	return 0;
}

// ---- Routes of interface addresses ----

void fib_magic(int cmd, int type, __be32 dst, int dst_len, struct ipv4_ifaddr *ifa)
{
	struct net_namespace *net = dev_net(ifa->ifa_dev->dev);
	// Subnet routes go to the main table, while local and broadcast routes go to the local table
	// that addr_type and ip_dev_find consult.
	struct fib_route_table *tb =
		fib_table_get_or_create(net, type == ROUTE_UNICAST ? TABLE_MAIN : TABLE_LOCAL);
	if (!tb)
		return;
	struct fib_route_config cfg = {};
	cfg.fc_dst = dst;
	cfg.fc_dst_len = dst_len;
	cfg.fc_protocol = RTPROT_KERNEL;
	cfg.fc_type = type;
	cfg.fc_scope = type == ROUTE_LOCAL ? SCOPE_HOST : SCOPE_LINK;
	cfg.fc_table = tb->tb_id;
	cfg.fc_oif = ifa->ifa_dev->dev->ifindex;
	cfg.fc_prefsrc = ifa->ifa_local;
	// Append places the new route behind existing ones of equal TOS and priority, so when two
	// devices share a subnet the route added first stays in front.
	cfg.fc_nlflags = NLM_F_CREATE | NLM_F_APPEND;
	cfg.fc_nlinfo.net = net;
	// Repeated adds (a broadcast two addresses share) find the route
	// there already; that is no fault.
	if (cmd == RTM_NEWROUTE)
		(void)tb->tb_insert(tb, &cfg);
	else
		(void)tb->tb_delete(tb, &cfg);
}

// The counterpart of fib_add_ifaddr, run when one address goes away. The address must already be
// off the device's list: the loop below would otherwise find it there and keep all of its local
// and broadcast routes.
void fib_del_ifaddr(struct ipv4_ifaddr *ifa)
{
	struct in_device *in_dev = ifa->ifa_dev;
	struct net_device *dev = in_dev->dev;
	struct ipv4_ifaddr *prim = ifa;
	__be32 brd = ifa->ifa_address | ~ifa->ifa_mask;
	__be32 any = ifa->ifa_address & ifa->ifa_mask;

	if (!(ifa->ifa_flags & IFA_F_SECONDARY)) {
		fib_magic(RTM_DELROUTE, dev->flags & IFF_LOOPBACK ? ROUTE_LOCAL : ROUTE_UNICAST, any,
			  ifa->ifa_prefixlen, prim);
	} else {
		// A secondary address does not own the subnet route, so that route stays. The primary of
		// the same prefix stands in for it in the calls below.
		prim = inet_ifa_by_prefix(in_dev, any, ifa->ifa_mask);
		if (!prim) {
			printk("<4>fib_del_ifaddr: bug: prim == NULL\n");
			return;
		}
	}

	bool local_ok = false, brd_ok = false, brd1_ok = false, brd0_ok = false;
	for (struct ipv4_ifaddr *ifa1 = in_dev->ifa_list; ifa1; ifa1 = ifa1->ifa_next) {
		local_ok |= ifa->ifa_local == ifa1->ifa_local;
		brd_ok |= ifa->ifa_broadcast == ifa1->ifa_broadcast;
		brd1_ok |= brd == ifa1->ifa_broadcast;
		brd0_ok |= any == ifa1->ifa_broadcast;
	}
	if (!brd_ok)
		fib_magic(RTM_DELROUTE, ROUTE_BROADCAST, ifa->ifa_broadcast, 32, prim);
	if (!brd1_ok)
		fib_magic(RTM_DELROUTE, ROUTE_BROADCAST, brd, 32, prim);
	if (!brd0_ok)
		fib_magic(RTM_DELROUTE, ROUTE_BROADCAST, any, 32, prim);
	if (!local_ok) {
		fib_magic(RTM_DELROUTE, ROUTE_LOCAL, ifa->ifa_local, 32, prim);
		// Routes that used the address as their source die with it.
		struct net_namespace *net = dev_net(dev);
		// The type is asked again after the delete, since another device may still hold the same
		// address as local. The tables are flushed only if the sync reports routes that used it.
		if (inet_addr_type(net, ifa->ifa_local) != ROUTE_LOCAL && fib_sync_down_addr(net, ifa->ifa_local))
			fib_flush_namespace(net);
	}
}

int fib_inetaddr_event(struct notifier *, unsigned long event, void *ptr)
{
	auto *ifa = (struct ipv4_ifaddr *)ptr;
	struct net_device *dev = ifa->ifa_dev->dev;
	switch (event) {
	case NETDEV_ADDR_UP:
		fib_add_ifaddr(ifa);
		route_cache_flush(dev_net(dev), -1);
		break;
	case NETDEV_ADDR_DOWN:
		fib_del_ifaddr(ifa);
		// With the last address gone, IPv4 on the device is shut down as a whole, which also
		// flushes the route cache. Otherwise the cache flush is enough.
		if (!ifa->ifa_dev->ifa_list)
			fib_device_disable(dev, 1);
		else
			route_cache_flush(dev_net(dev), -1);
		break;
	}
	return NOTIFY_DONE;
}

int fib_netdev_event(struct notifier *, unsigned long event, void *ptr)
{
	auto *dev = (struct net_device *)ptr;
	// Handled before the in_device lookup, so routes through the device are removed even if it no
	// longer has IPv4 state.
	if (event == NETDEV_UNREGISTER) {
		fib_device_disable(dev, 2);
		return NOTIFY_DONE;
	}
	struct in_device *in_dev = __in_dev_get_rtnl(dev);
	if (!in_dev)
		return NOTIFY_DONE;
	switch (event) {
	case NETDEV_UP:
		// fib_add_ifaddr leaves out subnet and broadcast routes while the device is down, so each
		// address is added again now. Local routes that exist already are simply refused as
		// duplicates.
		for (struct ipv4_ifaddr *ifa = in_dev->ifa_list; ifa; ifa = ifa->ifa_next)
			fib_add_ifaddr(ifa);
		route_cache_flush(dev_net(dev), -1);
		break;
	case NETDEV_DOWN:
		fib_device_disable(dev, 0);
		break;
	case NETDEV_CHANGE:
	case NETDEV_CHANGEMTU:
		route_cache_flush(dev_net(dev), 0);
		break;
	case NETDEV_UNREGISTER_BATCH:
		route_cache_flush_all();
		break;
	}
	return NOTIFY_DONE;
}

struct notifier fib_inetaddr_notifier = {.notifier_call = fib_inetaddr_event};
struct notifier fib_netdev_notifier = {.notifier_call = fib_netdev_event};

// ---- The FIB lookup protocol ----

void fib_lookup_answer(struct net_namespace *net, struct fib_lookup_request *frn)
{
	struct fib_route_table *tb = fib_table_by_id(net, frn->tb_id_in);
	// Set before the table test, so a request for an unknown table is answered with -ENOENT.
	frn->err = -ENOENT;
	if (!tb)
		return;
	struct flow_key fl = {};
	fl.mark = frn->fl_mark;
	fl.nl.ip4.daddr = frn->fl_addr;
	fl.nl.ip4.tos = frn->fl_tos;
	fl.nl.ip4.scope = frn->fl_scope;
	struct fib_lookup_result res = {};
	local_bh_disable();
	frn->tb_id = tb->tb_id;
	frn->err = tb->tb_lookup(tb, &fl, &res);
	// The result fields are filled in only for a match. After a miss they keep what the requester
	// sent, so err has to be read first.
	if (!frn->err) {
		frn->prefixlen = res.prefixlen;
		frn->nh_sel = res.nh_sel;
		frn->type = res.type;
		frn->scope = res.scope;
		fib_res_put(&res);
	}
	local_bh_enable();
}

void fib_lookup_input(struct skbuff *skb)
{
	struct net_namespace *net = sock_net(skb->sk);
	auto *nlh = (struct netlink_msg_header *)skb->data;
	// Both lengths matter: the buffer must hold as much as the header claims, and the claim must
	// cover a whole lookup record.
	if (skb->len < NLMSG_HDRLEN || skb->len < nlh->nlmsg_len ||
	    nlh->nlmsg_len < (u32)nlmsg_msg_size(sizeof(struct fib_lookup_request)))
		return;
	// The request record doubles as the answer, with the results written into its own fields. The
	// clone has its own control block, so the sender's portid is still taken from skb after the
	// reply is made.
	struct skbuff *reply = skb_clone(skb, GFP_KERNEL);
	if (!reply)
		return;
	nlh = (struct netlink_msg_header *)reply->data;
	fib_lookup_answer(net, (struct fib_lookup_request *)nlmsg_data(nlh));
	u32 portid = NETLINK_CB(skb)->portid;
	NETLINK_CB(reply)->portid = 0; // from the kernel
	NETLINK_CB(reply)->dst_group = 0;
	netlink_unicast(net->ipv4.fibnl, reply, portid, MSG_DONTWAIT);
}

// ---- Namespaces ----

void fib_tables_destroy(struct net_namespace *net)
{
	// The rules go first, since they refer to tables by id and the tables are about to disappear.
	fib4_rules_exit(net);
	for (unsigned int h = 0; h < FIB_TABLE_HASHSZ; h++) {
		struct fib_route_table *tb;
		struct hlist_node *tmp;
		hlist_for_each_entry_safe (tb, tmp, &net->ipv4.fib_table_hash[h], tb_hlist) {
			// Unlinked from the namespace before it is freed, with the safe iterator holding the
			// next table. tb_flush drops the dead routes and fib_hash_table_free the rest.
			hlist_del(&tb->tb_hlist);
			tb->tb_flush(tb);
			fib_hash_table_free(tb);
		}
	}
	kfree(net->ipv4.fib_table_hash);
	net->ipv4.fib_table_hash = nullptr;
}

int fib_namespace_init(struct net_namespace *net)
{
	net->ipv4.fib_table_hash =
		(struct hlist_head *)kzalloc(FIB_TABLE_HASHSZ * sizeof(struct hlist_head), GFP_KERNEL);
	if (!net->ipv4.fib_table_hash)
		return -ENOMEM;
	// The bucket array has to exist before this call, because tables are found and created through
	// it.
	int err = fib4_rules_init(net);
	if (err < 0) {
		kfree(net->ipv4.fib_table_hash);
		net->ipv4.fib_table_hash = nullptr;
		return err;
	}
	net->ipv4.fibnl = netlink_kernel_create(net, NETLINK_FIB_LOOKUP, 0, fib_lookup_input, nullptr, nullptr);
	if (!net->ipv4.fibnl) {
		err = -EAFNOSUPPORT;
		goto fail;
	}
	if (fib_route_proc_init(net) < 0) {
		err = -ENOMEM;
		goto fail;
	}
	return 0;
fail:
	// Reached from either of the two later steps, so the socket may not exist yet.
	// fib_tables_destroy also undoes fib4_rules_init.
	if (net->ipv4.fibnl) {
		netlink_kernel_release(net->ipv4.fibnl);
		net->ipv4.fibnl = nullptr;
	}
	fib_tables_destroy(net);
	return err;
}

// Both entry points, the proc file and the lookup socket, are closed before the tables they read
// are freed.
void fib_namespace_exit(struct net_namespace *net)
{
	fib_route_proc_exit(net);
	netlink_kernel_release(net->ipv4.fibnl);
	net->ipv4.fibnl = nullptr;
	fib_tables_destroy(net);
}

struct pernet_methods fib_net_methods = {
	.init = fib_namespace_init,
	.exit = fib_namespace_exit,
};

} // namespace

extern "C" {

struct fib_route_table *fib_table_by_id(struct net_namespace *net, u32 id)
{
	id = table_id(id);
	struct fib_route_table *tb;
	rcu_read_guard rcu;
	hlist_for_each_entry (tb, table_bucket(net, id), tb_hlist)
		if (tb->tb_id == id)
			return tb;
	return nullptr;
}

struct fib_route_table *fib_table_get_or_create(struct net_namespace *net, u32 id)
{
	id = table_id(id);
	// Searching and adding are two separate steps, so callers have to be serialised, as
	// fib_route_ioctl is by the RTNL lock. Two at once could both miss and add the same id twice.
	if (struct fib_route_table *tb = fib_table_by_id(net, id))
		return tb;
	struct fib_route_table *tb = fib_hash_table_create(id);
	if (tb)
		hlist_add_head_rcu(&tb->tb_hlist, table_bucket(net, id));
	return tb;
}

unsigned int inet_addr_type(struct net_namespace *net, __be32 addr) { return addr_type(net, nullptr, addr); }

unsigned int inet_dev_addr_type(struct net_namespace *net, const struct net_device *dev, __be32 addr)
{
	return addr_type(net, dev, addr);
}

struct net_device *ip_dev_find(struct net_namespace *net, __be32 addr)
{
	struct fib_route_table *local = fib_table_by_id(net, TABLE_LOCAL);
	if (!local)
		return nullptr;
	struct flow_key fl = {};
	fl.nl.ip4.daddr = addr;
	struct fib_lookup_result res = {};
	if (local->tb_lookup(local, &fl, &res))
		return nullptr;
	struct net_device *dev = nullptr;
	if (res.type == ROUTE_LOCAL) {
		dev = FIB_RES_DEV(res);
		// The device gets its own reference because the route record that names it is released
		// below. The caller has to drop it with dev_put.
		if (dev)
			dev_hold(dev);
	}
	fib_res_put(&res);
	return dev;
}

int fib_source_validate(__be32 src, __be32 dst, u8 tos, int oif, struct net_device *dev, __be32 *spec_dst,
			u32 *itag, u32 mark)
{
	struct net_namespace *net = dev_net(dev);
	bool no_addr;
	int rpf;
	{
		rcu_read_guard rcu;
		struct in_device *in_dev = __in_dev_get_rcu(dev);
		if (!in_dev)
			return -EINVAL;
		no_addr = !in_dev->ifa_list;
		rpf = IN_DEV_RPFILTER(in_dev);
		// The packet's mark influences the reverse lookup only if the device is set up for it;
		// otherwise the lookup runs as if unmarked.
		if (mark && !IN_DEV_SRC_VMARK(in_dev))
			mark = 0;
	}

	// The reverse route: from the packet's destination back to its source.
	struct flow_key fl = {};
	// The reverse packet would arrive where the original leaves, so the output interface becomes
	// the input interface of this lookup.
	fl.iif = oif;
	fl.mark = mark;
	fl.nl.ip4.daddr = src;
	fl.nl.ip4.saddr = dst;
	fl.nl.ip4.tos = tos;
	struct fib_lookup_result res = {};
	*itag = 0; // no routing realms
	if (!fib_lookup(net, &fl, &res)) {
		// A source that resolves to a local, broadcast or other non-unicast route cannot be a
		// genuine sender, so the packet is refused whatever the filter setting.
		if (res.type != ROUTE_UNICAST) {
			fib_res_put(&res);
			return -EINVAL;
		}
		*spec_dst = result_prefsrc(&res);
		if (FIB_RES_DEV(res) == dev) {
			// A negative result rejects the packet, while 0 and 1 accept it. The 1 says that the
			// next hop's scope is host or narrower, meaning the source is on the attached link and
			// not behind a gateway.
			int ret = FIB_RES_NH(res).nh_scope >= SCOPE_HOST;
			fib_res_put(&res);
			return ret;
		}
		fib_res_put(&res);
		if (!no_addr) {
			// The route back leaves through another device. Mode 1 refuses that, while other modes
			// try once more with the lookup bound to the arriving device and accept the packet
			// even if that finds nothing.
			if (rpf == 1)
				return -EINVAL;
			fl.oif = dev->ifindex;
			int ret = 0;
			if (!fib_lookup(net, &fl, &res)) {
				if (res.type == ROUTE_UNICAST) {
					*spec_dst = result_prefsrc(&res);
					ret = FIB_RES_NH(res).nh_scope >= SCOPE_HOST;
				}
				fib_res_put(&res);
			}
			return ret;
		}
	}
	// Nothing routes back, or the device has no address yet.
	if (rpf)
		return -EINVAL;
	*spec_dst = inet_select_addr(dev, 0, SCOPE_HOST);
	return 0;
}

void fib_output_select_default(struct net_namespace *net, const struct flow_key *flp, struct fib_lookup_result *res)
{
	// Alternatives are weighed only for a result that came from a table rule and goes through a
	// gateway on the link. The rule also tells which table to search.
	if (!res->r || res->r->action != FR_ACT_TO_TBL || !FIB_RES_GW(*res) || FIB_RES_NH(*res).nh_scope != SCOPE_LINK)
		return;
	struct fib_route_table *tb = fib_table_by_id(net, res->r->table);
	if (tb)
		tb->tb_select_default(tb, flp, res);
}

int fib_route_ioctl(struct net_namespace *net, unsigned int cmd, io_buf arg)
{
	if (cmd != SIOCADDRT && cmd != SIOCDELRT)
		return -EINVAL;
	if (!capable(CAP_NET_ADMIN))
		return -EPERM;
	struct route_ioctl_req rt;
	if (copy_from_iobuf(&rt, arg, sizeof(rt)))
		return -EFAULT;

	// Held from the conversion to the table call, because the device and its address list are read
	// without references and table changes need a single writer.
	rtnl_lock();
	struct fib_route_config cfg;
	int err = ioctl_to_config(net, cmd, &rt, &cfg);
	if (!err) {
		struct fib_route_table *tb;
		if (cmd == SIOCDELRT) {
			tb = fib_table_by_id(net, cfg.fc_table);
			err = tb ? tb->tb_delete(tb, &cfg) : -ESRCH;
		} else {
			tb = fib_table_get_or_create(net, cfg.fc_table);
			err = tb ? tb->tb_insert(tb, &cfg) : -ENOBUFS;
		}
	}
	// Null unless ioctl_metrics ran, and kfree accepts null. The table call has to be finished by
	// now, as it reads the metrics through cfg.
	kfree(cfg.fc_mx);
	rtnl_unlock();
	return err;
}

void fib_add_ifaddr(struct ipv4_ifaddr *ifa)
{
	struct in_device *in_dev = ifa->ifa_dev;
	struct net_device *dev = in_dev->dev;
	struct ipv4_ifaddr *prim = ifa;
	__be32 mask = ifa->ifa_mask;
	__be32 addr = ifa->ifa_local;
	__be32 prefix = ifa->ifa_address & mask;

	if (ifa->ifa_flags & IFA_F_SECONDARY) {
		prim = inet_ifa_by_prefix(in_dev, prefix, mask);
		if (!prim) {
			printk("<4>fib_add_ifaddr: bug: prim == NULL\n");
			return;
		}
	}
	fib_magic(RTM_NEWROUTE, ROUTE_LOCAL, addr, 32, prim);
	// The local route is installed even on a device that is down, so the address counts as local
	// already. The remaining routes wait for NETDEV_UP.
	if (!(dev->flags & IFF_UP))
		return;
	if (ifa->ifa_broadcast && !ipv4_is_lbcast(ifa->ifa_broadcast))
		fib_magic(RTM_NEWROUTE, ROUTE_BROADCAST, ifa->ifa_broadcast, 32, prim);
	if (!ipv4_is_zeronet(prefix) && !(ifa->ifa_flags & IFA_F_SECONDARY) &&
	    (prefix != addr || ifa->ifa_prefixlen < 32)) {
		fib_magic(RTM_NEWROUTE, dev->flags & IFF_LOOPBACK ? ROUTE_LOCAL : ROUTE_UNICAST, prefix,
			  ifa->ifa_prefixlen, prim);
		// A /31 has two addresses and a /32 one, which leaves none to spare for broadcast.
		if (ifa->ifa_prefixlen < 31) {
			fib_magic(RTM_NEWROUTE, ROUTE_BROADCAST, prefix, 32, prim);
			fib_magic(RTM_NEWROUTE, ROUTE_BROADCAST, prefix | ~mask, 32, prim);
		}
	}
}

// Removes the routes whose record is marked NH_DEAD, so a sync function has to mark them first.
// The cache is flushed just when a table really lost a route.
void fib_flush_namespace(struct net_namespace *net)
{
	int flushed = 0;
	for (unsigned int h = 0; h < FIB_TABLE_HASHSZ; h++) {
		struct fib_route_table *tb;
		hlist_for_each_entry (tb, &net->ipv4.fib_table_hash[h], tb_hlist)
			flushed += tb->tb_flush(tb);
	}
	if (flushed)
		route_cache_flush(net, -1);
}

// force is handed to fib_sync_down_dev: callers here pass 0 for a device going down, 1 when its
// last address is gone and 2 when it is unregistered. The ARP entries go last, after the routes
// that lead to them.
void fib_device_disable(struct net_device *dev, int force)
{
	struct net_namespace *net = dev_net(dev);
	if (fib_sync_down_dev(dev, force))
		fib_flush_namespace(net);
	route_cache_flush(net, 0);
	arp_device_down(dev);
}

void fib_setup(void)
{
	rtnl_register(AF_INET, RTM_NEWROUTE, fib_route_new_request, nullptr);
	rtnl_register(AF_INET, RTM_DELROUTE, fib_route_del_request, nullptr);
	rtnl_register(AF_INET, RTM_GETROUTE, nullptr, fib_route_dump_request);
	register_pernet_subsys(&fib_net_methods);
	register_netdevice_notifier(&fib_netdev_notifier);
	register_inetaddr_notifier(&fib_inetaddr_notifier);
	// Route keys and aliases are allocated from these caches, so no insert can succeed before this
	// has run.
	fib_hash_caches_init();
}
}
