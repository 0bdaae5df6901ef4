// include/net/netlink.h: the kernel side of netlink (net/netlink/):
// kernel sockets, unicast, broadcast and notification, the request
// walker, acknowledgements, dumps, message building, and the sender
// record every netlink buffer carries in its control block.
#pragma once
#include <orvane/types.h>
#include <orvane/skbuff.h>
#include <orvane/nlattr.h>
#include <orvane/abi/netlink.h>

extern "C" {
struct sock;
struct net_namespace;
struct mutex;
struct module;
struct pid;
struct cred;
struct notifier;
struct file;

// The sender record of a netlink buffer (in its control block).
struct netlink_msg_meta {
	struct pid *pid;         // counted reference
	const struct cred *cred; // counted reference
	u32 portid;
	u32 dst_group;
	u64 eff_cap;
	u32 loginuid;
	u32 sessionid;
	u32 sid;
};
static_assert(sizeof(struct netlink_msg_meta) <= SKB_CB_SIZE);
static inline struct netlink_msg_meta *NETLINK_CB(struct skbuff *skb)
{
	return (struct netlink_msg_meta *)skb->cb;
}

// A dump in progress: the function fills one buffer per round and keeps
// its position in args.
struct netlink_dump_state {
	struct netlink_msg_header *nlh;
	int (*dump)(struct skbuff *skb, struct netlink_dump_state *cb);
	int (*done)(struct netlink_dump_state *cb);
	int family;
	long args[7]; // the route dump needs all seven
	struct skbuff *skb; // the request, one reference held
};

// Passed with event NETLINK_URELEASE on the netlink notifier chain.
struct netlink_release_note {
	struct net_namespace *net;
	u32 portid;
	int protocol;
};
#define NETLINK_URELEASE 1

// Unprivileged-operation flags of netlink_set_nonroot.
#define NL_NONROOT_RECV 0x1
#define NL_NONROOT_SEND 0x2

// The size of a dump round's buffer.
#define NLMSG_GOODSIZE 3648
#define NLMSG_DEFAULT_SIZE (NLMSG_GOODSIZE - NLMSG_HDRLEN)

struct sock *netlink_kernel_create(struct net_namespace *net, int unit, unsigned int groups,
				   void (*input)(struct skbuff *skb), struct mutex *cb_mutex,
				   struct module *module);
void netlink_kernel_release(struct sock *sk);
void netlink_set_nonroot(int protocol, unsigned int flags);
int netlink_has_listeners(struct sock *sk, unsigned int group);
// Per protocol, the first word of its listener bitmap (bit g-1 set while
// a socket is in group g), kept with the bitmap: a sender on a hot path
// asks about groups 1 to 32 in line, without a kernel socket at hand.
extern u32 netlink_low_listeners[MAX_LINKS];
static inline bool netlink_group_listened(int protocol, unsigned int group)
{
	return (__atomic_load_n(&netlink_low_listeners[protocol], __ATOMIC_RELAXED) >> (group - 1)) & 1;
}
int netlink_unicast(struct sock *ssk, struct skbuff *skb, u32 portid, int nonblock);
int netlink_broadcast(struct sock *ssk, struct skbuff *skb, u32 portid, u32 group, gfp_t allocation);
int netlink_broadcast_filtered(struct sock *ssk, struct skbuff *skb, u32 portid, u32 group, gfp_t allocation,
			       int (*filter)(struct sock *dsk, struct skbuff *skb, void *data), void *filter_data);
void netlink_set_err(struct sock *ssk, u32 portid, u32 group, int code);
struct skbuff *nlmsg_new(size_t payload, gfp_t flags);
int nlmsg_notify(struct sock *sk, struct skbuff *skb, u32 portid, unsigned int group, int report, gfp_t flags);
int netlink_rcv_skb(struct skbuff *skb, int (*cb)(struct skbuff *, struct netlink_msg_header *));
void netlink_ack(struct skbuff *in_skb, struct netlink_msg_header *nlh, int err);
int netlink_dump_start(struct sock *ssk, struct skbuff *skb, const struct netlink_msg_header *nlh,
		       int (*dump)(struct skbuff *skb, struct netlink_dump_state *),
		       int (*done)(struct netlink_dump_state *));
int netlink_register_notifier(struct notifier *nb);
int netlink_unregister_notifier(struct notifier *nb);
// For generic netlink: group counts, dropping a group, the table lock.
int netlink_set_group_count(struct sock *sk, unsigned int groups);
int __netlink_set_group_count(struct sock *sk, unsigned int groups);
void netlink_group_drop_all(struct sock *sk, unsigned int group);
void __netlink_group_drop_all(struct sock *sk, unsigned int group);
void nl_table_write_begin(void);
void nl_table_write_end(void);
struct sock *netlink_sock_from_file(struct file *filp);
// The port id of a netlink socket.
u32 netlink_portid(struct sock *sk);

// Message building and parsing.
static inline int nlmsg_msg_size(int payload) { return NLMSG_HDRLEN + payload; }
static inline int nlmsg_total_size(int payload) { return NLMSG_ALIGN(nlmsg_msg_size(payload)); }
static inline void *nlmsg_data(const struct netlink_msg_header *nlh) { return (unsigned char *)nlh + NLMSG_HDRLEN; }
static inline int nlmsg_len(const struct netlink_msg_header *nlh) { return nlh->nlmsg_len - NLMSG_HDRLEN; }
static inline struct nla *nlmsg_attrdata(const struct netlink_msg_header *nlh, int hdrlen)
{
	return (struct nla *)((unsigned char *)nlmsg_data(nlh) + NLMSG_ALIGN(hdrlen));
}
static inline int nlmsg_attrlen(const struct netlink_msg_header *nlh, int hdrlen)
{
	return nlmsg_len(nlh) - NLMSG_ALIGN(hdrlen);
}
static inline bool nlmsg_ok(const struct netlink_msg_header *nlh, int remaining)
{
	return remaining >= (int)sizeof(*nlh) && nlh->nlmsg_len >= sizeof(*nlh) && (int)nlh->nlmsg_len <= remaining;
}
static inline struct netlink_msg_header *nlmsg_next(const struct netlink_msg_header *nlh, int *remaining)
{
	int totlen = NLMSG_ALIGN(nlh->nlmsg_len);
	*remaining -= totlen;
	return (struct netlink_msg_header *)((unsigned char *)nlh + totlen);
}
// Appends a header for a payload of payload bytes; null when the buffer
// has no room.
struct netlink_msg_header *nlmsg_put(struct skbuff *skb, u32 portid, u32 seq, int type, int payload, int flags);
// Sets the length of a message built at the buffer's tail.
int nlmsg_end(struct skbuff *skb, struct netlink_msg_header *nlh);
// Removes a partly built message from the buffer's tail.
void nlmsg_cancel(struct skbuff *skb, struct netlink_msg_header *nlh);
// Parses the attributes after a fixed header of hdrlen bytes; -EINVAL when
// the message is shorter than the header.
int nlmsg_parse(const struct netlink_msg_header *nlh, int hdrlen, struct nla *tb[], int maxtype,
		const struct nla_policy *policy);
static inline int nlmsg_unicast(struct sock *sk, struct skbuff *skb, u32 portid)
{
	int err = netlink_unicast(sk, skb, portid, 1); // MSG_DONTWAIT
	return err > 0 ? 0 : err;
}

// Nested attributes: open one at the tail, close it when its members are in.
struct nla *nla_nest_start(struct skbuff *skb, int attrtype);
int nla_nest_end(struct skbuff *skb, struct nla *start);
void nla_nest_cancel(struct skbuff *skb, struct nla *start);
static inline int nla_put_u8(struct skbuff *skb, int type, u8 v) { return nla_put(skb, type, 1, &v); }
static inline int nla_put_u16(struct skbuff *skb, int type, u16 v) { return nla_put(skb, type, 2, &v); }
static inline int nla_put_u32(struct skbuff *skb, int type, u32 v) { return nla_put(skb, type, 4, &v); }
static inline int nla_put_u64(struct skbuff *skb, int type, u64 v) { return nla_put(skb, type, 8, &v); }
int nla_put_string(struct skbuff *skb, int type, const char *s);
static inline int nla_put_flag(struct skbuff *skb, int type) { return nla_put(skb, type, 0, nullptr); }
static inline u8 nla_get_u8(const struct nla *nla) { return *(const u8 *)nla_data(nla); }
static inline u16 nla_get_u16(const struct nla *nla) { return *(const u16 *)nla_data(nla); }
static inline u32 nla_get_u32(const struct nla *nla) { return *(const u32 *)nla_data(nla); }
u64 nla_get_u64(const struct nla *nla);
static inline int nla_parse_nested(struct nla *tb[], int maxtype, const struct nla *nla, const struct nla_policy *policy)
{
	return nla_parse(tb, maxtype, (const struct nla *)nla_data(nla), nla_len(nla), policy);
}

// Start-up: the table, family 16, the /proc files, routing netlink.
int netlink_proto_init(void);
}
