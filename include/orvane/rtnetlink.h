// include/orvane/rtnetlink.h: the network-configuration lock (RTNL) and
// the link messages the device core sends (routing netlink,
// net/core/rtnetlink.cpp). Releasing the lock finishes the device
// unregistrations queued while it was held.
#pragma once
#include <orvane/types.h>
#include <orvane/list.h>

#define RTM_NEWLINK 16
#define RTM_DELLINK 17
#define RTM_GETLINK 18
#define RTM_SETLINK 19

extern "C" {
struct net_device;
struct net_namespace;
struct nla;
struct skbuff;
struct nla_policy;

// A device kind that routing netlink creates by name.
struct rtnl_link_methods {
	struct list_head list;
	const char *kind;
	size_t priv_size;
	void (*setup)(struct net_device *dev);
	int maxtype;
	const struct nla_policy *policy;
	int (*validate)(struct nla *tb[], struct nla *data[]);
	int (*newlink)(struct net_device *dev, struct nla *tb[], struct nla *data[]);
	int (*changelink)(struct net_device *dev, struct nla *tb[], struct nla *data[]);
	void (*dellink)(struct net_device *dev, struct list_head *head);
	size_t (*get_size)(const struct net_device *dev);
	int (*fill_info)(struct skbuff *skb, const struct net_device *dev);
	size_t (*get_xstats_size)(const struct net_device *dev);
	int (*fill_xstats)(struct skbuff *skb, const struct net_device *dev);
	int (*get_tx_queues)(struct net_namespace *net, struct nla *tb[], unsigned int *tx_queues,
			     unsigned int *real_tx_queues);
};

void rtnl_lock(void);
void rtnl_unlock(void);
int rtnl_trylock(void);
int rtnl_is_locked(void);
// Releases the lock without finishing unregistrations.
void __rtnl_unlock(void);
// Link kinds that routing netlink creates by name; the __ forms run under
// RTNL.
int __rtnl_link_register(struct rtnl_link_methods *ops);
int rtnl_link_register(struct rtnl_link_methods *ops);
void __rtnl_link_unregister(struct rtnl_link_methods *ops);
void rtnl_link_unregister(struct rtnl_link_methods *ops);
// Prints the assertion message when RTNL is not held; 1 when it is.
int rtnl_assert_held(const char *file, int line);
// A link message (type, device, change mask) to the link group.
void rtnl_link_notify(int type, struct net_device *dev, unsigned int change);
}

#define ASSERT_RTNL() rtnl_assert_held(__FILE__, __LINE__)
