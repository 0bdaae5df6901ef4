// Boot-time configuration of one interface: from "ip=" values, or learned
// by DHCP, BOOTP or RARP over raw link-layer packets (no socket exists for
// a device without an address). The interface is then set up through the
// same ioctl paths an administrator would use, and /proc/net/pnp tells
// user space what was learned.
#include "ipconfig.h"
#include <orvane/init.h>
#include <orvane/kernel.h>
#include <orvane/printk.h>
#include <orvane/string.h>
#include <orvane/vsprintf.h>
#include <orvane/slab.h>
#include <orvane/spinlock.h>
#include <orvane/jiffies.h>
#include <orvane/timer.h>
#include <orvane/random.h>
#include <orvane/inet.h>
#include <orvane/utsname.h>
#include <orvane/proc_fs.h>
#include <orvane/seq_file.h>
#include <orvane/skbuff.h>
#include <orvane/netdevice.h>
#include <orvane/etherdevice.h>
#include <orvane/inetdevice.h>
#include <orvane/rtnetlink.h>
#include <orvane/net.h>
#include <orvane/io_buf.h>
#include <orvane/abi/if.h>
#include <orvane/abi/if_arp.h>
#include <orvane/abi/if_ether.h>
#include <orvane/abi/in.h>
#include <orvane/abi/route.h>
#include <net/ip.h>
#include <net/ip_fib.h>
#include <net/arp.h>
#include <net/net_namespace.h>
#include <asm/checksum.h>

struct autoconf_config autoconf_cfg __initdata = AUTOCONF_CONFIG_INITIAL;
struct autoconf_result autoconf_res = AUTOCONF_RESULT_INITIAL;
struct autoconf_device *autoconf_devices __initdata;
DEFINE_SPINLOCK(autoconf_recv_lock);

namespace {

constexpr u8 dhcp_cookie[4] = {99, 130, 83, 99};
constexpr u8 dhcp_params[] = {1, 3, 6, 12, 15, 17, 26, 40};

// Rounds of requests over all devices, and the round timeout's bounds.
constexpr int AUTOCONF_ROUNDS = 6;
constexpr unsigned int AUTOCONF_TIMEOUT_MS = 2000;
constexpr unsigned int AUTOCONF_TIMEOUT_MAX_MS = 30000;
// How long one device is waited for when others follow in the round.
constexpr unsigned int AUTOCONF_DEVICE_WAIT_MS = 500;
constexpr unsigned int AUTOCONF_PRE_OPEN_MS = 500;
constexpr unsigned int AUTOCONF_POST_OPEN_MS = 1000;

// The boot's names: written at boot option time and from the exchange,
// before any program can read them.
struct new_utsname &system_names() { return init_uts_ns.name; }

__be32 __init parse_addr(const char *s)
{
	__be32 v = in_aton(s);
	return v == INADDR_ANY ? AUTOCONF_NONE : v;
}

// A counted string of a reply into a name buffer of room bytes.
void __init copy_name(char *dst, size_t room, const u8 *src, int len)
{
	if (len > (int)room - 1)
		len = (int)room - 1;
	memcpy(dst, src, len);
	dst[len] = '\0';
}

// A packet others hold too is replaced by one of our own.
struct skbuff *__init own_packet(struct skbuff *skb)
{
	if (!skb_shared(skb))
		return skb;
	struct skbuff *own = skb_clone(skb, GFP_ATOMIC);
	kfree_skb(skb);
	return own;
}

// The record of an opened device; the receive lock is held.
const struct autoconf_device *__init opened(const struct net_device *dev)
{
	const struct autoconf_device *d = autoconf_devices;
	while (d && d->dev != dev)
		d = d->next;
	return d;
}

} // namespace

extern "C" {

int __init autoconf_proto_name(const char *name)
{
	u16 &p = autoconf_cfg.protos;
	if (!strcmp(name, "on") || !strcmp(name, "any"))
		return 1;
	if (!strcmp(name, "dhcp")) {
		p &= ~AUTOCONF_RARP;
		return 1;
	}
	if (!strcmp(name, "bootp")) {
		p &= ~(AUTOCONF_RARP | AUTOCONF_DHCP);
		return 1;
	}
	if (!strcmp(name, "rarp")) {
		p &= ~(AUTOCONF_BOOTP | AUTOCONF_DHCP);
		return 1;
	}
	if (!strcmp(name, "both")) {
		p &= ~AUTOCONF_DHCP;
		return 1;
	}
	return 0;
}

int __init autoconf_setup(char *addrs)
{
	struct autoconf_config &c = autoconf_cfg;
	c.enabled = true;
	if (autoconf_proto_name(addrs))
		return 1;
	if (!*addrs || !strcmp(addrs, "off") || !strcmp(addrs, "none")) {
		c.enabled = false;
		return 1;
	}
	// Fields by position; an empty one keeps its place.
	int num = 0;
	for (char *ip = addrs; ip && *ip; num++) {
		char *cp = strchr(ip, ':');
		if (cp)
			*cp++ = '\0';
		if (*ip) {
			switch (num) {
			case 0:
				c.myaddr = parse_addr(ip);
				break;
			case 1:
				autoconf_res.servaddr = parse_addr(ip);
				break;
			case 2:
				c.gateway = parse_addr(ip);
				break;
			case 3:
				c.netmask = parse_addr(ip);
				break;
			case 4: {
				char *dp = strchr(ip, '.');
				if (dp) {
					*dp++ = '\0';
					strlcpy(system_names().domainname, dp, sizeof(system_names().domainname));
				}
				strlcpy(system_names().nodename, ip, sizeof(system_names().nodename));
				c.host_name_set = true;
				break;
			}
			case 5:
				strlcpy(c.user_dev_name, ip, sizeof(c.user_dev_name));
				break;
			case 6:
				if (!autoconf_proto_name(ip) && c.myaddr == AUTOCONF_NONE)
					c.enabled = false;
				break;
			}
		}
		ip = cp;
	}
	return 1;
}

int __init autoconf_vendor_class(char *str)
{
	if (strlcpy(autoconf_cfg.vendor_class, str, sizeof(autoconf_cfg.vendor_class)) >
	    AUTOCONF_VENDOR_CLASS_MAX)
		printk("<4>DHCP: vendorclass too long, truncated to \"%s\"", autoconf_cfg.vendor_class);
	return 1;
}

int __init autoconf_open_devices(void)
{
	struct autoconf_config &c = autoconf_cfg;
	struct autoconf_device **last = &autoconf_devices;
	struct net_device *dev;
	c.all_able = 0;

	rtnl_lock();
	for_each_netdev(&init_net, dev)
		if ((dev->flags & IFF_LOOPBACK) && dev_change_flags(dev, dev->flags | IFF_UP) < 0)
			printk("<3>IP-Config: Failed to open %s\n", dev->name);

	for_each_netdev(&init_net, dev) {
		if (dev->flags & IFF_LOOPBACK)
			continue;
		if (c.user_dev_name[0] ? strcmp(dev->name, c.user_dev_name)
				       : !(dev->flags & (IFF_POINTOPOINT | IFF_BROADCAST)) || !strncmp(dev->name, "dummy", 5))
			continue;
		u16 able = 0;
		if (dev->mtu >= AUTOCONF_BOOTP_MIN_MTU)
			able |= AUTOCONF_BOOTP;
		else
			printk("<4>DHCP/BOOTP: Ignoring device %s, MTU %d too small", dev->name, (int)dev->mtu);
		if (!(dev->flags & IFF_NOARP))
			able |= AUTOCONF_RARP;
		able &= c.protos;
		if (c.protos && !able)
			continue;
		u16 oflags = (u16)dev->flags;
		if (dev_change_flags(dev, oflags | IFF_UP) < 0) {
			printk("<3>IP-Config: Failed to open %s\n", dev->name);
			continue;
		}
		struct autoconf_device *d = (struct autoconf_device *)kmalloc(sizeof(*d), GFP_KERNEL);
		if (!d) {
			*last = nullptr;
			rtnl_unlock();
			return -1;
		}
		d->next = nullptr;
		d->dev = dev;
		d->flags = oflags;
		d->able = able;
		d->xid = (able & AUTOCONF_BOOTP) ? (__be32)random32() : 0;
		*last = d;
		last = &d->next;
		c.all_able |= able;
	}
	*last = nullptr;
	rtnl_unlock();

	if (!autoconf_devices) {
		if (c.user_dev_name[0])
			printk("<3>IP-Config: Device `%s' not found.\n", c.user_dev_name);
		else
			printk("<3>IP-Config: No network devices available.\n");
		return -1;
	}
	return 0;
}

void __init autoconf_close_devices(void)
{
	rtnl_lock();
	struct autoconf_device *next;
	for (struct autoconf_device *d = autoconf_devices; d; d = next) {
		next = d->next;
		// Devices that were down go down again.
		if (d->dev != autoconf_cfg.dev)
			(void)dev_change_flags(d->dev, d->flags);
		kfree(d);
	}
	autoconf_devices = nullptr;
	rtnl_unlock();
}

struct skbuff *__init autoconf_bootp_build(const struct autoconf_device *d, unsigned int secs)
{
	struct autoconf_config &c = autoconf_cfg;
	struct net_device *dev = d->dev;
	int hlen = ((dev->hard_header_len + dev->needed_headroom) & ~15) + 16;
	struct skbuff *skb = alloc_skb(sizeof(struct autoconf_bootp_packet) + hlen + dev->needed_tailroom + 15,
				       GFP_KERNEL);
	if (!skb)
		return nullptr;
	skb_reserve(skb, hlen);
	skb_reset_network_header(skb);
	auto *b = (struct autoconf_bootp_packet *)skb_put(skb, sizeof(struct autoconf_bootp_packet));
	memset(b, 0, sizeof(*b));

	struct iphdr *h = &b->iph;
	h->version = 4;
	h->ihl = 5;
	h->tot_len = cpu_to_be16(sizeof(struct autoconf_bootp_packet));
	h->frag_off = cpu_to_be16(IP_DF);
	h->ttl = 64;
	h->protocol = IPPROTO_UDP;
	h->daddr = AUTOCONF_NONE;
	ip_send_check(h);

	b->udph.source = cpu_to_be16(AUTOCONF_BOOTP_CLIENT_PORT);
	b->udph.dest = cpu_to_be16(AUTOCONF_BOOTP_SERVER_PORT);
	b->udph.len = cpu_to_be16(sizeof(struct autoconf_bootp_packet) - sizeof(struct iphdr));

	b->op = AUTOCONF_BOOTP_REQUEST;
	if (dev->type < 256)
		b->htype = (u8)dev->type;
	else if (dev->type == ARPHRD_IEEE802_TR)
		b->htype = ARPHRD_IEEE802;
	else if (dev->type == ARPHRD_FDDI)
		b->htype = ARPHRD_ETHER;
	else {
		printk("Unknown ARP type 0x%04x for device %s\n", dev->type, dev->name);
		b->htype = (u8)dev->type;
	}
	b->hlen = dev->addr_len;
	// The field has room for 16 bytes; a longer address is cut there.
	memcpy(b->hw_addr, dev->dev_addr, min_t(unsigned, dev->addr_len, sizeof(b->hw_addr)));
	b->secs = cpu_to_be16((u16)secs);
	b->xid = d->xid;

	u8 *e = b->exten;
	memcpy(e, dhcp_cookie, 4);
	e += 4;
	if (c.protos & AUTOCONF_DHCP) {
		*e++ = 53;
		*e++ = 1;
		if (autoconf_res.servaddr == AUTOCONF_NONE) {
			*e++ = AUTOCONF_DHCPDISCOVER;
		} else {
			*e++ = AUTOCONF_DHCPREQUEST;
			*e++ = 54;
			*e++ = 4;
			memcpy(e, &autoconf_res.servaddr, 4);
			e += 4;
			*e++ = 50;
			*e++ = 4;
			memcpy(e, &c.myaddr, 4);
			e += 4;
		}
		*e++ = 55;
		*e++ = sizeof(dhcp_params);
		memcpy(e, dhcp_params, sizeof(dhcp_params));
		e += sizeof(dhcp_params);
		if (c.vendor_class[0]) {
			size_t len = strlen(c.vendor_class);
			printk("<6>DHCP: sending class identifier \"%s\"\n", c.vendor_class);
			*e++ = 60;
			*e++ = (u8)len;
			memcpy(e, c.vendor_class, len);
			e += len;
		}
	} else {
		// Room for the server to fill in: mask, gateway, name servers,
		// host name, NIS domain, root path; the largest reply we take.
		static const u8 placeholders[][2] = {{1, 4}, {3, 4}, {5, 8}, {12, 32}, {40, 32}, {17, 40}};
		for (const auto &ph : placeholders) {
			*e++ = ph[0];
			*e++ = ph[1];
			e += ph[1];
		}
		*e++ = 57;
		*e++ = 2;
		*e++ = 1;
		*e++ = 150;
	}
	*e = 255;

	skb->dev = dev;
	skb->protocol = cpu_to_be16(ETH_P_IP);
	if (dev->header_ops && dev->header_ops->create &&
	    dev->header_ops->create(skb, dev, ETH_P_IP, dev->broadcast, dev->dev_addr, skb->len) < 0) {
		kfree_skb(skb);
		return nullptr;
	}
	return skb;
}

void __init autoconf_bootp_send(const struct autoconf_device *d, unsigned int secs)
{
	struct skbuff *skb = autoconf_bootp_build(d, secs);
	if (!skb || dev_queue_xmit(skb) < 0)
		printk("E");
}

void __init autoconf_rarp_send(const struct autoconf_device *d)
{
	struct net_device *dev = d->dev;
	arp_send(ARPOP_RREQUEST, ETH_P_RARP, 0, dev, 0, nullptr, dev->dev_addr, dev->dev_addr);
}

int __init autoconf_bootp_receive(struct skbuff *skb, struct net_device *dev, struct packet_handler *,
				  struct net_device *)
{
	struct autoconf_config &c = autoconf_cfg;
	struct autoconf_bootp_packet *b;
	struct iphdr *h;
	int len, ext_len;

	if (!net_eq(dev_net(dev), &init_net) || skb->pkt_type == PACKET_OTHERHOST)
		goto drop;
	skb = own_packet(skb);
	if (!skb)
		return NET_RX_DROP;
	if (!pskb_may_pull(skb, sizeof(struct iphdr) + sizeof(struct udphdr)))
		goto drop;
	b = (struct autoconf_bootp_packet *)skb_network_header(skb);
	h = &b->iph;
	if (h->ihl != 5 || h->version != 4 || h->protocol != IPPROTO_UDP)
		goto drop;
	if (h->frag_off & cpu_to_be16(IP_OFFSET | IP_MF)) {
		if (net_ratelimit())
			printk("<3>DHCP/BOOTP: Ignoring fragmented reply.\n");
		goto drop;
	}
	if (skb->len < be16_to_cpu(h->tot_len))
		goto drop;
	if (ip_fast_csum(h, h->ihl))
		goto drop;
	if (b->udph.source != cpu_to_be16(AUTOCONF_BOOTP_SERVER_PORT) ||
	    b->udph.dest != cpu_to_be16(AUTOCONF_BOOTP_CLIENT_PORT))
		goto drop;
	if (be16_to_cpu(h->tot_len) < be16_to_cpu(b->udph.len) + sizeof(struct iphdr))
		goto drop;
	len = be16_to_cpu(b->udph.len) - (int)sizeof(struct udphdr);
	ext_len = len - (int)(sizeof(*b) - sizeof(struct iphdr) - sizeof(struct udphdr) - sizeof(b->exten));
	if (ext_len < 0)
		goto drop;
	if (skb_linearize(skb))
		goto drop;
	b = (struct autoconf_bootp_packet *)skb_network_header(skb);
	h = &b->iph;

	{
		spin_guard guard(&autoconf_recv_lock);
		if (c.got_reply)
			goto drop;
		const struct autoconf_device *d = opened(dev);
		if (!d)
			goto drop;
		if (b->op != AUTOCONF_BOOTP_REPLY || b->xid != d->xid) {
			if (net_ratelimit())
				printk("<3>DHCP/BOOTP: Reply not for us, op[%x] xid[%x]\n", b->op,
				       be32_to_cpu(b->xid));
			goto drop;
		}
		if (b->xid != c.xid) {
			if (net_ratelimit())
				printk("<3>DHCP/BOOTP: Ignoring delayed packet \n");
			goto drop;
		}

		if (ext_len >= 4 && !memcmp(b->exten, dhcp_cookie, 4)) {
			const u8 *end = (const u8 *)b + be16_to_cpu(h->tot_len);
			// Calls fn(code, value, length) for each option that fits.
			auto walk = [&](auto fn) {
				const u8 *p = b->exten + 4;
				while (p < end && *p != 255) {
					u8 code = *p++;
					if (!code)
						continue;
					if (p >= end)
						break;
					u8 olen = *p++;
					if (olen > end - p)
						break;
					fn(code, p, olen);
					p += olen;
				}
			};
			if (c.protos & AUTOCONF_DHCP) {
				u8 mt = 0;
				__be32 server_id = AUTOCONF_NONE;
				walk([&](u8 code, const u8 *v, u8 olen) {
					if (code == 53 && olen)
						mt = v[0];
					else if (code == 54 && olen >= 4)
						memcpy(&server_id, v, 4);
				});
				switch (mt) {
				case AUTOCONF_DHCPOFFER:
					if (c.myaddr != AUTOCONF_NONE)
						goto drop;
					c.myaddr = b->your_ip;
					autoconf_res.servaddr = server_id;
					// The server that made the offer is the one asked.
					if (server_id != AUTOCONF_NONE && b->server_ip != server_id)
						b->server_ip = server_id;
					break;
				case AUTOCONF_DHCPACK:
					if (memcmp(dev->dev_addr, b->hw_addr, min_t(unsigned, dev->addr_len, sizeof(b->hw_addr))))
						goto drop;
					break;
				default:
					c.myaddr = AUTOCONF_NONE;
					autoconf_res.servaddr = AUTOCONF_NONE;
					goto drop;
				}
				c.dhcp_msg_type = mt;
			}
			walk([&](u8 code, const u8 *v, u8 olen) {
				switch (code) {
				case 1:
					if (olen >= 4 && c.netmask == AUTOCONF_NONE)
						memcpy(&c.netmask, v, 4);
					break;
				case 3:
					if (olen >= 4 && c.gateway == AUTOCONF_NONE)
						memcpy(&c.gateway, v, 4);
					break;
				case 6:
					for (int i = 0; i < olen / 4 && i < AUTOCONF_NAMESERVERS; i++)
						if (autoconf_res.nameservers[i] == AUTOCONF_NONE)
							memcpy(&autoconf_res.nameservers[i], v + 4 * i, 4);
					break;
				case 12:
					copy_name(system_names().nodename, 64, v, olen);
					c.host_name_set = true;
					break;
				case 15:
					copy_name(autoconf_res.domain, sizeof(autoconf_res.domain), v, olen);
					break;
				case 17:
					if (!c.root_path[0])
						copy_name(c.root_path, sizeof(c.root_path), v, olen);
					break;
				case 26:
					if (olen >= 2)
						c.mtu = v[0] << 8 | v[1];
					break;
				case 40:
					copy_name(system_names().domainname, 64, v, olen);
					break;
				}
			});
		}

		c.dev = dev;
		c.myaddr = b->your_ip;
		autoconf_res.servaddr = b->server_ip;
		if (c.gateway == AUTOCONF_NONE && b->relay_ip)
			c.gateway = b->relay_ip;
		if (autoconf_res.nameservers[0] == AUTOCONF_NONE)
			autoconf_res.nameservers[0] = autoconf_res.servaddr;
		WRITE_ONCE(c.got_reply, AUTOCONF_BOOTP);
	}
drop:
	kfree_skb(skb);
	return 0;
}

int __init autoconf_rarp_receive(struct skbuff *skb, struct net_device *dev, struct packet_handler *,
				 struct net_device *)
{
	struct autoconf_config &c = autoconf_cfg;
	struct arphdr *rarp;
	unsigned int body = sizeof(struct arphdr) + 2 * (dev->addr_len + 4);

	if (!net_eq(dev_net(dev), &init_net))
		goto drop;
	skb = own_packet(skb);
	if (!skb)
		return NET_RX_DROP;
	if (!pskb_may_pull(skb, sizeof(struct arphdr)))
		goto drop;
	rarp = (struct arphdr *)skb_network_header(skb);
	if (rarp->ar_hln != dev->addr_len || dev->type != be16_to_cpu(rarp->ar_hrd))
		goto drop;
	if (rarp->ar_op != cpu_to_be16(ARPOP_RREPLY) || rarp->ar_pro != cpu_to_be16(ETH_P_IP))
		goto drop;
	if (!pskb_may_pull(skb, body))
		goto drop;
	rarp = (struct arphdr *)skb_network_header(skb);

	{
		spin_guard guard(&autoconf_recv_lock);
		if (c.got_reply)
			goto drop;
		if (!opened(dev))
			goto drop;
		const u8 *p = (const u8 *)(rarp + 1);
		__be32 sip, tip;
		memcpy(&sip, p + dev->addr_len, 4);
		const u8 *tha = p + dev->addr_len + 4;
		memcpy(&tip, tha + dev->addr_len, 4);
		if (memcmp(tha, dev->dev_addr, dev->addr_len))
			goto drop;
		if (autoconf_res.servaddr != AUTOCONF_NONE && autoconf_res.servaddr != sip)
			goto drop;
		c.dev = dev;
		if (c.myaddr == AUTOCONF_NONE)
			c.myaddr = tip;
		autoconf_res.servaddr = sip;
		WRITE_ONCE(c.got_reply, AUTOCONF_RARP);
	}
drop:
	kfree_skb(skb);
	return 0;
}

} // extern "C"

namespace {

constexpr packet_handler exchange_handler(u16 type, int (*func)(struct skbuff *, struct net_device *,
								    struct packet_handler *, struct net_device *))
{
	return {.type = cpu_to_be16(type),
		.dev = nullptr,
		.func = func,
		.gso_send_check = nullptr,
		.gso_segment = nullptr,
		.gro_receive = nullptr,
		.gro_complete = nullptr,
		.af_packet_priv = nullptr,
		.list = {}};
}

constinit packet_handler bootp_packet_type __initdata = exchange_handler(ETH_P_IP, autoconf_bootp_receive);
constinit packet_handler rarp_packet_type __initdata = exchange_handler(ETH_P_RARP, autoconf_rarp_receive);

} // namespace

extern "C" {

int __init autoconf_dynamic(void)
{
	struct autoconf_config &c = autoconf_cfg;
	bool do_bootp = c.all_able & AUTOCONF_BOOTP;
	bool do_rarp = c.all_able & AUTOCONF_RARP;
	bool dhcp = c.protos & AUTOCONF_DHCP;

	if (!c.protos) {
		printk("<3>IP-Config: Incomplete network configuration information.\n");
		return -1;
	}
	if ((c.protos & AUTOCONF_BOOTP) && !do_bootp)
		printk("<3>DHCP/BOOTP: No suitable device found.\n");
	if ((c.protos & AUTOCONF_RARP) && !do_rarp)
		printk("<3>RARP: No suitable device found.\n");
	if (!do_bootp && !do_rarp)
		return -1;

	if (do_bootp) {
		for (__be32 &ns : autoconf_res.nameservers)
			ns = AUTOCONF_NONE;
		dev_add_pack(&bootp_packet_type);
	}
	if (do_rarp)
		dev_add_pack(&rarp_packet_type);

	printk("<5>Sending %s%s%s requests .", do_bootp ? (dhcp ? "DHCP" : "BOOTP") : "",
	       do_bootp && do_rarp ? " and " : "", do_rarp ? "RARP" : "");

	u32 start = jiffies;
	struct autoconf_device *d = autoconf_devices;
	int rounds = AUTOCONF_ROUNDS;
	unsigned int timeout_ms = AUTOCONF_TIMEOUT_MS + random32() % 1000;
	for (;;) {
		c.xid = d->xid;
		if (do_bootp && (d->able & AUTOCONF_BOOTP))
			autoconf_bootp_send(d, (jiffies - start) / HZ);
		if (do_rarp && (d->able & AUTOCONF_RARP))
			autoconf_rarp_send(d);

		u32 until = jiffies + msecs_to_jiffies(d->next ? AUTOCONF_DEVICE_WAIT_MS : timeout_ms);
		while (time_before(jiffies, until) && !READ_ONCE(c.got_reply))
			schedule_timeout_uninterruptible(1);

		if (READ_ONCE(c.got_reply) == AUTOCONF_BOOTP && dhcp && c.dhcp_msg_type != AUTOCONF_DHCPACK) {
			// An offer: ask the same device for it. Each such turn uses
			// up a round, so a server that never acknowledges cannot keep
			// the boot here.
			c.got_reply = 0;
			printk(",");
			if (!--rounds) {
				printk(" timed out!\n");
				break;
			}
			continue;
		}
		if (READ_ONCE(c.got_reply)) {
			printk(" OK\n");
			break;
		}
		if ((d = d->next))
			continue;
		if (!--rounds) {
			printk(" timed out!\n");
			break;
		}
		d = autoconf_devices;
		timeout_ms = min_t(unsigned int, timeout_ms * 7 / 4, AUTOCONF_TIMEOUT_MAX_MS);
		printk(".");
	}

	if (do_bootp)
		dev_remove_pack(&bootp_packet_type);
	if (do_rarp)
		dev_remove_pack(&rarp_packet_type);

	if (!c.got_reply) {
		c.myaddr = AUTOCONF_NONE;
		c.dev = nullptr;
		return -1;
	}
	printk("IP-Config: Got %s answer from %pI4, ",
	       c.got_reply & AUTOCONF_RARP ? "RARP" : (dhcp ? "DHCP" : "BOOTP"), &autoconf_res.servaddr);
	printk("my address is %pI4\n", &c.myaddr);
	return 0;
}

__be32 __init autoconf_parse_root_addr(char *path)
{
	u8 a[4];
	const char *end;
	if (!in4_pton(path, -1, a, ':', &end) || (*end != ':' && *end != '\0'))
		return AUTOCONF_NONE;
	if (*end == ':')
		end++;
	memmove(path, end, strlen(end) + 1);
	__be32 addr;
	memcpy(&addr, a, 4);
	return addr;
}

} // extern "C"

namespace {

// Host name, root server and netmask where nothing gave them.
int __init autoconf_defaults()
{
	struct autoconf_config &c = autoconf_cfg;
	if (!c.host_name_set)
		snprintf(system_names().nodename, sizeof(system_names().nodename), "%pI4", &c.myaddr);
	if (c.root_server == AUTOCONF_NONE)
		c.root_server = autoconf_res.servaddr;
	if (c.netmask == AUTOCONF_NONE) {
		u32 a = be32_to_cpu(c.myaddr);
		if (!(a & 0x80000000U))
			c.netmask = cpu_to_be32(0xff000000U);
		else if ((a & 0xc0000000U) == 0x80000000U)
			c.netmask = cpu_to_be32(0xffff0000U);
		else if ((a & 0xe0000000U) == 0xc0000000U)
			c.netmask = cpu_to_be32(0xffffff00U);
		else {
			printk("<3>IP-Config: Unable to guess netmask for address %pI4\n", &c.myaddr);
			return -1;
		}
		printk("IP-Config: Guessing netmask %pI4\n", &c.netmask);
	}
	return 0;
}

int __init set_if_addr(struct ifreq *ir, unsigned int cmd, __be32 addr)
{
	auto *sin = (struct sockaddr_in *)&ir->ifr_ifru.ifru_addr;
	memset(sin, 0, sizeof(*sin));
	sin->sin_family = AF_INET;
	sin->sin_addr.s_addr = addr;
	return inet_addr_ioctl(&init_net, cmd, io_buf::kernel(ir));
}

// Address, netmask, broadcast and MTU of the chosen device.
int __init autoconf_setup_interface()
{
	struct autoconf_config &c = autoconf_cfg;
	struct ifreq ir = {};
	strlcpy(ir.ifr_name, c.dev->name, sizeof(ir.ifr_name));
	int err = set_if_addr(&ir, SIOCSIFADDR, c.myaddr);
	if (err < 0) {
		printk("<3>IP-Config: Unable to set interface address (%d).\n", err);
		return -1;
	}
	err = set_if_addr(&ir, SIOCSIFNETMASK, c.netmask);
	if (err < 0) {
		printk("<3>IP-Config: Unable to set interface netmask (%d).\n", err);
		return -1;
	}
	err = set_if_addr(&ir, SIOCSIFBRDADDR, c.myaddr | ~c.netmask);
	if (err < 0) {
		printk("<3>IP-Config: Unable to set interface broadcast address (%d).\n", err);
		return -1;
	}
	if (c.mtu) {
		memset(&ir.ifr_ifru, 0, sizeof(ir.ifr_ifru));
		ir.ifr_ifru.ifru_ivalue = c.mtu;
		rtnl_lock();
		err = dev_ifsioc(&init_net, &ir, SIOCSIFMTU);
		rtnl_unlock();
		if (err < 0)
			printk("<3>IP-Config: Unable to set interface mtu to %d (%d).\n", c.mtu, err);
	}
	return 0;
}

int __init autoconf_setup_routes()
{
	struct autoconf_config &c = autoconf_cfg;
	if (c.gateway == AUTOCONF_NONE)
		return 0;
	if ((c.gateway ^ c.myaddr) & c.netmask) {
		printk("<3>IP-Config: Gateway not on directly connected network.\n");
		return -1;
	}
	struct route_ioctl_req rt = {};
	auto set = [](struct sockaddr *sa, __be32 addr) {
		auto *sin = (struct sockaddr_in *)sa;
		sin->sin_family = AF_INET;
		sin->sin_addr.s_addr = addr;
	};
	set(&rt.rt_dst, 0);
	set(&rt.rt_genmask, 0);
	set(&rt.rt_gateway, c.gateway);
	rt.rt_flags = RTF_UP | RTF_GATEWAY;
	int err = fib_route_ioctl(&init_net, SIOCADDRT, io_buf::kernel(&rt));
	if (err < 0) {
		printk("<3>IP-Config: Cannot add default route (%d).\n", err);
		return -1;
	}
	return 0;
}

constinit const struct file_operations pnp_fops = {
	.owner = nullptr,
	.llseek = seq_lseek,
	.read = seq_read,
	.open = autoconf_pnp_open,
	.release = single_release,
};

} // namespace

extern "C" {

int __init autoconf_run(void)
{
	struct autoconf_config &c = autoconf_cfg;
	if (!proc_net_fops_create(&init_net, "pnp", 0444, &pnp_fops))
		printk("<3>IP-Config: cannot create /proc/net/pnp\n");
	if (!c.enabled)
		return 0;

	for (bool reopened = false;; reopened = true) {
		msleep(AUTOCONF_PRE_OPEN_MS);
		if (autoconf_open_devices() < 0)
			return -1;
		msleep(AUTOCONF_POST_OPEN_MS);
		if (c.myaddr != AUTOCONF_NONE && !autoconf_devices->next) {
			c.dev = autoconf_devices->dev;
			break;
		}
		if (!autoconf_dynamic())
			break;
		autoconf_close_devices();
		if (reopened) {
			printk("<3>IP-Config: Auto-configuration of network failed.\n");
			return -1;
		}
		printk("<3>IP-Config: Reopening network devices...\n");
	}

	__be32 addr = autoconf_parse_root_addr(c.root_path);
	if (c.root_server == AUTOCONF_NONE)
		c.root_server = addr;
	if (autoconf_defaults() < 0) {
		autoconf_close_devices();
		return -1;
	}
	autoconf_close_devices();
	if (autoconf_setup_interface() < 0 || autoconf_setup_routes() < 0)
		return -1;

	autoconf_res.proto_used = c.got_reply | (c.protos & AUTOCONF_DHCP);

	printk("IP-Config: Complete:");
	printk("\n     device=%s", c.dev->name);
	printk(", addr=%pI4", &c.myaddr);
	printk(", mask=%pI4", &c.netmask);
	printk(", gw=%pI4", &c.gateway);
	printk(",\n     host=%s, domain=%s, nis-domain=%s", system_names().nodename, autoconf_res.domain,
	       system_names().domainname);
	printk(",\n     bootserver=%pI4", &autoconf_res.servaddr);
	printk(", rootserver=%pI4", &c.root_server);
	printk(", rootpath=%s", c.root_path);
	if (c.mtu)
		printk(", mtu=%d", c.mtu);
	printk("\n");
	return 0;
}

int autoconf_pnp_show(struct seq_file *m, void *)
{
	const struct autoconf_result &r = autoconf_res;
	if (r.proto_used & 0xff)
		seq_printf(m, "#PROTO: %s\n",
			   r.proto_used & AUTOCONF_RARP ? "RARP" : (r.proto_used & AUTOCONF_DHCP ? "DHCP" : "BOOTP"));
	else
		seq_puts(m, "#MANUAL\n");
	if (r.domain[0])
		seq_printf(m, "domain %s\n", r.domain);
	for (__be32 ns : r.nameservers)
		if (ns != AUTOCONF_NONE)
			seq_printf(m, "nameserver %pI4\n", &ns);
	if (r.servaddr != AUTOCONF_NONE)
		seq_printf(m, "bootserver %pI4\n", &r.servaddr);
	return 0;
}

int autoconf_pnp_open(struct inode *, struct file *file) { return single_open(file, autoconf_pnp_show, nullptr); }

} // extern "C"

__setup("ip=", autoconf_setup);
__setup_param("nfsaddrs=", autoconf_nfsaddrs, autoconf_setup, 0);
__setup("dhcpclass=", autoconf_vendor_class);
late_initcall(autoconf_run);
