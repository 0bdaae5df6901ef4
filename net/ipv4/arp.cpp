// IPv4 address resolution: the ARP neighbour table over the generic
// neighbour core, the ARP packet (building, sending, receiving, proxying),
// the three ARP ioctls and /proc/net/arp.
#include <net/arp.h>
#include <orvane/byteorder.h>
#include <net/neighbour.h>
#include <net/dst.h>
#include <net/ip.h>
#include <net/ip_fib.h>
#include <net/route.h>
#include <net/flow.h>
#include <net/snmp.h>
#include <net/dualstack.h>
#include <net/net_namespace.h>
#include <orvane/inetdevice.h>
#include <orvane/netdevice.h>
#include <orvane/etherdevice.h>
#include <orvane/netfilter.h>
#include <orvane/notifier.h>
#include <orvane/rtnetlink.h>
#include <orvane/capability.h>
#include <orvane/uaccess.h>
#include <orvane/proc_fs.h>
#include <orvane/seq_file_net.h>
#include <orvane/skbuff.h>
#include <orvane/jhash.h>
#include <orvane/jiffies.h>
#include <orvane/byteorder.h>
#include <orvane/string.h>
#include <orvane/printk.h>
#include <orvane/vsprintf.h>
#include <orvane/module.h>
#include <orvane/seq_file.h>
#include <orvane/err.h>
#include <orvane/errno.h>
#include <orvane/export.h>
#include <orvane/abi/if.h>
#include <orvane/abi/if_arp.h>
#include <orvane/abi/if_ether.h>
#include <orvane/abi/if_packet.h>
#include <orvane/abi/in.h>
#include <orvane/abi/socket.h>
#include <orvane/abi/capability.h>
#include <orvane/abi/rtnetlink.h>

namespace {

// Binary sysctl ids of the parameter directories: net.ipv4.neigh.
constexpr int SYSCTL_NET_IPV4 = 5;
constexpr int SYSCTL_NET_IPV4_NEIGH = 17;
// The protocol type of AX.25 and NET/ROM ARP.
constexpr u16 ARP_PROTO_AX25 = 0xCC;

// Header, then sender and target address pairs.
inline unsigned int arp_body_len(const struct net_device *dev) { return sizeof(struct arphdr) + 2 * (dev->addr_len + 4); }
inline struct arphdr *arp_hdr(const struct skbuff *skb) { return (struct arphdr *)skb_network_header(skb); }
inline __be32 arp_key(const struct neighbour *n)
{
	__be32 k;
	memcpy(&k, n->primary_key, 4);
	return k;
}

// A referenced entry, or an error pointer.
struct neighbour *arp_lookup_create(__be32 key, struct net_device *dev)
{
	struct neighbour *n = neigh_lookup(&arp_tbl, &key, dev);
	return n ? n : neigh_create(&arp_tbl, &key, dev);
}

// Copies the entry's link address without tearing against an update.
void arp_copy_ha(struct neighbour *n, unsigned char *out, unsigned int len)
{
	read_lock_bh(&n->lock);
	memcpy(out, n->ha, len);
	read_unlock_bh(&n->lock);
}

u32 arp_key_hash(const void *pkey, const struct net_device *dev, u32 hash_rnd)
{
	u32 key;
	memcpy(&key, pkey, 4);
	return jhash_mix3(key + JHASH_GOLDEN_RATIO, (u32)dev->ifindex + JHASH_GOLDEN_RATIO, hash_rnd);
}

// ---- sending ----

void arp_send_probe(struct neighbour *neigh, struct skbuff *skb);

// A failed resolution: the route tells the sender, then the packet goes.
void arp_unresolved_report(struct neighbour *, struct skbuff *skb)
{
	struct dst *d = skb->dst;
	if (d && d->ops && d->ops->link_failure)
		d->ops->link_failure(skb);
	kfree_skb(skb);
}

int arp_entry_init(struct neighbour *neigh);
void arp_proxy_replay(struct skbuff *skb);

const struct neigh_methods arp_direct_methods = {
	.family = AF_INET,
	.solicit = nullptr,
	.error_report = nullptr,
	.output = dev_queue_xmit,
	.connected_output = dev_queue_xmit,
	.hh_output = dev_queue_xmit,
	.queue_xmit = dev_queue_xmit,
};

const struct neigh_methods arp_generic_methods = {
	.family = AF_INET,
	.solicit = arp_send_probe,
	.error_report = arp_unresolved_report,
	.output = neigh_resolve_output,
	.connected_output = neigh_connected_output,
	.hh_output = dev_queue_xmit,
	.queue_xmit = dev_queue_xmit,
};

const struct neigh_methods arp_cached_header_methods = {
	.family = AF_INET,
	.solicit = arp_send_probe,
	.error_report = arp_unresolved_report,
	.output = neigh_resolve_output,
	.connected_output = neigh_resolve_output,
	.hh_output = dev_queue_xmit,
	.queue_xmit = dev_queue_xmit,
};

} // namespace

extern "C" {

const struct neigh_methods arp_broken_ops = {
	.family = AF_INET,
	.solicit = arp_send_probe,
	.error_report = arp_unresolved_report,
	.output = neigh_compat_output,
	.connected_output = neigh_compat_output,
	.hh_output = dev_queue_xmit,
	.queue_xmit = dev_queue_xmit,
};
EXPORT_SYMBOL(arp_broken_ops);

struct neigh_table arp_tbl = {
	.next = nullptr,
	.family = AF_INET,
	.entry_size = sizeof(struct neighbour) + 4,
	.key_len = 4,
	.hash = arp_key_hash,
	.constructor = arp_entry_init,
	.pconstructor = nullptr,
	.pdestructor = nullptr,
	.proxy_redo = arp_proxy_replay,
	.id = "arp_cache",
	.parms = {
		.net = nullptr,
		.dev = nullptr,
		.next = nullptr,
		.neigh_setup = nullptr,
		.neigh_cleanup = nullptr,
		.tbl = &arp_tbl,
		.sysctl_table = nullptr,
		.dead = 0,
		.refcnt = {},
		.rcu_head = {},
		.base_reachable_time = 30 * HZ,
		.retrans_time = 1 * HZ,
		.gc_staletime = 60 * HZ,
		.reachable_time = 30 * HZ,
		.delay_probe_time = 5 * HZ,
		.queue_len = 3,
		.ucast_probes = 3,
		.app_probes = 0,
		.mcast_probes = 3,
		.anycast_delay = 1 * HZ,
		.proxy_delay = (8 * HZ) / 10,
		.proxy_qlen = 64,
		.locktime = 1 * HZ,
	},
	.gc_interval = 30 * HZ,
	.gc_thresh1 = 128,
	.gc_thresh2 = 512,
	.gc_thresh3 = 1024,
};
EXPORT_SYMBOL(arp_tbl);

int arp_multicast_map(__be32 addr, unsigned char *haddr, struct net_device *dev, int dir)
{
	u32 group = be32_to_cpu(addr);
	switch (dev->type) {
	case ARPHRD_ETHER:
	case ARPHRD_IEEE802:
	case ARPHRD_FDDI:
		haddr[0] = 0x01;
		haddr[1] = 0x00;
		haddr[2] = 0x5e;
		haddr[3] = (group >> 16) & 0x7f;
		haddr[4] = (group >> 8) & 0xff;
		haddr[5] = group & 0xff;
		return 0;
	case ARPHRD_IEEE802_TR: {
		static const unsigned char functional[6] = {0xc0, 0x00, 0x00, 0x04, 0x00, 0x00};
		memcpy(haddr, functional, 6);
		return 0;
	}
	case ARPHRD_INFINIBAND: {
		const unsigned char *b = dev->broadcast;
		haddr[0] = 0x00;
		haddr[1] = haddr[2] = haddr[3] = haddr[4] = 0xff;
		haddr[5] = 0x10 | (b[5] & 0x0f);
		haddr[6] = 0x40;
		haddr[7] = 0x1b;
		haddr[8] = b[8];
		haddr[9] = b[9];
		memset(&haddr[10], 0, 6);
		haddr[16] = (group >> 24) & 0x0f;
		haddr[17] = (group >> 16) & 0xff;
		haddr[18] = (group >> 8) & 0xff;
		haddr[19] = group & 0xff;
		return 0;
	}
	default:
		if (dir) {
			memcpy(haddr, dev->broadcast, dev->addr_len);
			return 0;
		}
	}
	return -EINVAL;
}
EXPORT_SYMBOL(arp_multicast_map);

struct skbuff *arp_create(int type, int ptype, __be32 dest_ip, struct net_device *dev, __be32 src_ip,
			  const unsigned char *dest_hw, const unsigned char *src_hw, const unsigned char *target_hw)
{
	unsigned int body = arp_body_len(dev);
	unsigned int room = ((dev->hard_header_len + dev->needed_headroom + dev->needed_tailroom) & ~15u) + 16;
	unsigned int head = ((dev->hard_header_len + dev->needed_headroom) & ~15u) + 16;
	struct skbuff *skb = alloc_skb(body + room, GFP_ATOMIC);
	if (!skb)
		return nullptr;
	skb_reserve(skb, head);
	skb_reset_network_header(skb);
	auto *arp = (struct arphdr *)skb_put(skb, body);
	skb->dev = dev;
	skb->protocol = cpu_to_be16(ETH_P_ARP);
	if (!src_hw)
		src_hw = dev->dev_addr;
	if (!dest_hw)
		dest_hw = dev->broadcast;
	if (dev->header_ops && dev->header_ops->create &&
	    dev->header_ops->create(skb, dev, (unsigned short)ptype, dest_hw, src_hw, skb->len) < 0) {
		kfree_skb(skb);
		return nullptr;
	}

	arp->ar_hrd = cpu_to_be16(dev->type);
	arp->ar_pro = cpu_to_be16(ETH_P_IP);
	arp->ar_hln = dev->addr_len;
	arp->ar_pln = 4;
	arp->ar_op = cpu_to_be16((u16)type);
	unsigned char *p = (unsigned char *)(arp + 1);
	memcpy(p, src_hw, dev->addr_len);
	p += dev->addr_len;
	memcpy(p, &src_ip, 4);
	p += 4;
	if (target_hw)
		memcpy(p, target_hw, dev->addr_len);
	else
		memset(p, 0, dev->addr_len);
	p += dev->addr_len;
	memcpy(p, &dest_ip, 4);
	return skb;
}
EXPORT_SYMBOL(arp_create);

void arp_xmit(struct skbuff *skb)
{
	NF_HOOK(NFPROTO_ARP, NF_ARP_OUT, skb, nullptr, skb->dev, dev_queue_xmit);
}
EXPORT_SYMBOL(arp_xmit);

void arp_send(int type, int ptype, __be32 dest_ip, struct net_device *dev, __be32 src_ip,
	      const unsigned char *dest_hw, const unsigned char *src_hw, const unsigned char *target_hw)
{
	if (dev->flags & IFF_NOARP)
		return;
	struct skbuff *skb = arp_create(type, ptype, dest_ip, dev, src_ip, dest_hw, src_hw, target_hw);
	if (skb)
		arp_xmit(skb);
}
EXPORT_SYMBOL(arp_send);

} // extern "C"

namespace {

void arp_send_probe(struct neighbour *neigh, struct skbuff *skb)
{
	struct net_device *dev = neigh->dev;
	__be32 target = arp_key(neigh);
	__be32 saddr = 0;
	struct in_device *idev = in_dev_get(dev);
	if (!idev)
		return;
	switch (IN_DEV_ARP_ANNOUNCE(idev)) {
	default:
	case 0: // any local address
		if (skb && inet_addr_type(dev_net(dev), ip_hdr(skb)->saddr) == ROUTE_LOCAL)
			saddr = ip_hdr(skb)->saddr;
		break;
	case 1: // a local address in the target's subnet
		if (!skb)
			break;
		saddr = ip_hdr(skb)->saddr;
		if (!(inet_addr_type(dev_net(dev), saddr) == ROUTE_LOCAL && inet_addr_on_subnet(idev, target, saddr)))
			saddr = 0;
		break;
	case 2: // the best local address for the target
		break;
	}
	in_dev_put(idev);
	if (!saddr)
		saddr = inet_select_addr(dev, target, SCOPE_LINK);

	unsigned char unicast[MAX_ADDR_LEN];
	const unsigned char *dest_hw = nullptr;
	int probes = atomic_read(&neigh->probes);
	if ((probes -= neigh->parms->ucast_probes) < 0) {
		if (!(neigh->nud_state & NUD_VALID))
			printk("<7>trying to ucast probe in NUD_INVALID\n");
		arp_copy_ha(neigh, unicast, dev->addr_len);
		dest_hw = unicast;
	} else if ((probes -= neigh->parms->app_probes) < 0) {
		// A user-space resolver's turn.
		return;
	}
	arp_send(ARPOP_REQUEST, ETH_P_ARP, target, dev, saddr, dest_hw, dev->dev_addr, nullptr);
}

int arp_entry_init(struct neighbour *neigh)
{
	__be32 addr = arp_key(neigh);
	struct net_device *dev = neigh->dev;

	rcu_read_lock();
	struct in_device *idev = __in_dev_get_rcu(dev);
	if (!idev) {
		rcu_read_unlock();
		return -EINVAL;
	}
	neigh->type = (u8)inet_addr_type(dev_net(dev), addr);
	// The reference moves from the table's defaults (which the table
	// itself keeps alive) to the device's parameters.
	struct neigh_parms *parms = idev->arp_parms;
	atomic_dec(&neigh->parms->refcnt);
	atomic_inc(&parms->refcnt);
	neigh->parms = parms;
	rcu_read_unlock();

	if (!dev->header_ops) {
		neigh->nud_state = NUD_NOARP;
		neigh->ops = &arp_direct_methods;
		neigh->output = neigh->ops->queue_xmit;
		return 0;
	}
	if (neigh->type == ROUTE_MULTICAST) {
		neigh->nud_state = NUD_NOARP;
		arp_multicast_map(addr, neigh->ha, dev, 1);
	} else if (dev->flags & (IFF_NOARP | IFF_LOOPBACK)) {
		neigh->nud_state = NUD_NOARP;
		memcpy(neigh->ha, dev->dev_addr, dev->addr_len);
	} else if (neigh->type == ROUTE_BROADCAST || (dev->flags & IFF_POINTOPOINT)) {
		neigh->nud_state = NUD_NOARP;
		memcpy(neigh->ha, dev->broadcast, dev->addr_len);
	}
	neigh->ops = dev->header_ops->cache ? &arp_cached_header_methods : &arp_generic_methods;
	neigh->output = (neigh->nud_state & NUD_VALID) ? neigh->ops->connected_output : neigh->ops->output;
	return 0;
}

// ---- receiving ----

// True when no reply may go out for tip asked by sip, by arp_ignore.
bool arp_reply_suppressed(struct in_device *idev, __be32 sip, __be32 tip)
{
	int scope;
	switch (IN_DEV_ARP_IGNORE(idev)) {
	case 0:
		return false;
	case 1: // the target is configured on the receiving device
		sip = 0;
		scope = SCOPE_HOST;
		break;
	case 2: // ... in the sender's subnet
		scope = SCOPE_HOST;
		break;
	case 3: // some device has it, wider than host scope
		sip = 0;
		scope = SCOPE_LINK;
		break;
	case 8:
		return true;
	default:
		return false;
	}
	return !inet_confirm_local(idev, tip, sip, scope);
}

// True when the reply would not leave by dev: the route back to the
// sender decides.
bool arp_filter(__be32 sip, __be32 tip, struct net_device *dev)
{
	struct net_namespace *net = dev_net(dev);
	struct flow_key fl = {};
	fl.nl.ip4.daddr = sip;
	fl.nl.ip4.saddr = tip;
	struct ip_dst *rt;
	if (ip_route_output_key(net, &rt, &fl) < 0)
		return true;
	bool refuse = rt->dst.dev != dev;
	if (refuse)
		NET_INC_STATS_BH(net, NET_MIB_ARPFILTER);
	ip_rt_put(rt);
	return refuse;
}

// Proxying by proxy_arp: the medium ids of both ends decide.
bool arp_fwd_proxy(struct in_device *idev, struct ip_dst *rt)
{
	if (!IN_DEV_PROXY_ARP(idev))
		return false;
	int imi = IN_DEV_MEDIUM_ID(idev);
	if (imi == 0)
		return true;
	if (imi == -1)
		return false;
	rcu_read_lock();
	struct in_device *out = __in_dev_get_rcu(rt->dst.dev);
	int omi = out ? IN_DEV_MEDIUM_ID(out) : -1;
	rcu_read_unlock();
	return omi != -1 && omi != imi;
}

// Whether the receiving device's type takes this hardware and protocol.
bool arp_format_ok(const struct net_device *dev, const struct arphdr *arp)
{
	u16 hrd = be16_to_cpu(arp->ar_hrd), pro = be16_to_cpu(arp->ar_pro);
	switch (dev->type) {
	case ARPHRD_ETHER:
	case ARPHRD_IEEE802:
	case ARPHRD_FDDI:
	case ARPHRD_IEEE802_TR:
		// The Ethernet family also sends the IEEE 802 type.
		return (hrd == ARPHRD_ETHER || hrd == ARPHRD_IEEE802) && pro == ETH_P_IP;
	case ARPHRD_AX25:
		return hrd == ARPHRD_AX25 && pro == ARP_PROTO_AX25;
	case ARPHRD_NETROM:
		return hrd == ARPHRD_NETROM && pro == ARP_PROTO_AX25;
	default:
		return hrd == dev->type && pro == ETH_P_IP;
	}
}

int arp_handle_packet(struct skbuff *skb)
{
	struct net_device *dev = skb->dev;
	struct net_namespace *net = dev_net(dev);
	struct in_device *idev = in_dev_get(dev);
	if (!idev)
		goto out;

	// The diverter only looks; ARP goes on whatever it says.
	(void)inet_dualstack_handler(DUALSTACK_PROTO_OTHER, skb);

	{
		struct arphdr *arp = arp_hdr(skb);
		if (!arp_format_ok(dev, arp))
			goto out;
		u16 op = be16_to_cpu(arp->ar_op);
		if (op != ARPOP_REQUEST && op != ARPOP_REPLY)
			goto out;

		unsigned char *p = (unsigned char *)(arp + 1);
		unsigned char *sha = p;
		__be32 sip, tip;
		p += dev->addr_len;
		memcpy(&sip, p, 4);
		p += 4 + dev->addr_len;
		memcpy(&tip, p, 4);

		if (ipv4_is_loopback(tip) || ipv4_is_multicast(tip))
			goto out;
		if (dev->type == ARPHRD_DLCI)
			sha = dev->broadcast;

		// A duplicate-address probe: answered for our own addresses,
		// never learned from.
		if (sip == 0) {
			if (op == ARPOP_REQUEST && inet_addr_type(net, tip) == ROUTE_LOCAL &&
			    !arp_reply_suppressed(idev, sip, tip))
				arp_send(ARPOP_REPLY, ETH_P_ARP, sip, dev, tip, sha, dev->dev_addr, sha);
			goto out;
		}

		if (op == ARPOP_REQUEST && ip_route_input(skb, tip, sip, 0, dev) == 0) {
			struct ip_dst *rt = skb_ip_dst(skb);
			if (rt->rt_type == ROUTE_LOCAL) {
				bool quiet = arp_reply_suppressed(idev, sip, tip);
				if (!quiet && IN_DEV_ARPFILTER(idev))
					quiet = arp_filter(sip, tip, dev);
				if (!quiet) {
					struct neighbour *n = neigh_event_ns(&arp_tbl, sha, &sip, dev);
					if (n) {
						arp_send(ARPOP_REPLY, ETH_P_ARP, sip, dev, tip, sha, dev->dev_addr, sha);
						neigh_release(n);
					}
				}
				goto out;
			}
			if (IN_DEV_FORWARD(idev) && rt->rt_type == ROUTE_UNICAST && rt->dst.dev != dev &&
			    (arp_fwd_proxy(idev, rt) || pneigh_lookup(&arp_tbl, net, &tip, dev, 0))) {
				struct neighbour *n = neigh_event_ns(&arp_tbl, sha, &sip, dev);
				if (n)
					neigh_release(n);
				if ((NEIGH_CB(skb)->flags & LOCALLY_ENQUEUED) || skb->pkt_type == PACKET_HOST ||
				    idev->arp_parms->proxy_delay == 0) {
					arp_send(ARPOP_REPLY, ETH_P_ARP, sip, dev, tip, sha, dev->dev_addr, sha);
				} else {
					// Routed again when it comes back.
					dst_release(skb->dst);
					skb->dst = nullptr;
					pneigh_enqueue(&arp_tbl, idev->arp_parms, skb);
					in_dev_put(idev);
					return 0;
				}
				goto out;
			}
		}

		// Learning from the sender.
		struct neighbour *n = neigh_lookup(&arp_tbl, &sip, dev);
		if (!n && IN_DEV_ARP_ACCEPT(idev) && op == ARPOP_REPLY && inet_addr_type(net, sip) == ROUTE_UNICAST) {
			n = neigh_create(&arp_tbl, &sip, dev);
			if (IS_ERR(n))
				n = nullptr;
		}
		if (n) {
			u8 state = (op == ARPOP_REPLY && skb->pkt_type == PACKET_HOST) ? NUD_REACHABLE : NUD_STALE;
			// Within the lock time the first answer stays.
			bool override = time_after(jiffies, n->updated + n->parms->locktime);
			neigh_update(n, sha, state, override ? NEIGH_UPD_OVERRIDE : 0);
			neigh_release(n);
		}
	}
out:
	if (idev)
		in_dev_put(idev);
	consume_skb(skb);
	return 0;
}

void arp_proxy_replay(struct skbuff *skb) { arp_handle_packet(skb); }

int arp_receive(struct skbuff *skb, struct net_device *dev, struct packet_handler *, struct net_device *)
{
	if (!pskb_may_pull(skb, arp_body_len(dev)))
		goto drop;
	{
		const struct arphdr *arp = arp_hdr(skb);
		if (arp->ar_hln != dev->addr_len || (dev->flags & IFF_NOARP) || skb->pkt_type == PACKET_OTHERHOST ||
		    skb->pkt_type == PACKET_LOOPBACK || arp->ar_pln != 4)
			goto drop;
	}
	if (skb_shared(skb)) {
		struct skbuff *own = skb_clone(skb, GFP_ATOMIC);
		kfree_skb(skb);
		if (!own)
			return 0;
		skb = own;
	}
	memset(NEIGH_CB(skb), 0, sizeof(struct neighbour_cb));
	NF_HOOK(NFPROTO_ARP, NF_ARP_IN, skb, dev, nullptr, arp_handle_packet);
	return 0;
drop:
	kfree_skb(skb);
	return 0;
}

struct packet_handler arp_packet_handler = {
	.type = cpu_to_be16(ETH_P_ARP),
	.dev = nullptr,
	.func = arp_receive,
	.gso_send_check = nullptr,
	.gso_segment = nullptr,
	.gro_receive = nullptr,
	.gro_complete = nullptr,
	.af_packet_priv = nullptr,
	.list = {},
};

// ---- ioctls ----

inline __be32 sin_addr_of(const struct sockaddr *sa) { return ((const struct sockaddr_in *)sa)->sin_addr.s_addr; }

// The flags an entry shows: permanent, complete, or none.
int arp_state_flags(const struct neighbour *n)
{
	if (n->nud_state & NUD_PERMANENT)
		return ATF_PERM | ATF_COM;
	if (n->nud_state & NUD_VALID)
		return ATF_COM;
	return 0;
}

int arp_set_proxy(struct net_namespace *net, struct net_device *dev, int on)
{
	if (!dev) {
		IPV4_DEVCONF_ALL(net, PROXY_ARP) = on;
		return 0;
	}
	struct in_device *idev = __in_dev_get_rtnl(dev);
	if (!idev)
		return -ENXIO;
	IN_DEV_CONF_GET(idev, PROXY_ARP) = on;
	idev->cnf.state |= 1u << (IPV4_DEVCONF_PROXY_ARP - 1);
	return 0;
}

// The device of the on-link route to ip, for requests that name none.
int arp_route_device(struct net_namespace *net, __be32 ip, struct net_device **devp)
{
	struct flow_key fl = {};
	fl.nl.ip4.daddr = ip;
	fl.nl.ip4.tos = RTO_ONLINK;
	struct ip_dst *rt;
	int err = ip_route_output_key(net, &rt, &fl);
	if (err)
		return err;
	*devp = rt->dst.dev;
	ip_rt_put(rt);
	return *devp ? 0 : -EINVAL;
}

int arp_ioctl_set(struct net_namespace *net, struct arp_request *r, struct net_device *dev)
{
	__be32 ip = sin_addr_of(&r->arp_pa);
	if (r->arp_flags & ATF_PUBL) {
		__be32 mask = sin_addr_of(&r->arp_netmask);
		if (mask && mask != cpu_to_be32(0xffffffffu))
			return -EINVAL;
		if (!dev && (r->arp_flags & ATF_COM)) {
			dev = dev_getbyhwaddr(net, r->arp_ha.sa_family, r->arp_ha.sa_data);
			if (!dev)
				return -ENODEV;
		}
		if (mask)
			return pneigh_lookup(&arp_tbl, net, &ip, dev, 1) ? 0 : -ENOBUFS;
		return arp_set_proxy(net, dev, 1);
	}

	if (r->arp_flags & ATF_PERM)
		r->arp_flags |= ATF_COM;
	if (!dev) {
		int err = arp_route_device(net, ip, &dev);
		if (err)
			return err;
	}
	if (r->arp_ha.sa_family != dev->type)
		return -EINVAL;
	struct neighbour *n = arp_lookup_create(ip, dev);
	if (IS_ERR(n))
		return (int)PTR_ERR(n);
	u8 state = (r->arp_flags & ATF_PERM) ? NUD_PERMANENT : NUD_STALE;
	int err = neigh_update(n, (r->arp_flags & ATF_COM) ? (const u8 *)r->arp_ha.sa_data : nullptr, state,
			       NEIGH_UPD_OVERRIDE | NEIGH_UPD_ADMIN);
	neigh_release(n);
	return err;
}

int arp_ioctl_get(struct arp_request *r, struct net_device *dev)
{
	__be32 ip = sin_addr_of(&r->arp_pa);
	struct neighbour *n = neigh_lookup(&arp_tbl, &ip, dev);
	if (!n)
		return -ENXIO;
	unsigned int len = dev->addr_len < sizeof(r->arp_ha.sa_data) ? dev->addr_len : sizeof(r->arp_ha.sa_data);
	read_lock_bh(&n->lock);
	memcpy(r->arp_ha.sa_data, n->ha, len);
	r->arp_flags = arp_state_flags(n);
	read_unlock_bh(&n->lock);
	r->arp_ha.sa_family = dev->type;
	strlcpy(r->arp_dev, dev->name, sizeof(r->arp_dev));
	neigh_release(n);
	return 0;
}

int arp_ioctl_delete(struct net_namespace *net, struct arp_request *r, struct net_device *dev)
{
	__be32 ip = sin_addr_of(&r->arp_pa);
	if (r->arp_flags & ATF_PUBL) {
		__be32 mask = sin_addr_of(&r->arp_netmask);
		if (mask == cpu_to_be32(0xffffffffu))
			return pneigh_remove(&arp_tbl, net, &ip, dev);
		if (mask)
			return -EINVAL;
		return arp_set_proxy(net, dev, 0);
	}
	if (!dev) {
		int err = arp_route_device(net, ip, &dev);
		if (err)
			return err;
	}
	struct neighbour *n = neigh_lookup(&arp_tbl, &ip, dev);
	int err = -ENXIO;
	if (n) {
		if (n->nud_state & ~NUD_NOARP)
			err = neigh_update(n, nullptr, NUD_FAILED, NEIGH_UPD_OVERRIDE | NEIGH_UPD_ADMIN);
		neigh_release(n);
	}
	return err;
}

// ---- /proc/net/arp ----

void arp_format_ip(char *buf, __be32 addr)
{
	u32 a = be32_to_cpu(addr);
	snprintf(buf, 16, "%u.%u.%u.%u", a >> 24, (a >> 16) & 0xff, (a >> 8) & 0xff, a & 0xff);
}

void arp_show_entry(struct seq_file *seq, struct neighbour *n)
{
	struct net_device *dev = n->dev;
	char ip[16], hw[3 * 9];
	unsigned int len = dev->addr_len < 9 ? dev->addr_len : 9;
	unsigned char ha[9];
	read_lock_bh(&n->lock);
	memcpy(ha, n->ha, len);
	int flags = arp_state_flags(n);
	read_unlock_bh(&n->lock);
	static const char hex[] = "0123456789abcdef";
	unsigned int k = 0;
	for (unsigned int i = 0; i < len; i++) {
		if (i)
			hw[k++] = ':';
		hw[k++] = hex[ha[i] >> 4];
		hw[k++] = hex[ha[i] & 15];
	}
	hw[k] = 0;
	arp_format_ip(ip, arp_key(n));
	seq_printf(seq, "%-16s 0x%-10x0x%-10x%s     *        %s\n", ip, dev->type, flags, hw, dev->name);
}

void arp_show_proxy(struct seq_file *seq, struct proxy_neighbour *pn)
{
	char ip[16];
	__be32 key;
	memcpy(&key, pn->key, 4);
	arp_format_ip(ip, key);
	struct net_device *dev = pn->dev;
	seq_printf(seq, "%-16s 0x%-10x0x%-10x%s     *        %s\n", ip, dev ? dev->type : 0, ATF_PUBL | ATF_PERM,
		   "00:00:00:00:00:00", dev ? dev->name : "*");
}

int arp_seq_show(struct seq_file *seq, void *v)
{
	if (v == SEQ_START_TOKEN) {
		seq_puts(seq, "IP address       HW type     Flags       HW address            Mask     Device\n");
		return 0;
	}
	auto *state = (struct neigh_seq_state *)seq->private_data;
	if (state->flags & NEIGH_SEQ_IS_PNEIGH)
		arp_show_proxy(seq, (struct proxy_neighbour *)v);
	else
		arp_show_entry(seq, (struct neighbour *)v);
	return 0;
}

void *arp_seq_start(struct seq_file *seq, loff_t *pos)
	NO_THREAD_SAFETY_ANALYSIS // the table's read lock is held from start to stop, across calls
{
	return neigh_seq_start(seq, pos, &arp_tbl, NEIGH_SEQ_SKIP_NOARP);
}

const struct seq_iter_ops arp_seq_ops = {
	.start = arp_seq_start,
	.stop = neigh_seq_stop,
	.next = neigh_seq_next,
	.show = arp_seq_show,
};

int arp_seq_open(struct inode *inode, struct file *file)
{
	return seq_open_net(inode, file, &arp_seq_ops, sizeof(struct neigh_seq_state));
}

const struct file_operations arp_seq_fops = {
	.owner = THIS_MODULE,
	.llseek = seq_lseek,
	.read = seq_read,
	.open = arp_seq_open,
	.release = seq_release_net,
};

int arp_net_init(struct net_namespace *net)
{
	return proc_net_fops_create(net, "arp", 0444, &arp_seq_fops) ? 0 : -ENOMEM;
}

void arp_net_exit(struct net_namespace *net) { proc_net_remove(net, "arp"); }

struct pernet_methods arp_net_ops = {
	.init = arp_net_init,
	.exit = arp_net_exit,
};

// ---- device events ----

int arp_device_event(struct notifier *, unsigned long event, void *ptr)
{
	auto *dev = (struct net_device *)ptr;
	if (event == NETDEV_CHANGEADDR) {
		neigh_changeaddr(&arp_tbl, dev);
		route_cache_flush(dev_net(dev), 0);
	}
	return NOTIFY_DONE;
}

struct notifier arp_netdev_notifier = {
	.notifier_call = arp_device_event,
	.next = nullptr,
	.priority = 0,
};

} // namespace

extern "C" {

int arp_find(unsigned char *haddr, struct skbuff *skb)
{
	struct net_device *dev = skb->dev;
	if (!skb->dst) {
		printk("<7>arp_find is called with dst==NULL\n");
		kfree_skb(skb);
		return 1;
	}
	__be32 paddr = skb_ip_dst(skb)->rt_gateway;
	switch (inet_addr_type(dev_net(dev), paddr)) {
	case ROUTE_LOCAL:
		printk("<7>ARP: arp called for own IP address\n");
		memcpy(haddr, dev->dev_addr, dev->addr_len);
		return 0;
	case ROUTE_MULTICAST:
		arp_multicast_map(paddr, haddr, dev, 1);
		return 0;
	case ROUTE_BROADCAST:
		memcpy(haddr, dev->broadcast, dev->addr_len);
		return 0;
	default:
		break;
	}
	struct neighbour *n = arp_lookup_create(paddr, dev);
	if (IS_ERR(n)) {
		kfree_skb(skb);
		return 1;
	}
	n->used = jiffies;
	if ((n->nud_state & NUD_VALID) || neigh_event_send(n, skb) == 0) {
		arp_copy_ha(n, haddr, dev->addr_len);
		neigh_release(n);
		return 0;
	}
	neigh_release(n);
	return 1;
}
EXPORT_SYMBOL(arp_find);

int arp_bind_route_neighbour(struct ip_dst *rt)
{
	struct net_device *dev = rt->dst.dev;
	if (!dev)
		return -EINVAL;
	if (rt->dst.neighbour)
		return 0;
	__be32 nexthop = (dev->flags & (IFF_LOOPBACK | IFF_POINTOPOINT)) ? 0 : rt->rt_gateway;
	struct neighbour *n = arp_lookup_create(nexthop, dev);
	if (IS_ERR(n))
		return (int)PTR_ERR(n);
	rt->dst.neighbour = n;
	return 0;
}
EXPORT_SYMBOL(arp_bind_route_neighbour);

int arp_ioctl_dispatch(struct net_namespace *net, unsigned int cmd, void __user *arg)
{
	struct arp_request r;
	switch (cmd) {
	case SIOCDARP:
	case SIOCSARP:
		if (!capable(CAP_NET_ADMIN))
			return -EPERM;
		[[fallthrough]];
	case SIOCGARP:
		if (copy_from_user(&r, arg, sizeof(r)))
			return -EFAULT;
		break;
	default:
		return -EINVAL;
	}
	if (r.arp_pa.sa_family != AF_INET)
		return -EPFNOSUPPORT;
	if (!(r.arp_flags & ATF_PUBL) && (r.arp_flags & (ATF_NETMASK | ATF_DONTPUB)))
		return -EINVAL;
	if (!(r.arp_flags & ATF_NETMASK))
		((struct sockaddr_in *)&r.arp_netmask)->sin_addr.s_addr = cpu_to_be32(0xffffffffu);
	r.arp_dev[sizeof(r.arp_dev) - 1] = 0;

	int err;
	struct net_device *dev = nullptr;
	rtnl_lock();
	if (r.arp_dev[0]) {
		err = -ENODEV;
		dev = __dev_get_by_name(net, r.arp_dev);
		if (!dev)
			goto out;
		if (!r.arp_ha.sa_family)
			r.arp_ha.sa_family = dev->type;
		err = -EINVAL;
		if ((r.arp_flags & ATF_COM) && r.arp_ha.sa_family != dev->type)
			goto out;
	} else if (cmd == SIOCGARP) {
		err = -ENODEV;
		goto out;
	}
	switch (cmd) {
	case SIOCDARP:
		err = arp_ioctl_delete(net, &r, dev);
		break;
	case SIOCSARP:
		err = arp_ioctl_set(net, &r, dev);
		break;
	default:
		err = arp_ioctl_get(&r, dev);
		if (!err && copy_to_user(arg, &r, sizeof(r)))
			err = -EFAULT;
		break;
	}
out:
	rtnl_unlock();
	return err;
}

void arp_device_down(struct net_device *dev) { neigh_ifdown(&arp_tbl, dev); }
EXPORT_SYMBOL(arp_device_down);

void arp_setup(void)
{
	neigh_table_init(&arp_tbl);
	dev_add_pack(&arp_packet_handler);
	register_pernet_subsys(&arp_net_ops);
	neigh_sysctl_register(nullptr, &arp_tbl.parms, SYSCTL_NET_IPV4, SYSCTL_NET_IPV4_NEIGH, "ipv4", nullptr,
			      nullptr);
	register_netdevice_notifier(&arp_netdev_notifier);
}

} // extern "C"
