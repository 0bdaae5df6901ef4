// net/ipv4/route_internal.h: what the route cache's files share: the
// cache itself (route.cpp), resolution of misses through the FIB
// (route_resolve.cpp), redirects, path MTU and route errors
// (route_errors.cpp) and the /proc and netlink reporting (route_proc.cpp).
#pragma once
#include <orvane/types.h>
#include <orvane/spinlock_types.h>
#include <net/route.h>
#include <net/net_namespace.h>

extern "C" {
struct skbuff;
struct net_device;
struct net_namespace;
struct fib_lookup_result;
struct netlink_dump_state;
struct netlink_msg_header;
struct delayed_work;

// The table: a power-of-two array of chains (RCU readers, chain locks).
struct route_hash_bucket {
	struct ip_dst *chain;
};
extern struct route_hash_bucket *route_hash_table;
extern unsigned int route_hash_mask;
extern unsigned int route_hash_log;
#define ROUTE_HASH_LOCKS 256
extern spinlock_t *route_hash_locks;

// The chain index of (daddr, saddr, idx) in the namespace's generation.
unsigned int route_hash(__be32 daddr, __be32 saddr, int idx, int genid);
static inline int rt_genid(struct net_namespace *net) { return atomic_read(&net->ipv4.rt_genid); }
// Caching is active while the namespace's rebuilds are within their limit.
static inline bool rt_caching(const struct net_namespace *net)
{
	return net->ipv4.current_rt_cache_rebuild_count <= net->ipv4.sysctl_rt_cache_rebuild_count;
}
// Expired by a generation change: made before the namespace's current id.
bool rt_is_expired(struct ip_dst *rth);

// Inserts rt at chain hash and hands it (or an equal entry already there)
// out through *rp, or attaches it to skb when rp is null. 0 or an error
// (rt is then dropped).
int route_cache_insert(unsigned int hash, struct ip_dst *rt, struct ip_dst **rp, struct skbuff *skb);
// Releases the caller's reference and unlinks rt (and expired entries) from chain hash.
void route_cache_delete(unsigned int hash, struct ip_dst *rt);
void route_cache_invalidate(struct net_namespace *net);
// The family's collector (dst_alloc runs it above the threshold): 0, or 1
// when the cache is full.
int route_cache_gc(struct dst_methods *ops);
// One pass of the expiry work over the buckets due since the last; the
// deferrable work that runs it every "gc_interval".
void route_cache_check_expire(void);
extern struct delayed_work rt_expire_work;
// "rhash_entries=": the bucket count.
int route_hash_entries_setup(char *str);
// Tells the add hook of an entry handed out.
void _route_hook_add(struct ip_dst *rt);

// Misses (route_resolve.cpp).
int ip_route_input_slow(struct skbuff *skb, __be32 daddr, __be32 saddr, u8 tos, struct net_device *dev);
int ip_route_input_mc(struct skbuff *skb, __be32 daddr, __be32 saddr, u8 tos, struct net_device *dev, int our);
int ip_route_output_slow(struct net_namespace *net, struct ip_dst **rp, const struct flow_key *oldflp);
void ip_route_set_nexthop(struct ip_dst *rt, struct fib_lookup_result *res, u32 itag);
// Replaces *rp (released) by a copy that discards every packet, for an
// IPsec lookup that answered -EREMOTE: 0, or -ENOMEM with *rp null.
int ip_route_blackhole(struct net_namespace *net, struct ip_dst **rp);

// Errors (route_errors.cpp).
void ip_route_update_pmtu(struct dst *dst, u32 mtu);
int ip_route_error_input(struct skbuff *skb);
int ip_rt_bug(struct skbuff *skb);

// Reporting (route_proc.cpp).
int ip_route_proc_init(void);
int ip_route_dump(struct skbuff *skb, struct netlink_dump_state *cb);
// The get-route request (RTM_GETROUTE) and one entry as a new-route message.
int ip_route_getroute(struct skbuff *in_skb, struct netlink_msg_header *nlh, void *arg);
int ip_route_fill_info(struct skbuff *skb, struct ip_dst *rt, u32 pid, u32 seq, unsigned int flags);
void ip_route_getroute_setup(void);

extern struct dst_methods ipv4_route_methods;
extern struct dst_methods ipv4_dst_blackhole_methods;
extern struct route_cache_stats rt_cache_stat; // one processor

// Tunables (net.ipv4.route), ticks where time.
extern int ip_rt_max_size;
extern int ip_rt_gc_timeout;
extern int ip_rt_gc_interval;
extern int ip_rt_gc_min_interval;
extern int ip_rt_redirect_number;
extern int ip_rt_redirect_load;
extern int ip_rt_redirect_silence;
extern int ip_rt_error_cost;
extern int ip_rt_error_burst;
extern int ip_rt_gc_elasticity;
extern int ip_rt_secret_interval;
}
