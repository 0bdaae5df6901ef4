// include/net/xfrm.h: IPsec. The policy database (net/xfrm/xfrm_policy.cpp),
// the association database (xfrm_state.cpp), lifetimes and replay
// protection (xfrm_replay.cpp), key managers, family records, transform
// types and modes (xfrm_km.cpp), the output lookup and bundles
// (xfrm_lookup.cpp), the inbound policy check (xfrm_check.cpp), generic
// input and output with the security path (xfrm_input.cpp, xfrm_output.cpp),
// the IPv4 glue (net/ipv4/xfrm4_*.cpp) and the netlink configuration
// interface (xfrm_user.cpp). The value records user space shares are in
// include/orvane/abi/xfrm.h.
#pragma once
#include <orvane/types.h>
#include <orvane/atomic.h>
#include <orvane/list.h>
#include <orvane/spinlock_types.h>
#include <orvane/timer.h>
#include <orvane/workqueue.h>
#include <orvane/skbuff.h>
#include <orvane/io_buf.h>
#include <orvane/mutex.h>
#include <orvane/netdevice.h>
#include <orvane/abi/socket.h>
#include <orvane/abi/in.h>
#include <orvane/abi/xfrm.h>
#include <net/flow.h>
#include <net/dst.h>
#include <net/route.h>
#include <net/net_namespace.h>
#include <net/sock.h>

extern "C" {
struct sock;
struct module;
struct net_device;
struct notifier;
struct xfrm_state;
struct xfrm_policy;
struct xfrm_sa_family_ops;
struct xfrm_key_manager;

// At most this many associations per packet and templates per policy.
#define XFRM_MAX_DEPTH 6

// ---- policies ------------------------------------------------------------

// One association a policy asks for, in order.
struct xfrm_sa_template {
	struct xfrm_sa_id id;       // daddr, spi (0 any), proto
	union xfrm_address saddr;   // all zero: any / from the route
	u16 encap_family;           // outer family in tunnel and BEET modes
	u32 reqid;                  // 0 any
	u8 mode;                    // XFRM_SAMODE_*
	u8 share;                   // carried
	u8 optional;                // non-zero: may be skipped
	u8 allalgs;                 // non-zero: any authentication algorithm
	u32 aalgos, ealgos, calgos; // bit n allows algorithm n
};

// The namespace's policy list holds policies and walk cursors alike; a
// cursor's dead flag is always 1 so walks skip it.
struct xfrm_policy_walk_entry {
	struct list_head all;
	u8 dead;
};

struct xfrm_policy_walker {
	struct xfrm_policy_walk_entry walk;
	u8 type; // XFRM_POLICY_TYPE_ANY, MAIN or SUB
	u32 seq; // policies visited
};

struct xfrm_policy {
	struct net_namespace *net;
	struct hlist_node bydst; // selector chain or inexact list; then the reaper list
	struct hlist_node byidx;
	rwlock_t lock;           // bundles and dead
	atomic_t refcnt;
	struct timer timer;      // xfrm_policy_lifetime_timer
	u32 priority;            // lower wins
	u32 index;               // unique in the namespace; low 3 bits: slot
	struct xfrm_traffic_selector selector;
	struct xfrm_lifetime_limits lft;
	struct xfrm_lifetime_usage curlft;
	struct dst *bundles;     // top entries, through dst.next
	struct xfrm_policy_walk_entry walk;
	u8 type;                 // XFRM_POLICY_TYPE_MAIN or SUB
	u8 action;               // XFRM_ACTION_*
	u8 flags;                // XFRM_PFLAG_*
	u8 xfrm_nr;              // templates used
	u16 family;
	void *security;          // always none
	struct xfrm_sa_template xfrm_vec[XFRM_MAX_DEPTH];
};

// A family's policy hooks (net/ipv4/xfrm4_policy.cpp for IPv4).
struct xfrm_policy_family_ops {
	unsigned short family;
	struct dst_methods *bundle_methods; // template of every namespace's copy
	void (*gc)(struct net_namespace *net);
	// A referenced route or an error pointer.
	struct dst *(*route_lookup)(struct net_namespace *net, int tos, const union xfrm_address *saddr,
				    const union xfrm_address *daddr);
	int (*source_for)(struct net_namespace *net, union xfrm_address *saddr, const union xfrm_address *daddr);
	struct dst *(*bundle_find)(struct flow_key *fl, struct xfrm_policy *policy);
	void (*flow_decode)(struct skbuff *skb, struct flow_key *fl, int reverse);
	int (*flow_tos)(const struct flow_key *fl);
	int (*path_init)(struct dst *path, struct dst *dst, int nfheader_len);
	int (*bundle_fill)(struct xfrm_dst *xdst, struct net_device *dev, const struct flow_key *fl);
};

extern rwlock_t xfrm_spd_lock;
extern u32 xfrm_policy_table_max; // 1048576 buckets

// Zeroed hash tables of size bytes, shared with the association database.
struct hlist_head *xfrm_table_alloc(size_t size);
void xfrm_table_free(struct hlist_head *table, size_t size);

struct xfrm_policy *xfrm_policy_alloc(struct net_namespace *net, gfp_t gfp);
void xfrm_policy_destroy(struct xfrm_policy *policy);
int xfrm_policy_insert(int dir, struct xfrm_policy *policy, int excl);
int xfrm_policy_delete(struct xfrm_policy *policy, int dir);
struct xfrm_policy *xfrm_policy_byid(struct net_namespace *net, u8 type, int dir, u32 id, int delete_it, int *err);
struct xfrm_policy *xfrm_policy_bysel_ctx(struct net_namespace *net, u8 type, int dir,
					  const struct xfrm_traffic_selector *sel, void *ctx, int delete_it,
					  int *err);
int xfrm_policy_flush(struct net_namespace *net, u8 type, void *audit_info);
void xfrm_policy_walk_init(struct xfrm_policy_walker *walk, u8 type);
int xfrm_policy_walk(struct net_namespace *net, struct xfrm_policy_walker *walk,
		     int (*func)(struct xfrm_policy *, int dir, int count, void *data), void *data);
void xfrm_policy_walk_done(struct xfrm_policy_walker *walk);

struct xfrm_spd_info {
	u32 incnt, outcnt, fwdcnt;
	u32 inscnt, outscnt, fwdscnt;
	u32 spdhcnt; // index-table mask
	u32 spdhmcnt; // xfrm_policy_table_max
};
void xfrm_spd_getinfo(struct net_namespace *net, struct xfrm_spd_info *si);

// The flow cache's resolver (flow_resolve_t).
int xfrm_policy_flow_resolve(struct net_namespace *net, const struct flow_key *fl, u16 family, u8 dir,
			     void **objp, atomic_t **obj_refp);
// A referenced policy, null, or an error pointer.
struct xfrm_policy *xfrm_socket_policy_lookup(struct sock *sk, int dir, const struct flow_key *fl);
bool xfrm_selector_matches(const struct xfrm_traffic_selector *sel, const struct flow_key *fl, unsigned short family);
int xfrm_socket_policy_set(struct sock *sk, int dir, struct xfrm_policy *pol);
int xfrm_sk_policy_clone(struct sock *sk);
// A socket's own policy from user data (IP_IPSEC_POLICY, IP_XFRM_POLICY).
int xfrm_user_policy(struct sock *sk, int optname, const_io_buf optval, int optlen);

int xfrm_policy_register_afinfo(struct xfrm_policy_family_ops *afinfo);
int xfrm_policy_unregister_afinfo(struct xfrm_policy_family_ops *afinfo);
// With the family-record lock held for reading, or null (unlocked).
struct xfrm_policy_family_ops *xfrm_policy_afinfo_get(unsigned short family);
void xfrm_policy_afinfo_put(struct xfrm_policy_family_ops *afinfo);

// Fills fl from the packet's headers (addresses, tos, protocol, ports or
// ICMP type and code), swapped when reverse: 0, or -EAFNOSUPPORT.
int __xfrm_decode_session(struct skbuff *skb, struct flow_key *fl, unsigned short family, int reverse);
static inline int xfrm_decode_session(struct skbuff *skb, struct flow_key *fl, unsigned short family)
{
	return __xfrm_decode_session(skb, fl, family, 0);
}
static inline int xfrm_decode_session_reverse(struct skbuff *skb, struct flow_key *fl, unsigned short family)
{
	return __xfrm_decode_session(skb, fl, family, 1);
}

int xfrm_netns_init(struct net_namespace *net);
void xfrm_netns_exit(struct net_namespace *net);
extern struct pernet_methods xfrm_net_ops;

static inline void xfrm_pol_hold(struct xfrm_policy *policy)
{
	if (policy)
		atomic_inc(&policy->refcnt);
}
static inline void xfrm_pol_put(struct xfrm_policy *policy)
{
	if (atomic_dec_and_test(&policy->refcnt))
		xfrm_policy_destroy(policy);
}

// ---- associations ----------------------------------------------------------

// Association states.
#define XFRM_SA_VOID 0
#define XFRM_SA_ACQUIRING 1
#define XFRM_SA_VALID 2
#define XFRM_SA_ERROR 3
#define XFRM_SA_EXPIRED 4
#define XFRM_SA_DEAD 5

// Extra flags.
#define XFRM_XFLAG_TIME_DEFER 1 // a timeout event is owed

// The namespace's association list holds associations (their km part)
// and walk cursors alike; a cursor's state is always XFRM_SA_DEAD.
struct xfrm_state_walker {
	struct list_head all;
	u8 state;
	u8 dying; // associations: soft expiry reached
	u8 proto; // cursors: 0 any, XFRM_PROTO_ANY_IPSEC, or one protocol
	u32 seq;  // associations: acquire sequence; cursors: visited count
};

struct xfrm_state {
	struct net_namespace *net;
	struct hlist_node bydst; // then the reaper list
	struct hlist_node bysrc;
	struct hlist_node byspi; // only while the SPI is not 0
	atomic_t refcnt;
	spinlock_t lock;
	struct xfrm_sa_id id;
	struct xfrm_traffic_selector sel; // family 0: either inner family
	u32 genid;
	struct xfrm_state_walker km;
	struct {
		u32 reqid;
		u8 mode;
		u8 replay_window;
		u8 aalgo, ealgo, calgo;
		u8 flags; // XFRM_SAFLAG_*
		u16 family; // of the outer header
		union xfrm_address saddr;
		int header_len;
		int trailer_len;
	} props;
	struct xfrm_lifetime_limits lft;
	struct xfrmu_algorithm *aalg;
	struct xfrmu_algorithm *ealg;
	struct xfrmu_algorithm *calg;
	struct xfrmu_aead_algorithm *aead;
	struct xfrm_encap *encap;
	union xfrm_address *coaddr;
	struct xfrm_state *tunnel; // referenced
	atomic_t tunnel_users;     // non-zero: owned by the kernel
	struct xfrm_replay_counters replay;
	struct xfrm_replay_counters preplay; // as last reported
	u32 xflags;
	u32 replay_maxage;  // ticks; 0: no replay timer
	u32 replay_maxdiff; // 0: report every change
	struct timer rtimer; // xfrm_replay_timer
	struct xfrm_sa_stats stats;
	struct xfrm_lifetime_usage curlft;
	struct timer timer; // xfrm_state_lifetime_timer
	u64 lastused;
	const struct xfrm_transform_type *type;
	struct xfrm_encap_mode *inner_mode;
	struct xfrm_encap_mode *inner_mode_iaf;
	struct xfrm_encap_mode *outer_mode;
	void *data; // the transform type's own
};

extern spinlock_t xfrm_sad_lock;
extern u32 xfrm_sa_table_max; // 1048576 buckets

struct xfrm_state *xfrm_state_alloc(struct net_namespace *net);
void __xfrm_state_destroy(struct xfrm_state *x);
void xfrm_state_insert(struct xfrm_state *x);
int xfrm_state_add(struct xfrm_state *x);
int xfrm_state_update(struct xfrm_state *x);
int __xfrm_state_delete(struct xfrm_state *x);
int xfrm_state_delete(struct xfrm_state *x);
void xfrm_state_delete_tunnel(struct xfrm_state *x);
int xfrm_state_flush(struct net_namespace *net, u8 proto, void *audit_info);
struct xfrm_state *xfrm_state_lookup(struct net_namespace *net, const union xfrm_address *daddr, __be32 spi,
				     u8 proto, unsigned short family);
struct xfrm_state *xfrm_state_lookup_byaddr(struct net_namespace *net, const union xfrm_address *daddr,
					    const union xfrm_address *saddr, u8 proto, unsigned short family);
struct xfrm_state *xfrm_stateonly_find(struct net_namespace *net, const union xfrm_address *daddr,
				       const union xfrm_address *saddr, unsigned short family, u8 mode, u8 proto,
				       u32 reqid);
struct xfrm_state *xfrm_state_resolve(const union xfrm_address *daddr, const union xfrm_address *saddr,
				      const struct flow_key *fl, struct xfrm_sa_template *tmpl,
				      struct xfrm_policy *pol, int *err, unsigned short family);
struct xfrm_state *xfrm_find_acq(struct net_namespace *net, u8 mode, u32 reqid, u8 proto,
				 const union xfrm_address *daddr, const union xfrm_address *saddr, int create,
				 unsigned short family);
struct xfrm_state *xfrm_find_acq_byseq(struct net_namespace *net, u32 seq);
u32 xfrm_get_acqseq(void);
int xfrm_alloc_spi(struct xfrm_state *x, u32 low, u32 high);
void xfrm_state_walk_init(struct xfrm_state_walker *walk, u8 proto);
int xfrm_state_walk(struct net_namespace *net, struct xfrm_state_walker *walk,
		    int (*func)(struct xfrm_state *, int count, void *data), void *data);
void xfrm_state_walk_done(struct xfrm_state_walker *walk);

struct xfrm_sad_info {
	u32 sadhcnt;  // mask
	u32 sadhmcnt; // xfrm_sa_table_max
	u32 sadcnt;
};
void xfrm_sad_getinfo(struct net_namespace *net, struct xfrm_sad_info *si);
int xfrm_state_payload_mtu(struct xfrm_state *x, int mtu);
int xfrm_state_db_setup(struct net_namespace *net);
void xfrm_state_db_teardown(struct net_namespace *net);

static inline void xfrm_state_hold(struct xfrm_state *x) { atomic_inc(&x->refcnt); }
static inline void xfrm_state_put(struct xfrm_state *x)
{
	if (atomic_dec_and_test(&x->refcnt))
		__xfrm_state_destroy(x);
}
static inline bool xfrm_state_kern(const struct xfrm_state *x) { return atomic_read(&x->tunnel_users) != 0; }
// p matches filter f: f is 0, p itself, or XFRM_PROTO_ANY_IPSEC and p is
// ESP, AH or IPcomp.
static inline bool xfrm_id_proto_match(u8 p, u8 f)
{
	if (!f || p == f)
		return true;
	return f == XFRM_PROTO_ANY_IPSEC && (p == IPPROTO_ESP || p == IPPROTO_AH || p == IPPROTO_COMP);
}

// ---- lifetimes, replay, async events (xfrm_replay.cpp) ---------------------

void xfrm_state_lifetime_timer(unsigned long data);
// With x->lock held.
int xfrm_state_check_expire(struct xfrm_state *x);
int xfrm_replay_verify(struct xfrm_state *x, struct skbuff *skb, __be32 net_seq);
void xfrm_replay_accept(struct xfrm_state *x, __be32 net_seq);
void xfrm_replay_event(struct xfrm_state *x, int event);
void xfrm_replay_timer(unsigned long data);

// ---- key managers, family records, types and modes (xfrm_km.cpp) -----------

struct xfrm_km_event {
	u32 data;  // hard flag, flushed protocol, by-index flag or event kind
	u32 seq;
	u32 pid;
	u32 event; // XFRMNL_*
	struct net_namespace *net;
};

struct xfrm_key_manager {
	struct list_head list;
	const char *id; // "netlink"
	int (*sa_notify)(struct xfrm_state *x, const struct xfrm_km_event *c);
	// Must be present: 0 when the manager will negotiate.
	int (*acquire)(struct xfrm_state *x, struct xfrm_sa_template *tmpl, struct xfrm_policy *xp, int dir);
	// *dir gets the direction (0 or more) or a negative error.
	struct xfrm_policy *(*socket_policy_compile)(struct sock *sk, int opt, u8 *data, int len, int *dir);
	int (*nat_mapping)(struct xfrm_state *x, union xfrm_address *ipaddr, __be16 sport);
	int (*policy_notify)(struct xfrm_policy *xp, int dir, const struct xfrm_km_event *c);
	int (*report)(struct net_namespace *net, u8 proto, struct xfrm_traffic_selector *sel,
		      union xfrm_address *addr);
	int (*migrate)(void);
};

extern rwlock_t xfrm_km_list_lock;
extern struct list_head xfrm_km_list;

int xfrm_register_km(struct xfrm_key_manager *km);
int xfrm_unregister_km(struct xfrm_key_manager *km);
void km_state_notify(struct xfrm_state *x, const struct xfrm_km_event *c);
void km_state_expired(struct xfrm_state *x, int hard, u32 pid);
int km_query(struct xfrm_state *x, struct xfrm_sa_template *t, struct xfrm_policy *pol);
int km_new_mapping(struct xfrm_state *x, union xfrm_address *ipaddr, __be16 sport);
void km_policy_notify(struct xfrm_policy *xp, int dir, const struct xfrm_km_event *c);
void km_policy_expired(struct xfrm_policy *pol, int dir, int hard, u32 pid);
int km_report(struct net_namespace *net, u8 proto, struct xfrm_traffic_selector *sel, union xfrm_address *addr);

// Transform type flags.
#define XFRM_TFLAG_NON_FRAGMENT 1
#define XFRM_TFLAG_REPLAY_PROT 2
#define XFRM_TFLAG_LOCAL_COADDR 4
#define XFRM_TFLAG_REMOTE_COADDR 8

struct xfrm_transform_type {
	const char *description;
	struct module *owner;
	u8 proto;
	u8 flags; // XFRM_TFLAG_*
	int (*state_init)(struct xfrm_state *x);
	void (*state_destroy)(struct xfrm_state *x);
	// Next protocol (> 0), -EINPROGRESS, or an error (-EBADMSG: integrity).
	int (*input)(struct xfrm_state *x, struct skbuff *skb);
	// 0, -EINPROGRESS or an error.
	int (*output)(struct xfrm_state *x, struct skbuff *skb);
	int (*reject_hook)(struct xfrm_state *x, struct skbuff *skb, struct flow_key *fl);
	int (*header_offset)(struct xfrm_state *x, struct skbuff *skb, u8 **prevhdr);
	u32 (*payload_mtu)(struct xfrm_state *x, int mtu);
};

#define XFRM_MFLAG_TUNNEL 1 // carries a whole inner packet

struct xfrm_encap_mode {
	int (*decap)(struct xfrm_state *x, struct skbuff *skb);
	int (*input)(struct xfrm_state *x, struct skbuff *skb);
	int (*encap)(struct xfrm_state *x, struct skbuff *skb);
	int (*output)(struct xfrm_state *x, struct skbuff *skb);
	struct xfrm_sa_family_ops *family_info; // set at registration
	struct module *owner;
	unsigned int mode_nr; // XFRM_SAMODE_*
	int flags;            // XFRM_MFLAG_*
};

struct xfrm_sa_family_ops {
	unsigned int family;
	unsigned int proto; // the protocol that carries this family in a tunnel
	__be16 eth_proto;
	struct module *owner;
	const struct xfrm_transform_type *type_map[256];
	struct xfrm_encap_mode *mode_map[XFRM_SAMODE_MAX];
	int (*flags_init)(struct xfrm_state *x);
	void (*tempsel_init)(struct xfrm_state *x, const struct flow_key *fl, struct xfrm_sa_template *tmpl,
			     const union xfrm_address *daddr, const union xfrm_address *saddr);
	int (*sort_templates)(struct xfrm_sa_template **dst, struct xfrm_sa_template **src, int n);
	int (*sort_states)(struct xfrm_state **dst, struct xfrm_state **src, int n);
	int (*bundle_output)(struct skbuff *skb);
	int (*input_extract)(struct xfrm_state *x, struct skbuff *skb);
	int (*output_extract)(struct xfrm_state *x, struct skbuff *skb);
	int (*transport_done)(struct skbuff *skb, int async);
};

int xfrm_state_register_afinfo(struct xfrm_sa_family_ops *afinfo);
int xfrm_state_unregister_afinfo(struct xfrm_sa_family_ops *afinfo);
// With the read lock held, or null (unlocked).
struct xfrm_sa_family_ops *xfrm_state_afinfo_get(unsigned int family);
void xfrm_state_afinfo_put(struct xfrm_sa_family_ops *afinfo);
// With the write lock held, or null; xfrm_state_afinfo_unlock releases it.
struct xfrm_sa_family_ops *xfrm_state_afinfo_lock(unsigned int family);
void xfrm_state_afinfo_unlock(struct xfrm_sa_family_ops *afinfo);
int xfrm_register_type(const struct xfrm_transform_type *type, unsigned short family);
int xfrm_unregister_type(const struct xfrm_transform_type *type, unsigned short family);
int xfrm_register_mode(struct xfrm_encap_mode *mode, int family);
int xfrm_unregister_mode(struct xfrm_encap_mode *mode, int family);
struct xfrm_encap_mode *xfrm_mode_get(unsigned int encap, int family);
void xfrm_mode_put(struct xfrm_encap_mode *mode);
int xfrm_init_state(struct xfrm_state *x);

// ---- output lookup and bundles (xfrm_lookup.cpp) ---------------------------

// One entry of a bundle; for IPv4 the destination part is a whole route.
struct xfrm_dst {
	union {
		struct dst dst;
		struct ip_dst rt;
	} u;
	struct dst *route; // the plain route under this entry, referenced
	u32 genid;
	u32 route_mtu_cached;
	u32 child_mtu_cached;
	u32 route_cookie;
	u32 path_cookie;
};

// Lookup flags.
#define XFRM_LKUP_WAIT 1 // may sleep for an acquire
#define XFRM_LKUP_ICMP 2 // for an ICMP error

// 0 (*dstp replaced by a bundle or left), -EREMOTE (larval drop: the
// caller makes a blackhole route), or an error with *dstp released and
// set to null.
int __xfrm_lookup(struct net_namespace *net, struct dst **dstp, struct flow_key *fl, struct sock *sk, int flags);
// As __xfrm_lookup, with -EREMOTE turned into -EAGAIN.
int xfrm_lookup(struct net_namespace *net, struct dst **dstp, struct flow_key *fl, struct sock *sk, int flags);
// 1 to forward, 0 to drop.
int __xfrm_route_forward(struct skbuff *skb, unsigned short family);
int xfrm_templates_resolve(struct xfrm_policy *policy, struct flow_key *fl, struct xfrm_state **xfrm,
			   unsigned short family);
int xfrm_bundle_ok(struct xfrm_policy *pol, struct xfrm_dst *first, struct flow_key *fl, int family, int strict);
bool xfrm_bundle_stale(struct dst *dst);
struct dst *xfrm_dst_validate(struct dst *dst, u32 cookie);
struct dst *xfrm_dst_negative_advice(struct dst *dst);
void xfrm_dst_link_failure_noop(struct skbuff *skb);
void xfrm_bundles_gc(struct net_namespace *net);
void xfrm_bundles_prune(struct net_namespace *net, bool (*test)(struct dst *));
int xfrm_netdev_event(struct notifier *nb, unsigned long event, void *ptr);
void xfrm_dst_ifdown(struct dst *dst, struct net_device *dev);
// Frees a detached list of bundles (linked through dst.next), as the
// policy database does on insert and in its reaper.
void xfrm_bundles_free(struct dst *list);

static inline struct xfrm_dst *xfrm_dst_of(struct dst *d) { return (struct xfrm_dst *)d; }

// ---- inbound policy check (xfrm_check.cpp) ---------------------------------

// dir: bits 0-1 XFRM_DIR_IN or XFRM_DIR_FWD; a higher bit builds the
// flow reversed. 1 allow, 0 drop; never frees the packet.
int __xfrm_policy_check(struct sock *sk, int dir, struct skbuff *skb, unsigned short family);
#define XFRM_POLICY_CHECK_REVERSE 4

// ---- security path, input and output (xfrm_input.cpp, xfrm_output.cpp) -----

struct sec_path {
	atomic_t refcnt;
	int len;
	struct xfrm_state *xvec[XFRM_MAX_DEPTH]; // the first len referenced
};

struct sec_path *secpath_dup(struct sec_path *src);
void __secpath_destroy(struct sec_path *sp);
static inline struct sec_path *secpath_get(struct sec_path *sp)
{
	if (sp)
		atomic_inc(&sp->refcnt);
	return sp;
}
// Drops one reference; the last one destroys the path.
static inline void secpath_put(struct sec_path *sp)
{
	if (sp && atomic_dec_and_test(&sp->refcnt))
		__secpath_destroy(sp);
}

// The packet control block behind the network layer's first 24 bytes.
#define XFRM_CB_HEADER 24
struct xfrm_mode_cb {
	__be16 id;
	__be16 frag_off;
	u8 ihl;
	u8 tos;
	u8 ttl;
	u8 protocol;
	u8 optlen;
	u8 flow_lbl[3];
};
struct xfrm_skb_cb {
	u8 header[XFRM_CB_HEADER];
	union {
		struct {
			u32 daddroff; // from the network header (16 for IPv4)
			u32 family;
		} spi;
		__be32 input_seq; // takes daddroff's place once the SA is found
		struct {
			u32 hi; // 0
			u32 low;
		} output_seq;
		struct xfrm_mode_cb mode;
	};
};
static_assert(sizeof(struct xfrm_skb_cb) <= SKB_CB_SIZE);
static inline struct xfrm_skb_cb *XFRM_SKB_CB(struct skbuff *skb) { return (struct xfrm_skb_cb *)skb->cb; }

int xfrm_input(struct skbuff *skb, int nexthdr, __be32 spi, int encap_type);
int xfrm_input_resume(struct skbuff *skb, int nexthdr);
int xfrm_header_spi_parse(struct skbuff *skb, u8 nexthdr, __be32 *spi, __be32 *seq);
int xfrm_prepare_input(struct xfrm_state *x, struct skbuff *skb);
int xfrm_output(struct skbuff *skb);
int xfrm_output_resume(struct skbuff *skb, int err);
int xfrm_inner_extract_output(struct xfrm_state *x, struct skbuff *skb);
// Start-up, from the IPv4 route cache's before the IPv4 glue.
void xfrm_setup(void);

// ---- IPv4 glue (net/ipv4/xfrm4_*.cpp) --------------------------------------

int xfrm4_rcv(struct skbuff *skb);
int xfrm4_rcv_encap(struct skbuff *skb, int nexthdr, __be32 spi, int encap_type);
// UDP's encapsulation receive: 1 deliver as UDP, 0 consumed.
int xfrm4_esp_udp_encap_rcv(struct sock *sk, struct skbuff *skb);
int xfrm4_prepare_output(struct xfrm_state *x, struct skbuff *skb);
int xfrm4_transform_output(struct skbuff *skb);
void xfrm4_setup(int rt_max_size);
void xfrm4_teardown(void);

// ---- netlink configuration (xfrm_user.cpp) ---------------------------------

extern struct mutex xfrm_cfg_mutex;
}

// The checks the IPv4 receive paths make: the full check only when the
// socket or the namespace has inbound policies or the packet passed IPsec,
// and its route is not exempt.
static inline int xfrm_policy_check(struct sock *sk, int dir, struct skbuff *skb, unsigned short family,
				    int reverse)
{
	struct net_namespace *net = dev_net(skb->dev);
	int ndir = dir | (reverse ? XFRM_POLICY_CHECK_REVERSE : 0);
	if (sk && sk->policy[XFRM_DIR_IN])
		return __xfrm_policy_check(sk, ndir, skb, family);
	return (!net->xfrm.policy_count[dir] && !skb->sp) || (skb->dst && (skb->dst->flags & DST_NOPOLICY)) ||
	       __xfrm_policy_check(sk, ndir, skb, family);
}
static inline int xfrm4_policy_check(struct sock *sk, int dir, struct skbuff *skb)
{
	return xfrm_policy_check(sk, dir, skb, AF_INET, 0);
}
static inline int xfrm4_policy_check_reverse(struct sock *sk, int dir, struct skbuff *skb)
{
	return xfrm_policy_check(sk, dir, skb, AF_INET, 1);
}
// 1 to forward: no outbound policies, an exempt route, or the lookup agrees.
static inline int xfrm4_route_forward(struct skbuff *skb)
{
	struct net_namespace *net = dev_net(skb->dev);
	return !net->xfrm.policy_count[XFRM_DIR_OUT] || (skb->dst->flags & DST_NOXFRM) ||
	       __xfrm_route_forward(skb, AF_INET);
}
