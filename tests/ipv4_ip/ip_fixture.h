// ip_fixture.h: the IPv4 packet path over the whole IPv4 stack: a
// registered Ethernet device (no ARP) whose frames are kept, holding
// 10.0.0.2/24 (where the test packets go) and 192.168.0.2/24 (their
// senders' link); hand-made routes through it whose neighbour collects
// what leaves; a test protocol that keeps what is delivered to it;
// builders of IPv4 packets; ICMP read back from the frames.
#pragma once
#include "../ipv4_devinet/devinet_fixture.h"
#include <gtest/gtest.h>
#include <cstdlib>
#include <cstring>
#include <vector>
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

// The protocol number of the test's own protocol.
constexpr u8 TEST_PROTO = 253;

// An ICMP message as the device sent it.
struct icmp_seen {
	int type, code;
	u32 info; // host order
};

// Packets that reached a route's input, the neighbour, a capture output or
// the test protocol; frames the device sent.
extern std::vector<skbuff *> sent;
extern std::vector<skbuff *> delivered;
extern std::vector<skbuff *> wire;

inline unsigned long ipmib(int field)
{
	const snmp_mib_pair &m = init_net.ipv4.mib.ip_statistics;
	return m.copy[0][field] + m.copy[1][field];
}

// Input route lookups the route cache answered or resolved.
inline unsigned long input_lookups()
{
	const route_cache_stats &s = rt_cache_stat;
	return s.in_hit + s.in_slow_tot + s.in_slow_mc + s.in_no_route + s.in_brd + s.in_martian_dst +
	       s.in_martian_src;
}

struct ip_fixture : devinet_test {
	net_device *dev = nullptr, *lo = nullptr;
	neighbour *neigh = nullptr;
	std::vector<ip_dst *> routes;
	int saved_ratemask = 0;
	// The packets that left, under the name the routing-netlink fixture's
	// message reader would otherwise take.
	std::vector<skbuff *> &sent = ipt::sent;

	void SetUp() override;
	void TearDown() override;

	// A socket's IPv4 part as the family would set it up: namespace,
	// protocol, route's TTL, the given TOS.
	ipv4_sock *make_inet_sock(u8 protocol, u8 tos);
	// A route through dev; input and output as given.
	ip_dst *make_route(u32 mtu, int (*input)(skbuff *), int (*output)(skbuff *), u16 type = ROUTE_UNICAST);
	// A header of ihl words (checksummed) and payload bytes 0, 1, 2... behind
	// it, from 192.168.0.1 to 10.0.0.2.
	skbuff *make_packet(unsigned int tot_len, u8 proto = 17, u8 ttl = 64, u16 frag_off = 0, unsigned int ihl = 5,
			    unsigned int extra = 0);
	// The ICMP messages the device sent since the last call (taken off
	// the wire).
	static std::vector<icmp_seen> icmps();
};

// Collects a packet that left (route output or neighbour).
int capture_output(skbuff *skb);
int capture_input(skbuff *skb);

inline bool header_sum_ok(const iphdr *iph) { return ip_fast_csum(iph, iph->ihl) == 0; }

} // namespace ipt
