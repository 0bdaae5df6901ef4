// The world route resolution runs in: the initial namespace over the whole
// IPv4 stack, with a loopback device and two Ethernet devices (no ARP,
// their frames kept) registered for real, their addresses given through
// routing netlink and further routes put in the real FIB tables; ICMP
// messages the route code sends are read back from the frames.
#pragma once
#include "../ipv4_devinet/devinet_fixture.h"
#include "softnet_boot.h"
#include <string>
#include <vector>
#include <net/route.h>
#include <net/ip.h>
#include <net/ip_fib.h>
#include <net/icmp.h>
#include "../../net/ipv4/fib_lookup.h"
#include "../../net/ipv4/fib_semantics.h"
#include "../../net/ipv4/route_internal.h"

// An ICMP message one of the devices sent.
struct icmp_sent {
	int type;
	int code;
	__be32 info;
};

std::string ip_text(__be32 a);

struct route_fixture : devinet_test {
	net_namespace *net = &init_net;
	net_device *lo = nullptr, *eth0 = nullptr, *eth1 = nullptr;
	std::vector<skbuff *> skbs;
	int fib_infos_before = 0;
	ipv4_dev_config saved_all = {};

	void SetUp() override;
	void TearDown() override;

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

	// A route of the main table: dst/len through dev (by a gateway when
	// given), of a type, with an MTU metric and locked metrics when given.
	static int route(const char *dst, int len, net_device *dev, const char *gw = nullptr, u8 type = ROUTE_UNICAST,
			 u32 mtu = 0, u32 locks = 0, u32 nlflags = NLM_F_CREATE);
	static int unroute(u32 table, const char *dst, int len);
	// The ICMP messages sent since the last call.
	static std::vector<icmp_sent> icmp_out();
	// Every table of the initial namespace freed with its routes.
	static void tables_reset();
};
