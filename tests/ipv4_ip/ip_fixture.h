// ip_fixture.h: a namespace with its IP counters, a hand-made Ethernet-like
// device, hand-made routes whose neighbour collects what leaves, and
// builders of IPv4 packets.
#pragma once
#include <gtest/gtest.h>
#include <cstdlib>
#include <cstring>
#include <vector>
#include "kheaders_prep.h"
#include <net/ip.h>
#include <net/route.h>
#include <net/dst.h>
#include <net/neighbour.h>
#include <net/inet_sock.h>
#include <net/sock.h>
#include <net/net_namespace.h>
#include <net/snmp.h>
#include <net/protocol.h>
#include <net/dualstack.h>
#include <orvane/netdevice.h>
#include <orvane/skbuff.h>
#include <orvane/abi/if_ether.h>
#include <orvane/abi/rtnetlink.h>
#include <asm/checksum.h>

namespace ipt {

struct icmp_call {
	int type, code;
	u32 info;
};

struct fake_state {
	int route_input_calls = 0;
	int route_input_err = 0;
	ip_dst *input_route = nullptr;
	ip_dst *output_route = nullptr;
	flow_key last_flow = {};
	std::vector<icmp_call> icmps;
	std::vector<unsigned char> icmp_out;
	std::vector<u32> defrag_users;
	int defrag_result = 0;
	int options_parse_err = 0;
	int options_written = 0, options_stripped = 0, options_forwarded = 0;
	int redirects = 0;
};
extern fake_state fk;

// Packets that reached a route's input, the neighbour or a capture output.
extern std::vector<skbuff *> sent;
extern std::vector<skbuff *> delivered;

inline unsigned long ipmib(int field)
{
	const snmp_mib_pair &m = init_net.ipv4.mib.ip_statistics;
	return m.copy[0][field] + m.copy[1][field];
}

struct ip_fixture : ::testing::Test {
	net_device *dev = nullptr;
	neighbour *neigh = nullptr;
	std::vector<ip_dst *> routes;

	void SetUp() override;
	void TearDown() override;

	// A socket's IPv4 part as the family would set it up: namespace,
	// protocol, route's TTL, the given TOS.
	ipv4_sock *make_inet_sock(u8 protocol, u8 tos);
	// A route through dev; input and output as given.
	ip_dst *make_route(u32 mtu, int (*input)(skbuff *), int (*output)(skbuff *), u16 type = ROUTE_UNICAST);
	// A header of ihl words (checksummed) and payload bytes 0, 1, 2... behind it.
	skbuff *make_packet(unsigned int tot_len, u8 proto = 17, u8 ttl = 64, u16 frag_off = 0, unsigned int ihl = 5,
			    unsigned int extra = 0);
};

// Collects a packet that left (route output or neighbour).
int capture_output(skbuff *skb);
int capture_input(skbuff *skb);

inline bool header_sum_ok(const iphdr *iph) { return ip_fast_csum(iph, iph->ihl) == 0; }

} // namespace ipt
