// include/net/netfilter/nf_nat.h: IPv4 NAT: the binding of a connection to
// a unique translated tuple and the rewriting of its packets
// (net/ipv4/netfilter/nf_nat_core.cpp), the protocol manipulators
// (nf_nat_proto_*.cpp), helper support and TFTP NAT (nf_nat_helper.cpp,
// nf_nat_tftp.cpp), and the "nat" table with SNAT, DNAT and the NAT hooks
// (nf_nat_rule.cpp).
#pragma once
#include <net/netfilter/nf_conntrack_helper.h>
#include <orvane/abi/nf_nat.h>

enum nf_nat_manip_type { IP_NAT_MANIP_SRC, IP_NAT_MANIP_DST };

// The manipulation of a hook point: source after routing and on local
// delivery, destination before routing and on local output.
#define HOOK2MANIP(hooknum) \
	((hooknum) != NF_INET_POST_ROUTING && (hooknum) != NF_INET_LOCAL_IN ? IP_NAT_MANIP_DST : IP_NAT_MANIP_SRC)

// A direction's TCP sequence correction after a payload changed length;
// guarded by nat_seq_offset_lock.
struct nf_nat_seq {
	u32 correction_pos; // sequence number of the last change
	s16 offset_before;  // up to and including correction_pos
	s16 offset_after;
};

// NAT's extension of a connection.
struct nf_conn_nat {
	struct hlist_node bysource; // in the namespace's source hash, once bound
	struct nf_nat_seq seq[IP_CT_DIR_MAX];
	struct nf_conn *ct; // set when hashed
};

struct nf_nat_protocol {
	unsigned int protonum;
	struct module *me;
	// Rewrites the protocol part of the packet whose IP header is at
	// iphdroff towards tuple; false drops the packet.
	bool (*manip_pkt)(struct skbuff *skb, unsigned int iphdroff, const struct nf_conntrack_tuple *tuple,
			  enum nf_nat_manip_type maniptype);
	bool (*in_range)(const struct nf_conntrack_tuple *tuple, enum nf_nat_manip_type maniptype,
			 const union nat_range_proto *min, const union nat_range_proto *max);
	// Changes tuple's protocol part until no other connection uses it.
	bool (*unique_tuple)(struct nf_conntrack_tuple *tuple, const struct nat_range *range,
			     enum nf_nat_manip_type maniptype, const struct nf_conn *ct);
};

extern "C" {
extern spinlock_t nat_bind_lock;
extern spinlock_t nat_seq_offset_lock;
extern const struct nf_nat_protocol nf_nat_unknown_protocol;
extern const struct nf_nat_protocol nf_nat_protocol_tcp;
extern const struct nf_nat_protocol nf_nat_protocol_udp;
extern const struct nf_nat_protocol nf_nat_protocol_icmp;

// The core.
unsigned int nf_nat_setup_info(struct nf_conn *ct, const struct nat_range *range, enum nf_nat_manip_type maniptype);
unsigned int nf_nat_packet(struct nf_conn *ct, enum ip_conntrack_info ctinfo, unsigned int hooknum,
			   struct skbuff *skb);
int nf_nat_icmp_reply_translation(struct nf_conn *ct, enum ip_conntrack_info ctinfo, unsigned int hooknum,
				  struct skbuff *skb);
bool nf_nat_used_tuple(const struct nf_conntrack_tuple *tuple, const struct nf_conn *ignored_conntrack);
int nf_nat_protocol_register(const struct nf_nat_protocol *proto);
void nf_nat_protocol_unregister(const struct nf_nat_protocol *proto);
const struct nf_nat_protocol *nf_nat_proto_find_get(u8 protonum);
void nf_nat_proto_put(const struct nf_nat_protocol *proto);
// What TCP and UDP share.
bool nf_nat_proto_in_range(const struct nf_conntrack_tuple *tuple, enum nf_nat_manip_type maniptype,
			   const union nat_range_proto *min, const union nat_range_proto *max);
bool nf_nat_proto_unique_tuple(struct nf_conntrack_tuple *tuple, const struct nat_range *range,
			       enum nf_nat_manip_type maniptype, const struct nf_conn *ct, u16 *rover);
// Per namespace: the source hash.
int nf_nat_net_start(struct net_namespace *net);
void nf_nat_net_stop(struct net_namespace *net);
int nf_nat_init(void);
void nf_nat_fini(void);
// Never set up from messages here: -EOPNOTSUPP.
extern int (*nfnetlink_parse_nat_setup_hook)(struct nf_conn *ct, enum nf_nat_manip_type manip, const void *attr);

// Helper support.
int nf_nat_mangle_tcp_packet(struct skbuff *skb, struct nf_conn *ct, enum ip_conntrack_info ctinfo,
			     unsigned int match_offset, unsigned int match_len, const char *rep_buffer,
			     unsigned int rep_len);
int nf_nat_mangle_udp_packet(struct skbuff *skb, struct nf_conn *ct, enum ip_conntrack_info ctinfo,
			     unsigned int match_offset, unsigned int match_len, const char *rep_buffer,
			     unsigned int rep_len);
s16 nf_nat_get_offset(const struct nf_conn *ct, int dir, u32 seq);
int nat_seq_adjust(struct skbuff *skb, struct nf_conn *ct, enum ip_conntrack_info ctinfo);
void nf_nat_follow_master(struct nf_conn *ct, struct nf_conntrack_expect *exp);
int nf_nat_tftp_init(void);
void nf_nat_tftp_fini(void);

// The "nat" table, its targets and hooks.
struct flow_key;
extern void (*ip_nat_decode_session)(struct skbuff *skb, struct flow_key *fl);
int nf_nat_rule_init(void);
void nf_nat_rule_fini(void);
}

// What a manipulation changes in a transport header that starts with the
// two ports: one address (for the pseudo-header sum) and one port.
struct nf_nat_port_change {
	__be32 oldip, newip;
	__be16 *portptr;
	__be16 newport;
};
static inline struct nf_nat_port_change nf_nat_port_change_of(__be32 saddr, __be32 daddr, __be16 *ports,
								const struct nf_conntrack_tuple *tuple,
								enum nf_nat_manip_type maniptype)
{
	if (maniptype == IP_NAT_MANIP_SRC)
		return {saddr, tuple->src.u3.ip, &ports[0], tuple->src.u.all};
	return {daddr, tuple->dst.u3.ip, &ports[1], tuple->dst.u.all};
}

static inline struct nf_conn_nat *nfct_nat(const struct nf_conn *ct)
{
	return (struct nf_conn_nat *)nf_ct_ext_find(ct, NF_CT_EXT_NAT);
}
