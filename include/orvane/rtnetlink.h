// include/orvane/rtnetlink.h: routing netlink (net/core/rtnetlink.cpp):
// the network-configuration lock (RTNL), the registry of request and dump
// handlers by family and message type, the link kinds created by name,
// the notification and reply calls of the configuration code, and the
// link messages. Releasing the lock finishes the device unregistrations
// queued while it was held.
#pragma once
#include <orvane/types.h>
#include <orvane/list.h>
#include <orvane/abi/rtnetlink.h>

extern "C" {
struct net_device;
struct net_namespace;
struct nla;
struct skbuff;
struct nla_policy;
struct netlink_msg_header;
struct netlink_dump_state;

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

// A request handler gets the request and the dispatcher's attribute
// vector (entry i - 1: the last attribute of number i behind the body).
typedef int (*rtnl_doit_func)(struct skbuff *skb, struct netlink_msg_header *nlh, void *arg);
typedef int (*rtnl_dumpit_func)(struct skbuff *skb, struct netlink_dump_state *cb);

// Families 0..RTNL_FAMILY_MAX have handler tables; family 0 is the fallback.
#define RTNL_FAMILY_MAX 36

void rtnl_lock(void);
void rtnl_unlock(void);
int rtnl_trylock(void);
int rtnl_is_locked(void);
// Releases the lock without finishing unregistrations.
void __rtnl_unlock(void);
// Prints the assertion message when RTNL is not held; 1 when it is.
int rtnl_assert_held(const char *file, int line);

// Handlers by (family, type); only the non-null ones are stored.
int __rtnl_register(int family, int msgtype, rtnl_doit_func doit, rtnl_dumpit_func dumpit);
void rtnl_register(int family, int msgtype, rtnl_doit_func doit, rtnl_dumpit_func dumpit);
int rtnl_unregister(int family, int msgtype);
void rtnl_unregister_all(int family);

// Link kinds that routing netlink creates by name; the __ forms run under
// RTNL.
int __rtnl_link_register(struct rtnl_link_methods *ops);
int rtnl_link_register(struct rtnl_link_methods *ops);
void __rtnl_link_unregister(struct rtnl_link_methods *ops);
void rtnl_link_unregister(struct rtnl_link_methods *ops);
void rtnl_kill_links(struct net_namespace *net, struct rtnl_link_methods *ops);
// A new unregistered device of the kind, or an error pointer.
struct net_device *rtnl_create_link(struct net_namespace *src_net, struct net_namespace *net, const char *ifname,
				    const struct rtnl_link_methods *ops, struct nla *tb[]);
// The namespace IFLA_NET_NS_PID names, else src_net; referenced, or an
// error pointer.
struct net_namespace *rtnl_link_get_net(struct net_namespace *src_net, struct nla *tb[]);

// Replies and notifications from the namespace's routing-netlink socket.
void rtnl_notify(struct skbuff *skb, struct net_namespace *net, u32 pid, u32 group, struct netlink_msg_header *nlh,
		 gfp_t flags);
int rtnl_unicast(struct skbuff *skb, struct net_namespace *net, u32 pid);
void rtnl_set_sk_err(struct net_namespace *net, u32 group, int error);
// RTA_METRICS from 13 metrics: the message length, 0 when all are 0.
int rtnetlink_put_metrics(struct skbuff *skb, u32 *metrics);
// Appends an attribute the caller has room for, padding zeroed.
void __rta_fill(struct skbuff *skb, int attrtype, int attrlen, const void *data);
struct dst;
// RTA_CACHEINFO of a cached route: its references, use and age, the
// expiry (ticks from now, 0 for none) and the caller's id and stamps.
int rtnl_put_cacheinfo(struct skbuff *skb, struct dst *dst, u32 id, u32 ts, u32 tsage, long expires, u32 error);

// Link messages: one device's message, its size, and the event to the
// link group (type, device, change mask).
int rtnl_fill_ifinfo(struct skbuff *skb, struct net_device *dev, int type, u32 pid, u32 seq, u32 change,
		     unsigned int flags);
size_t if_nlmsg_size(const struct net_device *dev);
void rtnl_link_notify(int type, struct net_device *dev, unsigned int change);
// Request handlers of the link messages.
int rtnl_getlink(struct skbuff *skb, struct netlink_msg_header *nlh, void *arg);
int rtnl_dump_ifinfo(struct skbuff *skb, struct netlink_dump_state *cb);
int rtnl_setlink(struct skbuff *skb, struct netlink_msg_header *nlh, void *arg);
int rtnl_newlink(struct skbuff *skb, struct netlink_msg_header *nlh, void *arg);
int rtnl_dellink(struct skbuff *skb, struct netlink_msg_header *nlh, void *arg);
// The dispatcher of one request (RTNL held) and the input function of the
// namespaces' routing-netlink sockets.
int rtnetlink_rcv_msg(struct skbuff *skb, struct netlink_msg_header *nlh);
void rtnetlink_rcv(struct skbuff *skb);
// Start-up, from netlink's: the vector, the per-namespace sockets, the
// device notifier and the link handlers.
void rtnetlink_init(void);
}

#define ASSERT_RTNL() rtnl_assert_held(__FILE__, __LINE__)
