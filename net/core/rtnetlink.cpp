// Routing netlink: the network-configuration lock (RTNL), the handler
// registry by family and message type with its dispatcher, the link kinds,
// the replies and notifications of the configuration code, and the link
// messages (get, dump, set, create, delete) with the router's VRF move.
// Releasing the lock finishes the device unregistrations queued while it
// was held.
#include <orvane/rtnetlink.h>
#include <net/dst.h>
#include <orvane/netdevice.h>
#include <orvane/notifier.h>
#include <orvane/capability.h>
#include <orvane/mutex.h>
#include <orvane/slab.h>
#include <orvane/string.h>
#include <orvane/vsprintf.h>
#include <orvane/printk.h>
#include <orvane/kernel.h>
#include <orvane/kmod.h>
#include <orvane/module.h>
#include <orvane/net.h>
#include <orvane/bug.h>
#include <orvane/err.h>
#include <orvane/errno.h>
#include <orvane/export.h>
#include <orvane/abi/socket.h>
#include <net/net_namespace.h>
#include <net/netlink.h>
#include <net/sock.h>
#include <net/sch_generic.h>

namespace {

// ---- The handler registry ----

struct rtnl_link_pair {
	// Answers a single request. A null slot sends the lookup to the PF_UNSPEC table.
	rtnl_doit_func doit;
	// Produces a dump in rounds, keeping its place in the netlink_dump_state between them. It is
	// looked up apart from doit, so a family may supply just one of the two.
	rtnl_dumpit_func dumpit;
};

// One table of RTM_NR_MSGTYPES pairs per family, made on first use.
constinit struct rtnl_link_pair *rtnl_msg_handlers[RTNL_FAMILY_MAX + 1];

// Turns a message type into a table index, RTM_BASE giving 0. An out-of-range type here is a
// mistake in the registering code and trips BUG_ON; types arriving in messages are checked by
// rtnetlink_rcv_msg, which answers with an error instead.
int rtm_msgindex(int msgtype)
{
	int msgindex = msgtype - RTM_BASE;
	BUG_ON(msgindex < 0 || msgindex >= RTM_NR_MSGTYPES);
	return msgindex;
}

// The fallback works per message type, not per family: a family whose table lacks just this
// handler still gets the PF_UNSPEC one. The result is null when neither has it. The caller must
// have checked family against RTNL_FAMILY_MAX, since it is used as an index.
rtnl_doit_func rtnl_get_doit(int family, int msgindex)
{
	const struct rtnl_link_pair *tab = rtnl_msg_handlers[family];
	if (!tab || !tab[msgindex].doit)
		tab = rtnl_msg_handlers[PF_UNSPEC];
	return tab ? tab[msgindex].doit : nullptr;
}

// Through this fallback, RTM_GETADDR and RTM_GETROUTE dumps for a family without its own dumpit
// reach rtnl_dump_all.
rtnl_dumpit_func rtnl_get_dumpit(int family, int msgindex)
{
	const struct rtnl_link_pair *tab = rtnl_msg_handlers[family];
	if (!tab || !tab[msgindex].dumpit)
		tab = rtnl_msg_handlers[PF_UNSPEC];
	return tab ? tab[msgindex].dumpit : nullptr;
}

// Per message class (type - 16) / 4: the smallest request, netlink header
// included, and the largest attribute number behind the body.
constexpr u8 rtm_min[RTM_NR_FAMILIES] = {
	NLMSG_LENGTH(16), // link: struct ifinfomsg
	NLMSG_LENGTH(8),  // address
	NLMSG_LENGTH(12), // route
	0,                // neighbour: its handlers check
	NLMSG_LENGTH(12), // rule
	NLMSG_LENGTH(20), // queueing discipline
	NLMSG_LENGTH(20), // traffic class
	NLMSG_LENGTH(20), // traffic filter
	NLMSG_LENGTH(4),  // action
	0,
	NLMSG_LENGTH(1),  // multicast address
	NLMSG_LENGTH(1),  // anycast address
};
// Classes after the action entry get 0, so for multicast and anycast address messages the
// dispatcher refuses any attribute with a nonzero number.
constexpr u8 rta_max[RTM_NR_FAMILIES] = {
	IFLA_MAX, 8, 18, 0, 18, 8, 8, 8, 1,
};

constexpr int rta_max_all()
{
	int m = 0;
	for (u8 v : rta_max)
		m = v > m ? v : m;
	return m;
}
// Worked out at build time; it sizes rta_buf, which is indexed by attribute number minus one. The
// assertion below stops the build if another class is given a larger maximum than the link class.
constexpr int rtattr_max = rta_max_all();
static_assert(rtattr_max == IFLA_MAX);

// The dispatcher's attribute vector: shared, safe under RTNL.
struct nla **rta_buf;

// ---- Link kinds ----

LIST_HEAD(link_ops);

// Scans in registration order, so of two kinds with the same name the earlier one is found. The
// result may be stale once RTNL has been dropped, as the kind can be unregistered meanwhile.
const struct rtnl_link_methods *rtnl_link_ops_get(const char *kind)
{
	const struct rtnl_link_methods *ops;
	list_for_each_entry (ops, &link_ops, list)
		if (!strcmp(ops->kind, kind))
			return ops;
	return nullptr;
}

// Gathers the namespace's devices of this kind on one list and unregisters them as a batch. The
// walk is the _safe one because dellink may take the current device off the list being walked.
// Expects RTNL to be held, which rtnl_kill_links and rtnl_link_unregister see to.
void __rtnl_kill_links(struct net_namespace *net, struct rtnl_link_methods *ops)
{
	struct net_device *dev, *n;
	LIST_HEAD(list_kill);
	for_each_netdev_safe(net, dev, n)
		if (dev->rtnl_link_ops == ops)
			ops->dellink(dev, &list_kill);
	unregister_netdevice_many(&list_kill);
}

// ---- Link messages ----

constexpr size_t IFNLMSG_BASE_SIZE = 604;
constexpr size_t IFNLMSG_PCI_SIZE = 640;
constexpr size_t MODULE_NAME_MAX = 60; // a kind name of up to 59 characters

// Attribute policies, by number (types and lengths as nlattr.h takes them).
template <int N> struct policy_table {
	// The index is the attribute number itself, hence one slot more than N.
	struct nla_policy p[N + 1];
};

// Link attributes accepted by set, create and get.
constexpr policy_table<IFLA_MAX> make_ifla_policy()
{
	// Numbers without an entry below stay zeroed. The handlers here use such attributes
	// (IFLA_MASTER, IFLA_PROTINFO, IFLA_NO_PID_MOVE) by their presence alone and do not read a
	// payload.
	policy_table<IFLA_MAX> t = {};
	// This cap bounds the address copies in rtnl_create_link. The lower bound depends on the
	// device and is checked by validate_linkmsg.
	t.p[IFLA_ADDRESS] = {NLA_BINARY, MAX_ADDR_LEN};
	t.p[IFLA_BROADCAST] = {NLA_BINARY, MAX_ADDR_LEN};
	t.p[IFLA_IFNAME] = {NLA_STRING, IFNAMSIZ - 1};
	t.p[IFLA_MTU] = {NLA_U32, 0};
	t.p[IFLA_LINK] = {NLA_U32, 0};
	t.p[IFLA_TXQLEN] = {NLA_U32, 0};
	t.p[IFLA_MAP] = {NLA_UNSPEC, sizeof(struct rtnl_link_ifmap)};
	t.p[IFLA_WEIGHT] = {NLA_U32, 0};
	t.p[IFLA_OPERSTATE] = {NLA_U8, 0};
	t.p[IFLA_LINKMODE] = {NLA_U8, 0};
	t.p[IFLA_LINKINFO] = {NLA_NESTED, 0};
	t.p[IFLA_NET_NS_PID] = {NLA_U32, 0};
	t.p[IFLA_VRFID] = {NLA_U32, 0};
	t.p[IFLA_IFALIAS] = {NLA_STRING, IFALIASZ - 1};
	t.p[IFLA_VFINFO_LIST] = {NLA_NESTED, 0};
	return t;
}
constinit const policy_table<IFLA_MAX> ifla_policy_table = make_ifla_policy();
constexpr const struct nla_policy *ifla_policy = ifla_policy_table.p;

constexpr policy_table<IFLA_INFO_MAX> make_ifla_info_policy()
{
	policy_table<IFLA_INFO_MAX> t = {};
	// Whatever its length, rtnl_newlink copies the name into a buffer of MODULE_NAME_MAX bytes,
	// which cuts it at 59 characters.
	t.p[IFLA_INFO_KIND] = {NLA_STRING, 0};
	t.p[IFLA_INFO_DATA] = {NLA_NESTED, 0};
	return t;
}
constinit const policy_table<IFLA_INFO_MAX> ifla_info_policy_table = make_ifla_info_policy();
constexpr const struct nla_policy *ifla_info_policy = ifla_info_policy_table.p;

// Tests parent, bus and bus name in turn, as a purely virtual device has no parent. The answer is
// then false and if_nlmsg_size starts from the smaller base.
bool dev_parent_is_pci(const struct net_device *dev)
{
	const struct device *parent = dev->dev.parent;
	return parent && parent->bus && parent->bus->name && !strcmp(parent->bus->name, "pci");
}

// Must cover what rtnl_link_fill writes for the same device. Too small a result makes
// rtnl_fill_ifinfo return -EMSGSIZE and trips the warnings in rtnl_link_notify and rtnl_getlink,
// so an attribute added to the fill needs its space added here.
size_t rtnl_link_get_size(const struct net_device *dev)
{
	const struct rtnl_link_methods *ops = dev->rtnl_link_ops;
	if (!ops)
		return 0;
	// The nest, the kind name and, when the kind reports them, its data
	// nest and extra statistics.
	size_t size = nla_total_size(sizeof(struct nla)) + nla_total_size(strlen(ops->kind) + 1);
	if (ops->get_size)
		size += nla_total_size(sizeof(struct nla)) + ops->get_size(dev);
	if (ops->get_xstats_size)
		size += ops->get_xstats_size(dev);
	return size;
}

void copy_rtnl_link_stats(struct rtnl_link_stats *a, const struct net_device_stats *b)
{
	a->rx_packets = b->rx_packets;
	a->tx_packets = b->tx_packets;
	a->rx_bytes = b->rx_bytes;
	a->tx_bytes = b->tx_bytes;
	a->rx_errors = b->rx_errors;
	a->tx_errors = b->tx_errors;
	a->rx_dropped = b->rx_dropped;
	a->tx_dropped = b->tx_dropped;
	a->multicast = b->multicast;
	a->collisions = b->collisions;
	a->rx_length_errors = b->rx_length_errors;
	a->rx_over_errors = b->rx_over_errors;
	a->rx_crc_errors = b->rx_crc_errors;
	a->rx_frame_errors = b->rx_frame_errors;
	a->rx_fifo_errors = b->rx_fifo_errors;
	a->rx_missed_errors = b->rx_missed_errors;
	a->tx_aborted_errors = b->tx_aborted_errors;
	a->tx_carrier_errors = b->tx_carrier_errors;
	a->tx_fifo_errors = b->tx_fifo_errors;
	a->tx_heartbeat_errors = b->tx_heartbeat_errors;
	a->tx_window_errors = b->tx_window_errors;
	a->rx_compressed = b->rx_compressed;
	a->tx_compressed = b->tx_compressed;
	// The caller's record starts uninitialised and goes into the message whole, so this field is
	// cleared to keep stale stack bytes out of it.
	a->pad = 0;
}

// Expects dev->rtnl_link_ops to be set, which rtnl_fill_ifinfo checks. A failure after the outer
// nest was opened cancels it, so the message holds the complete nest or none of it.
int rtnl_link_fill(struct skbuff *skb, const struct net_device *dev)
{
	const struct rtnl_link_methods *ops = dev->rtnl_link_ops;
	struct nla *linkinfo = nla_nest_start(skb, IFLA_LINKINFO);
	if (!linkinfo)
		return -EMSGSIZE;
	if (nla_put_string(skb, IFLA_INFO_KIND, ops->kind) < 0)
		goto err_cancel_link;
	if (ops->fill_xstats && ops->fill_xstats(skb, dev) < 0)
		goto err_cancel_link;
	if (ops->fill_info) {
		struct nla *data = nla_nest_start(skb, IFLA_INFO_DATA);
		if (!data)
			goto err_cancel_link;
		if (ops->fill_info(skb, dev) < 0) {
			nla_nest_cancel(skb, data);
			goto err_cancel_link;
		}
		nla_nest_end(skb, data);
	}
	nla_nest_end(skb, linkinfo);
	return 0;

err_cancel_link:
	nla_nest_cancel(skb, linkinfo);
	return -EMSGSIZE;
}

// Operational-state requests move only between unknown, dormant and up.
void set_operstate(struct net_device *dev, unsigned char transition)
{
	unsigned char operstate = dev->operstate;
	switch (transition) {
	case IF_OPER_UP:
		// A device that is still marked dormant is not raised to up by a request.
		if ((operstate == IF_OPER_DORMANT || operstate == IF_OPER_UNKNOWN) && !netif_dormant(dev))
			operstate = IF_OPER_UP;
		break;
	case IF_OPER_DORMANT:
		if (operstate == IF_OPER_UP || operstate == IF_OPER_UNKNOWN)
			operstate = IF_OPER_DORMANT;
		break;
	}
	// Asking for the state the device already has is silent: no write, no notification. The lock
	// is released before netdev_state_change runs, so the notification is sent without it.
	if (dev->operstate != operstate) {
		write_lock_bh(&dev_base_lock);
		dev->operstate = operstate;
		write_unlock_bh(&dev_base_lock);
		netdev_state_change(dev);
	}
}

// The interface name of a request (IFLA_IFNAME), empty when it has none.
void request_ifname(struct nla *tb[], char ifname[IFNAMSIZ])
{
	if (tb[IFLA_IFNAME])
		nla_strlcpy(ifname, tb[IFLA_IFNAME], IFNAMSIZ);
	else
		ifname[0] = '\0';
}

// The device a request names: by index when it gives one, else by name.
struct net_device *rtnl_request_dev(struct net_namespace *net, const struct ifinfomsg *ifm, const char *ifname)
{
	struct net_device *dev;
	// An index of 0 or below counts as not given. A request with neither index nor name is
	// malformed (-EINVAL), while a lookup that finds nothing gives -ENODEV. No reference is taken,
	// so the device may be used only while RTNL stays held.
	if (ifm->ifi_index > 0)
		dev = __dev_get_by_index(net, ifm->ifi_index);
	else if (ifname[0])
		dev = __dev_get_by_name(net, ifname);
	else
		return (struct net_device *)ERR_PTR(-EINVAL);
	return dev ? dev : (struct net_device *)ERR_PTR(-ENODEV);
}

// Protects the steps in do_setlink that take dev->addr_len bytes from these attributes: for a
// device with 6-byte addresses, a 4-byte IFLA_ADDRESS is refused. A longer attribute passes and
// its first addr_len bytes count. A create request has no device yet, so there is no length to
// compare with.
int validate_linkmsg(const struct net_device *dev, struct nla *tb[])
{
	if (dev) {
		if (tb[IFLA_ADDRESS] && nla_len(tb[IFLA_ADDRESS]) < dev->addr_len)
			return -EINVAL;
		if (tb[IFLA_BROADCAST] && nla_len(tb[IFLA_BROADCAST]) < dev->addr_len)
			return -EINVAL;
	}
	return 0;
}

// The link message parts every handler starts with: the length, the
// attributes and the request's name.
int rtnl_parse_linkmsg(const struct netlink_msg_header *nlh, struct nla *tb[], char ifname[IFNAMSIZ])
{
	// Has to come first: after success the callers read the ifinfomsg straight from the message.
	if (nlh->nlmsg_len < (u32)NLMSG_LENGTH(sizeof(struct ifinfomsg)))
		return -EINVAL;
	int err = nlmsg_parse(nlh, sizeof(struct ifinfomsg), tb, IFLA_MAX, ifla_policy);
	if (err < 0)
		return err;
	request_ifname(tb, ifname);
	return 0;
}

struct net_namespace *request_net(struct skbuff *skb) { return sock_net(skb->sk); }

// The device an existing-link request (get, set, delete) names, with its
// attributes parsed; an error pointer when it is malformed or names none.
struct net_device *rtnl_link_request(struct skbuff *skb, struct netlink_msg_header *nlh, struct nla *tb[],
				     char ifname[IFNAMSIZ])
{
	int err = rtnl_parse_linkmsg(nlh, tb, ifname);
	if (err < 0)
		return (struct net_device *)ERR_PTR(err);
	return rtnl_request_dev(request_net(skb), (struct ifinfomsg *)nlmsg_data(nlh), ifname);
}

// The payload of a setting, or null when it is shorter than its record.
template <typename T> const T *vf_setting(const struct nla *attr)
{
	return nla_len(attr) >= (int)sizeof(T) ? (const T *)nla_data(attr) : nullptr;
}

// One IFLA_VF_INFO element: its settings in order. A positive driver
// result ends the element.
int do_setvfinfo(struct net_device *dev, const struct nla *attr)
{
	const struct netdev_methods *ops = dev->netdev_ops;
	const struct nla *vf;
	// Starts as an error, so an element without a single setting is refused.
	int rem, err = -EINVAL;

	nla_for_each_attr(vf, (const struct nla *)nla_data(attr), nla_len(attr), rem) {
		switch (nla_type(vf)) {
		case IFLA_VF_MAC: {
			auto *ivm = vf_setting<struct ifla_vf_mac>(vf);
			if (!ivm)
				return -EINVAL;
			err = -EOPNOTSUPP;
			if (ops->ndo_set_vf_mac) {
				// The message is read-only here, so the driver is handed a local copy of the
				// address.
				struct ifla_vf_mac copy = *ivm;
				err = ops->ndo_set_vf_mac(dev, copy.vf, copy.mac);
			}
			break;
		}
		case IFLA_VF_VLAN: {
			auto *ivv = vf_setting<struct ifla_vf_vlan>(vf);
			if (!ivv)
				return -EINVAL;
			err = -EOPNOTSUPP;
			if (ops->ndo_set_vf_vlan)
				err = ops->ndo_set_vf_vlan(dev, ivv->vf, (u16)ivv->vlan, (u8)ivv->qos);
			break;
		}
		case IFLA_VF_TX_RATE: {
			auto *ivt = vf_setting<struct ifla_vf_tx_rate>(vf);
			if (!ivt)
				return -EINVAL;
			err = -EOPNOTSUPP;
			if (ops->ndo_set_vf_tx_rate)
				err = ops->ndo_set_vf_tx_rate(dev, ivt->vf, ivt->rate);
			break;
		}
		default:
			err = -EINVAL;
			break;
		}
		// Settings given to the driver before a failing one are not taken back.
		if (err)
			break;
	}
	return err;
}

// The namespace of a VRF id, referenced, or none (also when it is dying).
// The caller holds RTNL, which keeps the list still.
struct net_namespace *rtnl_vrf_net(u32 vrfid)
{
	struct net_namespace *net;
	for_each_net (net)
		if (net->vrfid == vrfid)
			return maybe_get_net(net);
	return nullptr;
}

// A change through a driver operation needs the operation and the device.
template <typename Op> int driver_can(const struct net_device *dev, Op op)
{
	if (!op)
		return -EOPNOTSUPP;
	return netif_device_present(dev) ? 0 : -ENODEV;
}

// Applies a set request (or a create request that found its device), in
// the fixed order; a failure part-way keeps what was already changed.
int do_setlink(struct net_device *dev, struct ifinfomsg *ifm, struct nla *tb[], char *ifname, int modified)
{
	const struct netdev_methods *ops = dev->netdev_ops;
	int send_addr_notify = 0;
	int err;

	// Since both namespace moves precede the other steps, those steps, a rename included, act on
	// the device in its new namespace. The requested name goes along with the move.
	if (tb[IFLA_NET_NS_PID] && !tb[IFLA_NO_PID_MOVE]) {
		struct net_namespace *net = rtnl_link_get_net(dev_net(dev), tb);
		if (IS_ERR(net)) {
			err = PTR_ERR(net);
			goto errout;
		}
		err = dev_change_net_namespace(dev, net, ifname[0] ? ifname : nullptr);
		put_net(net);
		if (err)
			goto errout;
		modified = 1;
	}

	if (tb[IFLA_VRFID]) {
		struct net_namespace *net = rtnl_vrf_net(nla_get_u32(tb[IFLA_VRFID]));
		if (net) {
			err = dev_set_vrf_namespace(dev, net);
			// The reference taken by rtnl_vrf_net has to last only through the move, and is
			// dropped whether that worked or not.
			put_net(net);
			if (err)
				goto errout;
			modified = 1;
		}
	}

	if (tb[IFLA_MAP]) {
		err = driver_can(dev, ops->ndo_set_config);
		if (err)
			goto errout;
		struct rtnl_link_ifmap u_map;
		memcpy(&u_map, nla_data(tb[IFLA_MAP]), sizeof(u_map));
		struct ifmap k_map = {};
		// The casts keep only the low bits of what the request carries: an irq of 0x101 reaches
		// the driver as 0x01.
		k_map.mem_start = (u32)u_map.mem_start;
		k_map.mem_end = (u32)u_map.mem_end;
		k_map.base_addr = (u16)u_map.base_addr;
		k_map.irq = (u8)u_map.irq;
		k_map.dma = u_map.dma;
		k_map.port = u_map.port;
		err = ops->ndo_set_config(dev, &k_map);
		if (err < 0)
			goto errout;
		modified = 1;
	}

	if (tb[IFLA_ADDRESS]) {
		err = driver_can(dev, ops->ndo_set_mac_address);
		if (err)
			goto errout;
		// A device address may be longer than a plain socket address holds.
		size_t len = max(sizeof(struct sockaddr), offsetof(struct sockaddr, sa_data) + dev->addr_len);
		// With a 16-byte sockaddr whose sa_data starts at offset 2, a 6-byte address needs 8 bytes
		// and gets 16, while a 20-byte address gets 22.
		auto *sa = (struct sockaddr *)kzalloc(len, GFP_KERNEL);
		if (!sa) {
			err = -ENOMEM;
			goto errout;
		}
		sa->sa_family = dev->type;
		memcpy((char *)sa + offsetof(struct sockaddr, sa_data), nla_data(tb[IFLA_ADDRESS]), dev->addr_len);
		err = dev_set_mac_address(dev, sa);
		kfree(sa);
		if (err)
			goto errout;
		send_addr_notify = 1;
		modified = 1;
	}

	if (tb[IFLA_MTU]) {
		err = dev_set_mtu(dev, nla_get_u32(tb[IFLA_MTU]));
		if (err < 0)
			goto errout;
		modified = 1;
	}

	// A request that found the device by index renames it; one that found
	// it by name has nothing to rename.
	if (ifm->ifi_index > 0 && ifname[0]) {
		err = dev_change_name(dev, ifname);
		if (err < 0)
			goto errout;
		modified = 1;
	}

	if (tb[IFLA_IFALIAS]) {
		// The text in the attribute need not end in a NUL, so strnlen stops at the attribute's
		// length.
		const char *alias = (const char *)nla_data(tb[IFLA_IFALIAS]);
		err = dev_set_alias(dev, alias, strnlen(alias, nla_len(tb[IFLA_IFALIAS])));
		if (err < 0)
			goto errout;
		modified = 1;
	}

	if (tb[IFLA_BROADCAST]) {
		nla_memcpy(dev->broadcast, tb[IFLA_BROADCAST], dev->addr_len);
		send_addr_notify = 1;
	}

	if (ifm->ifi_flags || ifm->ifi_change) {
		// Bits outside the change mask keep the device's present value. With device flags 0x1003,
		// requested flags 0 and a mask of 0x1, the result is 0x1002: just the lowest bit is
		// cleared.
		u32 flags = ifm->ifi_flags;
		// A change mask of 0 means every flag.
		if (ifm->ifi_change)
			flags = (flags & ifm->ifi_change) | (dev->flags & ~ifm->ifi_change);
		err = dev_change_flags(dev, flags);
		if (err < 0)
			goto errout;
	}

	if (tb[IFLA_TXQLEN])
		dev->tx_queue_len = nla_get_u32(tb[IFLA_TXQLEN]);
	if (tb[IFLA_OPERSTATE])
		set_operstate(dev, nla_get_u8(tb[IFLA_OPERSTATE]));
	if (tb[IFLA_LINKMODE]) {
		// The same lock that set_operstate takes for its field; it covers only the store.
		write_lock_bh(&dev_base_lock);
		dev->link_mode = nla_get_u8(tb[IFLA_LINKMODE]);
		write_unlock_bh(&dev_base_lock);
	}

	if (tb[IFLA_VFINFO_LIST]) {
		const struct nla *attr;
		int rem;
		nla_for_each_attr(attr, (const struct nla *)nla_data(tb[IFLA_VFINFO_LIST]),
				  nla_len(tb[IFLA_VFINFO_LIST]), rem) {
			if (nla_type(attr) != IFLA_VF_INFO) {
				err = -EINVAL;
				goto errout;
			}
			// A positive result ended that element early but is no failure here: the walk goes on
			// with the next element.
			err = do_setvfinfo(dev, attr);
			if (err < 0)
				goto errout;
			modified = 1;
		}
	}
	err = 0;

errout:
	// A request that failed before changing anything stays quiet, since its error code tells the
	// sender enough.
	if (err < 0 && modified && net_ratelimit())
		printk("<4>A link change request failed with some changes comitted already. "
		       "Interface %s may have been left with an inconsistent configuration, please check.\n",
		       dev->name);
	// Reached on the error path as well: an address that was already changed must be announced
	// even if a later step failed.
	if (send_addr_notify)
		call_netdevice_notifiers(NETDEV_CHANGEADDR, dev);
	return err;
}

// ---- The dump of every family's handler (addresses, routes) ----

int rtnl_dump_all(struct skbuff *skb, struct netlink_dump_state *cb)
{
	int msgindex = cb->nlh->nlmsg_type - RTM_BASE;
	// cb->family holds the family to resume at between rounds; 0 marks a fresh dump. The walk
	// begins at 1 because family 0 is PF_UNSPEC, whose dumpit for these messages is this very
	// function.
	int s_idx = cb->family;
	if (s_idx == 0)
		s_idx = 1;
	int idx;
	for (idx = 1; idx <= RTNL_FAMILY_MAX; idx++) {
		if (idx < s_idx || idx == PF_PACKET)
			continue;
		const struct rtnl_link_pair *tab = rtnl_msg_handlers[idx];
		if (!tab || !tab[msgindex].dumpit)
			continue;
		// The args are one family's own resume position. They are kept for the family being
		// resumed and cleared for a later one, which has to begin at its first entry.
		if (idx > s_idx)
			memset(cb->args, 0, sizeof(cb->args));
		// A nonzero result means data was written, so the round ends and the next one calls the
		// same family again. A family that returns 0 is finished and the walk moves on. Once idx
		// has run past RTNL_FAMILY_MAX, the following round skips every family and adds nothing.
		if (tab[msgindex].dumpit(skb, cb))
			break;
	}
	cb->family = idx;
	return skb->len;
}

// ---- Start-up ----

DEFINE_MUTEX(rtnl_mutex);

int rtnetlink_net_init(struct net_namespace *net)
{
	// Passing rtnl_mutex as the socket's dump mutex is the reason rtnetlink_rcv_msg has to let go
	// of it before it starts a dump.
	struct sock *sk = netlink_kernel_create(net, NETLINK_ROUTE, RTNLGRP_MAX, rtnetlink_rcv, &rtnl_mutex, THIS_MODULE);
	if (!sk)
		return -ENOMEM;
	net->rtnl = sk;
	return 0;
}

void rtnetlink_net_exit(struct net_namespace *net)
{
	netlink_kernel_release(net->rtnl);
	// rtnl_notify, rtnl_unicast, rtnl_set_sk_err and rtnl_link_notify test this pointer, and after
	// this they treat the namespace as having no listeners.
	net->rtnl = nullptr;
}

constinit struct pernet_methods rtnetlink_net_ops = {
	.init = rtnetlink_net_init,
	.exit = rtnetlink_net_exit,
};

int rtnetlink_event(struct notifier *, unsigned long event, void *ptr)
{
	auto *dev = (struct net_device *)ptr;
	// The events that end in a bare break send no link message. An event not named here falls to
	// the default and is announced with a change mask of 0, so a new event that should stay silent
	// has to be added to the list.
	switch (event) {
	case NETDEV_UP:
	case NETDEV_DOWN:
		rtnl_link_notify(RTM_NEWLINK, dev, IFF_UP | IFF_RUNNING);
		break;
	case NETDEV_UNREGISTER:
		rtnl_link_notify(RTM_DELLINK, dev, ~0u);
		break;
	case NETDEV_REGISTER:
	case NETDEV_CHANGE:
	case NETDEV_GOING_DOWN:
	case NETDEV_POST_INIT:
	case NETDEV_UNREGISTER_BATCH:
		break;
	default:
		rtnl_link_notify(RTM_NEWLINK, dev, 0);
		break;
	}
	return NOTIFY_DONE;
}

constinit struct notifier rtnetlink_dev_notifier = {
	.notifier_call = rtnetlink_event,
};

} // namespace

extern "C" {

// ---- The lock ----

// The lock is held across calls: the analysis cannot pair them.
void rtnl_lock(void) NO_THREAD_SAFETY_ANALYSIS { mutex_lock(&rtnl_mutex); }
EXPORT_SYMBOL(rtnl_lock);

// Releases what rtnl_lock took in another call.
void __rtnl_unlock(void) NO_THREAD_SAFETY_ANALYSIS { mutex_unlock(&rtnl_mutex); }

// netdev_run_todo is what releases the mutex, along with finishing the queued unregistrations.
// Code that must only let go of the lock in the middle of a request, such as rtnl_newlink and
// rtnetlink_rcv_msg, uses __rtnl_unlock.
void rtnl_unlock(void) { netdev_run_todo(); }
EXPORT_SYMBOL(rtnl_unlock);

// Leaves the lock held for the caller.
int rtnl_trylock(void) NO_THREAD_SAFETY_ANALYSIS { return mutex_trylock(&rtnl_mutex); }
EXPORT_SYMBOL(rtnl_trylock);

int rtnl_is_locked(void) { return mutex_is_locked(&rtnl_mutex); }
EXPORT_SYMBOL(rtnl_is_locked);

// Tests that somebody holds the mutex, not that the caller does. A miss is logged with its place
// and a stack dump, and execution goes on.
int rtnl_assert_held(const char *file, int line)
{
	if (mutex_is_locked(&rtnl_mutex))
		return 1;
	printk("<3>RTNL: assertion failed at %s (%d)\n", file, line);
	dump_stack();
	return 0;
}

// ---- The handler registry ----

int __rtnl_register(int family, int msgtype, rtnl_doit_func doit, rtnl_dumpit_func dumpit)
{
	BUG_ON(family < 0 || family > RTNL_FAMILY_MAX);
	int msgindex = rtm_msgindex(msgtype);
	struct rtnl_link_pair *tab = rtnl_msg_handlers[family];
	if (!tab) {
		// The zeroed memory matters: the lookups take a null slot as not registered.
		tab = (struct rtnl_link_pair *)kcalloc(RTM_NR_MSGTYPES, sizeof(*tab), GFP_KERNEL);
		if (!tab)
			return -ENOBUFS;
		rtnl_msg_handlers[family] = tab;
	}
	// Null arguments leave the slot as it is, so doit and dumpit of one message can be registered
	// by separate calls. A second non-null handler replaces the first.
	if (doit)
		tab[msgindex].doit = doit;
	if (dumpit)
		tab[msgindex].dumpit = dumpit;
	return 0;
}
EXPORT_SYMBOL(__rtnl_register);

// For callers that cannot go on without their handler: a failed table allocation panics instead of
// being returned.
void rtnl_register(int family, int msgtype, rtnl_doit_func doit, rtnl_dumpit_func dumpit)
{
	if (__rtnl_register(family, msgtype, doit, dumpit) < 0)
		panic("Unable to register rtnetlink message handler, protocol = %d, message type = %d\n", family,
		      msgtype);
}
EXPORT_SYMBOL(rtnl_register);

// Clears both handlers of the message but keeps the family's table, so other messages are
// unaffected and this one falls back to PF_UNSPEC.
int rtnl_unregister(int family, int msgtype)
{
	BUG_ON(family < 0 || family > RTNL_FAMILY_MAX);
	int msgindex = rtm_msgindex(msgtype);
	struct rtnl_link_pair *tab = rtnl_msg_handlers[family];
	if (!tab)
		return -ENOENT;
	tab[msgindex].doit = nullptr;
	tab[msgindex].dumpit = nullptr;
	return 0;
}
EXPORT_SYMBOL(rtnl_unregister);

// A family that never registered anything is accepted, as kfree takes null. Afterwards its
// messages use the PF_UNSPEC handlers.
void rtnl_unregister_all(int family)
{
	BUG_ON(family < 0 || family > RTNL_FAMILY_MAX);
	kfree(rtnl_msg_handlers[family]);
	rtnl_msg_handlers[family] = nullptr;
}
EXPORT_SYMBOL(rtnl_unregister_all);

// ---- Link kinds ----

int __rtnl_link_register(struct rtnl_link_methods *ops)
{
	// The default lets __rtnl_kill_links and rtnl_dellink call dellink without a test. The list
	// links ops itself rather than a copy, so the structure must stay in place until it is
	// unregistered.
	if (!ops->dellink)
		ops->dellink = unregister_netdevice_queue;
	list_add_tail(&ops->list, &link_ops);
	return 0;
}
EXPORT_SYMBOL(__rtnl_link_register);

int rtnl_link_register(struct rtnl_link_methods *ops)
{
	rtnl_lock();
	int err = __rtnl_link_register(ops);
	rtnl_unlock();
	return err;
}
EXPORT_SYMBOL(rtnl_link_register);

// For callers that already hold RTNL. The devices go before the kind leaves the list, because each
// of them points to ops through rtnl_link_ops.
void __rtnl_link_unregister(struct rtnl_link_methods *ops)
{
	struct net_namespace *net;
	for_each_net (net)
		__rtnl_kill_links(net, ops);
	list_del(&ops->list);
}
EXPORT_SYMBOL(__rtnl_link_unregister);

void rtnl_link_unregister(struct rtnl_link_methods *ops)
{
	rtnl_lock();
	__rtnl_link_unregister(ops);
	rtnl_unlock();
}
EXPORT_SYMBOL(rtnl_link_unregister);

void rtnl_kill_links(struct net_namespace *net, struct rtnl_link_methods *ops)
{
	rtnl_lock();
	__rtnl_kill_links(net, ops);
	rtnl_unlock();
}
EXPORT_SYMBOL(rtnl_kill_links);

// Gives back a referenced namespace, which the caller must release with put_net, or an error
// pointer when the pid leads to none. IFLA_NO_PID_MOVE is not looked at here; do_setlink and
// rtnl_newlink test it themselves.
struct net_namespace *rtnl_link_get_net(struct net_namespace *src_net, struct nla *tb[])
{
	if (tb[IFLA_NET_NS_PID])
		return get_net_ns_by_pid(nla_get_u32(tb[IFLA_NET_NS_PID]));
	return get_net(src_net);
}
EXPORT_SYMBOL(rtnl_link_get_net);

struct net_device *rtnl_create_link(struct net_namespace *src_net, struct net_namespace *net, const char *ifname,
				    const struct rtnl_link_methods *ops, struct nla *tb[])
{
	unsigned int num_queues = 1, real_num_queues = 1;
	struct net_device *dev;
	int err;

	// The queue counts are needed before the allocation, which is sized by num_queues. A kind
	// without this hook gets one queue.
	if (ops->get_tx_queues) {
		err = ops->get_tx_queues(src_net, tb, &num_queues, &real_num_queues);
		if (err)
			goto err;
	}
	err = -ENOMEM;
	dev = alloc_netdev_mq(ops->priv_size, ifname, ops->setup, num_queues);
	if (!dev)
		goto err;
	dev->real_num_tx_queues = real_num_queues;
	// Must precede dev_alloc_name, which is given just the device and looks for a free number
	// among the names in its namespace: with vlan0 taken, "vlan%d" becomes vlan1.
	dev_net_set(dev, net);
	dev->rtnl_link_ops = ops;
	if (strchr(dev->name, '%')) {
		err = dev_alloc_name(dev, dev->name);
		if (err < 0)
			goto err_free;
	}

	if (tb[IFLA_MTU])
		dev->mtu = nla_get_u32(tb[IFLA_MTU]);
	// Both are at most MAX_ADDR_LEN bytes (the policy).
	if (tb[IFLA_ADDRESS])
		memcpy(dev->dev_addr, nla_data(tb[IFLA_ADDRESS]), nla_len(tb[IFLA_ADDRESS]));
	if (tb[IFLA_BROADCAST])
		memcpy(dev->broadcast, nla_data(tb[IFLA_BROADCAST]), nla_len(tb[IFLA_BROADCAST]));
	if (tb[IFLA_TXQLEN])
		dev->tx_queue_len = nla_get_u32(tb[IFLA_TXQLEN]);
	if (tb[IFLA_OPERSTATE])
		set_operstate(dev, nla_get_u8(tb[IFLA_OPERSTATE]));
	// No dev_base_lock here, unlike in do_setlink: the device is not registered yet, so nobody
	// else can find it.
	if (tb[IFLA_LINKMODE])
		dev->link_mode = nla_get_u8(tb[IFLA_LINKMODE]);
	// The device is returned unregistered. The caller has to register it or release it with
	// free_netdev, as rtnl_newlink does.
	return dev;

err_free:
	free_netdev(dev);
err:
	return (struct net_device *)ERR_PTR(err);
}
EXPORT_SYMBOL(rtnl_create_link);

// ---- Replies and notifications ----

void rtnl_notify(struct skbuff *skb, struct net_namespace *net, u32 pid, u32 group, struct netlink_msg_header *nlh,
		 gfp_t flags)
{
	// Before the namespace's socket exists nobody can listen.
	if (!net->rtnl) {
		// The buffer belongs to this function from the call on, so it is freed here too when there
		// is no socket. rtnl_unicast follows the same rule, and its callers do not free the buffer
		// after an error.
		kfree_skb(skb);
		return;
	}
	// The requester gets its own copy only if it asked with NLM_F_ECHO; without a request header
	// there is nobody to report to.
	int report = nlh ? (nlh->nlmsg_flags & NLM_F_ECHO) != 0 : 0;
	nlmsg_notify(net->rtnl, skb, pid, group, report, flags);
}
EXPORT_SYMBOL(rtnl_notify);

int rtnl_unicast(struct skbuff *skb, struct net_namespace *net, u32 pid)
{
	if (!net->rtnl) {
		kfree_skb(skb);
		return -ECONNREFUSED;
	}
	return nlmsg_unicast(net->rtnl, skb, pid);
}
EXPORT_SYMBOL(rtnl_unicast);

void rtnl_set_sk_err(struct net_namespace *net, u32 group, int error)
{
	if (net->rtnl)
		netlink_set_err(net->rtnl, 0, group, error);
}
EXPORT_SYMBOL(rtnl_set_sk_err);

// Slot i goes out as attribute i + 1, so metrics[1] becomes attribute 2. A value of 0 counts as
// unset and is left out; if all are 0, the nest is removed again and 0 is returned, so no empty
// RTA_METRICS is sent.
int rtnetlink_put_metrics(struct skbuff *skb, u32 *metrics)
{
	struct nla *mx = nla_nest_start(skb, RTA_METRICS);
	if (!mx)
		return -ENOBUFS;
	int valid = 0;
	for (int i = 0; i < RTAX_MAX; i++) {
		if (!metrics[i])
			continue;
		valid++;
		if (nla_put_u32(skb, i + 1, metrics[i]) < 0) {
			nla_nest_cancel(skb, mx);
			return -EMSGSIZE;
		}
	}
	if (!valid) {
		nla_nest_cancel(skb, mx);
		return 0;
	}
	return nla_nest_end(skb, mx);
}
EXPORT_SYMBOL(rtnetlink_put_metrics);

void __rta_fill(struct skbuff *skb, int attrtype, int attrlen, const void *data)
{
	__nla_put(skb, attrtype, attrlen, data);
}
EXPORT_SYMBOL(__rta_fill);

int rtnl_put_cacheinfo(struct skbuff *skb, struct dst *dst, u32 id, u32 ts, u32 tsage, long expires, u32 error)
{
	// Times leave in clock ticks instead of jiffies. The last use is sent as an age, not as a
	// point in time, and an expires of 0 stays 0.
	struct rta_cacheinfo ci = {
		.rta_clntref = (u32)atomic_read(&dst->__refcnt),
		.rta_lastuse = (u32)jiffies_to_clock_t((long)(jiffies - dst->lastuse)),
		.rta_expires = expires ? (s32)jiffies_to_clock_t(expires) : 0,
		.rta_error = error,
		.rta_used = (u32)dst->__use,
		.rta_id = id,
		.rta_ts = ts,
		.rta_tsage = tsage,
	};
	return nla_put(skb, RTA_CACHEINFO, sizeof(ci), &ci);
}
EXPORT_SYMBOL(rtnl_put_cacheinfo);

// ---- Link messages ----

size_t if_nlmsg_size(const struct net_device *dev)
{
	return (dev_parent_is_pci(dev) ? IFNLMSG_PCI_SIZE : IFNLMSG_BASE_SIZE) + rtnl_link_get_size(dev);
}

// Needs RTNL, as it reads the device's settings in many steps. On failure the partly written
// message is cut off again, which lets rtnl_dump_ifinfo keep the devices already in the buffer.
int rtnl_fill_ifinfo(struct skbuff *skb, struct net_device *dev, int type, u32 pid, u32 seq, u32 change,
		     unsigned int flags)
{
	ASSERT_RTNL();
	struct netlink_msg_header *nlh = nlmsg_put(skb, pid, seq, type, sizeof(struct ifinfomsg), flags);
	if (!nlh)
		return -EMSGSIZE;

	auto *ifm = (struct ifinfomsg *)nlmsg_data(nlh);
	ifm->ifi_family = AF_UNSPEC;
	ifm->__ifi_pad = 0;
	ifm->ifi_type = dev->type;
	ifm->ifi_index = dev->ifindex;
	ifm->ifi_flags = dev_get_flags(dev);
	ifm->ifi_change = change;

	// A device that is not running is reported as IF_OPER_DOWN, whatever its operstate field
	// holds.
	if (nla_put_string(skb, IFLA_IFNAME, dev->name) < 0 || nla_put_u32(skb, IFLA_TXQLEN, dev->tx_queue_len) < 0 ||
	    nla_put_u8(skb, IFLA_OPERSTATE, netif_running(dev) ? dev->operstate : IF_OPER_DOWN) < 0 ||
	    nla_put_u8(skb, IFLA_LINKMODE, dev->link_mode) < 0 || nla_put_u32(skb, IFLA_MTU, dev->mtu) < 0)
		goto nla_put_failure;
	// Sent only when iflink names another device; one that sits on nothing has its own index
	// there.
	if (dev->ifindex != dev->iflink && nla_put_u32(skb, IFLA_LINK, dev->iflink) < 0)
		goto nla_put_failure;
	if (dev->master && nla_put_u32(skb, IFLA_MASTER, dev->master->ifindex) < 0)
		goto nla_put_failure;
	if (dev->qdisc && dev->qdisc->ops && nla_put_string(skb, IFLA_QDISC, dev->qdisc->ops->id) < 0)
		goto nla_put_failure;
	if (dev->ifalias && nla_put_string(skb, IFLA_IFALIAS, dev->ifalias) < 0)
		goto nla_put_failure;

	{
		struct rtnl_link_ifmap map = {};
		map.mem_start = dev->mem_start;
		map.mem_end = dev->mem_end;
		map.base_addr = dev->base_addr;
		map.irq = dev->irq;
		map.dma = dev->dma;
		map.port = dev->if_port;
		if (nla_put(skb, IFLA_MAP, sizeof(map), &map) < 0)
			goto nla_put_failure;
	}

	if (dev->addr_len) {
		if (nla_put(skb, IFLA_ADDRESS, dev->addr_len, dev->dev_addr) < 0 ||
		    nla_put(skb, IFLA_BROADCAST, dev->addr_len, dev->broadcast) < 0)
			goto nla_put_failure;
	}

	{
		struct nla *attr = nla_reserve(skb, IFLA_STATS, sizeof(struct rtnl_link_stats));
		if (!attr)
			goto nla_put_failure;
		struct rtnl_link_stats st;
		copy_rtnl_link_stats(&st, dev_get_stats(dev));
		memcpy(nla_data(attr), &st, sizeof(st));
	}

	// Virtual functions: the count and an empty list; no driver here
	// reports their settings.
	if (dev->netdev_ops && dev->netdev_ops->ndo_get_vf_config && dev->dev.parent) {
		if (nla_put_u32(skb, IFLA_NUM_VF, 0) < 0)
			goto nla_put_failure;
		struct nla *vfinfo = nla_nest_start(skb, IFLA_VFINFO_LIST);
		if (!vfinfo)
			goto nla_put_failure;
		nla_nest_end(skb, vfinfo);
	}

	if (dev->rtnl_link_ops && rtnl_link_fill(skb, dev) < 0)
		goto nla_put_failure;

	return nlmsg_end(skb, nlh);

nla_put_failure:
	nlmsg_cancel(skb, nlh);
	return -EMSGSIZE;
}
EXPORT_SYMBOL(rtnl_fill_ifinfo);

void rtnl_link_notify(int type, struct net_device *dev, unsigned int change)
{
	struct net_namespace *net = dev_net(dev);
	// No message to build when nobody listens (every device the boot
	// registers).
	if (!net->rtnl || !netlink_has_listeners(net->rtnl, RTNLGRP_LINK))
		return;
	int err = -ENOBUFS;
	struct skbuff *skb = nlmsg_new(if_nlmsg_size(dev), GFP_KERNEL);
	if (!skb)
		goto errout;
	err = rtnl_fill_ifinfo(skb, dev, type, 0, 0, change, 0);
	if (err < 0) {
		// The size above covers every attribute.
		WARN_ON(err == -EMSGSIZE);
		kfree_skb(skb);
		goto errout;
	}
	rtnl_notify(skb, net, 0, RTNLGRP_LINK, nullptr, GFP_KERNEL);
	return;
errout:
	// Listeners learn from the error on their sockets that a link message was lost and can ask for
	// the state again.
	rtnl_set_sk_err(net, RTNLGRP_LINK, err);
}
EXPORT_SYMBOL(rtnl_link_notify);

int rtnl_dump_ifinfo(struct skbuff *skb, struct netlink_dump_state *cb)
{
	struct net_namespace *net = request_net(skb);
	// args[0] is the position of the first device not yet sent. If three of five devices fit, it
	// ends at 3, and the next round counts past 0 to 2 and goes on with the fourth.
	int s_idx = cb->args[0];
	int idx = 0;
	struct net_device *dev;
	for_each_netdev(net, dev) {
		if (idx >= s_idx && rtnl_fill_ifinfo(skb, dev, RTM_NEWLINK, NETLINK_CB(cb->skb)->portid,
						     cb->nlh->nlmsg_seq, 0, NLM_F_MULTI) <= 0)
			break;
		idx++;
	}
	cb->args[0] = idx;
	return skb->len;
}

int rtnl_getlink(struct skbuff *skb, struct netlink_msg_header *nlh, void *)
{
	struct nla *tb[IFLA_MAX + 1];
	char ifname[IFNAMSIZ];
	struct net_device *dev = rtnl_link_request(skb, nlh, tb, ifname);
	if (IS_ERR(dev))
		return PTR_ERR(dev);

	struct skbuff *nskb = nlmsg_new(if_nlmsg_size(dev), GFP_KERNEL);
	if (!nskb)
		return -ENOBUFS;
	int err = rtnl_fill_ifinfo(nskb, dev, RTM_NEWLINK, NETLINK_CB(skb)->portid, nlh->nlmsg_seq, 0, 0);
	if (err < 0) {
		WARN_ON(err == -EMSGSIZE);
		kfree_skb(nskb);
		return err;
	}
	// rtnl_unicast takes over the buffer, which is why only the fill error above frees it.
	return rtnl_unicast(nskb, request_net(skb), NETLINK_CB(skb)->portid);
}

int rtnl_setlink(struct skbuff *skb, struct netlink_msg_header *nlh, void *)
{
	struct nla *tb[IFLA_MAX + 1];
	char ifname[IFNAMSIZ];
	struct net_device *dev = rtnl_link_request(skb, nlh, tb, ifname);
	if (IS_ERR(dev))
		return PTR_ERR(dev);
	int err = validate_linkmsg(dev, tb);
	if (err < 0)
		return err;
	return do_setlink(dev, (struct ifinfomsg *)nlmsg_data(nlh), tb, ifname, 0);
}

int rtnl_dellink(struct skbuff *skb, struct netlink_msg_header *nlh, void *)
{
	struct nla *tb[IFLA_MAX + 1];
	char ifname[IFNAMSIZ];
	struct net_device *dev = rtnl_link_request(skb, nlh, tb, ifname);
	if (IS_ERR(dev))
		return PTR_ERR(dev);
	const struct rtnl_link_methods *ops = dev->rtnl_link_ops;
	// A device that was not made by a link kind has no dellink and cannot be removed by message.
	if (!ops)
		return -EOPNOTSUPP;
	// With a null list there is no batch to join, unlike in __rtnl_kill_links.
	ops->dellink(dev, nullptr);
	return 0;
}

int rtnl_newlink(struct skbuff *skb, struct netlink_msg_header *nlh, void *)
{
	struct net_namespace *net = request_net(skb);
	struct nla *tb[IFLA_MAX + 1];
	struct nla *linkinfo[IFLA_INFO_MAX + 1];
	char ifname[IFNAMSIZ];
	char kind[MODULE_NAME_MAX];
	const struct rtnl_link_methods *ops;
	struct net_device *dev;
	struct ifinfomsg *ifm;
	int err;

replay:
	// After a module load the whole request is worked out again. RTNL was released meanwhile, so
	// the device and kind found before may be out of date, and a device with the requested name
	// may have appeared.
	err = rtnl_parse_linkmsg(nlh, tb, ifname);
	if (err < 0)
		return err;
	ifm = (struct ifinfomsg *)nlmsg_data(nlh);
	// Finding no device is no error here, unlike in rtnl_request_dev: null selects the create path
	// below.
	if (ifm->ifi_index > 0)
		dev = __dev_get_by_index(net, ifm->ifi_index);
	else if (ifname[0])
		dev = __dev_get_by_name(net, ifname);
	else
		dev = nullptr;
	err = validate_linkmsg(dev, tb);
	if (err < 0)
		return err;

	if (tb[IFLA_LINKINFO]) {
		err = nla_parse_nested(linkinfo, IFLA_INFO_MAX, tb[IFLA_LINKINFO], ifla_info_policy);
		if (err < 0)
			return err;
	} else {
		memset(linkinfo, 0, sizeof(linkinfo));
	}
	if (linkinfo[IFLA_INFO_KIND]) {
		nla_strlcpy(kind, linkinfo[IFLA_INFO_KIND], sizeof(kind));
		ops = rtnl_link_ops_get(kind);
	} else {
		kind[0] = '\0';
		ops = nullptr;
	}

	// The kind's own attributes, parsed with its policy.
	struct nla **data = nullptr;
	// data stays null when the kind takes no attributes or the request has none, so validate,
	// changelink and newlink must be ready for null.
	if (ops && ops->maxtype && linkinfo[IFLA_INFO_DATA]) {
		data = (struct nla **)kcalloc(ops->maxtype + 1, sizeof(*data), GFP_KERNEL);
		if (!data)
			return -ENOMEM;
		err = nla_parse_nested(data, ops->maxtype, linkinfo[IFLA_INFO_DATA], ops->policy);
		if (err < 0)
			goto out;
	}
	if (ops && ops->validate) {
		err = ops->validate(tb, data);
		if (err < 0)
			goto out;
	}

	if (dev) {
		int modified = 0;
		err = -EEXIST;
		if (nlh->nlmsg_flags & NLM_F_EXCL)
			goto out;
		err = -EOPNOTSUPP;
		if (nlh->nlmsg_flags & NLM_F_REPLACE)
			goto out;
		if (linkinfo[IFLA_INFO_DATA]) {
			// The data attributes are numbered by the kind, so they are accepted only if the
			// request names the kind that made the device. Any other request is refused before
			// something has changed.
			if (!ops || ops != dev->rtnl_link_ops || !ops->changelink)
				goto out;
			err = ops->changelink(dev, tb, data);
			if (err < 0)
				goto out;
			modified = 1;
		}
		err = do_setlink(dev, ifm, tb, ifname, modified);
		goto out;
	}

	// err is set ahead of each group of tests, so that a plain jump to out returns the matching
	// error.
	err = -ENODEV;
	if (!(nlh->nlmsg_flags & NLM_F_CREATE))
		goto out;
	err = -EOPNOTSUPP;
	// A nonzero index that gets this far names no existing device, and a create request may not
	// choose the index of the new one.
	if (ifm->ifi_index || ifm->ifi_flags || ifm->ifi_change)
		goto out;
	if (tb[IFLA_MAP] || tb[IFLA_MASTER] || tb[IFLA_PROTINFO])
		goto out;
	if (!ops) {
		if (kind[0]) {
			// A module registers its kind through rtnl_link_register, which takes RTNL, so holding
			// the lock across the load would deadlock. If the kind is still unknown afterwards,
			// err still holds -EOPNOTSUPP and is returned.
			__rtnl_unlock();
			request_module("rtnl-link-%s", kind);
			rtnl_lock();
			if (rtnl_link_ops_get(kind)) {
				kfree(data);
				goto replay;
			}
		}
		goto out;
	}

	{
		// A kind named "vlan" gives the template "vlan%d", which rtnl_create_link turns into the
		// first free name.
		if (!ifname[0])
			snprintf(ifname, IFNAMSIZ, "%s%%d", ops->kind);
		struct net_namespace *dest_net = tb[IFLA_NO_PID_MOVE] ? get_net(net) : rtnl_link_get_net(net, tb);
		if (IS_ERR(dest_net)) {
			err = PTR_ERR(dest_net);
			goto out;
		}
		dev = rtnl_create_link(net, dest_net, ifname, ops, tb);
		if (IS_ERR(dev))
			err = PTR_ERR(dev);
		else if (ops->newlink)
			err = ops->newlink(dev, tb, data);
		else
			err = register_netdevice(dev);
		// After a failed newlink or register_netdevice the device still belongs to this function,
		// so a kind's newlink must not free it itself. A failed rtnl_create_link leaves nothing to
		// free.
		if (err < 0 && !IS_ERR(dev))
			free_netdev(dev);
		put_net(dest_net);
	}
out:
	kfree(data);
	return err;
}

// ---- The dispatcher ----

int rtnetlink_rcv_msg(struct skbuff *skb, struct netlink_msg_header *nlh)
{
	struct net_namespace *net = request_net(skb);
	int type = nlh->nlmsg_type;
	// The range is tested by hand because rtm_msgindex would trip BUG_ON on a number that comes
	// from user space.
	if (type < RTM_BASE || type > RTM_MAX)
		return -EOPNOTSUPP;
	int msgindex = type - RTM_BASE;

	// Nothing behind the header: not even a family.
	if (nlh->nlmsg_len < (u32)NLMSG_LENGTH(sizeof(struct rtgenmsg)))
		return 0;
	int family = ((struct rtgenmsg *)nlmsg_data(nlh))->rtgen_family;
	if (family > RTNL_FAMILY_MAX)
		return -EAFNOSUPPORT;

	// Types come in groups of four: new, delete, get, set. RTM_GETROUTE is 26, which gives
	// msgindex 10, class 2 and kind 2. Kind 2 only reads; the other kinds need CAP_NET_ADMIN.
	int sz_idx = msgindex >> 2;
	int kind = msgindex & 3;
	if (kind != 2 && !(NETLINK_CB(skb)->eff_cap & (1ull << CAP_NET_ADMIN)))
		return -EPERM;

	if (kind == 2 && (nlh->nlmsg_flags & NLM_F_DUMP)) {
		rtnl_dumpit_func dumpit = rtnl_get_dumpit(family, msgindex);
		if (!dumpit)
			return -EOPNOTSUPP;
		// Dump rounds take RTNL as the socket's dump mutex.
		__rtnl_unlock();
		int err = netlink_dump_start(net->rtnl, skb, nlh, dumpit, nullptr);
		// rtnetlink_rcv took the lock for the whole buffer and releases it at the end, so it must
		// be held again on return, also after an error.
		rtnl_lock();
		return err;
	}

	// The vector is shared by all messages; a slot left from the previous one would point into a
	// different request.
	memset(rta_buf, 0, rtattr_max * sizeof(struct nla *));
	u32 min_len = sz_idx < RTM_NR_FAMILIES ? rtm_min[sz_idx] : 0;
	if (nlh->nlmsg_len < min_len)
		return -EINVAL;
	// A class without a smallest length has no attributes the dispatcher knows.
	if (min_len && nlh->nlmsg_len > min_len) {
		// A link request of 44 bytes has a smallest length of 32, which leaves 12 bytes of
		// attributes.
		int attrlen = nlh->nlmsg_len - NLMSG_ALIGN(min_len);
		int max = sz_idx < RTM_NR_FAMILIES ? rta_max[sz_idx] : 0;
		const struct nla *attr = (const struct nla *)((char *)nlh + NLMSG_ALIGN(min_len));
		for (; nla_ok(attr, attrlen); attr = nla_next(attr, &attrlen)) {
			int flavor = attr->nla_type;
			if (!flavor)
				continue;
			if (flavor > max)
				return -EINVAL;
			// Attribute n goes to slot n - 1, while the tb arrays of the link handlers use n
			// itself. A repeated attribute replaces the earlier one. The link handlers ignore this
			// vector and parse the message again with ifla_policy.
			rta_buf[flavor - 1] = (struct nla *)attr;
		}
	}

	rtnl_doit_func doit = rtnl_get_doit(family, msgindex);
	if (!doit)
		return -EOPNOTSUPP;
	return doit(skb, nlh, rta_buf);
}

void rtnetlink_rcv(struct skbuff *skb)
{
	// Messages that share a buffer are handled under one hold of the lock, apart from the places
	// where a handler lets go of it. The closing rtnl_unlock then finishes the unregistrations
	// they queued.
	rtnl_lock();
	netlink_rcv_skb(skb, &rtnetlink_rcv_msg);
	rtnl_unlock();
}

void rtnetlink_init(void)
{
	// Allocated before anything can deliver a message, because the dispatcher clears this vector
	// without testing it for null.
	rta_buf = (struct nla **)kmalloc(rtattr_max * sizeof(struct nla *), GFP_KERNEL);
	if (!rta_buf)
		panic("rtnetlink_init: cannot allocate rta_buf\n");
	// The register_pernet_subsys of pernet_min.cpp returns 0 without calling the init, so this
	// step by itself opens no socket and leaves net->rtnl as it was.
	if (register_pernet_subsys(&rtnetlink_net_ops))
		panic("rtnetlink_init: cannot initialize rtnetlink\n");
	// Lets unprivileged processes listen to the groups; changing something still needs the
	// capability tested in rtnetlink_rcv_msg.
	netlink_set_nonroot(NETLINK_ROUTE, NL_NONROOT_RECV);
	register_netdevice_notifier(&rtnetlink_dev_notifier);

	// Registered under PF_UNSPEC, these handlers also serve link messages of a family that has
	// none of its own.
	rtnl_register(PF_UNSPEC, RTM_GETLINK, rtnl_getlink, rtnl_dump_ifinfo);
	rtnl_register(PF_UNSPEC, RTM_SETLINK, rtnl_setlink, nullptr);
	rtnl_register(PF_UNSPEC, RTM_NEWLINK, rtnl_newlink, nullptr);
	rtnl_register(PF_UNSPEC, RTM_DELLINK, rtnl_dellink, nullptr);
	// Addresses and routes get a default for dumps only. A single get for a family without its own
	// doit ends in -EOPNOTSUPP.
	rtnl_register(PF_UNSPEC, RTM_GETADDR, nullptr, rtnl_dump_all);
	rtnl_register(PF_UNSPEC, RTM_GETROUTE, nullptr, rtnl_dump_all);
}
}
