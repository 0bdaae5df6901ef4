// include/net/route.h: the IPv4 route cache (net/ipv4/route.cpp and its
// companions): the cached route record every received and sent packet is
// bound to, the input and output lookups, invalidation and the hooks a
// module may mirror the cache through.
#pragma once
#include <orvane/types.h>
#include <net/dst.h>
#include <net/flow.h>

// ip_dst.rt_flags, visible to user space (routing netlink, /proc/net/rt_cache).
#define RTCF_NOTIFY 0x00010000
#define RTCF_REDIRECTED 0x00040000
#define RTCF_DOREDIRECT 0x01000000
#define RTCF_DIRECTSRC 0x04000000
#define RTCF_BROADCAST 0x10000000
#define RTCF_MULTICAST 0x20000000
#define RTCF_LOCAL 0x80000000

// flow_key.flags
#define FLOWI_FLAG_ANYSRC 0x01

// Route events of the netevent chain: a lowered path MTU (the entry is the
// argument) and an accepted redirect (a netevent_redirect).
#define NETEVENT_PMTU_UPDATE 2
#define NETEVENT_REDIRECT 3

// The TOS bits that select a route, and the one that asks for a link-local route.
#define IPTOS_RT_MASK 0x1c
#define RTO_ONLINK 0x01

extern "C" {
struct inet_peer;
struct in_device;
struct net_namespace;
struct net_device;
struct skbuff;
struct sock;

struct ip_dst {
	struct dst dst;
	struct flow_key fl; // the key the cache compares (daddr, saddr, iif, oif, mark, tos)
	struct in_device *idev; // counted
	int rt_genid;
	u32 rt_flags;
	u16 rt_type;
	__be32 rt_dst;
	__be32 rt_src;
	int rt_iif;
	__be32 rt_gateway; // the next hop; rt_dst when directly reachable
	__be32 rt_spec_dst; // the local address replies go from
	// Counted; bound on first need, dropped when the entry is destroyed.
	struct inet_peer *peer;
};

static inline struct ip_dst *skb_ip_dst(const struct skbuff *skb);

// The entry an accepted redirect replaced, and its replacement.
struct netevent_redirect {
	struct dst *old;
	struct dst *new_dst;
};

// Per-processor cache statistics (/proc/net/stat/rt_cache).
struct route_cache_stats {
	unsigned int in_hit;
	unsigned int in_slow_tot;
	unsigned int in_slow_mc;
	unsigned int in_no_route;
	unsigned int in_brd;
	unsigned int in_martian_dst;
	unsigned int in_martian_src;
	unsigned int out_hit;
	unsigned int out_slow_tot;
	unsigned int out_slow_mc;
	unsigned int gc_total;
	unsigned int gc_ignored;
	unsigned int gc_goal_miss;
	unsigned int gc_dst_overflow;
	unsigned int in_hlist_search;
	unsigned int out_hlist_search;
};

// The hooks a module mirrors the cache through (interfaces are the low
// 16 bits of the key's indexes, sign-extended).
typedef int (*route_hook_add_t)(s16 iif, s16 oif, __be32 daddr, __be32 saddr, u8 tos, struct ip_dst *rt);
typedef void (*route_hook_del_t)(s16 iif, s16 oif, __be32 daddr, __be32 saddr, u8 tos);
typedef struct ip_dst *(*route_hook_lookup_t)(s16 iif, s16 oif, __be32 daddr, __be32 saddr, u8 tos);
void route_hook_register(route_hook_add_t add, route_hook_del_t del, route_hook_lookup_t lookup);
void route_hook_unregister(void);
struct ip_dst *route_hook_lookup_stub(s16 iif, s16 oif, __be32 daddr, __be32 saddr, u8 tos);

// Binds a route to the packet: 0, or -EINVAL, -EHOSTUNREACH, -ENETUNREACH, -ENOBUFS...
int ip_route_input(struct skbuff *skb, __be32 daddr, __be32 saddr, u8 tos, struct net_device *dev);
// 0 with a counted entry in *rp.
int __ip_route_output_key(struct net_namespace *net, struct ip_dst **rp, const struct flow_key *flp);
int ip_route_output_flow(struct net_namespace *net, struct ip_dst **rp, struct flow_key *flp, struct sock *sk,
			 int flags);
int ip_route_output_key(struct net_namespace *net, struct ip_dst **rp, struct flow_key *flp);
void route_cache_flush(struct net_namespace *net, int delay);
void route_cache_flush_batch(void);
void route_cache_multicast_event(struct in_device *idev);
// Every expired entry of every namespace freed now (a device batch went).
void route_cache_flush_all(void);

// ICMP redirect received (accepted or not by the settings).
void ip_route_redirect(__be32 old_gw, __be32 daddr, __be32 new_gw, __be32 saddr, struct net_device *dev);
// Forwarding sends a redirect for this packet when the route asks for one.
void ip_route_send_redirect(struct skbuff *skb);
// An ICMP "fragmentation needed" for iph: the path MTU the sockets use.
unsigned short ip_route_frag_needed(struct net_namespace *net, const struct iphdr *iph, unsigned short new_mtu,
				    struct net_device *dev);
// The preferred source for an option record on the packet's route.
void ip_route_get_source(u8 *addr, struct ip_dst *rt);
// Start-up (IPv4 start-up calls it); "rhash_entries=" sizes the table.
int route_cache_setup(void);
struct sysctl_table;
// net.ipv4.route (binary 18), registered by the IPv4 static sysctl set-up.
extern struct sysctl_table ipv4_route_table[];

// The route-cache tunables (net.ipv4.route); ticks where time.
extern int ip_rt_min_pmtu;
extern int ip_rt_mtu_expires;
extern int ip_rt_min_advmss;
}

#include <orvane/skbuff.h>
static inline struct ip_dst *skb_ip_dst(const struct skbuff *skb) { return (struct ip_dst *)skb->dst; }
static inline void ip_rt_put(struct ip_dst *rt)
{
	if (rt)
		dst_release(&rt->dst);
}
static inline bool rt_is_input_route(const struct ip_dst *rt) { return rt->fl.iif != 0; }
static inline bool rt_is_output_route(const struct ip_dst *rt) { return rt->fl.iif == 0; }
