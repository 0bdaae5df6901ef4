// Multicast membership over the whole IPv4 stack: registered Ethernet
// devices brought up for real (their link-layer multicast lists show
// what the groups programmed), addresses through routing netlink, and
// sockets of a small test protocol whose memberships the tests drive
// through the calls the socket options make.
#pragma once
#include "../ipv4_devinet/devinet_fixture.h"
#include "fake_services.h"
#include <orvane/igmp.h>
#include <orvane/rtnetlink.h>
#include <orvane/abi/route.h>
#include <net/inet_sock.h>
#include <net/route.h>
#include <net/sock.h>

inline struct proto igmp_test_prot = [] {
	struct proto p = {};
	p.obj_size = sizeof(struct ipv4_sock);
	std::strcpy(p.name, "IGMPTEST");
	return p;
}();

struct igmp_test : devinet_test {
	std::vector<struct sock *> socks;
	int saved_max_msf = 0;
	int saved_optmem = 0;

	void SetUp() override
	{
		devinet_test::SetUp();
		saved_max_msf = sysctl_igmp_max_msf;
		saved_optmem = sysctl_optmem_max;
	}
	void TearDown() override
	{
		fake_slab_fail_after = -1;
		for (struct sock *sk : socks) {
			ip_mc_leave_all(sk);
			EXPECT_EQ(atomic_read(&sk->omem_alloc), 0) << "option memory comes back";
			sk_free(sk);
		}
		sysctl_igmp_max_msf = saved_max_msf;
		sysctl_optmem_max = saved_optmem;
		if (init_net.loopback_dev) {
			// The output routes hold their devices.
			route_cache_flush_all();
			rcu_barrier_bh();
			init_net.loopback_dev = nullptr;
		}
		devinet_test::TearDown();
	}

	// An Ethernet device that is up, with one address.
	net_device *up_eth(const char *name, const char *local)
	{
		net_device *d = eth(name);
		rtnl_lock();
		EXPECT_EQ(dev_open(d), 0) << name;
		rtnl_unlock();
		EXPECT_EQ(add(d, local, 24), 0) << local;
		return d;
	}
	static void set_up(net_device *d, bool up)
	{
		rtnl_lock();
		EXPECT_EQ(up ? dev_open(d) : dev_close(d), 0);
		rtnl_unlock();
	}
	struct sock *new_sock()
	{
		struct sock *sk = sk_alloc(&init_net, PF_INET, GFP_KERNEL, &igmp_test_prot);
		EXPECT_NE(sk, nullptr);
		inet_sk(sk)->mc_all = 1; // as a new PF_INET socket has it
		socks.push_back(sk);
		return sk;
	}

	static struct ip_mreqn req(const char *group, const char *local = "0.0.0.0", int ifindex = 0)
	{
		struct ip_mreqn r = {};
		r.imr_multiaddr.s_addr = ip(group);
		r.imr_address.s_addr = ip(local);
		r.imr_ifindex = ifindex;
		return r;
	}
	static int join(struct sock *sk, const char *group, net_device *d)
	{
		struct ip_mreqn r = req(group, "0.0.0.0", d ? d->ifindex : 0);
		return ip_mc_join_group(sk, &r);
	}
	static int leave(struct sock *sk, const char *group, net_device *d)
	{
		struct ip_mreqn r = req(group, "0.0.0.0", d ? d->ifindex : 0);
		return ip_mc_group_leave(sk, &r);
	}
	// A single-source change on the group of device d.
	static int source(struct sock *sk, int add, int mode, const char *group, const char *src, net_device *d)
	{
		struct ip_mreq_source r = {ip(group), 0, ip(src)};
		return ip_mc_source_change(add, mode, sk, &r, d->ifindex);
	}

	static struct ip_mc_group *group_of(net_device *d, const char *group)
	{
		struct in_device *idev = __in_dev_get_rtnl(d);
		if (!idev)
			return nullptr;
		for (struct ip_mc_group *im = idev->mc_list; im; im = im->next)
			if (im->addr == ip(group))
				return im;
		return nullptr;
	}
	// The device group's sources as "addr:include/exclude", in list order.
	static std::vector<std::string> sources_of(net_device *d, const char *group)
	{
		std::vector<std::string> v;
		struct ip_mc_group *im = group_of(d, group);
		for (struct ip_mc_source_entry *p = im ? im->sources : nullptr; p; p = p->next)
			v.push_back(ipstr(p->addr) + ":" + std::to_string(p->include_count) + "/" +
				    std::to_string(p->exclude_count));
		return v;
	}
	// Users of the group's Ethernet address on the device, 0 when absent.
	static int hw_users(net_device *d, const char *group)
	{
		u32 g = be32_to_cpu(ip(group));
		unsigned char mac[6] = {0x01, 0x00, 0x5e, (unsigned char)((g >> 16) & 0x7f), (unsigned char)(g >> 8),
					(unsigned char)g};
		for (struct dev_addr_list *a = d->mc_list; a; a = a->next)
			if (a->da_addrlen == 6 && !std::memcmp(a->da_addr, mac, 6))
				return a->da_users;
		return 0;
	}
	static struct ip_mc_membership *membership(struct sock *sk, const char *group)
	{
		for (struct ip_mc_membership *m = inet_sk(sk)->mc_list; m; m = m->next)
			if (m->multi.imr_multiaddr.s_addr == ip(group))
				return m;
		return nullptr;
	}
	static int check(net_device *d, const char *group, const char *src, u16 proto = IPPROTO_UDP)
	{
		return ip_mc_check_group(__in_dev_get_rtnl(d), ip(group), ip(src), proto);
	}
	static int allowed(struct sock *sk, const char *group, const char *src, net_device *d)
	{
		return ip_mc_source_allowed(sk, ip(group), ip(src), d->ifindex);
	}
};
