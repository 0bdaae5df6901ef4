// net/netlink/af_netlink.h: the records behind netlink sockets, private to
// net/netlink/ and its tests: the socket, the per-protocol table with its
// port hashes, and the steps the tests drive one at a time.
#pragma once
#include <net/sock.h>
#include <net/netlink.h>
#include <orvane/mutex.h>
#include <orvane/wait.h>
#include <orvane/rcupdate.h>
#include <net/net_namespace.h>

extern "C" {

// Bits of netlink_endpoint::flags.
#define NETLINK_KERNEL_SOCKET 0x1
#define NETLINK_RECV_PKTINFO 0x2
#define NETLINK_BROADCAST_SEND_ERROR 0x4
#define NETLINK_RECV_NO_ENOBUFS 0x8
// Bit of netlink_endpoint::state.
#define NETLINK_CONGESTED 0

// The netlink socket: the protocol socket first.
struct netlink_endpoint {
	struct sock sk;
	u32 portid;
	u32 dst_portid;
	u32 dst_group;
	u32 flags;
	u32 subscriptions;
	u32 ngroups;
	u32 *groups; // bit g-1 = group g
	unsigned long state;
	struct waitqueue_head wait;
	struct netlink_dump_state *cb;
	struct mutex *cb_mutex;
	struct mutex cb_def_mutex;
	void (*netlink_rcv)(struct skbuff *skb);
	struct module *module;
	bool counted; // in the namespace's in-use count
};

static inline struct netlink_endpoint *nlk_sk(struct sock *sk) { return (struct netlink_endpoint *)sk; }

struct nl_port_hash {
	struct hlist_head *table;
	u32 rehash_time; // ticks: no re-seed before
	u32 mask;
	u32 shift;
	u32 entries;
	u32 max_shift;
	u32 rnd;
};

struct nl_table_entry {
	struct nl_port_hash hash;
	struct hlist_head mc_list; // members, through sock::bind_node
	u32 *listeners;            // replaced whole; read without the lock
	unsigned int nonroot;
	unsigned int groups;
	struct mutex *cb_mutex;
	struct module *module;
	int registered;
};

extern struct nl_table_entry *nl_table;
extern struct proto netlink_proto;

// Bytes of a group bitmap of n groups.
static inline size_t nl_group_bytes(unsigned int n) { return ((n + 31) / 32) * sizeof(u32); }

// The netlink destructor: drops the sender references and gives back the
// receive charge.
void netlink_buffer_release(struct skbuff *skb);
// The data-ready callback of kernel sockets: nothing may be queued there.
void netlink_data_ready_trap(struct sock *sk, int len);
// Inserts sk with portid into its protocol's hash (-EADDRINUSE, -EBUSY).
int netlink_insert(struct sock *sk, struct net_namespace *net, u32 portid);
// Gives sk a port id of its own.
int netlink_autobind(struct socket *sock);
// The receiver with that port, with a reference, or null.
struct sock *netlink_lookup(struct net_namespace *net, int protocol, u32 portid);
// The separately callable halves of unicast.
int netlink_attachskb(struct sock *sk, struct skbuff *skb, long *timeo, struct sock *ssk);
int netlink_sendskb(struct sock *sk, struct skbuff *skb);
void netlink_detachskb(struct sock *sk, struct skbuff *skb);
// The family's create operation.
int netlink_create(struct net_namespace *net, struct socket *sock, int protocol);
extern const struct socket_ops netlink_ops;
// One round of the socket's dump.
int netlink_dump(struct sock *sk);
// The protocol record and the table, the first half of the start-up.
int netlink_table_init(void);
// The per-namespace /proc/net/netlink.
extern struct pernet_methods netlink_net_ops;
// The next automatic port id once the thread-group id is taken.
extern u32 nl_autobind_rover;
}
