// The IPv4 state of network devices: the in_device record and its life
// from device events, the address lists (primaries ordered by scope,
// secondaries behind them, promotion), the address notifications (routing
// netlink and inet_address_chain), the interface-address ioctls and
// netlink requests, source selection and confirmation for the packet path,
// and the per-device configuration under net/ipv4/conf.
#include <orvane/inetdevice.h>
#include <orvane/igmp.h>
#include <orvane/rtnetlink.h>
#include <orvane/netdevice.h>
#include <orvane/notifier.h>
#include <orvane/sysctl.h>
#include <orvane/sysctl_instance.h>
#include <orvane/capability.h>
#include <orvane/uaccess.h>
#include <orvane/slab.h>
#include <orvane/string.h>
#include <orvane/random.h>
#include <orvane/printk.h>
#include <orvane/vsprintf.h>
#include <orvane/bug.h>
#include <orvane/errno.h>
#include <orvane/export.h>
#include <orvane/kernel.h>
#include <orvane/abi/if.h>
#include <orvane/abi/in.h>
#include <orvane/abi/if_arp.h>
#include <orvane/abi/if_ether.h>
#include <orvane/abi/socket.h>
#include <orvane/abi/capability.h>
#include <orvane/abi/rtnetlink.h>
#include <net/net_namespace.h>
#include <net/netlink.h>
#include <net/sock.h>
#include <net/neighbour.h>
#include <net/arp.h>
#include <net/ip.h>
#include <net/ip_fib.h>
#include <net/route.h>

extern "C" {

#define DEVINET_ASSERT_RTNL() rtnl_assert_held("net/ipv4/devinet", __LINE__)

// Binary sysctl ids of the directories.
#define DEVINET_CTL_NET 3
#define DEVINET_CTL_IPV4 5
#define DEVINET_CTL_CONF 16
#define DEVINET_CTL_NEIGH 17
#define DEVINET_CTL_FORWARD 8
#define DEVINET_CTL_CONF_ALL -2
#define DEVINET_CTL_CONF_DEFAULT -3

// Every entry of a record marked as written.
#define DEVCONF_ALL_SET ((1U << IPV4_DEVCONF_MAX) - 1)

static constexpr struct ipv4_dev_config devconf_initial(int accept_source_route)
{
	struct ipv4_dev_config c = {};
	IPV4_DEVCONF(c, ACCEPT_REDIRECTS) = 1;
	IPV4_DEVCONF(c, SECURE_REDIRECTS) = 1;
	IPV4_DEVCONF(c, SEND_REDIRECTS) = 1;
	IPV4_DEVCONF(c, SHARED_MEDIA) = 1;
	IPV4_DEVCONF(c, ACCEPT_SOURCE_ROUTE) = accept_source_route;
	return c;
}

// The initial namespace's "all" and "default"; other namespaces copy them.
static constinit struct ipv4_dev_config ipv4_devconf = devconf_initial(0);
static constinit struct ipv4_dev_config ipv4_devconf_dflt = devconf_initial(1);

static BLOCKING_NOTIFIER_HEAD(inet_address_chain);

static void ifaddr_delete(struct in_device *idev, struct ipv4_ifaddr **ifap, int destroy,
			  struct netlink_msg_header *nlh, u32 pid);
static void devinet_sysctl_register(struct in_device *idev);
static void devinet_sysctl_unregister(struct in_device *idev);

// ---- Records ----

static struct ipv4_ifaddr *ifaddr_alloc(void)
{
	return (struct ipv4_ifaddr *)kzalloc(sizeof(struct ipv4_ifaddr), GFP_KERNEL);
}

static void ifaddr_free_rcu(struct rcu_callback *head)
{
	struct ipv4_ifaddr *ifa = container_of(head, struct ipv4_ifaddr, rcu_head);
	if (ifa->ifa_dev)
		in_dev_put(ifa->ifa_dev);
	kfree(ifa);
}

// Readers on the packet path may still see the record.
static void ifaddr_free(struct ipv4_ifaddr *ifa) { call_rcu(&ifa->rcu_head, ifaddr_free_rcu); }

void in_dev_finish_destroy(struct in_device *idev)
{
	struct net_device *dev = idev->dev;
	WARN_ON(idev->ifa_list);
	WARN_ON(idev->mc_list);
	dev_put(dev);
	if (!idev->dead)
		printk("Freeing alive in_device %p\n", (void *)idev);
	else
		kfree(idev);
}
EXPORT_SYMBOL(in_dev_finish_destroy);

struct in_device *in_dev_get(const struct net_device *dev)
{
	rcu_read_lock();
	struct in_device *idev = __in_dev_get_rcu(dev);
	if (idev)
		in_dev_hold(idev);
	rcu_read_unlock();
	return idev;
}
EXPORT_SYMBOL(in_dev_get);

struct in_device *inetdev_by_index(struct net_namespace *net, int ifindex)
{
	struct in_device *idev = nullptr;
	read_lock(&dev_base_lock);
	struct net_device *dev = __dev_get_by_index(net, ifindex);
	if (dev)
		idev = in_dev_get(dev);
	read_unlock(&dev_base_lock);
	return idev;
}
EXPORT_SYMBOL(inetdev_by_index);

static void in_dev_rcu_put(struct rcu_callback *head)
{
	in_dev_put(container_of(head, struct in_device, rcu_head));
}

static struct in_device *in_device_create(struct net_device *dev)
{
	DEVINET_ASSERT_RTNL();
	struct net_namespace *net = dev_net(dev);
	auto *idev = (struct in_device *)kzalloc(sizeof(struct in_device), GFP_KERNEL);
	if (!idev)
		return nullptr;
	memcpy(&idev->cnf, net->ipv4.devconf_dflt, sizeof(idev->cnf));
	idev->cnf.sysctl = nullptr;
	idev->dev = dev;
	rwlock_init(&idev->mc_list_lock);
	idev->arp_parms = neigh_parms_alloc(dev, &arp_tbl);
	if (!idev->arp_parms) {
		kfree(idev);
		return nullptr;
	}
	if (IPV4_DEVCONF(idev->cnf, FORWARDING))
		dev_disable_lro(dev);
	dev_hold(dev);
	in_dev_hold(idev); // the creation reference
	neigh_sysctl_register(dev, idev->arp_parms, DEVINET_CTL_IPV4, DEVINET_CTL_NEIGH, "ipv4", nullptr, nullptr);
	devinet_sysctl_register(idev);
	ip_mc_device_init(idev);
	if (dev->flags & IFF_UP)
		ip_mc_device_up(idev);
	rcu_assign_pointer(dev->ip_ptr, idev);
	return idev;
}

static void in_device_destroy(struct in_device *idev)
{
	DEVINET_ASSERT_RTNL();
	struct net_device *dev = idev->dev;
	idev->dead = 1;
	ip_mc_device_destroy(idev);
	while (idev->ifa_list)
		ifaddr_delete(idev, &idev->ifa_list, 1, nullptr, 0);
	rcu_assign_pointer(dev->ip_ptr, nullptr);
	devinet_sysctl_unregister(idev);
	neigh_sysctl_unregister(idev->arp_parms);
	neigh_parms_release(&arp_tbl, idev->arp_parms);
	idev->arp_parms = nullptr;
	arp_device_down(dev);
	call_rcu(&idev->rcu_head, in_dev_rcu_put);
}

// ---- Queries ----

#define for_primary_ifa(idev, ifa) \
	for (struct ipv4_ifaddr *ifa = (idev)->ifa_list; ifa && !(ifa->ifa_flags & IFA_F_SECONDARY); ifa = ifa->ifa_next)
#define for_ifa(idev, ifa) for (struct ipv4_ifaddr *ifa = (idev)->ifa_list; ifa; ifa = ifa->ifa_next)

int inet_addr_on_subnet(struct in_device *idev, __be32 a, __be32 b)
{
	int ret = 0;
	rcu_read_lock();
	for_primary_ifa(idev, ifa) {
		if (inet_ifa_match(a, ifa) && (!b || inet_ifa_match(b, ifa))) {
			ret = 1;
			break;
		}
	}
	rcu_read_unlock();
	return ret;
}
EXPORT_SYMBOL(inet_addr_on_subnet);

struct ipv4_ifaddr *inet_ifa_by_prefix(struct in_device *idev, __be32 prefix, __be32 mask)
{
	DEVINET_ASSERT_RTNL();
	for_primary_ifa(idev, ifa) {
		if (ifa->ifa_mask == mask && inet_ifa_match(prefix, ifa))
			return ifa;
	}
	return nullptr;
}
EXPORT_SYMBOL(inet_ifa_by_prefix);

__be32 inet_select_addr(const struct net_device *dev, __be32 dst, int scope)
{
	__be32 addr = 0;
	rcu_read_lock();
	struct in_device *idev = __in_dev_get_rcu(dev);
	if (idev) {
		for_primary_ifa(idev, ifa) {
			if (ifa->ifa_scope > scope)
				continue;
			if (!dst || inet_ifa_match(dst, ifa)) {
				addr = ifa->ifa_local;
				break;
			}
			if (!addr)
				addr = ifa->ifa_local;
		}
	}
	rcu_read_unlock();
	if (addr)
		return addr;

	// Any primary of the namespace that is not link-local will do.
	struct net_namespace *net = dev_net(dev);
	read_lock(&dev_base_lock);
	rcu_read_lock();
	struct net_device *d;
	for_each_netdev(net, d) {
		struct in_device *in = __in_dev_get_rcu(d);
		if (!in)
			continue;
		for_primary_ifa(in, ifa) {
			if (ifa->ifa_scope != SCOPE_LINK && ifa->ifa_scope <= scope) {
				addr = ifa->ifa_local;
				goto out;
			}
		}
	}
out:
	rcu_read_unlock();
	read_unlock(&dev_base_lock);
	return addr;
}
EXPORT_SYMBOL(inet_select_addr);

// RCU held.
static __be32 inet_confirm_in_device(struct in_device *idev, __be32 dst, __be32 local, int scope)
{
	bool same = false;
	__be32 addr = 0;
	for_ifa(idev, ifa) {
		if (!addr && (local == ifa->ifa_local || !local) && ifa->ifa_scope <= scope) {
			addr = ifa->ifa_local;
			if (same)
				break;
		}
		if (same)
			continue;
		same = (!local || inet_ifa_match(local, ifa)) && (!dst || inet_ifa_match(dst, ifa));
		if (same && addr) {
			if (local || !dst)
				break;
			if (inet_ifa_match(addr, ifa))
				break;
			if (ifa->ifa_scope <= scope) {
				addr = ifa->ifa_local;
				break;
			}
			// Look on for a wider subnet holding the candidate.
			same = false;
		}
	}
	return same ? addr : 0;
}

__be32 inet_confirm_local(struct in_device *idev, __be32 dst, __be32 local, int scope)
{
	if (scope != SCOPE_LINK) {
		rcu_read_lock();
		__be32 addr = inet_confirm_in_device(idev, dst, local, scope);
		rcu_read_unlock();
		return addr;
	}
	__be32 addr = 0;
	struct net_namespace *net = dev_net(idev->dev);
	read_lock(&dev_base_lock);
	rcu_read_lock();
	struct net_device *dev;
	for_each_netdev(net, dev) {
		struct in_device *in = __in_dev_get_rcu(dev);
		if (in && (addr = inet_confirm_in_device(in, dst, local, scope)))
			break;
	}
	rcu_read_unlock();
	read_unlock(&dev_base_lock);
	return addr;
}
EXPORT_SYMBOL(inet_confirm_local);

// ---- Notifications ----

int register_inetaddr_notifier(struct notifier *nb)
{
	return blocking_notifier_chain_register(&inet_address_chain, nb);
}
EXPORT_SYMBOL(register_inetaddr_notifier);

int unregister_inetaddr_notifier(struct notifier *nb)
{
	return blocking_notifier_chain_unregister(&inet_address_chain, nb);
}
EXPORT_SYMBOL(unregister_inetaddr_notifier);

// The address header, a label of IFNAMSIZ and three addresses.
#define IFADDR_MSG_PAYLOAD (NLMSG_ALIGN(sizeof(struct ifaddrmsg)) + nla_total_size(IFNAMSIZ) + 3 * nla_total_size(4))

static int ifaddr_fill_message(struct skbuff *skb, struct ipv4_ifaddr *ifa, u32 pid, u32 seq, int event,
			       unsigned int flags)
{
	struct netlink_msg_header *nlh = nlmsg_put(skb, pid, seq, event, sizeof(struct ifaddrmsg), flags);
	if (!nlh)
		return -EMSGSIZE;
	auto *ifm = (struct ifaddrmsg *)nlmsg_data(nlh);
	ifm->ifa_family = AF_INET;
	ifm->ifa_prefixlen = ifa->ifa_prefixlen;
	ifm->ifa_flags = ifa->ifa_flags | IFA_F_PERMANENT;
	ifm->ifa_scope = ifa->ifa_scope;
	ifm->ifa_index = ifa->ifa_dev->dev->ifindex;
	if ((ifa->ifa_address && nla_put(skb, IFA_ADDRESS, 4, &ifa->ifa_address)) ||
	    (ifa->ifa_local && nla_put(skb, IFA_LOCAL, 4, &ifa->ifa_local)) ||
	    (ifa->ifa_broadcast && nla_put(skb, IFA_BROADCAST, 4, &ifa->ifa_broadcast)) ||
	    (ifa->ifa_label[0] && nla_put_string(skb, IFA_LABEL, ifa->ifa_label))) {
		nlmsg_cancel(skb, nlh);
		return -EMSGSIZE;
	}
	return nlmsg_end(skb, nlh);
}

static void ifaddr_notify(int event, struct ipv4_ifaddr *ifa, struct netlink_msg_header *nlh, u32 pid)
{
	struct net_namespace *net = dev_net(ifa->ifa_dev->dev);
	u32 seq = nlh ? nlh->nlmsg_seq : 0;
	int err = -ENOBUFS;
	struct skbuff *skb = nlmsg_new(IFADDR_MSG_PAYLOAD, GFP_KERNEL);
	if (!skb)
		goto errout;
	err = ifaddr_fill_message(skb, ifa, pid, seq, event, 0);
	if (err < 0) {
		// The payload size covers every attribute.
		WARN_ON(err == -EMSGSIZE);
		kfree_skb(skb);
		goto errout;
	}
	rtnl_notify(skb, net, pid, RTNLGRP_IPV4_IFADDR, nlh, GFP_KERNEL);
	return;
errout:
	rtnl_set_sk_err(net, RTNLGRP_IPV4_IFADDR, err);
}

// ---- Insertion and deletion ----

static int ifaddr_insert(struct ipv4_ifaddr *ifa, struct netlink_msg_header *nlh, u32 pid)
{
	DEVINET_ASSERT_RTNL();
	struct in_device *idev = ifa->ifa_dev;
	if (!ifa->ifa_local) {
		ifaddr_free(ifa);
		return 0;
	}
	ifa->ifa_flags &= ~IFA_F_SECONDARY;
	struct ipv4_ifaddr **last_primary = &idev->ifa_list;
	struct ipv4_ifaddr **ifap;
	struct ipv4_ifaddr *ifa1;
	for (ifap = &idev->ifa_list; (ifa1 = *ifap); ifap = &ifa1->ifa_next) {
		if (!(ifa1->ifa_flags & IFA_F_SECONDARY) && ifa->ifa_scope <= ifa1->ifa_scope)
			last_primary = &ifa1->ifa_next;
		if (ifa1->ifa_mask == ifa->ifa_mask && inet_ifa_match(ifa1->ifa_address, ifa)) {
			if (ifa1->ifa_local == ifa->ifa_local) {
				ifaddr_free(ifa);
				return -EEXIST;
			}
			if (ifa1->ifa_scope != ifa->ifa_scope) {
				ifaddr_free(ifa);
				return -EINVAL;
			}
			ifa->ifa_flags |= IFA_F_SECONDARY;
		}
	}
	if (!(ifa->ifa_flags & IFA_F_SECONDARY)) {
		srandom32(ifa->ifa_local);
		ifap = last_primary;
	}
	ifa->ifa_next = *ifap;
	rcu_assign_pointer(*ifap, ifa);

	ifaddr_notify(RTM_NEWADDR, ifa, nlh, pid);
	blocking_notifier_call_chain(&inet_address_chain, NETDEV_ADDR_UP, ifa);
	return 0;
}

static void ifaddr_announce_removal(struct ipv4_ifaddr *ifa, struct netlink_msg_header *nlh, u32 pid)
{
	ifaddr_notify(RTM_DELADDR, ifa, nlh, pid);
	blocking_notifier_call_chain(&inet_address_chain, NETDEV_ADDR_DOWN, ifa);
}

static void ifaddr_delete(struct in_device *idev, struct ipv4_ifaddr **ifap, int destroy,
			  struct netlink_msg_header *nlh, u32 pid)
{
	DEVINET_ASSERT_RTNL();
	struct ipv4_ifaddr *ifa1 = *ifap;
	struct ipv4_ifaddr *last_prim = nullptr; // a later primary of no lower scope
	struct ipv4_ifaddr *prev_prom = nullptr; // the address before the promoted one
	struct ipv4_ifaddr *promote = nullptr;
	bool do_promote = IN_DEV_PROMOTE_SECONDARIES(idev);

	if (!(ifa1->ifa_flags & IFA_F_SECONDARY)) {
		struct ipv4_ifaddr **ifap1 = &ifa1->ifa_next;
		struct ipv4_ifaddr *ifa;
		while ((ifa = *ifap1)) {
			if (!(ifa->ifa_flags & IFA_F_SECONDARY) && ifa1->ifa_scope <= ifa->ifa_scope)
				last_prim = ifa;
			if (!(ifa->ifa_flags & IFA_F_SECONDARY) || ifa1->ifa_mask != ifa->ifa_mask ||
			    !inet_ifa_match(ifa1->ifa_address, ifa)) {
				ifap1 = &ifa->ifa_next;
				prev_prom = ifa;
				continue;
			}
			if (do_promote) {
				promote = ifa;
				break;
			}
			*ifap1 = ifa->ifa_next;
			ifaddr_announce_removal(ifa, nlh, pid);
			ifaddr_free(ifa);
		}
	}

	*ifap = ifa1->ifa_next;
	ifaddr_announce_removal(ifa1, nlh, pid);

	if (promote) {
		if (prev_prom) {
			prev_prom->ifa_next = promote->ifa_next;
			if (last_prim) {
				promote->ifa_next = last_prim->ifa_next;
				rcu_assign_pointer(last_prim->ifa_next, promote);
			} else if (ifap == &idev->ifa_list) {
				// The removed address led the list and nothing of its
				// scope follows: the promoted one leads now.
				promote->ifa_next = idev->ifa_list;
				rcu_assign_pointer(idev->ifa_list, promote);
			} else {
				struct ipv4_ifaddr *first = idev->ifa_list;
				promote->ifa_next = first->ifa_next;
				rcu_assign_pointer(first->ifa_next, promote);
			}
		}
		promote->ifa_flags &= ~IFA_F_SECONDARY;
		ifaddr_notify(RTM_NEWADDR, promote, nlh, pid);
		blocking_notifier_call_chain(&inet_address_chain, NETDEV_ADDR_UP, promote);
		// The routes of the rest of the subnet move to the new primary.
		for (struct ipv4_ifaddr *ifa = promote->ifa_next; ifa; ifa = ifa->ifa_next) {
			if (ifa1->ifa_mask != ifa->ifa_mask || !inet_ifa_match(ifa1->ifa_address, ifa))
				continue;
			fib_add_ifaddr(ifa);
		}
	}
	if (destroy)
		ifaddr_free(ifa1);
}

static void ifaddr_delete_all(struct in_device *idev)
{
	while (idev->ifa_list)
		ifaddr_delete(idev, &idev->ifa_list, 1, nullptr, 0);
}

// Attaches a new or re-inserted address to dev's record and inserts it.
static int ifaddr_attach(struct net_device *dev, struct ipv4_ifaddr *ifa)
{
	DEVINET_ASSERT_RTNL();
	struct in_device *idev = __in_dev_get_rtnl(dev);
	if (!idev) {
		ifaddr_free(ifa);
		return -ENOBUFS;
	}
	idev->cnf.state = DEVCONF_ALL_SET;
	if (ifa->ifa_dev != idev) {
		WARN_ON(ifa->ifa_dev);
		in_dev_hold(idev);
		ifa->ifa_dev = idev;
	}
	if (ipv4_is_loopback(ifa->ifa_local))
		ifa->ifa_scope = SCOPE_HOST;
	return ifaddr_insert(ifa, nullptr, 0);
}

// ---- Interface-address ioctls ----

// The classful prefix length of addr; -1 for classes D and E.
static int inet_abc_len(__be32 addr)
{
	if (ipv4_is_zeronet(addr))
		return 0;
	u32 haddr = be32_to_cpu(addr);
	if (!(haddr & 0x80000000U))
		return 8;
	if ((haddr & 0xc0000000U) == 0x80000000U)
		return 16;
	if ((haddr & 0xe0000000U) == 0xc0000000U)
		return 24;
	return -1;
}

int inet_addr_ioctl(struct net_namespace *net, unsigned int cmd, io_buf arg)
{
	struct ifreq ifr;
	if (copy_from_iobuf(&ifr, arg, sizeof(ifr)))
		return -EFAULT;
	ifr.ifr_name[IFNAMSIZ - 1] = 0;
	auto *sin = (struct sockaddr_in *)&ifr.ifr_ifru.ifru_addr;
	struct sockaddr_in sin_orig;
	memcpy(&sin_orig, sin, sizeof(sin_orig));

	char *colon = strchr(ifr.ifr_name, ':');
	if (colon)
		*colon = 0;
	dev_load(net, ifr.ifr_name);

	bool tryaddrmatch = false;
	switch (cmd) {
	case SIOCGIFADDR:
	case SIOCGIFBRDADDR:
	case SIOCGIFDSTADDR:
	case SIOCGIFNETMASK:
		tryaddrmatch = sin_orig.sin_family == AF_INET;
		memset(sin, 0, sizeof(*sin));
		sin->sin_family = AF_INET;
		break;
	case SIOCSIFFLAGS:
	case SIOCKILLADDR:
		if (!capable(CAP_NET_ADMIN))
			return -EACCES;
		break;
	case SIOCSIFADDR:
	case SIOCSIFBRDADDR:
	case SIOCSIFDSTADDR:
	case SIOCSIFNETMASK:
		if (!capable(CAP_NET_ADMIN))
			return -EACCES;
		if (sin->sin_family != AF_INET)
			return -EINVAL;
		break;
	default:
		return -EINVAL;
	}

	int ret;
	__be32 addr = sin->sin_addr.s_addr;
	struct in_device *idev;
	struct ipv4_ifaddr **ifap = nullptr;
	struct ipv4_ifaddr *ifa = nullptr;
	rtnl_lock();
	struct net_device *dev = __dev_get_by_name(net, ifr.ifr_name);
	if (!dev) {
		ret = -ENODEV;
		goto done;
	}
	if (colon)
		*colon = ':';
	idev = __in_dev_get_rtnl(dev);
	if (idev) {
		if (tryaddrmatch) {
			for (ifap = &idev->ifa_list; (ifa = *ifap); ifap = &ifa->ifa_next)
				if (!strcmp(ifr.ifr_name, ifa->ifa_label) && sin_orig.sin_addr.s_addr == ifa->ifa_local)
					break;
		}
		if (!ifa) {
			for (ifap = &idev->ifa_list; (ifa = *ifap); ifap = &ifa->ifa_next)
				if (!strcmp(ifr.ifr_name, ifa->ifa_label))
					break;
		}
	}
	ret = -EADDRNOTAVAIL;
	if (!ifa && cmd != SIOCSIFADDR && cmd != SIOCSIFFLAGS)
		goto done;

	switch (cmd) {
	case SIOCGIFADDR:
		sin->sin_addr.s_addr = ifa->ifa_local;
		goto reply;
	case SIOCGIFBRDADDR:
		sin->sin_addr.s_addr = ifa->ifa_broadcast;
		goto reply;
	case SIOCGIFDSTADDR:
		sin->sin_addr.s_addr = ifa->ifa_address;
		goto reply;
	case SIOCGIFNETMASK:
		sin->sin_addr.s_addr = ifa->ifa_mask;
		goto reply;
	case SIOCKILLADDR:
		ifaddr_delete_all(idev);
		goto reply;

	case SIOCSIFFLAGS:
		if (colon) {
			ret = -EADDRNOTAVAIL;
			if (!ifa)
				break;
			ret = 0;
			if (!(ifr.ifr_ifru.ifru_flags & IFF_UP))
				ifaddr_delete(idev, ifap, 1, nullptr, 0);
			break;
		}
		ret = dev_change_flags(dev, (u16)ifr.ifr_ifru.ifru_flags);
		break;

	case SIOCSIFADDR:
		ret = -EINVAL;
		if (inet_abc_len(addr) < 0)
			break;
		if (!ifa) {
			ret = -ENOBUFS;
			ifa = ifaddr_alloc();
			if (!ifa)
				break;
			strlcpy(ifa->ifa_label, colon ? ifr.ifr_name : dev->name, IFNAMSIZ);
		} else {
			ret = 0;
			if (ifa->ifa_local == addr)
				break;
			ifaddr_delete(idev, ifap, 0, nullptr, 0);
			ifa->ifa_broadcast = 0;
			ifa->ifa_scope = 0;
		}
		ifa->ifa_address = ifa->ifa_local = addr;
		if (!(dev->flags & IFF_POINTOPOINT)) {
			ifa->ifa_prefixlen = inet_abc_len(addr);
			ifa->ifa_mask = inet_make_mask(ifa->ifa_prefixlen);
			if ((dev->flags & IFF_BROADCAST) && ifa->ifa_prefixlen < 31)
				ifa->ifa_broadcast = addr | ~ifa->ifa_mask;
		} else {
			ifa->ifa_prefixlen = 32;
			ifa->ifa_mask = inet_make_mask(32);
		}
		ret = ifaddr_attach(dev, ifa);
		break;

	case SIOCSIFBRDADDR:
		ret = 0;
		if (ifa->ifa_broadcast != addr) {
			ifaddr_delete(idev, ifap, 0, nullptr, 0);
			ifa->ifa_broadcast = addr;
			ret = ifaddr_insert(ifa, nullptr, 0);
		}
		break;

	case SIOCSIFDSTADDR:
		ret = 0;
		if (ifa->ifa_address == addr)
			break;
		ret = -EINVAL;
		if (inet_abc_len(addr) < 0)
			break;
		ifaddr_delete(idev, ifap, 0, nullptr, 0);
		ifa->ifa_address = addr;
		ret = ifaddr_insert(ifa, nullptr, 0);
		break;

	case SIOCSIFNETMASK: {
		ret = -EINVAL;
		if (!inet_mask_ok(addr))
			break;
		ret = 0;
		if (ifa->ifa_mask == addr)
			break;
		__be32 old_mask = ifa->ifa_mask;
		ifaddr_delete(idev, ifap, 0, nullptr, 0);
		ifa->ifa_mask = addr;
		ifa->ifa_prefixlen = inet_mask_len(addr);
		// A broadcast derived from the old mask follows the new one.
		if ((dev->flags & IFF_BROADCAST) && ifa->ifa_prefixlen < 31 &&
		    ifa->ifa_broadcast == (ifa->ifa_local | ~old_mask))
			ifa->ifa_broadcast = ifa->ifa_local | ~addr;
		ret = ifaddr_insert(ifa, nullptr, 0);
		break;
	}
	}
done:
	rtnl_unlock();
	return ret;
reply:
	rtnl_unlock();
	return copy_to_iobuf(arg, &ifr, sizeof(ifr)) ? -EFAULT : 0;
}
EXPORT_SYMBOL(inet_addr_ioctl);

// The family-2 records of the interface list: label, family and local
// address, one ifreq each.
static int inet_ifconf_handler(struct net_device *dev, char __user *buf, int len)
{
	struct in_device *idev = __in_dev_get_rtnl(dev);
	int done = 0;
	if (!idev)
		return 0;
	for_ifa(idev, ifa) {
		if (!buf) {
			done += sizeof(struct ifreq);
			continue;
		}
		if (len < (int)sizeof(struct ifreq))
			break;
		struct ifreq ifr;
		memset(&ifr, 0, sizeof(ifr));
		strlcpy(ifr.ifr_name, ifa->ifa_label, IFNAMSIZ);
		auto *sin = (struct sockaddr_in *)&ifr.ifr_ifru.ifru_addr;
		sin->sin_family = AF_INET;
		sin->sin_addr.s_addr = ifa->ifa_local;
		if (copy_to_user(buf, &ifr, sizeof(ifr)))
			return -EFAULT;
		buf += sizeof(struct ifreq);
		len -= sizeof(struct ifreq);
		done += sizeof(struct ifreq);
	}
	return done;
}

// ---- Address netlink requests ----

// Indexed by attribute: 1 address, 2 local, 3 label, 4 broadcast; the
// others unchecked.
static const struct nla_policy ifa_policy[IFA_MAX + 1] = {
	{}, {NLA_U32, 0}, {NLA_U32, 0}, {NLA_STRING, IFNAMSIZ - 1}, {NLA_U32, 0}, {}, {}, {},
};
static_assert(IFA_ADDRESS == 1 && IFA_LOCAL == 2 && IFA_LABEL == 3 && IFA_BROADCAST == 4 && IFA_MAX == 7);


static int inet_rtm_new_address(struct skbuff *skb, struct netlink_msg_header *nlh, void *)
{
	struct net_namespace *net = sock_net(skb->sk);
	struct nla *tb[IFA_MAX + 1];
	int err = nlmsg_parse(nlh, sizeof(struct ifaddrmsg), tb, IFA_MAX, ifa_policy);
	if (err < 0)
		return err;
	auto *ifm = (struct ifaddrmsg *)nlmsg_data(nlh);
	if (ifm->ifa_prefixlen > 32 || !tb[IFA_LOCAL])
		return -EINVAL;
	struct net_device *dev = __dev_get_by_index(net, ifm->ifa_index);
	if (!dev)
		return -ENODEV;
	struct in_device *idev = __in_dev_get_rtnl(dev);
	if (!idev)
		return -ENOBUFS;
	struct ipv4_ifaddr *ifa = ifaddr_alloc();
	if (!ifa)
		return -ENOBUFS;
	idev->cnf.state = DEVCONF_ALL_SET;
	in_dev_hold(idev);
	ifa->ifa_dev = idev;
	ifa->ifa_prefixlen = ifm->ifa_prefixlen;
	ifa->ifa_mask = inet_make_mask(ifm->ifa_prefixlen);
	ifa->ifa_flags = ifm->ifa_flags;
	ifa->ifa_scope = ifm->ifa_scope;
	ifa->ifa_local = nla_get_u32(tb[IFA_LOCAL]);
	ifa->ifa_address = tb[IFA_ADDRESS] ? nla_get_u32(tb[IFA_ADDRESS]) : ifa->ifa_local;
	if (tb[IFA_BROADCAST])
		ifa->ifa_broadcast = nla_get_u32(tb[IFA_BROADCAST]);
	if (tb[IFA_LABEL])
		nla_strlcpy(ifa->ifa_label, tb[IFA_LABEL], IFNAMSIZ);
	else
		strlcpy(ifa->ifa_label, dev->name, IFNAMSIZ);
	return ifaddr_insert(ifa, nlh, NETLINK_CB(skb)->portid);
}

static int inet_rtm_del_address(struct skbuff *skb, struct netlink_msg_header *nlh, void *)
{
	struct net_namespace *net = sock_net(skb->sk);
	struct nla *tb[IFA_MAX + 1];
	int err = nlmsg_parse(nlh, sizeof(struct ifaddrmsg), tb, IFA_MAX, ifa_policy);
	if (err < 0)
		return err;
	auto *ifm = (struct ifaddrmsg *)nlmsg_data(nlh);
	struct in_device *idev = inetdev_by_index(net, ifm->ifa_index);
	if (!idev)
		return -ENODEV;
	err = -EADDRNOTAVAIL;
	struct ipv4_ifaddr *ifa;
	for (struct ipv4_ifaddr **ifap = &idev->ifa_list; (ifa = *ifap); ifap = &ifa->ifa_next) {
		if (tb[IFA_LOCAL] && ifa->ifa_local != nla_get_u32(tb[IFA_LOCAL]))
			continue;
		if (tb[IFA_LABEL] && nla_strcmp(tb[IFA_LABEL], ifa->ifa_label))
			continue;
		if (tb[IFA_ADDRESS] &&
		    (ifm->ifa_prefixlen != ifa->ifa_prefixlen || !inet_ifa_match(nla_get_u32(tb[IFA_ADDRESS]), ifa)))
			continue;
		ifaddr_delete(idev, ifap, 1, nlh, NETLINK_CB(skb)->portid);
		err = 0;
		break;
	}
	in_dev_put(idev);
	return err;
}

// args[0]: the device position, args[1]: the address position within it.
static int ifaddr_dump(struct skbuff *skb, struct netlink_dump_state *cb)
{
	struct net_namespace *net = sock_net(skb->sk);
	int s_idx = cb->args[0], s_ip_idx = cb->args[1];
	int idx = 0, ip_idx = 0;
	struct net_device *dev;
	read_lock(&dev_base_lock);
	rcu_read_lock();
	for_each_netdev(net, dev) {
		if (idx < s_idx)
			goto cont;
		if (idx > s_idx)
			s_ip_idx = 0;
		ip_idx = 0;
		{
			struct in_device *idev = __in_dev_get_rcu(dev);
			if (!idev)
				goto cont;
			for (struct ipv4_ifaddr *ifa = idev->ifa_list; ifa; ifa = ifa->ifa_next, ip_idx++) {
				if (ip_idx < s_ip_idx)
					continue;
				if (ifaddr_fill_message(skb, ifa, NETLINK_CB(cb->skb)->portid, cb->nlh->nlmsg_seq,
							RTM_NEWADDR, NLM_F_MULTI) <= 0)
					goto done;
			}
		}
	cont:
		idx++;
	}
done:
	rcu_read_unlock();
	read_unlock(&dev_base_lock);
	cb->args[0] = idx;
	cb->args[1] = ip_idx;
	return skb->len;
}

// ---- Device events ----

// A request for the first address, sent by broadcast.
static void in_device_gratuitous_arp(struct net_device *dev, struct in_device *idev)
{
	struct ipv4_ifaddr *ifa = idev->ifa_list;
	if (!ifa)
		return;
	arp_send(ARPOP_REQUEST, ETH_P_ARP, ifa->ifa_address, dev, ifa->ifa_address, nullptr, dev->dev_addr,
		 nullptr);
}

// The first address takes the device name; the others keep their alias
// suffix (or get ":N"), cut into the name when both do not fit.
static void in_device_relabel(struct in_device *idev)
{
	struct net_device *dev = idev->dev;
	int named = 0;
	for (struct ipv4_ifaddr *ifa = idev->ifa_list; ifa; ifa = ifa->ifa_next) {
		char old[IFNAMSIZ];
		memcpy(old, ifa->ifa_label, IFNAMSIZ);
		old[IFNAMSIZ - 1] = 0;
		strlcpy(ifa->ifa_label, dev->name, IFNAMSIZ);
		named++;
		if (named > 1) {
			char suffix[IFNAMSIZ];
			const char *dot = strchr(old, ':');
			if (dot)
				strlcpy(suffix, dot, IFNAMSIZ);
			else
				snprintf(suffix, sizeof(suffix), ":%d", named);
			size_t slen = strlen(suffix), nlen = strlen(ifa->ifa_label);
			if (nlen + slen > IFNAMSIZ - 1)
				nlen = IFNAMSIZ - 1 - slen;
			memcpy(ifa->ifa_label + nlen, suffix, slen + 1);
		}
		ifaddr_notify(RTM_NEWADDR, ifa, nullptr, 0);
	}
}

static int in_device_event(struct notifier *, unsigned long event, void *ptr)
{
	auto *dev = (struct net_device *)ptr;
	DEVINET_ASSERT_RTNL();
	struct in_device *idev = __in_dev_get_rtnl(dev);

	if (!idev) {
		if (event == NETDEV_REGISTER) {
			idev = in_device_create(dev);
			if (!idev)
				return notifier_from_errno(-ENOMEM);
			if (dev->flags & IFF_LOOPBACK) {
				IN_DEV_CONF_GET(idev, NOXFRM) = 1;
				IN_DEV_CONF_GET(idev, NOPOLICY) = 1;
				idev->cnf.state |= 1U << (IPV4_DEVCONF_NOXFRM - 1);
				idev->cnf.state |= 1U << (IPV4_DEVCONF_NOPOLICY - 1);
			}
		} else if (event == NETDEV_CHANGEMTU) {
			if (dev->mtu >= IPV4_MIN_MTU)
				in_device_create(dev);
		}
		return NOTIFY_DONE;
	}

	switch (event) {
	case NETDEV_REGISTER:
		printk("<7>inetdev_event: bug\n");
		dev->ip_ptr = nullptr;
		break;
	case NETDEV_UP:
		if (dev->mtu < IPV4_MIN_MTU)
			break;
		if (dev->flags & IFF_LOOPBACK) {
			struct ipv4_ifaddr *ifa = ifaddr_alloc();
			if (ifa) {
				ifa->ifa_local = ifa->ifa_address = cpu_to_be32(INADDR_LOOPBACK);
				ifa->ifa_prefixlen = 24;
				ifa->ifa_mask = inet_make_mask(24);
				in_dev_hold(idev);
				ifa->ifa_dev = idev;
				ifa->ifa_scope = SCOPE_HOST;
				strlcpy(ifa->ifa_label, dev->name, IFNAMSIZ);
				ifaddr_insert(ifa, nullptr, 0);
			}
		}
		ip_mc_device_up(idev);
		if (IN_DEV_ARP_NOTIFY(idev))
			in_device_gratuitous_arp(dev, idev);
		break;
	case NETDEV_CHANGEADDR:
		if (IN_DEV_ARP_NOTIFY(idev))
			in_device_gratuitous_arp(dev, idev);
		break;
	case NETDEV_NOTIFY_PEERS:
		in_device_gratuitous_arp(dev, idev);
		break;
	case NETDEV_DOWN:
		ip_mc_device_down(idev);
		break;
	case NETDEV_PRE_TYPE_CHANGE:
		ip_mc_device_unmap(idev);
		break;
	case NETDEV_POST_TYPE_CHANGE:
		ip_mc_device_remap(idev);
		break;
	case NETDEV_CHANGEMTU:
		if (dev->mtu >= IPV4_MIN_MTU)
			break;
		in_device_destroy(idev);
		break;
	case NETDEV_UNREGISTER:
		in_device_destroy(idev);
		break;
	case NETDEV_CHANGENAME:
		in_device_relabel(idev);
		devinet_sysctl_unregister(idev);
		neigh_sysctl_unregister(idev->arp_parms);
		neigh_sysctl_register(dev, idev->arp_parms, DEVINET_CTL_IPV4, DEVINET_CTL_NEIGH, "ipv4", nullptr,
				      nullptr);
		devinet_sysctl_register(idev);
		break;
	}
	return NOTIFY_DONE;
}

static struct notifier ip_netdev_notifier = {
	.notifier_call = in_device_event,
	.next = nullptr,
	.priority = 0,
};

// ---- Configuration entries ----

// The record an entry belongs to and its namespace ride in extra1/extra2.
static struct ipv4_dev_config *devconf_of(struct sysctl_table *entry)
{
	return (struct ipv4_dev_config *)entry->extra1;
}
static struct net_namespace *devconf_net(struct sysctl_table *entry)
{
	return (struct net_namespace *)entry->extra2;
}
static int devconf_index(struct sysctl_table *entry)
{
	return (int)((int *)entry->data - devconf_of(entry)->data);
}

// "default"'s entry i changed: devices that never had it written follow.
static void devconf_copy_default(struct net_namespace *net, int i)
{
	int value = net->ipv4.devconf_dflt->data[i];
	struct net_device *dev;
	read_lock(&dev_base_lock);
	rcu_read_lock();
	for_each_netdev(net, dev) {
		struct in_device *idev = __in_dev_get_rcu(dev);
		if (idev && !(idev->cnf.state & (1U << i)))
			idev->cnf.data[i] = value;
	}
	rcu_read_unlock();
	read_unlock(&dev_base_lock);
}

static void devconf_mark_written(struct sysctl_table *entry)
{
	struct ipv4_dev_config *cnf = devconf_of(entry);
	struct net_namespace *net = devconf_net(entry);
	int i = devconf_index(entry);
	cnf->state |= 1U << i;
	if (cnf == net->ipv4.devconf_dflt)
		devconf_copy_default(net, i);
}

static int devconf_proc_handler(struct sysctl_table *entry, int write, io_buf buffer, size_t *lenp, loff_t *ppos)
{
	int ret = proc_dointvec(entry, write, buffer, lenp, ppos);
	if (write && !ret)
		devconf_mark_written(entry);
	return ret;
}

// Stores a binary write's value: -EINVAL unless 4 bytes, 0 when there is
// nothing to change, 1 when the value changed from *old.
static int devconf_binary_store(struct sysctl_table *entry, void __user *newval, u32 newlen, int *old)
{
	if (!newval || !newlen)
		return 0;
	if (newlen != sizeof(int))
		return -EINVAL;
	int value;
	if (get_user(value, (int __user *)newval))
		return -EFAULT;
	int *valp = (int *)entry->data;
	if (value == *valp)
		return 0;
	*old = *valp;
	*valp = value;
	return 1;
}

static int devconf_binary_handler(struct sysctl_table *entry, void __user *, u32 __user *, void __user *newval,
				  u32 newlen)
{
	int old;
	int ret = devconf_binary_store(entry, newval, newlen, &old);
	if (ret > 0)
		devconf_mark_written(entry);
	return ret;
}

static int devconf_flush_handler(struct sysctl_table *entry, int write, io_buf buffer, size_t *lenp, loff_t *ppos)
{
	int old = *(int *)entry->data;
	int ret = proc_dointvec(entry, write, buffer, lenp, ppos);
	if (write && !ret && *(int *)entry->data != old)
		route_cache_flush(devconf_net(entry), 0);
	return ret;
}

static int devconf_flush_binary(struct sysctl_table *entry, void __user *, u32 __user *, void __user *newval,
				u32 newlen)
{
	int old;
	int ret = devconf_binary_store(entry, newval, newlen, &old);
	if (ret > 0)
		route_cache_flush(devconf_net(entry), 0);
	return ret;
}

// "all"'s forwarding drives every device of the namespace. RTNL held.
static void devconf_forward_all(struct net_namespace *net, int on)
{
	IPV4_DEVCONF_ALL(net, ACCEPT_REDIRECTS) = !on;
	IPV4_DEVCONF(*net->ipv4.devconf_dflt, FORWARDING) = on;
	struct net_device *dev;
	for_each_netdev(net, dev) {
		struct in_device *idev = __in_dev_get_rtnl(dev);
		if (!idev)
			continue;
		if (on)
			dev_disable_lro(dev);
		IN_DEV_CONF_GET(idev, FORWARDING) = on;
		idev->cnf.state |= 1U << (IPV4_DEVCONF_FORWARDING - 1);
	}
}

// The value changed from old; -ERESTARTNOINTR (value restored) when RTNL
// is busy.
static int devconf_forward_changed(struct sysctl_table *entry, int old)
{
	struct ipv4_dev_config *cnf = devconf_of(entry);
	struct net_namespace *net = devconf_net(entry);
	int *valp = (int *)entry->data;
	if (cnf == net->ipv4.devconf_dflt)
		return 0;
	if (!rtnl_trylock()) {
		*valp = old;
		return -ERESTARTNOINTR;
	}
	if (cnf == net->ipv4.devconf_all) {
		devconf_forward_all(net, *valp);
	} else if (*valp) {
		struct in_device *idev = container_of(cnf, struct in_device, cnf);
		dev_disable_lro(idev->dev);
	}
	rtnl_unlock();
	route_cache_flush(net, 0);
	return 0;
}

static int devconf_forward_handler(struct sysctl_table *entry, int write, io_buf buffer, size_t *lenp,
				   loff_t *ppos)
{
	int *valp = (int *)entry->data;
	int old = *valp;
	loff_t pos = *ppos;
	int ret = proc_dointvec(entry, write, buffer, lenp, ppos);
	if (write && !ret && *valp != old) {
		ret = devconf_forward_changed(entry, old);
		if (ret)
			*ppos = pos;
	}
	return ret;
}

static int devconf_forward_binary(struct sysctl_table *entry, void __user *, u32 __user *, void __user *newval,
				  u32 newlen)
{
	int old;
	int ret = devconf_binary_store(entry, newval, newlen, &old);
	if (ret <= 0)
		return ret;
	ret = devconf_forward_changed(entry, old);
	return ret ? ret : 1;
}

#define DEVCONF_ENTRY(id, text, mode_bits, proc, bin)                                                          \
	{                                                                                                      \
		.number = IPV4_DEVCONF_##id, .name = text, .data = nullptr, .maxlen = sizeof(int),              \
		.mode = mode_bits, .child = nullptr, .parent = nullptr, .handler = proc, .strategy = bin,      \
		.extra1 = nullptr, .extra2 = nullptr,                                                          \
	}
#define DEVCONF_RW(id, text) DEVCONF_ENTRY(id, text, 0644, devconf_proc_handler, devconf_binary_handler)
#define DEVCONF_FLUSH(id, text) DEVCONF_ENTRY(id, text, 0644, devconf_flush_handler, devconf_flush_binary)

static const struct sysctl_table devconf_vars_template[] = {
	DEVCONF_ENTRY(FORWARDING, "forwarding", 0644, devconf_forward_handler, devconf_forward_binary),
	DEVCONF_ENTRY(MC_FORWARDING, "mc_forwarding", 0444, devconf_proc_handler, devconf_binary_handler),
	DEVCONF_RW(PROXY_ARP, "proxy_arp"),
	DEVCONF_RW(ACCEPT_REDIRECTS, "accept_redirects"),
	DEVCONF_RW(SECURE_REDIRECTS, "secure_redirects"),
	DEVCONF_RW(SEND_REDIRECTS, "send_redirects"),
	DEVCONF_RW(SHARED_MEDIA, "shared_media"),
	DEVCONF_RW(RP_FILTER, "rp_filter"),
	DEVCONF_RW(ACCEPT_SOURCE_ROUTE, "accept_source_route"),
	DEVCONF_RW(BOOTP_RELAY, "bootp_relay"),
	DEVCONF_RW(LOG_MARTIANS, "log_martians"),
	DEVCONF_RW(TAG, "tag"),
	DEVCONF_RW(ARPFILTER, "arp_filter"),
	DEVCONF_RW(MEDIUM_ID, "medium_id"),
	DEVCONF_FLUSH(NOXFRM, "disable_xfrm"),
	DEVCONF_FLUSH(NOPOLICY, "disable_policy"),
	DEVCONF_FLUSH(FORCE_IGMP_VERSION, "force_igmp_version"),
	DEVCONF_RW(ARP_ANNOUNCE, "arp_announce"),
	DEVCONF_RW(ARP_IGNORE, "arp_ignore"),
	DEVCONF_FLUSH(PROMOTE_SECONDARIES, "promote_secondaries"),
	DEVCONF_RW(ARP_ACCEPT, "arp_accept"),
	DEVCONF_RW(ARP_NOTIFY, "arp_notify"),
	DEVCONF_RW(SRC_VMARK, "src_valid_mark"),
};
#define DEVCONF_VARS (sizeof(devconf_vars_template) / sizeof(devconf_vars_template[0]))

// One registration: the entries, their terminator and the directory name,
// freed together.
struct devconf_sysctl_table {
	struct sysctl_table vars[DEVCONF_VARS + 1];
	char dev_name[IFNAMSIZ];
};

static int devconf_sysctl_register(struct net_namespace *net, const char *name, int number,
				   struct ipv4_dev_config *cnf)
{
	// Every byte is written below: no zeroing first.
	auto *t = (struct devconf_sysctl_table *)kmalloc(sizeof(struct devconf_sysctl_table), GFP_KERNEL);
	if (!t)
		return -ENOMEM;
	for (size_t i = 0; i < DEVCONF_VARS; i++) {
		const struct sysctl_table *from = &devconf_vars_template[i];
		sysctl_entry_instance(&t->vars[i], from, &cnf->data[from->number - 1], cnf, net);
	}
	memset(&t->vars[DEVCONF_VARS], 0, sizeof(t->vars[DEVCONF_VARS]));
	strlcpy(t->dev_name, name, IFNAMSIZ);
	const struct sysctl_path_entry path[] = {
		{"net", DEVINET_CTL_NET}, {"ipv4", DEVINET_CTL_IPV4}, {"conf", DEVINET_CTL_CONF},
		{t->dev_name, number},    {nullptr, 0},
	};
	cnf->sysctl = register_net_sysctl_table(net, path, t->vars);
	if (!cnf->sysctl) {
		kfree(t);
		return -ENOMEM;
	}
	return 0;
}

static void devconf_sysctl_unregister(struct ipv4_dev_config *cnf)
{
	struct sysctl_table_header *h = cnf->sysctl;
	if (!h)
		return;
	cnf->sysctl = nullptr;
	struct sysctl_table *table = h->caller_table;
	unregister_net_sysctl_table(h);
	kfree(table);
}

// A device without its tables still carries IPv4.
static void devinet_sysctl_register(struct in_device *idev)
{
	struct net_device *dev = idev->dev;
	devconf_sysctl_register(dev_net(dev), dev->name, dev->ifindex, &idev->cnf);
}

static void devinet_sysctl_unregister(struct in_device *idev) { devconf_sysctl_unregister(&idev->cnf); }

// ---- Namespaces ----

static const struct sysctl_table ip_forward_template[] = {
	{
		.number = DEVINET_CTL_FORWARD,
		.name = "ip_forward",
		.data = nullptr,
		.maxlen = sizeof(int),
		.mode = 0644,
		.child = nullptr,
		.parent = nullptr,
		.handler = devconf_forward_handler,
		.strategy = devconf_forward_binary,
		.extra1 = nullptr,
		.extra2 = nullptr,
	},
	{},
};

// A copy of one of the initial namespace's records, without its table.
static struct ipv4_dev_config *devconf_copy(const struct ipv4_dev_config *from)
{
	auto *c = (struct ipv4_dev_config *)kmalloc(sizeof(struct ipv4_dev_config), GFP_KERNEL);
	if (c) {
		memcpy(c, from, sizeof(*c));
		c->sysctl = nullptr;
	}
	return c;
}

static int devconf_net_init(struct net_namespace *net)
{
	struct ipv4_dev_config *all = &ipv4_devconf, *dflt = &ipv4_devconf_dflt;
	struct sysctl_table *forw;
	int err = -ENOMEM;
	if (!net_eq(net, &init_net)) {
		all = devconf_copy(&ipv4_devconf);
		if (!all)
			goto err_alloc_all;
		dflt = devconf_copy(&ipv4_devconf_dflt);
		if (!dflt)
			goto err_alloc_dflt;
	}
	net->ipv4.devconf_all = all;
	net->ipv4.devconf_dflt = dflt;

	err = devconf_sysctl_register(net, "all", DEVINET_CTL_CONF_ALL, all);
	if (err < 0)
		goto err_reg_all;
	err = devconf_sysctl_register(net, "default", DEVINET_CTL_CONF_DEFAULT, dflt);
	if (err < 0)
		goto err_reg_dflt;

	err = -ENOMEM;
	forw = (struct sysctl_table *)kmalloc(sizeof(ip_forward_template), GFP_KERNEL);
	if (!forw)
		goto err_alloc_ctl;
	memcpy(forw, ip_forward_template, sizeof(ip_forward_template));
	forw[0].data = &IPV4_DEVCONF(*all, FORWARDING);
	forw[0].extra1 = all;
	forw[0].extra2 = net;
	{
		const struct sysctl_path_entry path[] = {
			{"net", DEVINET_CTL_NET}, {"ipv4", DEVINET_CTL_IPV4}, {nullptr, 0}};
		net->ipv4.forw_hdr = register_net_sysctl_table(net, path, forw);
	}
	if (!net->ipv4.forw_hdr)
		goto err_reg_ctl;
	return 0;

err_reg_ctl:
	kfree(forw);
err_alloc_ctl:
	devconf_sysctl_unregister(dflt);
err_reg_dflt:
	devconf_sysctl_unregister(all);
err_reg_all:
	net->ipv4.devconf_all = nullptr;
	net->ipv4.devconf_dflt = nullptr;
	if (dflt != &ipv4_devconf_dflt)
		kfree(dflt);
err_alloc_dflt:
	if (all != &ipv4_devconf)
		kfree(all);
err_alloc_all:
	return err;
}

static void devconf_net_exit(struct net_namespace *net)
{
	struct sysctl_table_header *h = net->ipv4.forw_hdr;
	struct sysctl_table *forw = h->caller_table;
	unregister_net_sysctl_table(h);
	kfree(forw);
	net->ipv4.forw_hdr = nullptr;
	struct ipv4_dev_config *all = net->ipv4.devconf_all, *dflt = net->ipv4.devconf_dflt;
	devconf_sysctl_unregister(dflt);
	devconf_sysctl_unregister(all);
	if (all != &ipv4_devconf)
		kfree(all);
	if (dflt != &ipv4_devconf_dflt)
		kfree(dflt);
}

static struct pernet_methods devinet_net_methods = {
	.list = {},
	.init = devconf_net_init,
	.exit = devconf_net_exit,
	.exit_batch = nullptr,
	.id = nullptr,
	.size = 0,
};

void devinet_setup(void)
{
	register_pernet_subsys(&devinet_net_methods);
	register_gifconf(PF_INET, inet_ifconf_handler);
	register_netdevice_notifier(&ip_netdev_notifier);
	rtnl_register(PF_INET, RTM_NEWADDR, inet_rtm_new_address, nullptr);
	rtnl_register(PF_INET, RTM_DELADDR, inet_rtm_del_address, nullptr);
	rtnl_register(PF_INET, RTM_GETADDR, nullptr, ifaddr_dump);
}

}
