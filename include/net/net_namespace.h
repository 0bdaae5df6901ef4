// include/net/net_namespace.h: network namespaces (the router's VRFs), as
// far as process creation uses them.
#pragma once
#include <orvane/types.h>
#include <orvane/atomic.h>

#define NET_VRF_NONE 255

extern "C" {
struct net {
	atomic_t count;
	u32 vrf_id;
};

extern struct net init_net;

// Shares old (a reference) or, for CLONE_NEWNET, makes a new namespace.
struct net *net_ns_clone(unsigned long flags, struct net *old);
void __put_net(struct net *net);
}

static inline struct net *get_net(struct net *net)
{
	atomic_inc(&net->count);
	return net;
}
static inline void put_net(struct net *net)
{
	if (atomic_dec_and_test(&net->count))
		__put_net(net);
}
