// The world route resolution runs in: a namespace with a loopback device
// and two Ethernet devices over the real route cache, a small FIB the fakes
// answer from, and what the fakes record (ICMP messages sent, FIB
// information still referenced).
#pragma once
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "fake_printk.h"
#include "kheaders_prep.h"
#include <net/route.h>
#include <net/ip.h>
#include <net/ip_fib.h>
#include <net/net_namespace.h>
#include <net/neighbour.h>
#include <orvane/inetdevice.h>
#include <orvane/netdevice.h>
#include <orvane/skbuff.h>
#include "../../net/ipv4/route_internal.h"

// A FIB route of the fake tables.
struct fake_route {
	__be32 dst;
	int len;
	u8 type;
	net_device *dev;
	__be32 gw;
	u8 nh_scope;
	u32 mtu;   // 0: unset
	u32 locks; // RTAX_LOCK bits
};

struct icmp_sent {
	int type;
	int code;
	__be32 info;
};

extern "C" {
extern std::vector<fake_route> fake_routes;
extern int fake_fib_miss_error;     // what fib_lookup answers without a route
extern int fake_fib_info_live;      // route information not yet freed
extern int fake_select_default_calls;
extern std::vector<__be32> fake_refused_sources; // fib_source_validate refuses them
extern int fake_validate_last_oif;
extern std::vector<__be32> fake_default_gateways;
extern std::vector<icmp_sent> fake_icmp;
extern int fake_arp_bind_error;
extern struct neighbour fake_neigh;

// Addresses of the fake devices (one each), by device.
void fake_dev_addr(net_device *dev, __be32 addr, int prefixlen);

}

__be32 ip(const char *text);
std::string ip_text(__be32 a);

struct route_fixture : ::testing::Test {
	net_namespace *net = nullptr;
	net_device *lo = nullptr, *eth0 = nullptr, *eth1 = nullptr;
	std::vector<skbuff *> skbs;

	void SetUp() override;
	void TearDown() override;

	net_device *make_dev(const char *name, int ifindex, unsigned flags, u32 mtu);
	// A received packet as the IP receive path hands it on.
	skbuff *packet(__be32 saddr, __be32 daddr, net_device *dev, u16 ethertype = 0x0800);
	void set_conf(net_device *dev, int id, int value) { dev->ip_ptr->cnf.data[id - 1] = value; }
	void set_all(int id, int value) { net->ipv4.devconf_all->data[id - 1] = value; }
	ip_dst *input_route(skbuff *skb) { return skb_ip_dst(skb); }
	// The live entries of the cache in this namespace.
	std::vector<ip_dst *> cached();
	// Frees every entry of the namespace (the references held stay valid).
	void flush();
	// The output route of a flow, or null with *err.
	ip_dst *output(__be32 daddr, __be32 saddr = 0, int oif = 0, int *err = nullptr, u8 flags = 0, u8 tos = 0);
	unsigned long ip_stat(int field) { return net->ipv4.mib.ip_statistics.copy[0][field]; }
};
