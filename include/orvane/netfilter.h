// include/orvane/netfilter.h: the packet filter's hook core
// (net/netfilter/core.cpp): hook lists and their traversal, the family
// glue records, the socket-option ranges, the connection-tracking
// reference a socket buffer holds and the two indirections through which
// the network core reaches connection tracking.
#pragma once

extern "C" {
struct nf_conntrack;

void nf_conntrack_get(struct nf_conntrack *ct);
// Drops one reference; the last one destroys the entry.
void nf_conntrack_put(struct nf_conntrack *ct);
}

// Packet-filter hooks on the IPv4 and ARP paths.
#include <orvane/types.h>

#define NFPROTO_UNSPEC 0
#define NFPROTO_IPV4 2
#define NFPROTO_ARP 3
#define NFPROTO_IPV6 10

enum nf_inet_hooks {
	NF_INET_PRE_ROUTING,
	NF_INET_LOCAL_IN,
	NF_INET_FORWARD,
	NF_INET_LOCAL_OUT,
	NF_INET_POST_ROUTING,
	NF_INET_NUMHOOKS
};
#define NF_ARP_IN 0
#define NF_ARP_OUT 1
#define NF_ARP_FORWARD 2
#define NF_IP_PRI_FIRST (-0x7fffffff - 1)

extern "C" {
struct skbuff;
struct net_device;

typedef int (*nf_okfn_t)(struct skbuff *skb);
}
// The packet filter's socket-option ranges: an option of a family's level
// that the family itself does not know goes to the range that claims it.
// 0 or a negative error; -ENOPROTOOPT when no range claims the option.
// The get form takes the buffer's length and leaves the bytes written.
#include <orvane/io_buf.h>
#include <orvane/list.h>
extern "C" {
struct sock;
struct module;
struct flow_key;
struct dst;
struct proc_dir_entry;
int nf_setsockopt(struct sock *sk, u8 pf, int optname, const_io_buf optval, unsigned int optlen);
int nf_getsockopt(struct sock *sk, u8 pf, int optname, io_buf optval, int *len);

// Families and hook points the tables are sized for.
#define NF_MAX_FAMILIES 13
#define NF_MAX_HOOKS 8

// Verdicts: the code in the low 16 bits, a queue number above it.
#define VERDICT_DROP 0
#define VERDICT_ACCEPT 1
#define VERDICT_STOLEN 2
#define VERDICT_QUEUE 3
#define VERDICT_REPEAT 4
#define VERDICT_STOP 5
#define VERDICT_MASK 0x0000ffff
#define VERDICT_QUEUE_SHIFT 16
static inline unsigned int verdict_queue(unsigned int queue_number)
{
	return (queue_number << VERDICT_QUEUE_SHIFT) | VERDICT_QUEUE;
}

typedef unsigned int (*nf_hook_fn)(unsigned int hooknum, struct skbuff *skb, const struct net_device *in,
				   const struct net_device *out, nf_okfn_t okfn);

// One hook, owned by the code that registers it (usually a static array).
struct nf_hook_entry {
	struct list_head list;
	nf_hook_fn hook;
	struct module *owner; // pinned while a packet of this hook is queued
	u8 pf;
	unsigned int hooknum;
	int priority; // lower runs first
};

// [family][hook point], sorted by ascending priority; RCU readers.
extern struct list_head nf_hooks[NF_MAX_FAMILIES][NF_MAX_HOOKS];

// Runs the hooks at or above thresh: 1 when the caller must call okfn,
// else the verdict's result (the packet was taken, queued or freed).
int nf_hook_slow(u8 pf, unsigned int hook, struct skbuff *skb, struct net_device *indev,
		 struct net_device *outdev, nf_okfn_t okfn, int thresh);
// True when no hook is registered at (pf, hook): callers then continue
// themselves, without the call.
static inline bool nf_hooks_empty(u8 pf, unsigned int hook) { return list_empty(&nf_hooks[pf][hook]); }
}

static inline int NF_HOOK_THRESH(u8 pf, unsigned int hook, struct skbuff *skb, struct net_device *in,
				 struct net_device *out, nf_okfn_t okfn, int thresh)
{
	if (nf_hooks_empty(pf, hook))
		return okfn(skb);
	int ret = nf_hook_slow(pf, hook, skb, in, out, okfn, thresh);
	return ret == 1 ? okfn(skb) : ret;
}
static inline int NF_HOOK(u8 pf, unsigned int hook, struct skbuff *skb, struct net_device *in,
			  struct net_device *out, nf_okfn_t okfn)
{
	return NF_HOOK_THRESH(pf, hook, skb, in, out, okfn, NF_IP_PRI_FIRST);
}

extern "C" {
int nf_register_hook(struct nf_hook_entry *reg);
void nf_unregister_hook(struct nf_hook_entry *reg);
int nf_register_hooks(struct nf_hook_entry *reg, unsigned int n);
void nf_unregister_hooks(struct nf_hook_entry *reg, unsigned int n);

// A family's glue: checksums and routes that queueing and connection
// tracking need.
struct nf_queued_packet;
struct nf_afinfo {
	unsigned short family;
	__sum16 (*checksum)(struct skbuff *skb, unsigned int hook, unsigned int dataoff, u8 protocol);
	__sum16 (*checksum_partial)(struct skbuff *skb, unsigned int hook, unsigned int dataoff, unsigned int len,
				    u8 protocol);
	int (*route)(struct dst **dst, struct flow_key *fl);
	void (*saveroute)(const struct skbuff *skb, struct nf_queued_packet *entry);
	int (*reroute)(struct skbuff *skb, const struct nf_queued_packet *entry);
	int route_key_size;
};
extern const struct nf_afinfo *nf_afinfo[NF_MAX_FAMILIES];
int nf_register_afinfo(const struct nf_afinfo *afinfo);
void nf_unregister_afinfo(const struct nf_afinfo *afinfo);

// A range of socket options a packet-filter part serves; ranges are
// half-open [min, max).
struct nf_sockopt_entry {
	struct list_head list;
	u8 pf;
	int set_optmin;
	int set_optmax;
	int (*set)(struct sock *sk, int optval, const_io_buf user, unsigned int len);
	int (*compat_set)(struct sock *sk, int optval, const_io_buf user, unsigned int len); // never called
	int get_optmin;
	int get_optmax;
	int (*get)(struct sock *sk, int optval, io_buf user, int *len);
	int (*compat_get)(struct sock *sk, int optval, io_buf user, int *len); // never called
	struct module *owner;
};
int nf_register_sockopt(struct nf_sockopt_entry *reg);
void nf_unregister_sockopt(struct nf_sockopt_entry *reg);

// Connection tracking, reached without linking to it: set by its start-up.
extern void (*ip_ct_attach)(struct skbuff *nskb, struct skbuff *skb);
extern void (*nf_ct_destroy)(struct nf_conntrack *ct);
// NAT's sequence offset of direction dir at seq, for TCP window
// tracking; null without NAT.
struct nf_conn;
extern s16 (*nf_ct_nat_offset)(const struct nf_conn *ct, int dir, u32 seq);
// A generated reply (reject, ICMP error) inherits skb's connection.
void nf_ct_attach(struct skbuff *nskb, struct skbuff *skb);
void nf_conntrack_destroy(struct nf_conntrack *ct);

// 1 when the first len bytes of skb are private and linear, else 0.
int skb_make_writable(struct skbuff *skb, unsigned int len);

// ---- Packet loggers (net/netfilter/nf_log.cpp) ----

#define NF_LOGGER_NAME_LEN 64
#define NF_LOG_PREFIXLEN 128

// What a caller asks of the logger: its type, level and flags.
struct nf_log_settings {
	u8 type;
	u8 level;
	u8 logflags;
};

typedef void (*nf_logfn_t)(u8 pf, unsigned int hooknum, const struct skbuff *skb, const struct net_device *in,
			   const struct net_device *out, const struct nf_log_settings *li, const char *prefix);

// A logger back-end, owned by its module; a member of one list per family.
struct nf_log_backend {
	struct module *me;
	nf_logfn_t logfn;
	const char *name;
	struct list_head list[NF_MAX_FAMILIES];
};

// Family 0 joins every family's list without binding; another family is
// bound when it has no logger yet. 0 or -EINVAL.
int nf_log_register(u8 pf, struct nf_log_backend *logger);
void nf_log_unregister(struct nf_log_backend *logger);
// 0, -EINVAL or -ENOENT (no registered logger of the family by that name).
int nf_log_bind_pf(u8 pf, const struct nf_log_backend *logger);
void nf_log_unbind_pf(u8 pf);
// Hands the packet to the family's bound logger with the formatted
// prefix (at most 127 bytes); nothing without one.
void nf_log_packet(u8 pf, unsigned int hooknum, const struct skbuff *skb, const struct net_device *in,
		   const struct net_device *out, const struct nf_log_settings *li, const char *fmt, ...)
	__printf(7, 8);

// ---- Packet queueing (net/netfilter/nf_queue.cpp) ----

// A parked packet, owned by the handler until it calls nf_reinject; the
// family's route key follows it.
struct nf_queued_packet {
	struct list_head list;
	struct skbuff *skb;
	unsigned int id;
	struct nf_hook_entry *elem; // the hook that queued it; the walk resumes there
	u8 pf;
	unsigned int hook;
	struct net_device *indev; // held while queued
	struct net_device *outdev;
	nf_okfn_t okfn;
};
static inline void *nf_queue_entry_route_key(struct nf_queued_packet *entry) { return entry + 1; }

struct nf_queue_handler {
	// 0 or a negative error (the packet is then dropped).
	int (*outfn)(struct nf_queued_packet *entry, unsigned int queuenum);
	const char *name;
};

// 0, -EINVAL, -EEXIST (already this handler) or -EBUSY (another one).
int nf_register_queue_handler(u8 pf, const struct nf_queue_handler *qh);
// 0 or -EINVAL (bad family, or another handler holds the slot).
int nf_unregister_queue_handler(u8 pf, const struct nf_queue_handler *qh);
void nf_unregister_queue_handlers(const struct nf_queue_handler *qh);
// The handler's decision; the entry is gone afterwards.
void nf_reinject(struct nf_queued_packet *entry, unsigned int verdict);
void nf_queue_entry_release_refs(struct nf_queued_packet *entry);

// /proc/net/netfilter of the initial namespace.
extern struct proc_dir_entry *proc_net_netfilter;
// The packet filter's start-up, from the socket layer's.
void netfilter_core_init(void);
}
