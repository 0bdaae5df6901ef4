// The route cache over the real device registry and routing netlink: the
// cache set up once as start-up does ("rhash_entries=4096"), two devices
// per test, a resolver of misses standing in for the FIB that the tests
// steer, and hooks that record what the cache tells them.
#pragma once
#include "../net_rtnl/rtnl_fixture.h"
#include <string>
#include <vector>
#include <orvane/jiffies.h>
#include <orvane/byteorder.h>
#include <orvane/inetdevice.h>
#include <net/route.h>
#include <net/dst.h>
#include "../../net/ipv4/route_internal.h"

// What the stand-ins of the neighbouring parts saw and answer.
struct route_fakes {
	int input_slow = 0, input_mc = 0, output_slow = 0;
	int icmp_type = -1, icmp_code = -1;
	__be32 unreachable = 0;          // input resolution finds no route to this destination
	struct net_device *out_dev = nullptr; // output resolution's device; none: -ENETUNREACH
};
extern route_fakes fakes;

// A new entry (one reference, its creator's) as resolution makes one.
struct ip_dst *fake_route_entry(struct net_device *dev, __be32 daddr, __be32 saddr, u8 tos, int iif, int oif,
				u16 type, u32 flags);

struct hook_call {
	char what; // 'a' add, 'd' delete, 'l' lookup
	s16 iif, oif;
	__be32 daddr, saddr;
	u8 tos;
};
extern std::vector<hook_call> hook_calls;
extern struct ip_dst *hook_answer;
int rec_add(s16 iif, s16 oif, __be32 daddr, __be32 saddr, u8 tos, struct ip_dst *rt);
void rec_del(s16 iif, s16 oif, __be32 daddr, __be32 saddr, u8 tos);
struct ip_dst *rec_lookup(s16 iif, s16 oif, __be32 daddr, __be32 saddr, u8 tos);

inline __be32 ip(u8 a, u8 b, u8 c, u8 d) { return cpu_to_be32((u32)a << 24 | (u32)b << 16 | (u32)c << 8 | d); }

void route_boot_once();

struct route_test : rtnl_test {
	struct net_device *eth0 = nullptr, *eth1 = nullptr;

	void SetUp() override;
	void TearDown() override;

	// Every entry gone and freed.
	static void drain();
	static int entries() { return atomic_read(&ipv4_route_methods.entries); }

	// A packet from dev as receive hands it to the input lookup.
	struct skbuff *packet(struct net_device *dev, u32 mark = 0);
	int input(struct skbuff *skb, __be32 daddr, __be32 saddr, u8 tos = 0)
	{
		return ip_route_input(skb, daddr, saddr, tos, skb->dev);
	}
	// Input lookup of a fresh packet; its entry with a reference, or null.
	struct ip_dst *lookup_in(struct net_device *dev, __be32 daddr, __be32 saddr, u8 tos = 0, u32 mark = 0,
				 int *err = nullptr);
	// Sources s for which (daddr, s, idx) lands in chain hash, n of them.
	static std::vector<__be32> colliding(__be32 daddr, int idx, unsigned int hash, size_t n);
	static size_t chain_length(unsigned int hash);
	static bool in_chain(unsigned int hash, const struct ip_dst *rt);
};
