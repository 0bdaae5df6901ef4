// include/net/ip_fib.h: the IPv4 forwarding information base as the rest
// of the stack sees it: route lookups through the policy rules, the lookup
// result, address classification, source validation and the route ioctls
// (net/ipv4/fib_frontend.cpp, fib_rules4.cpp, fib_semantics.cpp,
// fib_hash.cpp). The table internals are in net/ipv4/fib_lookup.h.
#pragma once
#include <orvane/types.h>
#include <orvane/compiler.h>
#include <orvane/atomic.h>
#include <orvane/list.h>
#include <orvane/io_buf.h>
#include <orvane/abi/rtnetlink.h>

extern "C" {
struct net_namespace;
struct net_device;
struct flow_key;
struct policy_rule;
struct netlink_msg_header;
struct nla;
struct ipv4_ifaddr;

// Next-hop and route-information flags (fib_info.fib_flags, fib_nexthop.nh_flags).
#define NH_DEAD 0x1
#define NH_PERVASIVE 0x2
#define NH_ONLINK 0x4

// A decoded route request (routing message, route ioctl or address event).
struct fib_route_config {
	u8 fc_dst_len;
	u8 fc_tos;
	u8 fc_protocol;
	u8 fc_scope;
	u8 fc_type;
	u32 fc_table;
	__be32 fc_dst;
	__be32 fc_gw;
	int fc_oif;
	u32 fc_flags;
	u32 fc_priority;
	__be32 fc_prefsrc;
	struct nla *fc_mx; // RTAX_* attributes, or null
	int fc_mx_len;
	struct nla *fc_mp; // multipath: refused
	int fc_mp_len;
	u32 fc_flow;
	u32 fc_nlflags; // NLM_F_REPLACE, NLM_F_EXCL, NLM_F_CREATE, NLM_F_APPEND
	struct {
		struct netlink_msg_header *nlh; // the request, or null
		struct net_namespace *net;
		u32 portid;
	} fc_nlinfo;
};

struct fib_info;

struct fib_nexthop {
	struct net_device *nh_dev; // counted while set
	struct hlist_node nh_hash; // fib_info_device_hash, while nh_dev is set
	struct fib_info *nh_parent;
	u32 nh_flags;
	u8 nh_scope;
	int nh_oif;
	__be32 nh_gw;
};

// Shared by every route with equal attributes.
struct fib_info {
	struct hlist_node fib_hash;    // fib_info_content_hash
	struct hlist_node fib_lhash;   // fib_info_source_hash, while fib_prefsrc != 0
	struct net_namespace *fib_net;
	int fib_treeref;               // one per alias
	atomic_t fib_clntref;          // one for the tree, one per result or cached user
	int fib_dead;
	u32 fib_flags;
	int fib_protocol;
	__be32 fib_prefsrc;
	u32 fib_priority;
	u32 fib_metrics[RTAX_MAX];     // [i] is metric i + 1; 0 unset
	int fib_nhs;                   // always 1
	struct fib_nexthop fib_nh[1];
};

struct fib_lookup_result {
	u8 prefixlen;
	u8 nh_sel; // always 0
	u8 type;
	u8 scope;
	struct fib_info *fi;    // one client reference
	struct policy_rule *r;  // one rule reference, or null
};

#define FIB_RES_NH(res) ((res).fi->fib_nh[(res).nh_sel])
#define FIB_RES_GW(res) (FIB_RES_NH(res).nh_gw)
#define FIB_RES_DEV(res) (FIB_RES_NH(res).nh_dev)
#define FIB_RES_OIF(res) (FIB_RES_NH(res).nh_oif)

void free_fib_info(struct fib_info *fi);
static inline void fib_info_put(struct fib_info *fi)
{
	if (atomic_dec_and_test(&fi->fib_clntref))
		free_fib_info(fi);
}
// Drops the result's references (route information and rule).
void fib_res_put(struct fib_lookup_result *res);
// The source address the result's device uses toward its gateway.
__be32 fib_result_prefsrc(struct fib_lookup_result *res);

// The policy-rule walk: 0 with a filled result (the caller puts it), else
// the deciding rule's or table's error, -ESRCH when nothing decided.
int fib_lookup(struct net_namespace *net, struct flow_key *flp, struct fib_lookup_result *res);

// Address classification: a ROUTE_* type.
unsigned int inet_addr_type(struct net_namespace *net, __be32 addr);
unsigned int inet_dev_addr_type(struct net_namespace *net, const struct net_device *dev, __be32 addr);
// The device owning a local address, counted, or null.
struct net_device *ip_dev_find(struct net_namespace *net, __be32 addr);

// Reverse-path check of a received packet's source: 1 or 0 when
// acceptable (1: the reverse route's next hop is of host scope), -EINVAL
// when refused. *spec_dst receives the local address to answer from.
int fib_source_validate(__be32 src, __be32 dst, u8 tos, int oif, struct net_device *dev, __be32 *spec_dst,
			u32 *itag, u32 mark);
void fib_output_select_default(struct net_namespace *net, const struct flow_key *flp,
			       struct fib_lookup_result *res);
// 0 when a live next hop through gw on dev exists, else -1.
int fib_gateway_check(__be32 gw, struct net_device *dev);

// SIOCADDRT / SIOCDELRT; arg holds a struct route_ioctl_req, the user's or a
// kernel caller's (whose rt_dev, a user pointer, stays 0).
int fib_route_ioctl(struct net_namespace *net, unsigned int cmd, io_buf arg);
void fib_add_ifaddr(struct ipv4_ifaddr *ifa);
void fib_flush_namespace(struct net_namespace *net);
void fib_device_disable(struct net_device *dev, int force);
// Start-up, from the route cache's.
void fib_setup(void);
}
