// The route cache over the whole IPv4 stack, in the world route resolution
// runs in (tests/ipv4_route_resolve): the cache set up once as start-up
// does ("rhash_entries=4096"), misses resolved by the real FIB (10/8 on the
// link of eth0, which forwards; eth1's own subnet, and a default route
// through it where a test asks), and hooks that record what the cache
// tells them.
#pragma once
#include "../ipv4_route_resolve/fixture.h"
#include <string>
#include <vector>
#include <orvane/jiffies.h>
#include <orvane/byteorder.h>
#include <orvane/inetdevice.h>
#include <net/route.h>
#include <net/dst.h>
#include "../../net/ipv4/route_internal.h"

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

// eth1's next hop for the default route.
inline const char *const DEFAULT_GW = "192.168.1.254";

struct route_test : route_fixture {
	void SetUp() override;
	void TearDown() override;

	// Every entry gone and freed.
	static void drain();
	static int entries() { return atomic_read(&ipv4_route_methods.entries); }
	// Input misses the FIB resolved.
	static int resolved() { return (int)rt_cache_stat.in_slow_tot; }
	// Output to anywhere beyond the subnets leaves by eth1's gateway.
	void default_route() { ASSERT_EQ(route("0.0.0.0", 0, eth1, DEFAULT_GW), 0); }

	using route_fixture::packet;
	// A packet from dev as receive hands it to the input lookup.
	struct skbuff *packet(struct net_device *dev, u32 mark = 0);
	int input(struct skbuff *skb, __be32 daddr, __be32 saddr, u8 tos = 0)
	{
		rcu_read_lock();
		int err = ip_route_input(skb, daddr, saddr, tos, skb->dev);
		rcu_read_unlock();
		return err;
	}
	// Input lookup of a fresh packet; its entry with a reference, or null.
	struct ip_dst *lookup_in(struct net_device *dev, __be32 daddr, __be32 saddr, u8 tos = 0, u32 mark = 0,
				 int *err = nullptr);
	// Sources s (on eth0's link) for which (daddr, s, idx) lands in chain
	// hash, n of them.
	static std::vector<__be32> colliding(__be32 daddr, int idx, unsigned int hash, size_t n);
	static size_t chain_length(unsigned int hash);
	static bool in_chain(unsigned int hash, const struct ip_dst *rt);
};
